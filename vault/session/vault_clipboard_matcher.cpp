#include "vault/session/vault_clipboard_matcher.h"
#include "vault/store/vault_crypto.h"

#include "vault/store/secret_bytes.h"
#include "core/serial_queue.h"
#include "vault/session/private_vault_image_worker.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>

#include <openssl/evp.h>

namespace tessaron::vault::VaultClipboardMatcher {

namespace {

constexpr qint64 kMaximumPictureBytes = 33554432;

// Qt has no clipboard change count; this one counts every change it sees.
class ChangeCounter : public QObject {
  public:
    ChangeCounter() {
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++count; });
    }
    quint64 count = 0;
};

quint64 changeCount() {
    static auto *counter = new ChangeCounter();
    return counter->count;
}

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) vault::wipe(bytes.data(), std::size_t(bytes.size()));
}

bool onlyPlainText(const QStringList &formats) {
    for (const QString &f : formats)
        if (!f.startsWith(QStringLiteral("text/plain"))) return false;
    return true;
}

void finish(const std::function<void(bool)> &done, bool cleared) {
    if (done) done(cleared);
}

} // namespace

QByteArray fingerprint(const QByteArray &imageData, std::stop_token stop) {
    crypto::requireLibrary();
    QImage decoded = PrivateVaultImageWorker::decode(imageData);
    if (decoded.isNull()) throw VaultUnreadablePictureError();
    QImage bitmap = decoded.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    decoded = QImage();
    if (bitmap.isNull()) throw VaultError(VaultError::invalid, QStringLiteral("no bitmap"));
    struct Wipe {
        QImage &image;
        ~Wipe() {
            if (!image.isNull()) vault::wipe(image.bits(), std::size_t(image.sizeInBytes()));
        }
    } wipe{bitmap};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    const QByteArray header =
        QByteArray::number(bitmap.width()) + 'x' + QByteArray::number(bitmap.height()) + "rgba8-premultiplied-srgb";
    EVP_DigestUpdate(ctx.get(), header.constData(), std::size_t(header.size()));
    for (int y = 0; y < bitmap.height(); ++y) {
        if (stop.stop_requested()) throw VaultCancelled();
        EVP_DigestUpdate(ctx.get(), bitmap.constScanLine(y), std::size_t(bitmap.width()) * 4);
    }
    QByteArray out(32, '\0');
    unsigned int size = 32;
    EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &size);
    return out;
}

void clearIfHolding(const QUuid &record, const QString &text, std::shared_ptr<VaultStore> store, const QUuid &session,
                    std::function<void(bool)> done) {
    changeCount(); // starts counting before the first look
    QThreadPool::globalInstance()->start([record, text, store, session, done] {
        try {
            store->list(session);
        } catch (...) {
            // A vault that can no longer be read (locked, ended) proves nothing: the clipboard stays as it is.
            core::runOnMainThread([done] { finish(done, false); });
            return;
        }
        core::runOnMainThread([record, text, store, session, done] {
            const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
            if (!mime) return finish(done, false);
            const quint64 seen = changeCount();
            const QStringList formats = mime->formats();
            if (formats.isEmpty() || onlyPlainText(formats)) {
                if (!text.trimmed().isEmpty() && mime->hasText() && mime->text() == text) {
                    const bool same =
                        changeCount() == seen && mime->data(QStringLiteral("text/plain")) == text.toUtf8();
                    if (same && changeCount() == seen) {
                        QGuiApplication::clipboard()->clear();
                        return finish(done, true);
                    }
                    return finish(done, false);
                }
            }
            QString type;
            for (const QString &t : {QStringLiteral("image/png"), QStringLiteral("image/tiff")})
                if (formats.contains(t)) {
                    type = t;
                    break;
                }
            if (type.isEmpty()) return finish(done, false);
            auto picture = std::make_shared<QByteArray>(mime->data(type));
            if (picture->isEmpty() || picture->size() > kMaximumPictureBytes) return finish(done, false);
            QThreadPool::globalInstance()->start([record, store, session, done, picture, type, seen] {
                bool equal = false;
                try {
                    QByteArray stored = store->image(record, session);
                    try {
                        equal = fingerprint(stored) == fingerprint(*picture);
                    } catch (...) {
                        // A picture that cannot be compared counts as different.
                    }
                    wipe(stored);
                    store->list(session);
                } catch (...) {
                    // A vault that can no longer be read (locked, ended) proves nothing: the clipboard stays as it is.
                    wipe(*picture);
                    core::runOnMainThread([done] { finish(done, false); });
                    return;
                }
                core::runOnMainThread([done, picture, type, seen, equal] {
                    bool cleared = false;
                    if (equal && changeCount() == seen) {
                        const QMimeData *now = QGuiApplication::clipboard()->mimeData();
                        if (now && now->data(type) == *picture && changeCount() == seen) {
                            QGuiApplication::clipboard()->clear();
                            cleared = true;
                        }
                    }
                    wipe(*picture);
                    finish(done, cleared);
                });
            });
        });
    });
}

} // namespace tessaron::vault::VaultClipboardMatcher
