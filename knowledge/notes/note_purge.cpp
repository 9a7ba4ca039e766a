#include "core/files.h"
#include "core/hashing.h"
#include "markdown/icu_pattern.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

constexpr qint64 noteLimit = 2'000'000;
constexpr qint64 attachmentLimit = 256'000'000;
constexpr int scanEntryLimit = 30'000;
constexpr qint64 scanByteLimit = 40'000'000;

bool lookup(const Directory &folder, const QString &name) {
    struct stat st {};
    if (::fstatat(folder.fd(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    throw VaultError::fromErrno(errno);
}

QUuid purgeToken(const QString &hiddenName) {
    const QString rest = hiddenName.mid(QStringLiteral(".tovik-deleted-").size());
    const QUuid token = QUuid::fromString(rest);
    if (token.isNull() || rest.size() != 36) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
    return token;
}

void checkCancelled(const std::atomic_bool *cancelled) {
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw OperationCancelled();
}

} // namespace

bool isPurgeableAttachmentName(const QString &name) {
    static const QRegularExpression owned(QStringLiteral(
        "^(asset-[a-f0-9]{64}\\.[a-z0-9]{1,10}|\\.original\\.(md|markdown|html|htm|pdf|docx|doc|odt|rtf|pptx|ppt|xlsx|"
        "xls|ods|odp|epub|csv)|\\.note-import\\.json)$"));
    static const QRegularExpression images(QStringLiteral("^(截图(?:-[1-9][0-9]?)?|图片-[A-Fa-f0-9-]{36})\\.png$"));
    return owned.match(name).hasMatch() || images.match(name).hasMatch();
}

QString decodedReferenceText(const QString &input) {
    QString text = input;
    for (int round = 0; round < 2; ++round) {
        text = markdown::percentDecoded(text).value_or(text);
        const QList<markdown::PatternMatch> refs =
            markdown::allMatches(u"&#(?:[xX]([0-9A-Fa-f]{1,8})|([0-9]{1,10}));?", text);
        for (qsizetype i = refs.size() - 1; i >= 0; --i) {
            bool ok = false;
            const qulonglong value = refs[i].took(1) ? refs[i].group(text, 1).toULongLong(&ok, 16)
                                                     : refs[i].group(text, 2).toULongLong(&ok, 10);
            if (!ok || value > 0xFFFFFFFFull || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) continue;
            const char32_t code = char32_t(value);
            text.replace(refs[i].start, refs[i].end - refs[i].start, QString::fromUcs4(&code, 1));
        }
        const std::pair<const char *, const char *> named[] = {
            {"&amp;", "&"}, {"&quot;", "\""},  {"&apos;", "'"},   {"&lt;", "<"},     {"&gt;", ">"},
            {"&sol;", "/"}, {"&period;", "."}, {"&hyphen;", "-"}, {"&lowbar;", "_"}, {"&bsol;", "\\"}};
        for (const auto &[from, to] : named) text.replace(QLatin1String(from), QLatin1String(to));
        QString unescaped;
        unescaped.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
            const bool markdownEscape =
                text[i] == u'\\' && next.unicode() > 0x20 && next.unicode() < 0x7F && !next.isLetterOrNumber();
            if (!markdownEscape) unescaped += text[i];
        }
        text = unescaped;
    }
    return text;
}

QString Directory::purgeStagingName(const QString &name, const QUuid &token) {
    return QStringLiteral(".tessaron-purge-") + token.toString(QUuid::WithoutBraces).toUpper() + u'-' +
           core::sha256Hex(name.toUtf8());
}

void Directory::verifyPurge(const QString &name, const QString &fingerprint, const QUuid &token, qint64 limit) const {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!isPlainName(name) || !hex.match(fingerprint).hasMatch()) throw VaultError(VaultError::unsafePath);
    for (const QString &candidate : {name, purgeStagingName(name, token)}) {
        if (!lookup(*this, candidate)) continue;
        if (core::sha256Hex(read(candidate, limit)) != fingerprint)
            throw NoteDocumentError(NoteDocumentError::conflict);
    }
}

