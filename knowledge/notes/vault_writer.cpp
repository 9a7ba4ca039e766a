#include "knowledge/notes/vault_writer.h"

#include "knowledge/notes/vault_error.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
const QString noteName = QStringLiteral("笔记.md");
const QString inboxName = QStringLiteral("收件箱");

QString uuidString(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The note folder of that name in "Tessaron" or the legacy "Ravoth"
// namespace, opened without following links; with its namespace.
std::optional<std::pair<QString, Directory>> existingFolder(const Directory &root, const QString &folder) {
    for (const QString &space : {QStringLiteral("Tessaron"), QStringLiteral("Ravoth")}) {
        if (!root.exists(space)) continue;
        const Directory spaceFolder = root.subdirectory(space, false);
        if (!spaceFolder.exists(inboxName)) continue;
        const Directory inbox = spaceFolder.subdirectory(inboxName, false);
        if (!inbox.exists(folder)) continue;
        return std::pair{space, inbox.subdirectory(folder, false)};
    }
    return std::nullopt;
}

// Removes an unpublished stage and the files this call put in it.
class StageGuard {
  public:
    StageGuard(const Directory &inbox, const Directory &stage, QString stageName, QStringList names)
        : inbox_(inbox), stage_(stage), stageName_(std::move(stageName)), names_(std::move(names)) {}
    ~StageGuard() {
        if (stage_.published()) return;
        for (const QString &name : std::as_const(names_)) ::unlinkat(stage_.fd(), name.toUtf8().constData(), 0);
        ::unlinkat(inbox_.fd(), stageName_.toUtf8().constData(), AT_REMOVEDIR);
    }
    StageGuard(const StageGuard &) = delete;
    StageGuard &operator=(const StageGuard &) = delete;

  private:
    Directory inbox_;
    Directory stage_;
    QString stageName_;
    QStringList names_;
};

} // namespace

QString VaultWriter::imageFilename(const QUuid &id) {
    return QStringLiteral("图片-") + uuidString(id) + QStringLiteral(".png");
}

void VaultWriter::verifyExisting(const Directory &folder, const Files &files) {
    for (const auto &[name, bytes] : files) {
        if (name == u".note-import.json") continue;
        if (folder.read(name, bytes.size()) != bytes) throw VaultError(VaultError::conflict);
    }
    folder.requireNoteFile();
}

VaultSaveResult VaultWriter::createNoteFolder(const Files &files, const QByteArray &markdown, const QString &folder,
                                              const QString &rootPath, const std::atomic_bool *cancelled) const {
    static const QRegularExpression folderPattern(QStringLiteral("^(截图|摘录|import)-[a-zA-Z0-9-]+$"));
    const QString root = QDir::cleanPath(rootPath);
    const Directory rootFolder(root);
    if (!folderPattern.match(folder).hasMatch()) throw VaultError(VaultError::unsafePath);
    for (const auto &file : files)
        if (!Directory::isPlainName(file.first) || file.first == noteName) throw VaultError(VaultError::unsafePath);

    if (auto existing = existingFolder(rootFolder, folder)) {
        verifyExisting(existing->second, files);
        return {root + u'/' + existing->first + u'/' + inboxName + u'/' + folder + u'/' + noteName, true};
    }
    const Directory inbox = rootFolder.subdirectory(QStringLiteral("Tessaron"), true).subdirectory(inboxName, true);
    const QString noteURL = root + QStringLiteral("/Tessaron/") + inboxName + u'/' + folder + u'/' + noteName;
    if (inbox.exists(folder)) {
        verifyExisting(inbox.subdirectory(folder, false), files);
        return {noteURL, true};
    }

    const QString stageName = QStringLiteral(".tovik-stage-") + uuidString(QUuid::createUuid());
    const Directory stage = inbox.subdirectory(stageName, true);
    QStringList names{noteName};
    for (const auto &file : files) names.append(file.first);
    StageGuard guard(inbox, stage, stageName, names);
    for (const auto &[name, bytes] : files) {
        throwIfCancelled(cancelled);
        stage.writeNew(bytes, name);
    }
    throwIfCancelled(cancelled);
    if (markdown.size() > maxMarkdownBytes) throw NoteDocumentError(NoteDocumentError::tooLarge);
    stage.writeNew(markdown, noteName);
    stage.sync();
    throwIfCancelled(cancelled);
    const int error = renameNoReplace(inbox.fd(), stageName.toUtf8(), inbox.fd(), folder.toUtf8());
    if (error == 0) {
        stage.setPublished();
        inbox.sync();
        return {noteURL, false};
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        verifyExisting(inbox.subdirectory(folder, false), files);
        return {noteURL, true};
    }
    throw VaultError::fromErrno(error);
}

VaultSaveResult VaultWriter::save(const CaptureNote &note, const QString &root,
                                  const std::atomic_bool *cancelled) const {
    const QByteArray markdown = note.markdown().toUtf8();
    Files files;
    if (note.png) files.append({QStringLiteral("截图.png"), *note.png});
    for (qsizetype k = 0; k < note.additionalImages.size(); ++k)
        files.append({QStringLiteral("截图-%1.png").arg(k + 2), note.additionalImages[k]});
    return createNoteFolder(files, markdown, (note.png ? QStringLiteral("截图-") : QStringLiteral("摘录-")) + note.id(),
                            root, cancelled);
}

