#include "vault/store/sealed_image.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tessaron::vault;
namespace si = tessaron::vault::sealed_image;

namespace {
VaultError::Kind kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.kind();
    }
    return VaultError::Kind(0);
}
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("IHDR and the rest of a tiny image");
} // namespace

TEST(SealedImage, RoundTripAndStoredForm) {
    QTemporaryDir tmp;
    VaultFiles files(tmp.path(), false);
    const SecretBytes master = crypto::randomKey();
    const QUuid vault = QUuid::createUuid(), record = QUuid::createUuid();
    si::write(files, record, si::seal(kPng, master, vault, record));
    const QString name = si::itemName(record);
    EXPECT_EQ(name.size(), 36 + 7);
    EXPECT_EQ(QFile(tmp.filePath(name)).size(), kPng.size() + 28);
    const SecretBytes back = si::open(files, master, vault, record, kPng.size());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(back.data()), qsizetype(back.size())), kPng);
    EXPECT_EQ(kindOf([&] { si::write(files, record, si::seal(kPng, master, vault, record)); }), VaultError::exists);

    // Another record's item under this name, another vault, a flipped bit,
    // a cut item or another recorded length: none opens.
    const QUuid other = QUuid::createUuid();
    si::write(files, other, si::seal(kPng, master, vault, other));
    auto contents = [&](const QUuid &id) {
        QFile f(tmp.filePath(si::itemName(id)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray sealed = contents(other);
    auto put = [&](const QByteArray &bytes) {
        QFile f(tmp.filePath(si::itemName(other)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    QByteArray flipped = sealed;
    flipped[20] = char(flipped[20] ^ 4);
    const QByteArray ownBytes = contents(record);
    struct Case {
        const char *what;
        QByteArray bytes;
        QUuid vault;
        qint64 length;
    } cases[] = {
        {"swapped in from another record", ownBytes, vault, kPng.size()},
        {"other vault", sealed, QUuid::createUuid(), kPng.size()},
        {"flipped", flipped, vault, kPng.size()},
        {"cut", sealed.left(27), vault, kPng.size()},
        {"other length", sealed, vault, kPng.size() + 1},
    };
    for (const Case &c : cases) {
        put(c.bytes);
        EXPECT_EQ(kindOf([&] { si::open(files, master, c.vault, other, c.length); }), VaultError::invalid) << c.what;
    }
}

TEST(SealedImage, InputLimits) {
    struct Case {
        const char *what;
        QByteArray png;
        qint64 width, height;
        bool ok;
    } cases[] = {
        {"fine", kPng, 10, 10, true},
        {"40 megapixels", kPng, 8000, 5000, true},
        {"one pixel more", kPng, 40000001, 1, false},
        {"huge height", kPng, 1, 40000001, false},
        {"zero width", kPng, 0, 10, false},
        {"negative height", kPng, 10, -1, false},
        {"not a PNG", QByteArray("GIF89a..."), 10, 10, false},
        {"over 32 MiB", kPng + QByteArray(si::kMaximumBytes, 'x'), 10, 10, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kindOf([&] { si::checkInput(c.png, c.width, c.height); }),
                  c.ok ? VaultError::Kind(0) : VaultError::limit)
            << c.what;
}
