#pragma once

#include "core/error.h"
#include "vault/store/secret_bytes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

enum class SharePreview { none, png, jpeg, gif, webp, html };

namespace SharePreviews {
QString rawValue(SharePreview preview);
std::optional<SharePreview> fromRawValue(const QString &raw);
inline bool isImage(SharePreview p) {
    return p == SharePreview::png || p == SharePreview::jpeg || p == SharePreview::gif || p == SharePreview::webp;
}
} // namespace SharePreviews

// One thing the user chose to share: a local file, or bytes made in memory.
struct ShareSource {
    QUuid id;
    QString name;
    QUrl file;        // set for a file source
    QByteArray bytes; // the content of an in-memory source
    SharePreview preview = SharePreview::none;

    bool isFile() const { return !file.isEmpty(); }

    // The name is the file's last path component; without a preview, the
    // kind follows from the file extension (never html).
    static ShareSource fromFile(const QUrl &file, std::optional<SharePreview> preview = std::nullopt);
    static ShareSource fromBytes(const QString &name, const QByteArray &bytes, SharePreview preview);
};

// A failure of the cipher when a stored unit is read.
class CipherError : public std::exception {
  public:
    enum Reason { incorrectParameterSize, authenticationFailure };
    explicit CipherError(Reason reason) : reason_(reason) {}
    Reason reason() const { return reason_; }
    const char *what() const noexcept override;

  private:
    Reason reason_;
};

// The stopped work of a cancelled task.
class ShareCancellation : public Error {
  public:
    ShareCancellation() : Error(QStringLiteral("cancellation"), 0, QStringLiteral("cancelled")) {}
};

// An AES-GCM box in combined form: 12-byte nonce, ciphertext, 16-byte tag.
struct SealedBox {
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;
};
// Fewer than 28 bytes throw CipherError(incorrectParameterSize).
SealedBox sealedBox(const QByteArray &combined);

// The sealed staging copy of one share: every source copied into a private
// folder in AES-256-GCM chunks of 256 KiB under a key held only in memory.
class ShareBundle {
  public:
    struct Item {
        QUuid id;
        QString name; // at most 180 user-perceived characters
        qint64 size = 0;
        SharePreview preview = SharePreview::none;
        QString file; // the sealed file
        std::vector<std::pair<qint64, qint64>> chunks;
    };

    static constexpr qint64 chunkSize = 262144;
    static constexpr qint64 maxItemSize = 536870912;
    static constexpr qint64 maxTotalSize = 1073741824;
    static constexpr int maxSources = 20;

    // Stages every source under a fresh bundle folder of `root`; a failure
    // removes what was staged and throws (ShareError, a file error, or
    // ShareCancellation when `cancel` becomes true).
    static std::shared_ptr<ShareBundle> prepare(const QList<ShareSource> &sources, const QString &root,
                                                const std::atomic_bool *cancel = nullptr);
    // Removes the bundle folders of earlier runs under `root`.
    static void cleanAbandoned(const QString &root);
    // The default root: a private folder in the user's runtime folder.
    static QString defaultRoot();

    ~ShareBundle();
    ShareBundle(const ShareBundle &) = delete;
    ShareBundle &operator=(const ShareBundle &) = delete;

    const QList<Item> &items() const { return items_; }
    const QString &directory() const { return directory_; }
    qint64 totalSize() const;

    // The plain bytes of one chunk. Throws ShareError(cancelled) after
    // remove() or for an unknown item or chunk, ShareError(invalidFile) for a
    // short chunk, CipherError when it does not open.
    QByteArray read(const Item &item, qint64 chunk) const;
    // Reads into `out` (at least chunkSize bytes); returns the plain length.
    qint64 readInto(const Item &item, qint64 chunk, unsigned char *out) const;
    void remove();

  private:
    ShareBundle() = default;
    void stage(const ShareSource &source, const std::atomic_bool *cancel, qint64 &staged);

    QList<Item> items_;
    QString directory_;
    vault::SecretBytes key_;
    mutable std::mutex cleanupLock_;
    bool removed_ = false;
};

} // namespace tessaron