VaultSaveResult VaultWriter::saveDocument(const QUuid &id, const QString &markdown,
                                          const QMap<QUuid, QByteArray> &images, const QString &root,
                                          const std::atomic_bool *cancelled) const {
    if (images.size() > maxDocumentImages) throw VaultError(VaultError::invalidImage);
    qint64 total = 0;
    for (const QByteArray &png : images)
        if (!png.startsWith(pngSignature)) throw VaultError(VaultError::invalidImage);
    for (const QByteArray &png : images) total += png.size();
    const QByteArray text = markdown.toUtf8();
    if (total > maxImageBytes || text.size() > maxMarkdownBytes) throw VaultError(VaultError::invalidImage);
    Files files;
    for (auto it = images.begin(); it != images.end(); ++it) files.append({imageFilename(it.key()), it.value()});
    return createNoteFolder(files, text, QStringLiteral("摘录-") + uuidString(id), root, cancelled);
}

VaultSaveResult VaultWriter::importExisting(const QString &noteURL, const QString &root,
                                            const std::atomic_bool *cancelled) const {
    static const QRegularExpression folderPattern(QStringLiteral("^(截图|摘录)-[a-zA-Z0-9-]+$"));
    static const QRegularExpression imagePattern(QStringLiteral("(?:截图-[1-9][0-9]?|图片-[A-Fa-f0-9-]{36})\\.png"));
    const QString path = QDir::cleanPath(noteURL);
    const QString folderPath = path.left(path.lastIndexOf(u'/'));
    const QString folderName = folderPath.mid(folderPath.lastIndexOf(u'/') + 1);
    if (path.mid(path.lastIndexOf(u'/') + 1) != noteName || !folderPattern.match(folderName).hasMatch())
        throw VaultError(VaultError::unsafePath);
    const Directory source(folderPath);
    // One note limit for reading and writing: a larger note could never be
    // published anyway.
    const QByteArray markdown = source.read(noteName, maxMarkdownBytes);
    Files files;
    if (folderName.startsWith(QStringLiteral("截图-"))) {
        const QByteArray png = source.read(QStringLiteral("截图.png"), 256'000'000);
        if (!png.startsWith(pngSignature)) throw VaultError(VaultError::invalidImage);
        files.append({QStringLiteral("截图.png"), png});
    }
    if (markdown.isEmpty()) throw VaultError(VaultError::invalidImage);
    // Referenced images are held to the same count and total as a saved document.
    QSet<QString> seen;
    qint64 total = 0;
    auto it = imagePattern.globalMatch(QString::fromUtf8(markdown));
    while (it.hasNext()) {
        const QString name = it.next().captured(0);
        if (seen.contains(name)) continue;
        seen.insert(name);
        if (seen.size() > maxDocumentImages) throw VaultError(VaultError::invalidImage);
        const QByteArray bytes = source.read(name, maxImageBytes);
        total += bytes.size();
        if (total > maxImageBytes) throw VaultError(VaultError::invalidImage);
        files.append({name, bytes});
    }
    return createNoteFolder(files, markdown, folderName, root, cancelled);
}

VaultSaveResult VaultWriter::saveImported(const PreparedNoteImport &note, const QString &root,
                                          const std::atomic_bool *cancelled) const {
    static const QRegularExpression namePattern(
        QStringLiteral("^(\\.original\\.(md|markdown|html|htm|pdf|docx|doc|odt|rtf|pptx|ppt|xlsx|xls|ods|odp|epub|csv)|"
                       "asset-[a-f0-9]{64}\\.[a-z0-9]{1,10})$"));
    const QByteArray markdown = note.markdown.toUtf8();
    if (markdown.size() > maxMarkdownBytes || note.files.size() > maxImportFiles)
        throw NoteImportError(NoteImportError::tooLarge);
    qint64 total = 0;
    for (const QByteArray &bytes : note.files) total += bytes.size();
    if (total > maxImportBytes) throw NoteImportError(NoteImportError::tooLarge);
    // A name outside the pattern is not a size problem: say what it is.
    for (auto it = note.files.begin(); it != note.files.end(); ++it)
        if (!namePattern.match(it.key()).hasMatch()) throw VaultError(VaultError::unsafePath);
    throwIfCancelled(cancelled);

    Files files;
    for (auto it = note.files.begin(); it != note.files.end(); ++it) files.append({it.key(), it.value()});
    const QString folder = QStringLiteral("import-") + uuidString(note.id);
    if (auto existing = existingFolder(Directory(QDir::cleanPath(root)), folder)) {
        const QString noteURL =
            QDir::cleanPath(root) + u'/' + existing->first + u'/' + inboxName + u'/' + folder + u'/' + noteName;
        verifyExisting(existing->second, files);
        return {noteURL, true};
    }
    const QByteArray metadata = note.metadata.encoded();
    if (metadata.size() > NoteImportMetadata::maximumBytes) throw NoteImportError(NoteImportError::tooLarge);
    files.append({QStringLiteral(".note-import.json"), metadata});
    return createNoteFolder(files, markdown, folder, root, cancelled);
}

} // namespace tessaron