void Directory::purge(const QString &name, const QString &fingerprint, const QUuid &token, qint64 limit) const {
    verifyPurge(name, fingerprint, token, limit);
    const QString staging = purgeStagingName(name, token);
    if (lookup(*this, name)) {
        if (lookup(*this, staging)) throw NoteDocumentError(NoteDocumentError::conflict);
        renameExclusive(name, staging);
        if (core::sha256Hex(read(staging, limit)) != fingerprint) {
            renameNoReplace(fd(), QFile::encodeName(staging), fd(), QFile::encodeName(name));
            throw NoteDocumentError(NoteDocumentError::conflict);
        }
        sync();
    }
    if (lookup(*this, staging)) remove(staging);
}

QList<NoteTrashAttachment> NoteFileStore::trashAttachments(const NoteDocument &note) const {
    const Directory folder = requireFolder(note.url);
    const QString noteName = QDir::cleanPath(note.url).section(u'/', -1);
    if (NoteDocument::hash(folder.read(noteName, noteLimit)) != note.fingerprint)
        throw NoteDocumentError(NoteDocumentError::conflict);
    QSet<QString> candidates;
    for (const NoteImageReference &ref : NoteImageReference::matches(note.markdown)) {
        const QString path = markdown::percentDecoded(ref.path).value_or(ref.path);
        if (isPurgeableAttachmentName(path)) candidates.insert(path);
    }
    const QString folderName = QDir::cleanPath(note.url).section(u'/', -2, -2);
    const QString metadataName = QStringLiteral(".note-import.json");
    if (folderName.startsWith(QStringLiteral("import-")) && folder.exists(metadataName)) {
        try {
            const NoteImportMetadata metadata =
                NoteImportMetadata::decoded(folder.read(metadataName, NoteImportMetadata::maximumBytes));
            if (metadata.version == 1 && metadata.files &&
                std::all_of(metadata.files->begin(), metadata.files->end(), isPurgeableAttachmentName)) {
                for (const QString &name : *metadata.files) candidates.insert(name);
                candidates.insert(metadataName);
            }
        } catch (const Error &) {
            // Unreadable metadata lists nothing.
        }
    }
    QStringList names(candidates.begin(), candidates.end());
    std::sort(names.begin(), names.end());
    QList<NoteTrashAttachment> result;
    for (const QString &name : names) {
        if (!lookup(folder, name)) continue;
        result.append({name, core::sha256Hex(folder.read(name, attachmentLimit))});
    }
    return result;
}

