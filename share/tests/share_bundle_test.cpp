#include "share/share_address.h"
#include "share/share_bundle.h"
#include "share/share_error.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {
namespace {

QString freshRoot() {
    static int counter = 0;
    return testing::testHome() + QStringLiteral("/runtime/bundle-") + QString::number(counter++);
}

ShareError::Case errorOf(const QList<ShareSource> &sources, const QString &root) {
    try {
        ShareBundle::prepare(sources, root);
    } catch (const ShareError &error) {
        return error.which();
    }
    return ShareError::Case{};
}

QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = testing::testHome() + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

TEST(ShareBundle, StagesSealedChunksAndReadsThemBack) {
    const QString root = freshRoot();
    QByteArray data(262145, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    const QString file = writeFile(QStringLiteral("chunks.bin"), data);
    const auto bundle =
        ShareBundle::prepare({ShareSource::fromFile(QUrl::fromLocalFile(file)),
                              ShareSource::fromBytes(QStringLiteral("exact"), data.left(262144), SharePreview::none),
                              ShareSource::fromBytes(QString(200, QLatin1Char('n')), QByteArray(), SharePreview::png)},
                             root);
    const auto &items = bundle->items();
    ASSERT_EQ(items.size(), 3);
    using Ranges = std::vector<std::pair<qint64, qint64>>;
    EXPECT_EQ(items[0].chunks, (Ranges{{0, 262172}, {262172, 262201}}));
    EXPECT_EQ(items[1].chunks, (Ranges{{0, 262172}}));
    EXPECT_TRUE(items[2].chunks.empty());
    EXPECT_EQ(items[2].name.size(), 180);
    EXPECT_EQ(bundle->totalSize(), 262145 + 262144);
    EXPECT_EQ(bundle->read(items[0], 0) + bundle->read(items[0], 1), data);
    EXPECT_EQ(QFileInfo(items[2].file).size(), 0);

    // Private folder and files; the plain bytes are nowhere on disk.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(bundle->directory()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(items[0].file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile sealed(items[0].file);
    ASSERT_TRUE(sealed.open(QIODevice::ReadOnly));
    EXPECT_EQ(sealed.readAll().indexOf(data.mid(1000, 64)), -1);
    sealed.close();

    // Bad reads.
    auto readError = [&](const ShareBundle::Item &item, qint64 chunk) {
        try {
            bundle->read(item, chunk);
        } catch (const ShareError &error) {
            return error.which();
        }
        return ShareError::Case{};
    };
    EXPECT_EQ(readError(items[0], -1), ShareError::cancelled);
    EXPECT_EQ(readError(items[0], 2), ShareError::cancelled);
    ShareBundle::Item foreign = items[0];
    foreign.id = QUuid::createUuid();
    EXPECT_EQ(readError(foreign, 0), ShareError::cancelled);
    {
        // Flip a byte: writing a fixed one leaves the file unchanged when the
        // ciphertext already holds it there.
        QFile altered(items[1].file);
        ASSERT_TRUE(altered.open(QIODevice::ReadWrite));
        altered.seek(100);
        const char flipped = char(altered.read(1).at(0) ^ 0x01);
        altered.seek(100);
        altered.write(&flipped, 1);
    }
    EXPECT_THROW(bundle->read(items[1], 0), CipherError);
    ASSERT_EQ(::truncate(QFile::encodeName(items[0].file).constData(), 262180), 0);
    EXPECT_EQ(readError(items[0], 1), ShareError::invalidFile);

    const QString directory = bundle->directory();
    bundle->remove();
    bundle->remove();
    EXPECT_FALSE(QDir(directory).exists());
    EXPECT_EQ(readError(items[1], 0), ShareError::cancelled);

    EXPECT_THROW(sealedBox(QByteArray(27, 'x')), CipherError);
    EXPECT_TRUE(sealedBox(QByteArray(28, 'x')).ciphertext.isEmpty());
}

TEST(ShareBundle, RefusesSourcesAndLeavesNothingBehind) {
    const QString root = freshRoot();
    QList<ShareSource> many;
    for (int i = 0; i < 21; ++i) many.append(ShareSource::fromBytes(QStringLiteral("x"), "x", SharePreview::none));
    const ShareSource one = ShareSource::fromBytes(QStringLiteral("x"), "x", SharePreview::none);
    EXPECT_EQ(errorOf({}, root), ShareError::tooLarge);
    EXPECT_EQ(errorOf(many, root), ShareError::tooLarge);
    EXPECT_EQ(errorOf({one, one}, root), ShareError::invalidFile);

    const QString target = writeFile(QStringLiteral("target.txt"), "t");
    const QString link = testing::testHome() + QStringLiteral("/link.txt");
    QFile::link(target, link);
    EXPECT_EQ(errorOf({ShareSource::fromFile(QUrl::fromLocalFile(link))}, root), ShareError::invalidFile);
    EXPECT_EQ(errorOf({ShareSource::fromFile(QUrl::fromLocalFile(testing::testHome()))}, root),
              ShareError::invalidFile);
    EXPECT_EQ(errorOf({ShareSource::fromFile(QUrl(QStringLiteral("https://example.org/a.png")))}, root),
              ShareError::invalidFile);
    // Sizes: one item at most 512 MiB (a sparse file stands in for it).
    const QString huge = testing::testHome() + QStringLiteral("/huge.bin");
    ASSERT_EQ(::truncate(QFile::encodeName(writeFile(QStringLiteral("huge.bin"), {})).constData(),
                         ShareBundle::maxItemSize + 1),
              0);
    EXPECT_EQ(errorOf({one, ShareSource::fromFile(QUrl::fromLocalFile(huge))}, root), ShareError::tooLarge);
    EXPECT_TRUE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    // A root others may enter is refused.
    const QString open = freshRoot();
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    EXPECT_EQ(errorOf({one}, open), ShareError::invalidFile);
}

TEST(ShareBundle, PreviewsAndNames) {
    EXPECT_EQ(ShareSource::fromFile(QUrl::fromLocalFile(QStringLiteral("/a/B.JPG"))).preview, SharePreview::jpeg);
    EXPECT_EQ(ShareSource::fromFile(QUrl::fromLocalFile(QStringLiteral("/a/page.html"))).preview, SharePreview::none);
    EXPECT_EQ(ShareSource::fromFile(QUrl::fromLocalFile(QStringLiteral("/a/x.webp"))).name, QStringLiteral("x.webp"));
    const auto bundle = ShareBundle::prepare(
        {ShareSource::fromBytes(QStringLiteral("big.png"), QByteArray(33554433, 'p'), SharePreview::png),
         ShareSource::fromBytes(QStringLiteral("edge.png"), QByteArray(33554432, 'p'), SharePreview::png),
         ShareSource::fromBytes(QStringLiteral("big.html"), QByteArray(33554433, 'h'), SharePreview::html)},
        freshRoot());
    EXPECT_EQ(bundle->items()[0].preview, SharePreview::none);
    EXPECT_EQ(bundle->items()[1].preview, SharePreview::png);
    EXPECT_EQ(bundle->items()[2].preview, SharePreview::html);
}

TEST(ShareBundle, SweepsOnlyAbandonedBundleFolders) {
    const QString root = freshRoot();
    ShareBundle::cleanAbandoned(root); // nothing there: nothing happens
    QDir().mkpath(root);
    ::chmod(QFile::encodeName(root).constData(), 0700);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir(root).mkpath(uuid + QStringLiteral("/inner"));
    const QString keptFile = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile(root + QLatin1Char('/') + keptFile).open(QIODevice::WriteOnly);
    QDir(root).mkdir(QStringLiteral("not-a-uuid"));
    const QString linked = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile::link(root + QStringLiteral("/not-a-uuid"), root + QLatin1Char('/') + linked);
    ShareBundle::cleanAbandoned(root);
    QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QStringList expected{keptFile, linked, QStringLiteral("not-a-uuid")};
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    ::chmod(QFile::encodeName(root).constData(), 0750);
    EXPECT_THROW(ShareBundle::cleanAbandoned(root), ShareError);
}

TEST(ShareAddress, QualifiesRanksAndAdmitsPeers) {
    using Entry = ShareAddress::InterfaceEntry;
    const QList<Entry> entries = {
        {QStringLiteral("eth0"), false, false, true, QStringLiteral("10.0.0.2"), QStringLiteral("255.0.0.0")},
        {QStringLiteral("lo"), true, true, true, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")},
        {QStringLiteral("docker0"), true, false, true, QStringLiteral("172.17.0.1"), QStringLiteral("255.255.0.0")},
        {QStringLiteral("wlan0"), true, false, false, QStringLiteral("fe80::1"), QStringLiteral("ffff::")},
        {QStringLiteral("wlan0"), true, false, true, QStringLiteral("169.254.3.3"), QStringLiteral("255.255.0.0")},
        {QStringLiteral("enp3s0"), true, false, true, QStringLiteral("172.31.255.1"), QStringLiteral("255.240.0.0")},
        {QStringLiteral("enp4s0"), true, false, true, QStringLiteral("172.32.0.1"), QStringLiteral("255.240.0.0")},
        {QStringLiteral("wlan0"), true, false, true, QStringLiteral("192.168.1.20"), {}},
    };
    const QList<ShareAddress> kept = ShareAddress::qualifying(entries);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.front().id(), QStringLiteral("enp3s0:172.31.255.1"));
    // What is passed over, to be named: addresses of adapters that are up
    // but outside the private ranges; never the loopback, a container's
    // bridge, an adapter that is down or an IPv6 address.
    QStringList passed;
    for (const ShareAddress &a : ShareAddress::passedOver(entries)) passed.append(a.id());
    EXPECT_EQ(passed, (QStringList{"wlan0:169.254.3.3", "enp4s0:172.32.0.1"}));
    EXPECT_TRUE(ShareAddress::passedOver({{QStringLiteral("eth0"), true, false, true, QStringLiteral("192.0.2.2"),
                                           QStringLiteral("255.255.255.0")}})
                    .contains(ShareAddress{QStringLiteral("eth0"), QStringLiteral("192.0.2.2"),
                                           QStringLiteral("255.255.255.0")}));

    auto address = [](const char *name, const char *ip) {
        return ShareAddress{QString::fromLatin1(name), QString::fromLatin1(ip), QStringLiteral("255.255.255.0")};
    };
    const QList<ShareAddress> list = {address("br0", "10.0.5.1"), address("eth10", "10.0.0.3"),
                                      address("eth2", "10.0.0.2"), address("wlan0", "192.168.1.20"),
                                      address("wlan0", "192.168.1.3")};
    auto ids = [](const QList<ShareAddress> &ranked) {
        QStringList out;
        for (const ShareAddress &a : ranked) out.append(a.id());
        return out;
    };
    EXPECT_EQ(
        ids(ShareAddress::ranked(list, QStringLiteral("wlan0"))),
        (QStringList{"wlan0:192.168.1.3", "wlan0:192.168.1.20", "eth2:10.0.0.2", "eth10:10.0.0.3", "br0:10.0.5.1"}));
    EXPECT_EQ(ids(ShareAddress::ranked(list, QStringLiteral("br0"))).back(), QStringLiteral("br0:10.0.5.1"));
    EXPECT_EQ(ids(ShareAddress::ranked(list, std::nullopt)).front(), QStringLiteral("eth2:10.0.0.2"));

    EXPECT_EQ(ShareAddress::primaryInterface("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                             "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\n"
                                             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\n"
                                             "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\n"),
              QStringLiteral("eth0"));
    EXPECT_EQ(ShareAddress::primaryInterface("Iface\tDestination\n"), std::nullopt);

    EXPECT_EQ(parseIPv4(QStringLiteral("192.168.001.010")), (192u << 24) | (168u << 16) | (1u << 8) | 10u);
    for (const char *bad : {"1.2.3", "1.2.3.4.5", "1..2.3", "1.2.3.256", "+1.2.3.4", "1.2.3.4 ", "::1"}) {
        EXPECT_FALSE(parseIPv4(QString::fromLatin1(bad))) << bad;
        EXPECT_FALSE(ShareAddress::isPrivate(QString::fromLatin1(bad))) << bad;
    }
    const ShareAddress wifi = address("wlan0", "192.168.1.20");
    EXPECT_TRUE(wifi.accepts(QStringLiteral("192.168.1.33")));
    for (const char *peer : {"192.168.2.33", "fe80::1", "127.0.0.1"})
        EXPECT_FALSE(wifi.accepts(QString::fromLatin1(peer)));
    EXPECT_FALSE((ShareAddress{QStringLiteral("x"), QStringLiteral("192.168.1.20"), QStringLiteral("0.0.0.0")}.accepts(
        QStringLiteral("192.168.1.33"))));
    const ShareAddress loopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")};
    EXPECT_TRUE(loopback.accepts(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(loopback.accepts(QStringLiteral("127.0.0.2")));
}

} // namespace
} // namespace tessaron
