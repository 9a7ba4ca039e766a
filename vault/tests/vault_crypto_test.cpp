#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_header.h"
#include "localization/failure_sentence.h"
#include "tests/support/damaged_library.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tessaron::vault;

namespace {

SecretBytes keyOf(char fill) {
    SecretBytes k(crypto::kKeyBytes);
    std::memset(k.data(), fill, k.size());
    return k;
}

VaultError::Kind kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.kind();
    }
    return VaultError::Kind(0);
}

} // namespace

TEST(VaultCrypto, SealedBoxRoundTripAndEveryTamperRefused) {
    const SecretBytes key = keyOf(7);
    const QByteArray aad = "tessaron-vault|1|X|index";
    for (const QByteArray &plain : {QByteArray(), QByteArray("x"), QByteArray(100000, 'q')}) {
        const QByteArray box = crypto::seal(reinterpret_cast<const unsigned char *>(plain.constData()),
                                            std::size_t(plain.size()), key, aad);
        ASSERT_EQ(box.size(), plain.size() + 28);
        const SecretBytes opened = crypto::open(box, key, aad);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(opened.data()), qsizetype(opened.size())), plain);
    }
    const QByteArray plain = "the master key, or any payload";
    const QByteArray box =
        crypto::seal(reinterpret_cast<const unsigned char *>(plain.constData()), std::size_t(plain.size()), key, aad);
    // Two seals of one plaintext differ: fresh nonce every time.
    EXPECT_NE(box, crypto::seal(reinterpret_cast<const unsigned char *>(plain.constData()), std::size_t(plain.size()),
                                key, aad));

    auto flip = [&](qsizetype at) {
        QByteArray b = box;
        b[at] = char(b[at] ^ 1);
        return b;
    };
    struct Case {
        const char *what;
        QByteArray box;
        QByteArray aad;
        char key;
    } cases[] = {
        {"nonce", flip(0), aad, 7},
        {"ciphertext", flip(12), aad, 7},
        {"tag", flip(box.size() - 1), aad, 7},
        {"truncated", box.left(box.size() - 1), aad, 7},
        {"too short", box.left(27), aad, 7},
        {"other label", box, "tessaron-vault|1|X|image:Y", 7},
        {"other key", box, aad, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kindOf([&] { crypto::open(c.box, keyOf(c.key), c.aad); }), VaultError::invalid) << c.what;
}

TEST(VaultCrypto, HkdfMatchesTheStandardVector) {
    // RFC 5869 test case 1, first 32 bytes of the output.
    const QByteArray ikm(22, 0x0b);
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c");
    const QByteArray info = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9");
    const SecretBytes key(reinterpret_cast<const unsigned char *>(ikm.constData()), std::size_t(ikm.size()));
    const SecretBytes out = crypto::hkdfSha256(key, salt, info);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out.data()), 32).toHex(),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

// The vault's cipher and password libraries load with its first use; where
// the loader finds one damaged, every operation says which library, as a
// vault error its callers already show, and wiping still works.
TEST(VaultCrypto, ADamagedCipherLibraryIsNamedByEveryOperation) {
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        const SecretBytes key = keyOf(3);
        const QByteArray box(40, 'b');
        const std::vector<std::function<void()>> operations = {
            [] { crypto::randomKey(); },
            [&] { crypto::seal(key, key, {}); },
            [&] { crypto::open(box, key, {}); },
            [&] { crypto::hkdfSha256(key, "salt", "info"); },
            [&] { crypto::argon2id(key, QByteArray(16, 's'), 1, 8, 1); },
        };
        for (const auto &operation : operations) {
            try {
                operation();
                ADD_FAILURE() << "ran without its library";
            } catch (const VaultLibraryError &error) {
                EXPECT_EQ(error.errorDescription(), tessaron::L10n::libraryFailure(error.failure()));
                EXPECT_NE(error.errorDescription()->indexOf(QString::fromLatin1(damaged)), -1)
                    << error.errorDescription()->toStdString();
            }
        }
        SecretBytes wiped = keyOf(9);
        wiped.clear();
        EXPECT_TRUE(wiped.empty());
        return;
    }
    for (const char *library : {"libcrypto.so.3", "libargon2.so.1"}) {
        EXPECT_TRUE(tessaron::testing::passesWithGarbledLibrary(QString::fromLatin1(library)));
    }
}

