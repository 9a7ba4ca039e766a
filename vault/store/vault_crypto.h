#pragma once

#include "vault/store/secret_bytes.h"

#include <QByteArray>

namespace tessaron::vault {

// AES-256-GCM sealed boxes in combined form (nonce, ciphertext, tag), HKDF
// purpose keys and the Argon2id password key.
namespace crypto {

inline constexpr int kKeyBytes = 32;
inline constexpr int kNonceBytes = 12;
inline constexpr int kTagBytes = 16;
inline constexpr int kBoxOverhead = kNonceBytes + kTagBytes;

// Loads the cipher libraries on first use; throws VaultLibraryError when
// they cannot be had. Every call into them below asks it first.
void requireLibrary();

// Bytes from the system's secure generator; throws `io` when it fails.
void fillRandom(unsigned char *out, std::size_t size);
SecretBytes randomKey();

// Argon2id (version 19) raw hash of 32 bytes through libargon2; parameters
// out of range and library failures are `invalid`.
SecretBytes argon2id(const SecretBytes &password, const QByteArray &salt, quint32 iterations, quint32 memoryKiB,
                     quint32 parallelism);

// HKDF-SHA256 of 32 bytes.
SecretBytes hkdfSha256(const SecretBytes &key, const QByteArray &salt, const QByteArray &info);

// Seals `size` bytes into `out`, which holds size + kBoxOverhead bytes.
void sealInto(const unsigned char *plain, std::size_t size, const SecretBytes &key, const QByteArray &associatedData,
              unsigned char *out);
QByteArray seal(const unsigned char *plain, std::size_t size, const SecretBytes &key, const QByteArray &associatedData);
inline QByteArray seal(const SecretBytes &plain, const SecretBytes &key, const QByteArray &associatedData) {
    return seal(plain.data(), plain.size(), key, associatedData);
}

// Opens a combined box into `out` (box size - kBoxOverhead bytes); false when
// the box is short or the tag does not verify, and `out` is then zeroed.
bool openInto(const unsigned char *box, std::size_t size, const SecretBytes &key, const QByteArray &associatedData,
              unsigned char *out);
// Throws `invalid` when the box does not open.
SecretBytes open(const QByteArray &box, const SecretBytes &key, const QByteArray &associatedData);

} // namespace crypto
} // namespace tessaron::vault
