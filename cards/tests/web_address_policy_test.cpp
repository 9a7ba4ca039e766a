// The public address policy: host tests, literal parsing in the odd IPv4
// notations, the refused IPv4 and IPv6 ranges at their edges, and the
// resolution through the system resolver.

#include "cards/web/capture_card_web_error.h"
#include "cards/web/proxy/public_address_policy.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

struct HostCase {
    const char *host;
    bool allowed;
    bool allowedWithLoopback;
};

TEST(WebAddressPolicy, HostTestTable) {
    const HostCase cases[] = {
        {"localhost", false, true},
        {"LOCALHOST.", false, true},
        {"[::1]", false, true},
        {"127.0.0.1", false, true},
        {"127.0.0.2", false, false},
        {"10.0.0.1", false, false},
        {"127.1", false, false},
        {"0x7f.1", false, false},
        {"0177.0.0.1", false, false},
        {"2130706433", false, false},
        {"017700000001", false, false},
        {"0x7f000001", false, false},
        {"010.0.0.1", true, true}, // octal: 8.0.0.1
        {"8.8.8.8", true, true},
        {"printer.local", false, false},
        {"nas.home", false, false},
        {"router.lan", false, false},
        {"x.internal", false, false},
        {"a.b.localhost", false, false},
        {"mylocal.test", true, true},
        {"homeland.test", true, true},
        {"local", false, false},
        {"intranet", false, false},
        {"", false, false},
        {"News.Sample.Test.", true, true},
        {"1.2.3.4.5", true, true}, // no address, a dotted name
        {"example.com:8080", false, false},
        {"fe80::1%eth0", false, false},
        {"host%25.example.com", false, false},
        {"::ffff:8.8.8.8", false, false},
        {"::ffff:127.0.0.1", false, false},
        {"::127.0.0.1", false, false},
        {"64:ff9b::808:808", false, false},
        {"::", false, false},
        {"::1", false, true},
        {"fc00::1", false, false},
        {"fd12::1", false, false},
        {"fe80::1", false, false},
        {"ff02::1", false, false},
        {"2001:db8::1", false, false},
        {"2002:808:808::1", false, false},
        {"2001::1", false, false},
        {"2001:2::1", false, false},
        {"3fff:fff::1", false, false},
        {"2001:4860::1", true, true},
        {"2400:cb00::1", true, true},
        {"3fff:1000::1", true, true},
        {"[2001:4860::8888]", true, true},
    };
    for (const HostCase &c : cases) {
        const QString host = QString::fromUtf8(c.host);
        EXPECT_EQ(PublicAddressPolicy::allowsHost(host, false), c.allowed) << c.host;
        EXPECT_EQ(PublicAddressPolicy::allowsHost(host, true), c.allowedWithLoopback) << c.host << " (loopback)";
    }
}

TEST(WebAddressPolicy, ParsesLiteralsAsInetAtonDoes) {
    const struct {
        const char *text;
        const char *address; // nullptr: no address
    } cases[] = {
        {"127.1", "127.0.0.1"},
        {"0x7f.1", "127.0.0.1"},
        {"0X7F.0.0.1", "127.0.0.1"},
        {"2130706433", "127.0.0.1"},
        {"010.0.0.1", "8.0.0.1"},
        {"1.2.65535", "1.2.255.255"},
        {"1.16777215", "1.255.255.255"},
        {"1.2.65536", nullptr},
        {"256.1.1.1", nullptr},
        {"4294967296", nullptr},
        {"1.2.3.4.5", nullptr},
        {"08.1.1.1", nullptr},
        {"1.2.3.4 trailing", "1.2.3.4"},
        {"1.2.3.4x", nullptr},
        {"", nullptr},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"2001:4860:0:0:0:0:0:1", "2001:4860::1"},
        {"2001:::1", nullptr},
        {"example.com", nullptr},
    };
    for (const auto &c : cases) {
        const auto parsed = PublicAddressPolicy::parseAddress(QString::fromUtf8(c.text));
        if (!c.address) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->text(), QString::fromUtf8(c.address)) << c.text;
    }
    // A NUL inside the text is never read as the end of an address.
    EXPECT_FALSE(PublicAddressPolicy::parseAddress(QStringLiteral("8.8.8.8") + QChar(0) + QStringLiteral("x")));
}