TEST(VaultHeader, StoredFormAndReadingRules) {
    VaultHeader h;
    h.id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    h.salt = QByteArray(32, char(0xfb));
    h.wrappedKey = QByteArray(60, 'w');
    h.index = QByteArray(28, 'i');
    const QByteArray json = h.encode();
    EXPECT_EQ(json, "{\"version\":1,\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"kdf\":\"argon2id-v19\","
                    "\"memory\":65536,\"iterations\":3,\"parallelism\":1,\"salt\":\"" +
                        h.salt.toBase64() + "\",\"wrappedKey\":\"" + h.wrappedKey.toBase64() + "\",\"index\":\"" +
                        h.index.toBase64() + "\"}");
    const VaultHeader back = VaultHeader::decode(json);
    EXPECT_EQ(back.encode(), json);

    auto with = [&](const char *key, const QJsonValue &v) {
        QJsonObject o = QJsonDocument::fromJson(json).object();
        if (v.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), v);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    struct Case {
        const char *what;
        QByteArray json;
    } cases[] = {
        {"version 2", with("version", 2)},
        {"memory 65535", with("memory", 65535)},
        {"iterations 4", with("iterations", 4)},
        {"parallelism 2", with("parallelism", 2)},
        {"fractional memory", with("memory", 65536.5)},
        {"kdf", with("kdf", "argon2i-v19")},
        {"31-byte salt", with("salt", QString::fromLatin1(QByteArray(31, 's').toBase64()))},
        {"61-byte wrapped key", with("wrappedKey", QString::fromLatin1(QByteArray(61, 'w').toBase64()))},
        {"27-byte index", with("index", QString::fromLatin1(QByteArray(27, 'i').toBase64()))},
        {"1048577-byte index", with("index", QString::fromLatin1(QByteArray(1048577, 'i').toBase64()))},
        {"not Base64", with("salt", "not base64!")},
        {"bad id", with("id", "not-a-uuid")},
        {"missing index", with("index", QJsonValue::Undefined)},
        {"not JSON", json.left(json.size() - 1)},
        {"array", "[]"},
    };
    for (const Case &c : cases) EXPECT_EQ(kindOf([&] { VaultHeader::decode(c.json); }), VaultError::invalid) << c.what;
}

TEST(VaultHeader, KeyHierarchyOpensOnlyWithThePasswordAndTheBoundParameters) {
    const SecretBytes master = crypto::randomKey();
    const QString password = QStringLiteral("correct horse · battery ✓");
    VaultHeader h = keys::newHeader(password, master);
    h.index = QByteArray(28, 'i');
    h.validate();
    ASSERT_EQ(h.wrappedKey.size(), 60);

    // Stored and read back, the right password opens the master key.
    const VaultHeader read = VaultHeader::decode(h.encode());
    EXPECT_TRUE(keys::unwrapMasterKey(keys::keyEncryptionKey(password, read), read).equals(master));

    VaultHeader otherSalt = read;
    otherSalt.salt[0] = char(otherSalt.salt[0] ^ 1);
    VaultHeader otherId = read;
    otherId.id = QUuid::createUuid();
    struct Case {
        const char *what;
        QString password;
        VaultHeader header;
    } cases[] = {
        {"wrong password", QStringLiteral("correct horse · battery x"), read},
        {"salt replaced", password, otherSalt},
        {"vault id replaced", password, otherId},
        {"empty password", QString(), read},
        {"1025-byte password", QString(1025, u'a'), read},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kindOf([&] { keys::unwrapMasterKey(keys::keyEncryptionKey(c.password, c.header), c.header); }),
                  VaultError::wrongPasswordOrDamaged)
            << c.what;

    // Purpose keys differ per purpose and per vault; labels carry the exact fields.
    const SecretBytes index = keys::purposeKey(master, h.id, labels::index(h.id));
    const QUuid record = QUuid::createUuid();
    EXPECT_FALSE(index.equals(keys::purposeKey(master, h.id, labels::image(h.id, record))));
    EXPECT_FALSE(index.equals(keys::purposeKey(master, otherId.id, labels::index(otherId.id))));
    const QString id = canonicalUuid(h.id);
    EXPECT_EQ(labels::master(h), ("tessaron-vault|1|" + id + "|argon2id-v19|65536|3|1|" +
                                  QString::fromLatin1(h.salt.toBase64()) + "|master")
                                     .toUtf8());
    EXPECT_EQ(labels::image(h.id, record), ("tessaron-vault|1|" + id + "|image:" + canonicalUuid(record)).toUtf8());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(id).hasMatch());
}
