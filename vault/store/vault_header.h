#pragma once

#include "vault/store/secret_bytes.h"

#include <QByteArray>
#include <QStringList>
#include <QString>
#include <QUuid>

namespace tessaron::vault {

// The content of "vault.state": nine keys, written in this order.
struct VaultHeader {
    static constexpr qint64 kVersion = 1;
    static constexpr quint32 kMemoryKiB = 65536;
    static constexpr quint32 kIterations = 3;
    static constexpr quint32 kParallelism = 1;
    static constexpr int kSaltBytes = 32;
    static constexpr int kWrappedKeyBytes = 60;
    static constexpr int kMaximumIndexBytes = 1048576;
    static constexpr qsizetype kMaximumFileBytes = 2000000;
    static QString kdfName() { return QStringLiteral("argon2id-v19"); }

    qint64 version = kVersion;
    QUuid id;
    QString kdf = kdfName();
    quint32 memory = kMemoryKiB;
    quint32 iterations = kIterations;
    quint32 parallelism = kParallelism;
    QByteArray salt;
    QByteArray wrappedKey;
    QByteArray index;

    // Throws `invalid` when a reading rule is broken.
    void validate() const;
    QByteArray encode() const;
    // Decodes and validates; every problem is `invalid`.
    static VaultHeader decode(const QByteArray &json);
};

// Canonical upper-case 36-character UUID text.
QString canonicalUuid(const QUuid &id);

// Associated data and HKDF info that bind each sealed payload to its vault
// and purpose.
namespace labels {
QByteArray master(const VaultHeader &header);
QByteArray index(const QUuid &vault);
QByteArray image(const QUuid &vault, const QUuid &record);
QByteArray file(const QUuid &vault, const QUuid &record);
// The chunk purpose word followed by the chunk's own ":"-separated fields.
QByteArray chunk(const QUuid &vault, const QStringList &fields);
} // namespace labels

namespace keys {
// Argon2id of the password with the header's parameters. An empty or
// over-long (1,024 UTF-8 bytes) password is `wrongPasswordOrDamaged`.
SecretBytes keyEncryptionKey(const QString &password, const VaultHeader &header);
// The master key sealed under the key-encryption key with the master label.
QByteArray wrapMasterKey(const SecretBytes &master, const SecretBytes &kek, const VaultHeader &header);
// `wrongPasswordOrDamaged` when the wrapped key does not open to 32 bytes.
SecretBytes unwrapMasterKey(const SecretBytes &kek, const VaultHeader &header);
// HKDF-SHA256 with the vault id's text as salt and the label as info.
SecretBytes purposeKey(const SecretBytes &master, const QUuid &vault, const QByteArray &label);
// A header for a new vault: fresh id and salt, the master key wrapped.
VaultHeader newHeader(const QString &password, const SecretBytes &master);
} // namespace keys

} // namespace tessaron::vault
