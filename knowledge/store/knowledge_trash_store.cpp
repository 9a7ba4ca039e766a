#include "knowledge/store/knowledge_trash_store.h"

#include "core/exact_json.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace tessaron {

namespace {

QString idText(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString entryFileName(const QUuid &id) {
    return idText(id) + QStringLiteral(".json");
}

QString cleanRoot(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

[[noreturn]] void bad(const QString &message) {
    throw core::JsonError(core::JsonError::WrongType, message);
}

// The blob hashes the stored versions' attachments name.
void collectHashes(const QJsonArray &versions, QSet<QString> &into) {
    for (const QJsonValue &version : versions) {
        const QJsonArray attachments = version.toObject().value(QStringLiteral("attachments")).toArray();
        for (const QJsonValue &attachment : attachments) {
            const QJsonValue hash = attachment.toObject().value(QStringLiteral("blobHash"));
            if (hash.isString()) into.insert(hash.toString());
        }
    }
}

QStringList jsonNames(const QString &directory) {
    QDir dir(directory);
    if (!dir.exists()) throw VaultError(VaultError::unavailable);
    QStringList names;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (name.endsWith(QStringLiteral(".json")) && !name.startsWith(QLatin1Char('.'))) names.append(name);
    return names;
}

// What writers killed mid-write left behind (".tessaron-pending-" files and
// the like), an hour old and more: no writer works on one that long.
void sweepLeftovers(const QString &directory) {
    constexpr qint64 staleSeconds = 3600;
    for (const QString &path : {directory, directory + QStringLiteral("/images")}) {
        const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) continue;
        core::sweepStaleTemporaries(folder, staleSeconds);
        ::close(folder);
    }
}

} // namespace

QString KnowledgeTrashStore::hiddenName(const QUuid &id) {
    return QStringLiteral(".tovik-deleted-") + idText(id);
}

QByteArray encodeTrashEntry(const KnowledgeTrashEntry &entry) {
    QByteArray out;
    out += "{\"id\":";
    core::appendExactJsonString(out, idText(entry.id));
    out += ",\"title\":";
    core::appendExactJsonString(out, entry.title);
    out += ",\"date\":" + core::exactJsonNumber(entry.date);
    out += ",\"versions\":" + QJsonDocument(entry.versions).toJson(QJsonDocument::Compact);
    if (entry.note) out += ",\"note\":" + core::writeExactJson(entry.note->toJson());
    if (entry.source) {
        out += ",\"source\":";
        appendJson(out, *entry.source);
    }
    if (entry.deletionStarted)
        out += *entry.deletionStarted ? ",\"deletionStarted\":true" : ",\"deletionStarted\":false";
    out += '}';
    return out;
}

KnowledgeTrashEntry decodeTrashEntry(const QByteArray &json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw core::JsonError(core::JsonError::Malformed, error.errorString());
    const QJsonObject object = document.object();
    for (const char *key : {"id", "title", "date", "versions"})
        if (!object.contains(QLatin1String(key)))
            throw core::JsonError(core::JsonError::MissingKey, QString::fromLatin1(key));
    KnowledgeTrashEntry entry;
    entry.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
    if (entry.id.isNull()) bad(QStringLiteral("id"));
    if (!object.value(QStringLiteral("title")).isString()) bad(QStringLiteral("title"));
    entry.title = object.value(QStringLiteral("title")).toString();
    if (!object.value(QStringLiteral("date")).isDouble()) bad(QStringLiteral("date"));
    entry.date = object.value(QStringLiteral("date")).toDouble();
    if (!object.value(QStringLiteral("versions")).isArray()) bad(QStringLiteral("versions"));
    entry.versions = object.value(QStringLiteral("versions")).toArray();
    if (object.contains(QStringLiteral("note")))
        entry.note = NoteTrashReceipt::fromJson(object.value(QStringLiteral("note")).toObject());
    if (object.contains(QStringLiteral("source")))
        entry.source = decodeDraft(object.value(QStringLiteral("source")).toObject());
    const QJsonValue started = object.value(QStringLiteral("deletionStarted"));
    if (!started.isUndefined()) {
        if (!started.isBool()) bad(QStringLiteral("deletionStarted"));
        entry.deletionStarted = started.toBool();
    }
    return entry;
}

KnowledgeTrashEntry KnowledgeTrashStore::readEntry(const QString &name) const {
    const Directory folder(directory_);
    const KnowledgeTrashEntry entry = decodeTrashEntry(folder.read(name, maximumReceiptBytes));
    if (name != entryFileName(entry.id)) throw ContentDraftError(ContentDraftError::corrupt);
    return entry;
}

KnowledgeStorageListing<KnowledgeTrashEntry> KnowledgeTrashStore::scan() const {
    KnowledgeStorageListing<KnowledgeTrashEntry> listing;
    if (!QFileInfo::exists(directory_)) return listing;
    sweepLeftovers(directory_);
    for (const QString &name : jsonNames(directory_)) {
        try {
            listing.values.append(readEntry(name));
        } catch (const std::exception &error) {
            listing.issues.append({directory_ + QLatin1Char('/') + name, QString::fromUtf8(error.what())});
        }
    }
    std::stable_sort(listing.values.begin(), listing.values.end(),
                     [](const auto &a, const auto &b) { return a.date > b.date; });
    return listing;
}

KnowledgeTrashEntry KnowledgeTrashStore::prepare(const QString &title, const std::optional<NoteDocument> &document,
                                                 const std::optional<QString> &root,
                                                 const std::optional<KnowledgeDraft> &source) const {
    KnowledgeTrashEntry entry;
    entry.id = QUuid::createUuid();
    if (document && !root) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
    if (document) {
        NoteTrashReceipt receipt;
        receipt.root = *root;
        receipt.original = document->url;
        receipt.hiddenName = hiddenName(entry.id);
        receipt.fingerprint = document->fingerprint;
        receipt.attachments = NoteFileStore(cleanRoot(*root)).trashAttachments(*document);
        entry.note = receipt;
    }
    entry.title = title;
    entry.date = referenceNow();
    entry.source = source;
    if (!QDir().mkpath(directory_)) throw VaultError(VaultError::unavailable);
    QFile::setPermissions(directory_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray data = encodeTrashEntry(entry);
    if (data.size() > maximumReceiptBytes) throw ContentDraftError(ContentDraftError::invalid);
    Directory(directory_).writeAtomically(data, entryFileName(entry.id), false);
    if (!(readEntry(entryFileName(entry.id)) == entry)) throw ContentDraftError(ContentDraftError::corrupt);
    return entry;
}

void KnowledgeTrashStore::finishRestore(const QUuid &id) const {
    Directory(directory_).remove(entryFileName(id));
}

KnowledgeTrashReconciliation KnowledgeTrashStore::reconcile(const QString &root) const {
    KnowledgeTrashReconciliation result;
    const NoteFileStore notes(cleanRoot(root));
    for (const KnowledgeTrashEntry &entry : scan().values) {
        if (!entry.note || entry.isDeletionStarted() || cleanRoot(entry.note->root) != notes.root() ||
            entry.note->hiddenName != hiddenName(entry.id))
            continue;
        try {
            notes.validate(*entry.note);
            const std::optional<Directory> folder = notes.openFolder(entry.note->original, true);
            if (!folder) continue;
            const QString name = QDir::cleanPath(entry.note->original).section(u'/', -1);
            const bool hidden = folder->exists(entry.note->hiddenName);
            const bool inPlace = folder->exists(name);
            // Nothing hidden: the entry holds no note to restore or purge, even
            // when the note was edited since.
            if (inPlace && !hidden) {
                finishRestore(entry.id);
                result.dropped.append(entry);
            } else if (hidden && !folder->exists(name)) {
                result.moved.append(entry);
            }
        } catch (const std::exception &) {
            // An entry that cannot be checked now stays as it is.
        }
    }
    return result;
}

QSet<QString> KnowledgeTrashStore::referencedHashes(const QString &skipping) const {
    QSet<QString> hashes;
    const Directory folder(directory_);
    for (const QString &name : jsonNames(directory_)) {
        if (name == skipping) continue;
        const KnowledgeTrashEntry other = decodeTrashEntry(folder.read(name, maximumReceiptBytes));
        if (!skipping.isEmpty() && name != entryFileName(other.id)) throw ContentDraftError(ContentDraftError::corrupt);
        collectHashes(other.versions, hashes);
    }
    return hashes;
}

void KnowledgeTrashStore::deletePermanently(const QUuid &id, const std::optional<QString> &authorizedRoot) const {
    const Directory folder(directory_);
    const QString name = entryFileName(id);
    if (!folder.exists(name)) return;
    KnowledgeTrashEntry entry = decodeTrashEntry(folder.read(name, maximumReceiptBytes));
    if (entry.id != id) throw ContentDraftError(ContentDraftError::corrupt);
    std::optional<NoteFileStore> notes;
    if (entry.note) {
        if (!authorizedRoot || cleanRoot(*authorizedRoot) != cleanRoot(entry.note->root) ||
            entry.note->hiddenName != hiddenName(id))
            throw NoteDocumentError(NoteDocumentError::outsideLibrary);
        notes.emplace(cleanRoot(*authorizedRoot));
        notes->checkPurge(*entry.note, entry.isDeletionStarted());
    }
    const QSet<QString> referenced = referencedHashes(name);
    QSet<QString> own;
    collectHashes(entry.versions, own);
    static const QRegularExpression hashPattern(QStringLiteral("^[0-9a-f]{64}$"));
    QSet<QString> unused;
    for (const QString &hash : own) {
        if (referenced.contains(hash)) continue;
        if (!hashPattern.match(hash).hasMatch()) throw ContentDraftError(ContentDraftError::corrupt);
        unused.insert(hash);
    }
    if (!entry.isDeletionStarted()) {
        entry.deletionStarted = true;
        folder.writeAtomically(encodeTrashEntry(entry), name, true);
    }
    if (notes) notes->purge(*entry.note);
    if (!unused.isEmpty()) {
        const Directory images = folder.subdirectory(QStringLiteral("images"), false);
        for (const QString &hash : unused) {
            const QString image = hash + QStringLiteral(".png");
            if (images.exists(image)) images.purge(image, hash, id, KnowledgeImageBlobs::imageLimit);
        }
    }
    folder.remove(name);
}

int KnowledgeTrashStore::collectUnusedImages(const QDateTime &olderThan) const {
    if (!QFileInfo::exists(directory_)) return 0;
    return KnowledgeImageBlobs(directory_).collectUnused(referencedHashes({}), olderThan);
}

} // namespace tessaron
