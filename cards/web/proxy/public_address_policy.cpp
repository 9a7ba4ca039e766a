#include "cards/web/proxy/public_address_policy.h"

#include "cards/web/capture_card_web_error.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace tessaron {

PublicAddress PublicAddress::v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    PublicAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

QString PublicAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family == ipv4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer)) return {};
    return QString::fromLatin1(buffer);
}

namespace PublicAddressPolicy {

namespace {

const char *const kSpecialUseNames[] = {"localhost", "local", "internal", "home", "lan"};
const char *const kLoopbackTestHosts[] = {"localhost", "127.0.0.1", "::1"};
const char *const kLoopbackTestAddresses[] = {"127.0.0.1", "::1"};

QString normalised(const QString &host) {
    QString text = host.toLower();
    auto trimmed = [](QChar c) { return c == u'[' || c == u']' || c == u'.'; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && trimmed(text[begin])) ++begin;
    while (end > begin && trimmed(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

bool inList(const QString &text, const char *const *list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (text == QLatin1String(list[i])) return true;
    return false;
}

bool publicIPv4(const PublicAddress &address) {
    const quint32 a = quint32(address.bytes[0]) << 24 | quint32(address.bytes[1]) << 16 |
                      quint32(address.bytes[2]) << 8 | quint32(address.bytes[3]);
    struct Range {
        quint32 base;
        int bits;
    };
    static constexpr Range refused[] = {
        {0x00000000, 8},  {0x7F000000, 8},  {0x0A000000, 8},  {0xE0000000, 3},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
        {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0x64400000, 10},
    };
    for (const Range &r : refused)
        if ((a >> (32 - r.bits)) == (r.base >> (32 - r.bits))) return false;
    return true;
}

bool publicIPv6(const PublicAddress &address) {
    const auto &b = address.bytes;
    if (b[0] < 0x20 || b[0] > 0x3F) return false;                                   // outside 2000::/3
    if (b[0] == 0x3F && b[1] == 0xFF && (b[2] & 0xF0) == 0) return false;           // 3fff::/20
    if (b[0] == 0x20 && b[1] == 0x02) return false;                                 // 2002::/16
    if (b[0] == 0x20 && b[1] == 0x01 && (b[2] & 0xFE) == 0) return false;           // 2001::/23
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false; // 2001:db8::/32
    return true;
}

struct AddrInfoRelease {
    void operator()(addrinfo *info) const { freeaddrinfo(info); }
};

} // namespace

std::optional<PublicAddress> parseAddress(const QString &text) {
    // A NUL would end the C text early and let "127.0.0.1\0..." through as an address.
    if (text.contains(QChar(0))) return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    in_addr v4{};
    if (inet_aton(bytes.constData(), &v4) != 0) {
        PublicAddress address;
        std::memcpy(address.bytes.data(), &v4.s_addr, 4);
        return address;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, bytes.constData(), &v6) == 1) {
        PublicAddress address;
        address.family = PublicAddress::ipv6;
        std::memcpy(address.bytes.data(), v6.s6_addr, 16);
        return address;
    }
    return std::nullopt;
}

bool isPublicAddress(const PublicAddress &address) {
    return address.family == PublicAddress::ipv4 ? publicIPv4(address) : publicIPv6(address);
}

bool allowsHost(const QString &host, bool allowLoopback) {
    const QString name = normalised(host);
    if (allowLoopback && inList(name, kLoopbackTestHosts, std::size(kLoopbackTestHosts))) return true;
    if (const auto address = parseAddress(name)) return isPublicAddress(*address);
    if (!name.contains(u'.') || name.contains(u':') || name.contains(u'%')) return false;
    for (const char *special : kSpecialUseNames) {
        const QLatin1String entry(special);
        if (name == entry || name.endsWith(QLatin1Char('.') + entry)) return false;
    }
    return true;
}

QList<PublicAddress> resolve(const QString &host, bool allowLoopback) {
    if (!allowsHost(host, allowLoopback)) throw CaptureCardWebError(CaptureCardWebError::privateAddress);
    if (const auto address = parseAddress(host)) return {*address};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *raw = nullptr;
    const QByteArray name = host.toUtf8();
    if (getaddrinfo(name.constData(), nullptr, &hints, &raw) != 0 || !raw) {
        if (raw) freeaddrinfo(raw);
        throw CaptureCardWebError(CaptureCardWebError::network);
    }
    const std::unique_ptr<addrinfo, AddrInfoRelease> answer(raw);

    QList<PublicAddress> list;
    for (const addrinfo *entry = answer.get(); entry; entry = entry->ai_next) {
        char numeric[1025] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
            throw CaptureCardWebError(CaptureCardWebError::invalidURL);
        const QString text = QString::fromLatin1(numeric);
        const auto address = parseAddress(text);
        if (!address) throw CaptureCardWebError(CaptureCardWebError::invalidURL);
        if (!isPublicAddress(*address) &&
            !(allowLoopback && inList(text, kLoopbackTestAddresses, std::size(kLoopbackTestAddresses))))
            throw CaptureCardWebError(CaptureCardWebError::privateAddress);
        if (!list.contains(*address)) list.append(*address);
    }
    if (list.isEmpty()) throw CaptureCardWebError(CaptureCardWebError::network);
    return list;
}

} // namespace PublicAddressPolicy

} // namespace tessaron
