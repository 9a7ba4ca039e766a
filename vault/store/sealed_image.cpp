#include "vault/store/sealed_image.h"

#include "vault/store/secret_bytes.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_header.h"

namespace tessaron::vault::sealed_image {

namespace {
SecretBytes imageKey(const SecretBytes &master, const QUuid &vault, const QUuid &record) {
    return keys::purposeKey(master, vault, labels::image(vault, record));
}
} // namespace

QString itemName(const QUuid &record) {
    return canonicalUuid(record) + QStringLiteral(".sealed");
}

void checkInput(const QByteArray &png, qint64 width, qint64 height) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(signature) || width <= 0 || height <= 0 || png.size() > kMaximumBytes ||
        width > kMaximumPixels / height)
        throw VaultError(VaultError::limit, QStringLiteral("not an acceptable PNG"));
}

QByteArray seal(const QByteArray &png, const SecretBytes &master, const QUuid &vault, const QUuid &record) {
    return crypto::seal(reinterpret_cast<const unsigned char *>(png.constData()), std::size_t(png.size()),
                        imageKey(master, vault, record), labels::image(vault, record));
}

void write(const VaultFiles &files, const QUuid &record, const QByteArray &sealed) {
    files.write(itemName(record), sealed, false);
}

SecretBytes open(const VaultFiles &files, const SecretBytes &master, const QUuid &vault, const QUuid &record,
                 qint64 byteCount) {
    const QByteArray sealed = files.read(itemName(record), kMaximumBytes + crypto::kBoxOverhead);
    SecretBytes plain = crypto::open(sealed, imageKey(master, vault, record), labels::image(vault, record));
    if (qint64(plain.size()) != byteCount) throw VaultError(VaultError::invalid, QStringLiteral("image length"));
    return plain;
}

} // namespace tessaron::vault::sealed_image
