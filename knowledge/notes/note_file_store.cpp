#include "knowledge/notes/note_file_store.h"

#include "core/hashing.h"
#include "knowledge/markdown/note_image_reference.h"

#include "knowledge/notes/vault_error.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessaron {

namespace {

QString lastComponent(const QString &path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

NoteFileStore::NoteFileStore(const QString &root) : root_(QDir::cleanPath(root)) {}

std::optional<Directory> NoteFileStore::openFolder(const QString &url, bool allowMissing) const {
    const QString path = QDir::cleanPath(url);
    const QString prefix = root_ == QLatin1String("/") ? root_ : root_ + u'/';
    if (!path.startsWith(prefix)) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
    const QStringList pieces = path.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
    Directory current(root_);
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        if (allowMissing) {
            struct stat st {};
            if (::fstatat(current.fd(), pieces[i].toUtf8().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return std::nullopt;
                throw VaultError::fromErrno(errno);
            }
        }
        current = current.subdirectory(pieces[i], false);
    }
    return current;
}

Directory NoteFileStore::requireFolder(const QString &url) const {
    std::optional<Directory> folder = openFolder(url, false);
    if (!folder) throw NoteDocumentError(NoteDocumentError::unavailable);
    return *folder;
}

NoteDocument NoteFileStore::read(const QString &url) const {
    const Directory folder = requireFolder(url);
    const QString name = lastComponent(QDir::cleanPath(url));
    QByteArray bytes;
    try {
        bytes = folder.read(name, markdownLimit);
    } catch (const VaultError &e) {
        if (e.errorCase() == VaultError::conflict) throw NoteDocumentError(NoteDocumentError::unavailable);
        throw;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    NoteDocument d;
    d.markdown = decoder(bytes);
    if (decoder.hasError() || d.markdown.contains(QChar(0))) throw NoteDocumentError(NoteDocumentError::invalidText);
    d.fingerprint = NoteDocument::hash(bytes);
    d.url = QDir::cleanPath(url);
    struct stat st {};
    if (::fstatat(folder.fd(), name.toUtf8().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        d.modifiedAt =
            QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
    else
        d.modifiedAt = QDateTime::currentDateTime();
    return d;
}

NoteDocument NoteFileStore::save(const QString &markdown, const NoteDocument &replacing) const {
    const QByteArray bytes = markdown.toUtf8();
    if (bytes.size() > markdownLimit) throw NoteDocumentError(NoteDocumentError::tooLarge);
    if (markdown.contains(QChar(0))) throw NoteDocumentError(NoteDocumentError::invalidText);
    const Directory folder = requireFolder(replacing.url);
    const QString name = lastComponent(QDir::cleanPath(replacing.url));
    if (NoteDocument::hash(folder.read(name, markdownLimit)) != replacing.fingerprint)
        throw NoteDocumentError(NoteDocumentError::conflict);
    folder.replace(name, bytes, replacing.fingerprint);
    return read(replacing.url);
}

QByteArray NoteFileStore::attachment(const QString &url) const {
    return requireFolder(url).read(lastComponent(QDir::cleanPath(url)), attachmentLimit);
}

void NoteFileStore::addAttachment(const QByteArray &data, const QString &name, const QString &noteURL) const {
    static const QRegularExpression pattern(QStringLiteral("^图片-[A-Fa-f0-9-]+\\.png$"));
    if (!pattern.match(name).hasMatch() || data.size() > attachmentLimit) throw VaultError(VaultError::unsafePath);
    requireFolder(noteURL).writeNew(data, name);
}

QByteArray NoteFileStore::attachment(const QString &reference, const QString &noteURL) const {
    const QString r = markdown::percentDecoded(reference).value_or(reference);
    if (r.isEmpty() || r.contains(u':') || r.contains(u'\\') || r.contains(QChar(0)) || r.startsWith(u'/'))
        throw NoteDocumentError(NoteDocumentError::outsideLibrary);
    requireFolder(noteURL);
    const QString note = QDir::cleanPath(noteURL);
    const QString beside = QDir::cleanPath(note.left(note.lastIndexOf(u'/')) + u'/' + r);
    if (std::optional<Directory> d = openFolder(beside, true)) {
        const QString name = lastComponent(beside);
        if (d->exists(name)) return d->read(name, attachmentLimit);
    }
    const QString inRoot = QDir::cleanPath(root_ + u'/' + r);
    return requireFolder(inRoot).read(lastComponent(inRoot), attachmentLimit);
}

std::optional<std::pair<NoteImportMetadata, QByteArray>> NoteFileStore::importedSource(const QString &noteURL) const {
    const Directory folder = requireFolder(noteURL);
    const QString metadataName = QStringLiteral(".note-import.json");
    if (!folder.exists(metadataName)) return std::nullopt;
    const NoteImportMetadata metadata =
        NoteImportMetadata::decoded(folder.read(metadataName, NoteImportMetadata::maximumBytes));
    if (metadata.version != 1 || !NoteImportIO::extensions().contains(metadata.sourceFormat))
        throw NoteImportError(NoteImportError::unsupported);
    const QByteArray source =
        folder.read(QStringLiteral(".original.") + metadata.sourceFormat, NoteImportIO::sourceLimit);
    if (core::sha256Hex(source) != metadata.sourceHash) throw NoteDocumentError(NoteDocumentError::conflict);
    return std::pair{metadata, source};
}

void NoteFileStore::installImportedAssets(const QMap<QString, QByteArray> &files, const QString &noteURL,
                                          const std::atomic_bool *cancelled) const {
    static const QRegularExpression assetPattern(QStringLiteral("^asset-[a-f0-9]{64}\\.[a-z0-9]{1,10}$"));
    const Directory folder = requireFolder(noteURL);
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString &name = it.key();
        if (!name.startsWith(QStringLiteral("asset-"))) continue;
        if (cancelled && cancelled->load(std::memory_order_relaxed)) throw OperationCancelled();
        if (it->size() > attachmentLimit || !assetPattern.match(name).hasMatch() ||
            !name.startsWith(QStringLiteral("asset-") + core::sha256Hex(*it) + u'.'))
            throw VaultError(VaultError::unsafePath);
        if (!folder.exists(name)) {
            folder.writeNew(*it, name);
            continue;
        }
        if (folder.read(name, attachmentLimit) != *it) throw NoteDocumentError(NoteDocumentError::conflict);
    }
}

void NoteFileStore::validate(const NoteTrashReceipt &receipt) const {
    static const QRegularExpression hidden(QStringLiteral("^\\.tovik-deleted-[A-Fa-f0-9-]{36}$"));
    if (QDir::cleanPath(receipt.root) != root_ || !hidden.match(receipt.hiddenName).hasMatch())
        throw VaultError(VaultError::unsafePath);
    requireFolder(receipt.original);
}

void NoteFileStore::trash(const NoteTrashReceipt &receipt) const {
    validate(receipt);
    const QString name = QDir::cleanPath(receipt.original).section(u'/', -1);
    requireFolder(receipt.original).move(name, receipt.hiddenName, receipt.fingerprint);
}

void NoteFileStore::restore(const NoteTrashReceipt &receipt) const {
    validate(receipt);
    const QString name = QDir::cleanPath(receipt.original).section(u'/', -1);
    const Directory folder = requireFolder(receipt.original);
    if (folder.exists(name)) {
        if (NoteDocument::hash(folder.read(name, markdownLimit)) == receipt.fingerprint) return;
        throw NoteDocumentError(NoteDocumentError::conflict);
    }
    folder.move(receipt.hiddenName, name, receipt.fingerprint);
}

} // namespace tessaron