QSet<QString> NoteFileStore::referencedAttachmentNames(const NoteTrashReceipt &receipt,
                                                       const std::atomic_bool *cancelled) const {
    QSet<QString> referenced;
    if (!receipt.attachments || receipt.attachments->isEmpty()) return referenced;
    QStringList names;
    for (const NoteTrashAttachment &a : *receipt.attachments) names.append(a.name);
    const QString noteFolder = QDir::cleanPath(receipt.original).section(u'/', 0, -2);
    const QSet<QString> excluded{noteFolder + u'/' + receipt.hiddenName,
                                 noteFolder + u'/' +
                                     Directory::purgeStagingName(receipt.hiddenName, purgeToken(receipt.hiddenName))};
    static const QRegularExpression characterReference(
        QStringLiteral("&(?:#[xX]?[0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);?"));

    int entries = 0;
    qint64 bytes = 0;
    bool enumerationFailed = false;
    // Every folder below the root, opened relative to its parent.
    std::vector<std::pair<Directory, QString>> pending{{Directory(root_), root_}};
    while (!pending.empty() && referenced.size() < names.size()) {
        auto [folder, path] = pending.back();
        pending.pop_back();
        const int listFd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0) ::close(listFd);
            enumerationFailed = true;
            continue;
        }
        struct Closer {
            DIR *d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        while (dirent *entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name == u"." || name == u"..") continue;
            checkCancelled(cancelled);
            if (++entries > scanEntryLimit) throw NoteDocumentError(NoteDocumentError::tooLarge);
            struct stat st {};
            if (::fstatat(folder.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                enumerationFailed = true;
                continue;
            }
            if (S_ISLNK(st.st_mode)) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
            const QString full = path + u'/' + name;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back({folder.subdirectory(name, false), full});
                continue;
            }
            if (!S_ISREG(st.st_mode) || excluded.contains(full)) continue;
            if (name.startsWith(QStringLiteral(".original.")) &&
                path.section(u'/', -1).startsWith(QStringLiteral("import-")))
                continue;
            const QString extension = name.section(u'.', -1).toLower();
            const bool text = (name.contains(u'.') && (extension == u"md" || extension == u"markdown" ||
                                                       extension == u"html" || extension == u"txt")) ||
                              name.startsWith(QStringLiteral(".tovik-deleted-")) ||
                              name.startsWith(QStringLiteral(".tovik-previous-"));
            if (!text) continue;
            const QByteArray raw = folder.read(name, noteLimit);
            bytes += raw.size();
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString content = decoder(raw);
            if (bytes > scanByteLimit || decoder.hasError()) throw NoteDocumentError(NoteDocumentError::tooLarge);
            const QString decoded = decodedReferenceText(content);
            if (characterReference.match(decoded).hasMatch()) return QSet<QString>(names.begin(), names.end());
            for (const QString &n : names) {
                if (referenced.contains(n)) continue;
                const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(n, "!$&'()*+,;=:@/"));
                if (decoded.contains(n, Qt::CaseInsensitive) || content.contains(encoded, Qt::CaseInsensitive))
                    referenced.insert(n);
            }
        }
    }
    if (enumerationFailed) throw NoteDocumentError(NoteDocumentError::unavailable);
    return referenced;
}

void NoteFileStore::checkPurge(const NoteTrashReceipt &receipt, bool resuming,
                               const std::atomic_bool *cancelled) const {
    validate(receipt);
    const Directory folder = requireFolder(receipt.original);
    const QUuid token = purgeToken(receipt.hiddenName);
    if (!resuming && !lookup(folder, receipt.hiddenName)) throw NoteDocumentError(NoteDocumentError::conflict);
    folder.verifyPurge(receipt.hiddenName, receipt.fingerprint, token, noteLimit);
    const QList<NoteTrashAttachment> attachments = receipt.attachments.value_or(QList<NoteTrashAttachment>{});
    for (const NoteTrashAttachment &a : attachments) {
        if (!isPurgeableAttachmentName(a.name)) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
        folder.verifyPurge(a.name, a.fingerprint, token, attachmentLimit);
    }
    if (!attachments.isEmpty()) referencedAttachmentNames(receipt, cancelled);
}

void NoteFileStore::purge(const NoteTrashReceipt &receipt, const std::atomic_bool *cancelled) const {
    checkPurge(receipt, true, cancelled);
    const Directory folder = requireFolder(receipt.original);
    const QUuid token = purgeToken(receipt.hiddenName);
    for (const NoteTrashAttachment &a : receipt.attachments.value_or(QList<NoteTrashAttachment>{})) {
        checkCancelled(cancelled);
        if (referencedAttachmentNames(receipt, cancelled).contains(a.name)) {
            folder.verifyPurge(a.name, a.fingerprint, token, attachmentLimit);
            const QString staging = Directory::purgeStagingName(a.name, token);
            if (lookup(folder, staging)) {
                if (lookup(folder, a.name))
                    folder.remove(staging);
                else {
                    folder.renameExclusive(staging, a.name);
                    folder.sync();
                }
            }
        } else {
            folder.purge(a.name, a.fingerprint, token, attachmentLimit);
        }
    }
    folder.purge(receipt.hiddenName, receipt.fingerprint, token, noteLimit);
    // The text the note's last save replaced goes with it, unless a note of
    // the same name has taken its place since.
    const QString noteName = QDir::cleanPath(receipt.original).section(u'/', -1);
    const QString previous = core::hiddenNameFor(QStringLiteral(".tovik-previous-"), noteName);
    if (!lookup(folder, noteName) && lookup(folder, previous)) folder.remove(previous);
}

} // namespace tessaron
