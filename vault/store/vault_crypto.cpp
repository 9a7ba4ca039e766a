#include "vault/store/vault_crypto.h"

#include "core/on_demand_libraries.h"
#include "vault/store/vault_error.h"

#include <argon2.h>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <sys/mman.h>

#include <climits>
#include <cstdint>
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

// Argon2's working memory: anonymous pages aligned to and asking for huge
// pages, kept out of core dumps. The random references of the later passes
// over 64 MiB otherwise spend most of their time on page faults and
// page-table walks. The library wipes the memory before handing it back
// (its internal-memory clearing is on by default).
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

int allocateArgonMemory(uint8_t **memory, size_t size) {
    const size_t mapped = size + kHugePage;
    void *p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    // The slack before and after the aligned area goes back at once.
    if (aligned > start) ::munmap(p, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + size) ::munmap(reinterpret_cast<void *>(aligned + size), end - (aligned + size));
    ::madvise(reinterpret_cast<void *>(aligned), size, MADV_DONTDUMP);
    ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
    *memory = reinterpret_cast<uint8_t *>(aligned);
    return ARGON2_OK;
}

void freeArgonMemory(uint8_t *memory, size_t size) {
    if (memory) ::munmap(memory, size);
}

void requireKey(const SecretBytes &key) {
    if (key.size() != std::size_t(kKeyBytes)) throw VaultError(VaultError::invalid, QStringLiteral("key size"));
}

} // namespace

void requireLibrary() {
    if (std::optional<LibraryLoadFailure> failure = OnDemand::crypto()) throw VaultLibraryError(std::move(*failure));
}

void fillRandom(unsigned char *out, std::size_t size) {
    requireLibrary();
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
    if (password.size() > UINT32_MAX || std::size_t(salt.size()) > UINT32_MAX)
        throw VaultError(VaultError::invalid, QStringLiteral("argon2 input too long"));
    requireLibrary();
    SecretBytes out(kKeyBytes);
    argon2_context context{};
    context.out = out.data();
    context.outlen = uint32_t(out.size());
    context.pwd = const_cast<uint8_t *>(password.data()); // not cleared: no ARGON2_FLAG_CLEAR_PASSWORD
    context.pwdlen = uint32_t(password.size());
    context.salt = const_cast<uint8_t *>(bytes(salt));
    context.saltlen = uint32_t(salt.size());
    context.t_cost = iterations;
    context.m_cost = memoryKiB;
    context.lanes = parallelism;
    context.threads = parallelism;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = allocateArgonMemory;
    context.free_cbk = freeArgonMemory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    const int status = argon2id_ctx(&context);
    if (status != ARGON2_OK) throw VaultError(VaultError::invalid, QString::fromUtf8(argon2_error_message(status)));
    return out;
}

SecretBytes hkdfSha256(const SecretBytes &key, const QByteArray &salt, const QByteArray &info) {
    requireLibrary();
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
    requireLibrary();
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
    requireLibrary();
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
    if (!ok && plainSize) vault::wipe(out, plainSize);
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
