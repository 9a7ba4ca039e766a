#include "knowledge/notes/note_markdown_export.h"

#include "core/hashing.h"
#include "knowledge/markdown/imported_image_references.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/assets_folder_guard.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace tessaron::NoteMarkdownExport {

namespace {

constexpr qint64 markdownLimit = 2'000'000;
constexpr int imageCountLimit = 128;
constexpr qint64 imageBytesLimit = 64'000'000;

bool hasScheme(const QString &path) {
    const qsizetype colon = path.indexOf(u':');
    if (colon <= 0 || !(path[0].isLetter() && path[0].unicode() < 0x80)) return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = path[i];
        if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))) return false;
    }
    return true;
}

} // namespace

void write(const QString &markdown, const QString &noteURL, const QString &root, const QString &destination,
           const std::atomic_bool *cancelled) {
    if (markdown.toUtf8().size() > markdownLimit) throw NoteDocumentError(NoteDocumentError::tooLarge);
    const NoteFileStore store(root);
    QMap<QString, QByteArray> images; // file name -> bytes
    QHash<QString, QString> links;    // path as written -> file name
    qint64 total = 0;
    for (const ImportedImageReferences::Reference &ref : ImportedImageReferences::matches(markdown)) {
        throwIfCancelled(cancelled);
        const QString decoded = markdown::percentDecoded(ref.path).value_or(ref.path);
        if (hasScheme(decoded) || decoded.startsWith(QStringLiteral("//")) || links.contains(ref.path)) continue;
        const QByteArray bytes = store.attachment(ref.path, noteURL);
        if (images.size() >= imageCountLimit || total + bytes.size() > imageBytesLimit)
            throw NoteImportError(NoteImportError::tooLarge);
        const QString last = decoded.section(u'/', -1);
        const qsizetype dot = last.lastIndexOf(u'.');
        QString extension;
        if (dot >= 0)
            for (QChar c : last.mid(dot + 1).toLower())
                if (c.isLetterOrNumber() && extension.size() < 10) extension += c;
        const QString name = core::sha256Hex(bytes) + u'.' + extension;
        if (!images.contains(name)) {
            images.insert(name, bytes);
            total += bytes.size();
        }
        links.insert(ref.path, name);
    }

    const QString target = QDir::cleanPath(destination);
    const Directory parent(target.section(u'/', 0, -2).isEmpty() ? QStringLiteral("/") : target.section(u'/', 0, -2));
    const QString fileName = target.section(u'/', -1);
    const QString assetsName = QStringLiteral("assets-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    AssetsFolderGuard guard(parent, assetsName);
    if (!images.isEmpty()) {
        const Directory &assets = guard.create();
        for (auto it = images.begin(); it != images.end(); ++it) {
            throwIfCancelled(cancelled);
            guard.wrote(it.key());
            assets.writeAtomically(it.value(), it.key(), false);
        }
    }
    QHash<QString, QString> paths;
    for (auto it = links.begin(); it != links.end(); ++it) paths.insert(it.key(), assetsName + u'/' + it.value());
    const QString rewritten = ImportedImageReferences::replacing(markdown, paths);
    throwIfCancelled(cancelled);
    parent.writeAtomically(rewritten.toUtf8(), fileName, true);
    guard.finish();
}

} // namespace tessaron::NoteMarkdownExport
