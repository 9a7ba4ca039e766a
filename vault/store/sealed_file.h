#pragma once

#include "vault/store/secret_bytes.h"

#include <QByteArray>
#include <QUuid>

#include <functional>
#include <vector>

namespace tessaron::vault {

class VaultFileSource;
struct VaultHeader;

// The chunked sealed file: 1 MiB plaintext chunks, each its own AES-GCM box
// bound to the vault, the record, the file's length and the chunk's position.
namespace sealed_file {

inline constexpr qint64 kChunkBytes = 1048576;
inline constexpr qint64 kSealedChunkBytes = kChunkBytes + 28;

qint64 chunkCount(qint64 byteCount);
qint64 sealedSize(qint64 byteCount);
QByteArray chunkLabel(const QUuid &vault, const QUuid &record, qint64 byteCount, qint64 index);
// The record's file purpose key.
SecretBytes fileKey(const SecretBytes &master, const QUuid &vault, const QUuid &record);

// Seals the whole source, chunk by chunk, appending to `descriptor`.
// `progress(done, total)` is called after every chunk ((0, 0) once for an
// empty file); it may throw to stop.
void sealSource(const VaultFileSource &source, int descriptor, const SecretBytes &fileKey, const QUuid &vault,
                const QUuid &record, const std::function<void(qint64, qint64)> &progress = {});

// Exactly `count` (≤ 1 MiB) plaintext bytes at `offset` of a sealed item
// opened at its exact size. Bad ranges and failed authentication are
// `invalid`, failed reads `io`.
SecretBytes readRange(int descriptor, qint64 byteCount, qint64 offset, qint64 count, const SecretBytes &fileKey,
                      const QUuid &vault, const QUuid &record);

// Authenticates every chunk of a sealed item and appends the sealed bytes,
// unchanged, to `destination`.
void copyAuthenticated(int descriptor, qint64 byteCount, int destination, const SecretBytes &fileKey,
                       const QUuid &vault, const QUuid &record);

} // namespace sealed_file
} // namespace tessaron::vault
