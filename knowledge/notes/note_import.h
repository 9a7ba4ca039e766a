#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <optional>

namespace tessaron {

// Failures of turning a document into a note.
class NoteImportError : public Error, public LocalizedError {
  public:
    enum Case { noText = 1, unsupported, tooLarge, unreadable, locked };
    explicit NoteImportError(Case c, int pages = 0);
    Case errorCase() const { return static_cast<Case>(code()); }
    int pages() const { return pages_; }
    std::optional<QString> errorDescription() const override;

  private:
    int pages_;
};

namespace NoteImportIO {
inline constexpr qint64 sourceLimit = 25'000'000;
// The importable formats as lower-case extensions.
const QSet<QString> &extensions();
// A regular file (never a link) of at most `limit` bytes.
QByteArray read(const QString &path, qint64 limit, const std::atomic_bool *cancelled = nullptr);
// UTF-16 with a byte-order mark, else strict UTF-8; blank text or NUL fails.
QString decode(const QByteArray &bytes);
} // namespace NoteImportIO

// ".note-import.json" beside an imported note.
struct NoteImportMetadata {
    static constexpr qint64 maximumBytes = 2'000'000;

    int version = 1;
    QString sourceName;
    QString sourceFormat;
    QString sourceHash;
    QDateTime importedAt;
    QStringList warnings;
    std::optional<QStringList> files;
    std::optional<QString> engine;
    std::optional<QString> baselineMarkdownHash;

    bool operator==(const NoteImportMetadata &) const = default;

    static NoteImportMetadata make(const QString &name, const QString &format, const QString &hash,
                                   const QStringList &warnings, std::optional<QStringList> files,
                                   std::optional<QString> engine, std::optional<QString> baseline);
    QByteArray encoded() const;
    static NoteImportMetadata decoded(const QByteArray &json); // JsonError when malformed
};

// A converted document ready to be written as "import-<id>".
struct PreparedNoteImport {
    QUuid id; // from the source hash and the stored files only
    QString title;
    QString markdown;
    QMap<QString, QByteArray> files;
    NoteImportMetadata metadata;

    static PreparedNoteImport make(const QString &title, const QString &markdown,
                                   const QMap<QString, QByteArray> &files, const NoteImportMetadata &metadata);
    static QUuid identity(const QString &sourceHash, const QMap<QString, QByteArray> &files);
};

} // namespace tessaron
