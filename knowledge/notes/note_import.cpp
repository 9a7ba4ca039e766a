#include "knowledge/notes/note_import.h"

#include "core/hashing.h"
#include "core/json_coding.h"
#include "knowledge/notes/vault_error.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

const char *caseName(NoteImportError::Case c) {
    switch (c) {
    case NoteImportError::noText:
        return "noText";
    case NoteImportError::unsupported:
        return "unsupported";
    case NoteImportError::tooLarge:
        return "tooLarge";
    case NoteImportError::unreadable:
        return "unreadable";
    case NoteImportError::locked:
        return "locked";
    }
    return "unknown";
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

NoteImportError::NoteImportError(Case c, int pages)
    : Error(QStringLiteral("import"), c, QString::fromLatin1(caseName(c))), pages_(pages) {}

std::optional<QString> NoteImportError::errorDescription() const {
    switch (errorCase()) {
    case noText:
        // Said once recognition has run and found nothing.
        return L10n::knowledge(KnowledgeUIKey::import_noTextFound);
    case unsupported:
        return L10n::knowledge(KnowledgeUIKey::import_unsupported);
    case tooLarge:
        return L10n::knowledge(KnowledgeUIKey::import_large);
    case unreadable:
        return L10n::knowledge(KnowledgeUIKey::import_unreadable);
    case locked:
        return L10n::knowledge(KnowledgeUIKey::import_pdfLocked);
    }
    return std::nullopt;
}

namespace NoteImportIO {

const QSet<QString> &extensions() {
    static const QSet<QString> set{"md",   "markdown", "html", "htm", "pdf", "docx", "doc",  "odt", "rtf",
                                   "pptx", "ppt",      "xlsx", "xls", "ods", "odp",  "epub", "csv"};
    return set;
}

QByteArray read(const QString &path, qint64 limit, const std::atomic_bool *cancelled) {
    if (path.isEmpty() || !path.startsWith(u'/')) throw NoteImportError(NoteImportError::unreadable);
    const FileDescriptor fd(::open(path.toUtf8().constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) throw NoteImportError(NoteImportError::unreadable);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) throw NoteImportError(NoteImportError::unreadable);
    if (status.st_size > limit) throw NoteImportError(NoteImportError::tooLarge);
    QByteArray data;
    data.reserve(qsizetype(status.st_size));
    char chunk[65536];
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) throw OperationCancelled();
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw NoteImportError(NoteImportError::unreadable);
        if (n == 0) break;
        if (data.size() + n > limit) throw NoteImportError(NoteImportError::tooLarge);
        data.append(chunk, n);
    }
    return data;
}

QString decode(const QByteArray &bytes) {
    QString text;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        QStringDecoder decoder(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        text = decoder(bytes.sliced(2));
        if (decoder.hasError() || bytes.size() % 2 != 0) throw NoteImportError(NoteImportError::unreadable);
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder(bytes);
        if (decoder.hasError()) throw NoteImportError(NoteImportError::unreadable);
    }
    if (text.contains(QChar(0)) || text.trimmed().isEmpty()) throw NoteImportError(NoteImportError::unreadable);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

} // namespace NoteImportIO

NoteImportMetadata NoteImportMetadata::make(const QString &name, const QString &format, const QString &hash,
                                            const QStringList &warnings, std::optional<QStringList> files,
                                            std::optional<QString> engine, std::optional<QString> baseline) {
    return NoteImportMetadata{1,
                              name,
                              format,
                              hash,
                              QDateTime::currentDateTimeUtc(),
                              warnings,
                              std::move(files),
                              std::move(engine),
                              std::move(baseline)};
}

QByteArray NoteImportMetadata::encoded() const {
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("sourceName"), sourceName);
    o.insert(QStringLiteral("sourceFormat"), sourceFormat);
    o.insert(QStringLiteral("sourceHash"), sourceHash);
    o.insert(QStringLiteral("importedAt"), core::toReferenceSeconds(importedAt));
    o.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    if (files) o.insert(QStringLiteral("files"), QJsonArray::fromStringList(*files));
    if (engine) o.insert(QStringLiteral("engine"), *engine);
    if (baselineMarkdownHash) o.insert(QStringLiteral("baselineMarkdownHash"), *baselineMarkdownHash);
    return core::encodeObject(o, true);
}

NoteImportMetadata NoteImportMetadata::decoded(const QByteArray &bytes) {
    const QJsonObject o = core::parseObject(bytes);
    auto strings = [](const QJsonArray &array) {
        QStringList list;
        for (const QJsonValue &v : array) {
            if (!v.isString()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("expected strings"));
            list.append(v.toString());
        }
        return list;
    };
    NoteImportMetadata m;
    m.version = int(core::requireInteger(o, QStringLiteral("version")));
    m.sourceName = core::requireString(o, QStringLiteral("sourceName"));
    m.sourceFormat = core::requireString(o, QStringLiteral("sourceFormat"));
    m.sourceHash = core::requireString(o, QStringLiteral("sourceHash"));
    m.importedAt = core::requireReferenceDate(o, QStringLiteral("importedAt"));
    m.warnings = strings(core::requireArray(o, QStringLiteral("warnings")));
    const QJsonValue files = o.value(QStringLiteral("files"));
    if (!files.isUndefined() && !files.isNull()) m.files = strings(core::requireArray(o, QStringLiteral("files")));
    m.engine = core::optionalString(o, QStringLiteral("engine"));
    m.baselineMarkdownHash = core::optionalString(o, QStringLiteral("baselineMarkdownHash"));
    return m;
}

QUuid PreparedNoteImport::identity(const QString &sourceHash, const QMap<QString, QByteArray> &files) {
    QString text = sourceHash;
    for (auto it = files.begin(); it != files.end(); ++it)
        text += it.key() + core::sha256Hex(it.value()); // sorted keys
    const QString hex = core::sha256Hex(text.toUtf8()).left(32);
    return QUuid::fromString(hex.left(8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' +
                             hex.mid(20, 12));
}

PreparedNoteImport PreparedNoteImport::make(const QString &title, const QString &markdown,
                                            const QMap<QString, QByteArray> &files,
                                            const NoteImportMetadata &metadata) {
    return PreparedNoteImport{identity(metadata.sourceHash, files), title, markdown, files, metadata};
}

} // namespace tessaron