TEST(WebAddressPolicy, RangeEdges) {
    const struct {
        const char *address;
        bool isPublic;
    } cases[] = {
        {"100.63.255.255", true}, {"100.64.0.0", false},     {"100.127.255.255", false}, {"100.128.0.0", true},
        {"172.15.255.255", true}, {"172.16.0.0", false},     {"172.31.255.255", false},  {"172.32.0.0", true},
        {"192.0.0.1", false},     {"192.0.1.1", true},       {"192.0.2.1", false},       {"192.88.99.1", false},
        {"192.168.1.1", false},   {"198.17.255.255", true},  {"198.18.0.0", false},      {"198.19.255.255", false},
        {"198.20.0.0", true},     {"198.51.100.7", false},   {"203.0.113.9", false},     {"169.254.1.1", false},
        {"0.1.2.3", false},       {"223.255.255.255", true}, {"224.0.0.0", false},       {"255.255.255.255", false},
        {"1.1.1.1", true},        {"1fff:ffff::1", false},   {"4000::1", false},         {"3fff:0fff::1", false},
        {"2001:200::1", true},    {"2001:1ff::1", false},    {"2001:db8:1::1", false},   {"2606:4700::1111", true},
    };
    for (const auto &c : cases) {
        const auto parsed = PublicAddressPolicy::parseAddress(QString::fromUtf8(c.address));
        ASSERT_TRUE(parsed) << c.address;
        EXPECT_EQ(PublicAddressPolicy::isPublicAddress(*parsed), c.isPublic) << c.address;
    }
}

CaptureCardWebError::Kind resolveError(const QString &host, bool allowLoopback) {
    try {
        PublicAddressPolicy::resolve(host, allowLoopback);
    } catch (const CaptureCardWebError &error) {
        return error.kind();
    }
    ADD_FAILURE() << host.toStdString() << " resolved";
    return CaptureCardWebError::http;
}

TEST(WebAddressPolicy, Resolution) {
    // Literals come back as they are, without asking DNS.
    const auto v4 = PublicAddressPolicy::resolve(QStringLiteral("8.8.4.4"), false);
    ASSERT_EQ(v4.size(), 1);
    EXPECT_EQ(v4.front().text(), QStringLiteral("8.8.4.4"));
    const auto v6 = PublicAddressPolicy::resolve(QStringLiteral("2001:4860::8888"), false);
    ASSERT_EQ(v6.size(), 1);
    EXPECT_EQ(v6.front().family, PublicAddress::ipv6);

    // localhost only in testing mode, and then only to the loopback addresses.
    EXPECT_EQ(resolveError(QStringLiteral("localhost"), false), CaptureCardWebError::privateAddress);
    const auto loopback = PublicAddressPolicy::resolve(QStringLiteral("localhost"), true);
    ASSERT_FALSE(loopback.isEmpty());
    for (const PublicAddress &address : loopback)
        EXPECT_TRUE(address.text() == QStringLiteral("127.0.0.1") || address.text() == QStringLiteral("::1"));
    // Entries that differ only by socket type collapse into one.
    QStringList texts;
    for (const PublicAddress &address : loopback) texts << address.text();
    EXPECT_EQ(texts.removeDuplicates(), 0);

    EXPECT_EQ(resolveError(QStringLiteral("10.0.0.1"), true), CaptureCardWebError::privateAddress);
    // A name that does not exist: the reserved .invalid domain never resolves.
    EXPECT_EQ(resolveError(QStringLiteral("no-such-host.invalid"), false), CaptureCardWebError::network);
}

TEST(WebAddressPolicy, ErrorTexts) {
    EXPECT_EQ(CaptureCardWebError(CaptureCardWebError::http, 408).errorDescription(),
              CaptureCardWebError(CaptureCardWebError::timeout).errorDescription());
    EXPECT_EQ(CaptureCardWebError(CaptureCardWebError::http, 504).errorDescription(),
              CaptureCardWebError(CaptureCardWebError::timeout).errorDescription());
    const auto unavailable = CaptureCardWebError(CaptureCardWebError::http, 500).errorDescription();
    for (int status : {304, 305, 407})
        EXPECT_EQ(CaptureCardWebError(CaptureCardWebError::http, status).errorDescription(), unavailable);
    EXPECT_NE(CaptureCardWebError(CaptureCardWebError::http, 404).errorDescription(), unavailable);
    EXPECT_EQ(CaptureCardWebError(CaptureCardWebError::http, 404).errorDescription(),
              CaptureCardWebError(CaptureCardWebError::http, 410).errorDescription());
    EXPECT_NE(CaptureCardWebError(CaptureCardWebError::http, 403).errorDescription(), unavailable);
    // A private address is said to be one, not an invalid address or a network fault.
    EXPECT_EQ(CaptureCardWebError(CaptureCardWebError::privateAddress).errorDescription(),
              L10n::capture(CaptureUIKey::card_webPrivateAddress));
}

} // namespace
