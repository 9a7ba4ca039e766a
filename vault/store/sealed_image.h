#pragma once

#include "vault/store/secret_bytes.h"

#include <QByteArray>
#include <QUuid>

namespace tessaron::vault {

class VaultFiles;

// A PNG sealed whole into one item under the record's image purpose key and label.
namespace sealed_image {

inline constexpr qint64 kMaximumBytes = 33554432;
inline constexpr qint64 kMaximumPixels = 40000000;

QString itemName(const QUuid &record);
// `limit` unless the bytes start with the PNG signature, are at most 32 MiB
// and the size is positive and at most 40 megapixels.
void checkInput(const QByteArray &png, qint64 width, qint64 height);
QByteArray seal(const QByteArray &png, const SecretBytes &master, const QUuid &vault, const QUuid &record);
// Writes the sealed item without replacing (`exists` when the name is taken).
void write(const VaultFiles &files, const QUuid &record, const QByteArray &sealed);
// Opens the item; a box that does not open or of another length is `invalid`.
SecretBytes open(const VaultFiles &files, const SecretBytes &master, const QUuid &vault, const QUuid &record,
                 qint64 byteCount);

} // namespace sealed_image
} // namespace tessaron::vault
