#include "vault/store/vault_crypto.h"

#include "vault/store/argon2id.h"
#include "vault/store/vault_error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>

namespace tessaron::vault::crypto {

namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char *bytes(const QByteArray &b) {
    return reinterpret_cast<const unsigned char *>(b.constData());
}

void requireKey(const SecretBytes &key) {
    if (key.size() != std::size_t(kKeyBytes)) throw VaultError(VaultError::invalid, QStringLiteral("key size"));
}

} // namespace

void fillRandom(unsigned char *out, std::size_t size) {
    if (size > std::size_t(INT_MAX) || RAND_bytes(out, int(size)) != 1)
        throw VaultError(VaultError::io, QStringLiteral("random generator"));
}

SecretBytes randomKey() {
    SecretBytes key(kKeyBytes);
    fillRandom(key.data(), key.size());
    return key;
}

SecretBytes argon2id(const SecretBytes &password, const QByteArray &salt, quint32 iterations, quint32 memoryKiB,
                     quint32 parallelism) {
    return argon2::argon2id(password.data(), password.size(), bytes(salt), std::size_t(salt.size()), iterations,
                            memoryKiB, parallelism, kKeyBytes);
}

SecretBytes hkdfSha256(const SecretBytes &key, const QByteArray &salt, const QByteArray &info) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    SecretBytes out(kKeyBytes);
    std::size_t outSize = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), salt.size()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.data(), int(key.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), info.size()) <= 0 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &outSize) <= 0 || outSize != out.size())
        throw VaultError(VaultError::invalid, QStringLiteral("key derivation"));
    return out;
}

void sealInto(const unsigned char *plain, std::size_t size, const SecretBytes &key, const QByteArray &associatedData,
              unsigned char *out) {
    requireKey(key);
    if (size > std::size_t(INT_MAX)) throw VaultError(VaultError::invalid, QStringLiteral("payload too large"));
    fillRandom(out, kNonceBytes);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) == 1 &&
              (associatedData.isEmpty() || EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData),
                                                             int(associatedData.size())) == 1) &&
              (size == 0 || EVP_EncryptUpdate(ctx.get(), out + kNonceBytes, &length, plain, int(size)) == 1) &&
              EVP_EncryptFinal_ex(ctx.get(), out + kNonceBytes + size, &length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + kNonceBytes + size) == 1;
    if (!ok) throw VaultError(VaultError::invalid, QStringLiteral("cipher"));
}

QByteArray seal(const unsigned char *plain, std::size_t size, const SecretBytes &key,
                const QByteArray &associatedData) {
    QByteArray box(qsizetype(size) + kBoxOverhead, Qt::Uninitialized);
    sealInto(plain, size, key, associatedData, reinterpret_cast<unsigned char *>(box.data()));
    return box;
}

bool openInto(const unsigned char *box, std::size_t size, const SecretBytes &key, const QByteArray &associatedData,
              unsigned char *out) {
    requireKey(key);
    if (size < std::size_t(kBoxOverhead) || size - kBoxOverhead > std::size_t(INT_MAX)) return false;
    const std::size_t plainSize = size - kBoxOverhead;
    unsigned char tag[kTagBytes];
    std::memcpy(tag, box + kNonceBytes + plainSize, kTagBytes);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box) == 1 &&
              (associatedData.isEmpty() || EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData),
                                                             int(associatedData.size())) == 1) &&
              (plainSize == 0 || EVP_DecryptUpdate(ctx.get(), out, &length, box + kNonceBytes, int(plainSize)) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out + plainSize, &length) == 1;
    if (!ok && plainSize) OPENSSL_cleanse(out, plainSize);
    return ok;
}

SecretBytes open(const QByteArray &box, const SecretBytes &key, const QByteArray &associatedData) {
    if (box.size() < kBoxOverhead) throw VaultError(VaultError::invalid, QStringLiteral("sealed box too short"));
    SecretBytes plain(std::size_t(box.size() - kBoxOverhead));
    if (!openInto(bytes(box), std::size_t(box.size()), key, associatedData, plain.data()))
        throw VaultError(VaultError::invalid, QStringLiteral("sealed box does not open"));
    return plain;
}

} // namespace tessaron::vault::crypto
