#include "vault/store/sealed_file.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <utility>

using namespace tessaron::vault;
namespace sf = tessaron::vault::sealed_file;

namespace {

VaultError::Kind kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.kind();
    }
    return VaultError::Kind(0);
}

QByteArray pattern(qint64 size) {
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) b[i] = char((i * 131 + i / 7) & 0xff);
    return b;
}

QByteArray bytesOf(const SecretBytes &s) {
    return QByteArray(reinterpret_cast<const char *>(s.data()), qsizetype(s.size()));
}

struct Fixture {
    QTemporaryDir tmp;
    SecretBytes master = crypto::randomKey();
    QUuid vault = QUuid::createUuid();

    // Seals `plain` as record `record` and returns the item's bytes.
    QByteArray seal(const QByteArray &plain, const QUuid &record,
                    std::vector<std::pair<qint64, qint64>> *progress = nullptr) {
        const QString source = tmp.filePath(QStringLiteral("source"));
        QFile f(source);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(plain);
        f.close();
        VaultFileSource src(source);
        VaultFiles files(tmp.path(), false);
        const QString name = record.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".sealed");
        {
            VaultStreamWriter writer(files.fd());
            sf::sealSource(src, writer.descriptor(), sf::fileKey(master, vault, record), vault, record,
                           [&](qint64 done, qint64 total) {
                               if (progress) progress->emplace_back(done, total);
                           });
            writer.commit(name, true);
        }
        return files.read(name, sf::sealedSize(plain.size()) + 1);
    }

    // Reads a range of a sealed item held in memory.
    QByteArray read(const QByteArray &item, qint64 byteCount, qint64 offset, qint64 count, const QUuid &record) {
        const QString path = tmp.filePath(QStringLiteral("item"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(item);
        f.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        try {
            const QByteArray out =
                bytesOf(sf::readRange(fd, byteCount, offset, count, sf::fileKey(master, vault, record), vault, record));
            ::close(fd);
            return out;
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
};

} // namespace

TEST(SealedFile, LayoutAndRangeReads) {
    Fixture fx;
    const qint64 mib = sf::kChunkBytes;
    const std::pair<qint64, qint64> sizes[] = {{0, 28}, {mib, mib + 28}, {mib + 1, mib + 1 + 56}, {5, 33}};
    for (const auto &[size, sealed] : sizes) {
        EXPECT_EQ(sf::sealedSize(size), sealed);
        const QUuid record = QUuid::createUuid();
        std::vector<std::pair<qint64, qint64>> progress;
        const QByteArray plain = pattern(size);
        const QByteArray item = fx.seal(plain, record, &progress);
        ASSERT_EQ(item.size(), sealed);
        EXPECT_EQ(progress.back(), std::make_pair(size, size));
        EXPECT_EQ(qint64(progress.size()), sf::chunkCount(size));
        EXPECT_EQ(fx.read(item, size, 0, std::min(size, mib), record), plain.left(mib));
        EXPECT_EQ(fx.read(item, size, size, 0, record), QByteArray());
    }

    const QUuid record = QUuid::createUuid();
    const qint64 size = 2 * mib + 1000;
    const QByteArray plain = pattern(size);
    const QByteArray item = fx.seal(plain, record);
    EXPECT_EQ(fx.read(item, size, mib - 1, 2, record), plain.mid(mib - 1, 2));
    EXPECT_EQ(fx.read(item, size, size - 1000, 1000, record), plain.right(1000));
    EXPECT_EQ(fx.read(item, size, 12345, mib, record), plain.mid(12345, mib));
    for (const auto &[offset, count] : {std::pair<qint64, qint64>{0, mib + 1}, {size, 1}, {-1, 1}, {0, -1}})
        EXPECT_EQ(kindOf([&] { fx.read(item, size, offset, count, record); }), VaultError::invalid)
            << offset << " " << count;
}

TEST(SealedFile, TamperSwapAndForeignItemsAreRefused) {
    Fixture fx;
    const qint64 mib = sf::kChunkBytes, chunk = sf::kSealedChunkBytes;
    const qint64 size = 3 * mib;
    const QUuid record = QUuid::createUuid();
    const QByteArray plain = pattern(size);
    const QByteArray item = fx.seal(plain, record);
    const QUuid other = QUuid::createUuid();
    const QByteArray otherItem = fx.seal(plain, other);

    QByteArray flipped = item;
    flipped[chunk + 500] = char(flipped[chunk + 500] ^ 0x10);
    QByteArray swapped = item;
    swapped.replace(0, chunk, item.mid(chunk, chunk));
    swapped.replace(chunk, chunk, item.mid(0, chunk));
    // Chunk 1 tampered: reads of chunk 1 fail, chunks 0 and 2 still read.
    EXPECT_EQ(kindOf([&] { fx.read(flipped, size, mib + 10, 10, record); }), VaultError::invalid);
    EXPECT_EQ(kindOf([&] { fx.read(flipped, size, mib - 1, 2, record); }), VaultError::invalid);
    EXPECT_EQ(fx.read(flipped, size, 0, 10, record), plain.left(10));
    EXPECT_EQ(fx.read(flipped, size, 2 * mib, 10, record), plain.mid(2 * mib, 10));

    struct Case {
        const char *what;
        QByteArray item;
        qint64 byteCount;
        qint64 offset;
    } cases[] = {
        {"chunks exchanged (first)", swapped, size, 0},
        {"chunks exchanged (second)", swapped, size, mib},
        {"another record's item", otherItem, size, 0},
        {"length claimed shorter", item, size - 1, 0},
        {"last chunk cut", item.left(item.size() - 1), size, 2 * mib},
    };
    for (const Case &c : cases)
        EXPECT_NE(kindOf([&] { fx.read(c.item, c.byteCount, c.offset, 10, record); }), VaultError::Kind(0)) << c.what;

    // A verified copy carries the sealed bytes unchanged; a damaged one stops.
    auto copy = [&](const QByteArray &source) {
        const QString in = fx.tmp.filePath(QStringLiteral("copy-in")),
                      out = fx.tmp.filePath(QStringLiteral("copy-out"));
        QFile f(in);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(source);
        f.close();
        const int src = ::open(QFile::encodeName(in).constData(), O_RDONLY | O_CLOEXEC);
        const int dst = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::function<void()> run = [&] {
            sf::copyAuthenticated(src, size, dst, sf::fileKey(fx.master, fx.vault, record), fx.vault, record);
        };
        const VaultError::Kind kind = kindOf(run);
        ::close(src);
        ::close(dst);
        QFile result(out);
        EXPECT_TRUE(result.open(QIODevice::ReadOnly));
        return std::make_pair(kind, result.readAll());
    };
    EXPECT_EQ(copy(item), std::make_pair(VaultError::Kind(0), item));
    EXPECT_EQ(copy(flipped).first, VaultError::invalid);
}
