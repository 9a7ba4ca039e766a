#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaron {

// The state of an entry's AI tagging step, stored as its case name.
enum class LibraryTagStatus { waiting, running, complete, failed, cancelled, paused, unavailable };
QString rawValue(LibraryTagStatus status);
std::optional<LibraryTagStatus> libraryTagStatusFromRawValue(const QString &raw);

// The recognition status texts stored in `processing`, byte for byte.
namespace LibraryProcessing {
inline const QString waiting = QStringLiteral("等待识别");
inline const QString recognizing = QStringLiteral("识别中");
inline const QString paused = QStringLiteral("已暂停，可手动重试");
inline const QString vault = QStringLiteral("加密已保存，右键继续移入保险箱");
inline const QString tagsFailed = QStringLiteral("OCR 完成 · AI 标签失败，可重试");
inline const QString cancelled = QStringLiteral("已取消");
inline const QString noText = QStringLiteral("未识别到文字");
inline const QString failed = QStringLiteral("识别失败，可重试");
inline const QString completed = QStringLiteral("已完成");
} // namespace LibraryProcessing

namespace LibraryTitleOrigin {
inline const QString defaultOrigin = QStringLiteral("default");
inline const QString manual = QStringLiteral("manual");
inline const QString user = QStringLiteral("user");
inline const QString ocr = QStringLiteral("ocr");
} // namespace LibraryTitleOrigin

// One screenshot kept in the library. Dates hold whole seconds (the index
// keeps no fraction), so an entry equals what it reads back as.
struct LibraryEntry {
    QUuid id;
    QString file;
    QString thumb;
    QDateTime createdAt;
    qint64 width = 0;
    qint64 height = 0;
    QString ocr;
    QStringList tags;
    QString hash;
    qint64 pinCount = 1;
    std::optional<QString> digest;
    std::optional<bool> favorite;
    std::optional<QString> processing;
    std::optional<LibraryTagStatus> tagProcessing;
    std::optional<QDateTime> deletedAt;
    std::optional<QUuid> knowledgeID;
    std::optional<QString> title;
    std::optional<QString> titleOrigin;
    std::optional<QString> ocrOriginal;
    std::optional<QString> ocrCleaned;
    std::optional<QStringList> ocrWatermarkLines;
    std::optional<bool> ocrWatermarkFiltering;
    std::optional<QUuid> vaultTransferID;
    std::optional<QUuid> vaultOriginID;

    friend bool operator==(const LibraryEntry &, const LibraryEntry &) = default;

    bool isFavorite() const { return favorite.value_or(false); }
    bool isWaitingForRecognition() const;
    bool isTaggingPending() const;
    bool canRetryTags() const;
    std::optional<QString> statusText() const;
    std::optional<QString> tagStatusText() const;
    bool hasFilteredWatermarkLines() const;

    // Titles.
    QString displayTitle() const;
    static std::optional<QString> derivedTitle(const QString &text);
    void applyDerivedTitle();
    void setUserTitle(const QString &text);
    // Waiting or running recognition and tagging become paused.
    void pauseInterruptedWork();
    // Shows the text with (filter) or without the watermark lines and keeps
    // that choice for later recognitions; tags follow the shown text. Does
    // nothing without both texts from recognition.
    void applyWatermarkFiltering(bool filter);
};

using LibraryEntries = std::vector<LibraryEntry>;

// What a caller already knows about an image it adds.
struct LibraryArchiveMetadata {
    QString title;
    QString text;
    QStringList tags;
};

class LibraryVaultTransferError : public Error, public LocalizedError {
  public:
    enum Case { sourceChanged = 1, cleanupPending, recoveryIndex, savedButCleanupFailed, publicCopySaved };
    explicit LibraryVaultTransferError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
    friend bool operator==(const LibraryVaultTransferError &a, const LibraryVaultTransferError &b) {
        return a.kind() == b.kind();
    }
};

// The platform file errors the store reports (read unknown, no such file,
// write unknown, corrupt file), as component errors of their own domain.
class LibraryFileError : public Error, public LocalizedError {
  public:
    enum Case { readUnknown = 256, noSuchFile = 4, writeUnknown = 512, readCorruptFile = 259 };
    explicit LibraryFileError(Case c, QString message = {});
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

// File failures of the move into the vault: `limit` (not a regular file, a
// link, no size or too large) and `io` (opening or flushing failed).
class LibraryVaultFileError : public Error, public LocalizedError {
  public:
    enum Case { limit = 1, io = 2 };
    explicit LibraryVaultFileError(Case c, QString message = {})
        : Error(QStringLiteral("VaultError"), c, std::move(message)) {}
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

// The index file form: a compact JSON array, keys sorted, whole-second UTC
// dates. Decoding refuses the whole file when one element is malformed.
namespace LibraryIndex {
QByteArray encode(const LibraryEntries &entries);
LibraryEntries decode(const QByteArray &data); // throws core::JsonError
QString formatDate(const QDateTime &date);
std::optional<QDateTime> parseDate(const QString &text);
} // namespace LibraryIndex

// Splits at white space, drops empty pieces, joins with one space.
QString collapseWhitespace(const QString &text);

} // namespace tessaron
