#include "vault/store/sealed_file.h"

#include "vault/store/secret_bytes.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessaron::vault::sealed_file {

namespace {

qint64 plainLength(qint64 byteCount, qint64 index) {
    return std::max<qint64>(0, std::min(kChunkBytes, byteCount - index * kChunkBytes));
}

// Reads and opens chunk `index` into `plain`; returns its plaintext length.
qint64 openChunk(int fd, qint64 byteCount, qint64 index, const SecretBytes &key, const QUuid &vault,
                 const QUuid &record, std::vector<unsigned char> &sealed, SecretBytes &plain) {
    const qint64 length = plainLength(byteCount, index);
    sealed.resize(std::size_t(length + crypto::kBoxOverhead));
    readFully(fd, index * kSealedChunkBytes, sealed.data(), sealed.size());
    if (!crypto::openInto(sealed.data(), sealed.size(), key, chunkLabel(vault, record, byteCount, index), plain.data()))
        throw VaultError(VaultError::invalid, QStringLiteral("chunk %1 does not authenticate").arg(index));
    return length;
}

} // namespace

qint64 chunkCount(qint64 byteCount) {
    return byteCount <= 0 ? 1 : (byteCount + kChunkBytes - 1) / kChunkBytes;
}

qint64 sealedSize(qint64 byteCount) {
    return byteCount + crypto::kBoxOverhead * chunkCount(byteCount);
}

QByteArray chunkLabel(const QUuid &vault, const QUuid &record, qint64 byteCount, qint64 index) {
    return labels::chunk(
        vault, {QStringLiteral("1"), canonicalUuid(record), QString::number(byteCount), QString::number(index)});
}

SecretBytes fileKey(const SecretBytes &master, const QUuid &vault, const QUuid &record) {
    return keys::purposeKey(master, vault, labels::file(vault, record));
}

void sealSource(const VaultFileSource &source, int descriptor, const SecretBytes &key, const QUuid &vault,
                const QUuid &record, const std::function<void(qint64, qint64)> &progress) {
    const qint64 total = source.byteCount();
    const qint64 n = chunkCount(total);
    std::vector<unsigned char> sealed(static_cast<std::size_t>(kSealedChunkBytes));
    for (qint64 i = 0; i < n; ++i) {
        const qint64 length = plainLength(total, i);
        QByteArray plain = source.read(i * kChunkBytes, length);
        try {
            crypto::sealInto(reinterpret_cast<const unsigned char *>(plain.constData()), std::size_t(length), key,
                             chunkLabel(vault, record, total, i), sealed.data());
        } catch (...) {
            vault::wipe(plain.data(), std::size_t(plain.size()));
            throw;
        }
        vault::wipe(plain.data(), std::size_t(plain.size()));
        writeFully(reinterpret_cast<const char *>(sealed.data()), std::size_t(length + crypto::kBoxOverhead),
                   descriptor);
        if (progress) progress(std::min((i + 1) * kChunkBytes, total), total);
    }
}

SecretBytes readRange(int fd, qint64 byteCount, qint64 offset, qint64 count, const SecretBytes &key, const QUuid &vault,
                      const QUuid &record) {
    if (offset < 0 || count < 0 || count > kChunkBytes || offset > byteCount || count > byteCount - offset)
        throw VaultError(VaultError::invalid, QStringLiteral("range outside the file"));
    const qint64 n = chunkCount(byteCount);
    const qint64 first = offset / kChunkBytes;
    const qint64 last = count > 0 ? (offset + count - 1) / kChunkBytes : std::min(first, n - 1);
    SecretBytes result{std::size_t(count)};
    SecretBytes plain{std::size_t(kChunkBytes)};
    std::vector<unsigned char> sealed;
    qint64 written = 0;
    for (qint64 i = std::min(first, last); i <= last; ++i) {
        const qint64 length = openChunk(fd, byteCount, i, key, vault, record, sealed, plain);
        const qint64 from = std::max<qint64>(offset - i * kChunkBytes, 0);
        const qint64 to = std::min(offset + count - i * kChunkBytes, length);
        if (to > from) {
            std::memcpy(result.data() + written, plain.data() + from, std::size_t(to - from));
            written += to - from;
        }
    }
    return result;
}

void copyAuthenticated(int fd, qint64 byteCount, int destination, const SecretBytes &key, const QUuid &vault,
                       const QUuid &record) {
    SecretBytes plain{std::size_t(kChunkBytes)};
    std::vector<unsigned char> sealed;
    for (qint64 i = 0, n = chunkCount(byteCount); i < n; ++i) {
        openChunk(fd, byteCount, i, key, vault, record, sealed, plain);
        vault::wipe(plain.data(), plain.size());
        writeFully(reinterpret_cast<const char *>(sealed.data()), sealed.size(), destination);
    }
}

} // namespace tessaron::vault::sealed_file
