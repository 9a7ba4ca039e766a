#include "knowledge/notes/note_edit_recovery_journal.h"

#include "core/json_coding.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_presentation.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

constexpr qint64 compactEdits = 255;
constexpr qint64 compactBytes = 4'000'000;

QString stateFingerprint(const QString &baseline, const QByteArray &textBytes) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(baseline.toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(textBytes);
    return QString::fromLatin1(hash.result().toHex());
}

struct Edit {
    QString before;
    QString after;
    qint64 offset = 0;
    qint64 removed = 0;
    QByteArray inserted;
    QString baseline;
};

QByteArray encodeEdit(const Edit &e) {
    QJsonObject o{{QStringLiteral("before"), e.before},
                  {QStringLiteral("after"), e.after},
                  {QStringLiteral("offset"), double(e.offset)},
                  {QStringLiteral("removed"), double(e.removed)},
                  {QStringLiteral("inserted"), QString::fromLatin1(e.inserted.toBase64())},
                  {QStringLiteral("baseline"), e.baseline}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Edit decodeEdit(const QByteArray &line) {
    const QJsonObject o = core::parseObject(line);
    Edit e;
    e.before = core::requireString(o, QStringLiteral("before"));
    e.after = core::requireString(o, QStringLiteral("after"));
    e.offset = core::requireInteger(o, QStringLiteral("offset"));
    e.removed = core::requireInteger(o, QStringLiteral("removed"));
    const QString inserted = core::requireString(o, QStringLiteral("inserted"));
    auto decoded = QByteArray::fromBase64Encoding(inserted.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("inserted"));
    e.inserted = *decoded;
    e.baseline = core::requireString(o, QStringLiteral("baseline"));
    return e;
}

QByteArray encodeSnapshot(const NoteRecoverySnapshot &s) {
    QJsonObject o{
        {QStringLiteral("path"), s.path}, {QStringLiteral("baseline"), s.baseline}, {QStringLiteral("text"), s.text}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

NoteRecoverySnapshot decodeSnapshot(const QByteArray &data) {
    const QJsonObject o = core::parseObject(data);
    return {core::requireString(o, QStringLiteral("path")), core::requireString(o, QStringLiteral("baseline")),
            core::requireString(o, QStringLiteral("text"))};
}

// Longest common prefix and (non-overlapping) suffix, found by bisection over
// whole byte ranges.
qint64 commonPrefix(const char *a, const char *b, qint64 n) {
    if (n == 0 || std::memcmp(a, b, size_t(n)) == 0) return n;
    qint64 lo = 0, hi = n; // prefix of length lo matches, of length hi does not
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (std::memcmp(a + lo, b + lo, size_t(mid - lo)) == 0)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

qint64 commonSuffix(const char *a, qint64 an, const char *b, qint64 bn, qint64 limit) {
    auto matches = [&](qint64 len) { return std::memcmp(a + an - len, b + bn - len, size_t(len)) == 0; };
    if (limit == 0 || matches(limit)) return limit;
    qint64 lo = 0, hi = limit;
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (matches(mid))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

bool isValidUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

void syncFd(int fd) {
    if (::fsync(fd) != 0) throw VaultError::fromErrno(errno);
}

} // namespace

QString NoteRecoverySnapshot::stateFingerprint() const {
    return tessaron::stateFingerprint(baseline, text.toUtf8());
}

NoteRecoveryStore::NoteRecoveryStore(const QString &url) : url_(url) {
    const qsizetype slash = url.lastIndexOf(u'/');
    folder_ = slash <= 0 ? QStringLiteral("/") : url.left(slash);
    name_ = url.mid(slash + 1);
}

void NoteRecoveryStore::reset() {
    current_.reset();
    currentBytes_.clear();
    currentFingerprint_.clear();
    loaded_ = false;
    edits_ = 0;
    interruptedTail_.reset();
    validJournalBytes_ = 0;
}

std::optional<NoteRecoverySnapshot> NoteRecoveryStore::load() {
    std::lock_guard guard(lock_);
    return loadLocked();
}

std::optional<NoteRecoverySnapshot> NoteRecoveryStore::loadLocked() {
    if (loaded_) return current_;
    const Directory folder(folder_);
    const QString journalName = name_ + QStringLiteral(".edits");
    if (!folder.exists(name_)) {
        if (folder.exists(journalName)) throw ContentDraftError(ContentDraftError::corrupt);
        reset();
        loaded_ = true;
        return std::nullopt;
    }
    NoteRecoverySnapshot state = decodeSnapshot(folder.read(name_, sizeLimit));
    QByteArray text = state.text.toUtf8();
    QString fingerprint = tessaron::stateFingerprint(state.baseline, text);
    qint64 edits = 0;
    qint64 valid = 0;
    std::optional<QByteArray> tail;
    if (folder.exists(journalName)) {
        const QByteArray journal = folder.read(journalName, sizeLimit);
        valid = journal.lastIndexOf('\n') + 1;
        QList<Edit> records;
        for (const QByteArray &line : QByteArrayView(journal).first(valid).toByteArray().split('\n')) {
            if (line.isEmpty()) continue;
            records.append(decodeEdit(line));
        }
        qsizetype start = 0;
        for (qsizetype i = records.size() - 1; i >= 0; --i) {
            if (records[i].after == fingerprint) {
                start = i + 1;
                break;
            }
        }
        for (qsizetype i = start; i < records.size(); ++i) {
            const Edit &e = records[i];
            if (e.before != fingerprint) throw ContentDraftError(ContentDraftError::corrupt);
            const qint64 n = text.size();
            if (e.offset < 0 || e.removed < 0 || e.offset > n || e.removed > n - e.offset ||
                n - e.removed + e.inserted.size() > sizeLimit)
                throw ContentDraftError(ContentDraftError::corrupt);
            text.replace(e.offset, e.removed, e.inserted);
            if (!isValidUtf8(text)) throw ContentDraftError(ContentDraftError::corrupt);
            fingerprint = tessaron::stateFingerprint(e.baseline, text);
            if (fingerprint != e.after) throw ContentDraftError(ContentDraftError::corrupt);
            state.baseline = e.baseline;
        }
        if (start < records.size()) state.text = QString::fromUtf8(text);
        edits = records.size();
        if (journal.size() > valid) tail = journal.mid(valid);
    }
    current_ = state;
    currentBytes_ = std::move(text);
    currentFingerprint_ = fingerprint;
    edits_ = edits;
    validJournalBytes_ = valid;
    interruptedTail_ = tail;
    loaded_ = true;
    return current_;
}

void NoteRecoveryStore::persist(const NoteRecoverySnapshot &snapshot) {
    std::lock_guard guard(lock_);
    persistLocked(snapshot);
}

void NoteRecoveryStore::persistLocked(const NoteRecoverySnapshot &snapshot) {
    loadLocked();
    const QByteArray newBytes = snapshot.text.toUtf8();
    if (newBytes.size() > sizeLimit) throw NoteDocumentError(NoteDocumentError::tooLarge);
    if (!current_) {
        compact(snapshot);
        return;
    }
    if (snapshot.path != current_->path) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
    if (snapshot.baseline == current_->baseline && newBytes == currentBytes_) return;

    Edit e;
    e.before = currentFingerprint_.isEmpty() ? tessaron::stateFingerprint(current_->baseline, currentBytes_)
                                             : currentFingerprint_;
    const QString after = tessaron::stateFingerprint(snapshot.baseline, newBytes);
    e.after = after;
    const qint64 oldLength = currentBytes_.size(), newLength = newBytes.size();
    const qint64 shorter = std::min(oldLength, newLength);
    const qint64 p = commonPrefix(currentBytes_.constData(), newBytes.constData(), shorter);
    const qint64 s = commonSuffix(currentBytes_.constData(), oldLength, newBytes.constData(), newLength, shorter - p);
    e.offset = p;
    e.removed = oldLength - p - s;
    e.inserted = newBytes.mid(p, newLength - s - p);
    e.baseline = snapshot.baseline;
    QByteArray line = encodeEdit(e);
    line.append('\n');
    if (line.size() > sizeLimit) throw NoteDocumentError(NoteDocumentError::tooLarge);
    if (validJournalBytes_ + line.size() > sizeLimit) {
        compact(*current_);
        persistLocked(snapshot);
        return;
    }

    const Directory folder(folder_);
    const QString journalName = name_ + QStringLiteral(".edits");
    if (interruptedTail_)
        folder.writeAtomically(
            *interruptedTail_,
            name_ + QStringLiteral(".interrupted-") + QUuid::createUuid().toString(QUuid::WithoutBraces), false);
    const int fd = ::openat(folder.fd(), journalName.toUtf8().constData(),
                            O_WRONLY | O_NONBLOCK | O_APPEND | O_NOFOLLOW | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw VaultError::fromErrno(errno);
    struct FdGuard {
        int fd;
        ~FdGuard() { ::close(fd); }
    } fdGuard{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw ContentDraftError(ContentDraftError::corrupt);
    if (interruptedTail_) {
        if (::ftruncate(fd, validJournalBytes_) != 0) throw VaultError::fromErrno(errno);
        interruptedTail_.reset();
    } else if (info.st_size != validJournalBytes_) {
        throw ContentDraftError(ContentDraftError::conflict);
    }
    auto cutBack = [&](int error) {
        // The write's failure is the one told; a cut that fails too leaves a
        // tail the next open finds interrupted.
        [[maybe_unused]] const int cut = ::ftruncate(fd, validJournalBytes_);
        (void)::fsync(fd);
        throw VaultError::fromErrno(error);
    };
    qint64 written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            cutBack(errno);
        }
        written += n;
    }
    if (::fsync(fd) != 0) cutBack(errno);
    if (::fsync(folder.fd()) != 0) cutBack(errno);

    current_ = snapshot;
    currentBytes_ = newBytes;
    currentFingerprint_ = after;
    edits_ += 1;
    validJournalBytes_ += line.size();
    if (edits_ > compactEdits || validJournalBytes_ > compactBytes) {
        try {
            compact(snapshot);
        } catch (const std::exception &) {
            // The record is already safe in the journal.
        }
    }
}

void NoteRecoveryStore::compact(const NoteRecoverySnapshot &state) {
    const Directory folder(folder_);
    const QByteArray encoded = encodeSnapshot(state);
    if (encoded.size() > sizeLimit) throw NoteDocumentError(NoteDocumentError::tooLarge);
    folder.writeAtomically(encoded, name_, true);
    reset();
    folder.writeAtomically(QByteArray(), name_ + QStringLiteral(".edits"), true);
    current_ = state;
    currentBytes_ = state.text.toUtf8();
    currentFingerprint_ = tessaron::stateFingerprint(state.baseline, currentBytes_);
    loaded_ = true;
}

void NoteRecoveryStore::discard() {
    std::lock_guard guard(lock_);
    reset();
    const Directory folder(folder_);
    const QString journalName = name_ + QStringLiteral(".edits");
    if (folder.exists(journalName)) folder.remove(journalName);
    if (folder.exists(name_)) folder.remove(name_);
    loaded_ = true;
}

QString NoteRecoveryStore::preserveUnreadableFiles() {
    std::lock_guard guard(lock_);
    const Directory folder(folder_);
    const QString preservedName =
        QStringLiteral("recovery-preserved-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Directory preserved = folder.subdirectory(preservedName, true);
    for (const QString &name : {name_, name_ + QStringLiteral(".edits")}) {
        struct stat info {};
        if (::fstatat(folder.fd(), name.toUtf8().constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throw VaultError::fromErrno(errno);
        }
        folder.renameExclusive(name, preserved, name);
    }
    syncFd(preserved.fd());
    syncFd(folder.fd());
    reset();
    loaded_ = true;
    return folder_ + u'/' + preservedName;
}

std::optional<QString> journalledNoteText(const QString &recoveryFolder, const QString &notePath) {
    if (recoveryFolder.isEmpty() || !QFileInfo::exists(recoveryFolder)) return std::nullopt;
    NoteRecoveryStore store(QDir::cleanPath(recoveryFolder) + u'/' + NoteDocument::hash(notePath.toUtf8()) +
                            QStringLiteral(".json"));
    try {
        const std::optional<NoteRecoverySnapshot> snapshot = store.load();
        if (!snapshot || snapshot->path != notePath) return std::nullopt;
        return snapshot->text;
    } catch (const std::exception &) {
        // Unreadable: the editor blocks the journal and names the problem when the note opens.
        return std::nullopt;
    }
}

std::optional<QString> unsavedReadingBody(const QString &recoveryFolder, const QString &notePath,
                                          const QString &shownBody) {
    const std::optional<QString> text = journalledNoteText(recoveryFolder, notePath);
    if (!text) return std::nullopt;
    QString body = NotePresentation::readingBody(NoteDocument{notePath, *text, {}, {}});
    if (body == shownBody) return std::nullopt;
    return body;
}

} // namespace tessaron
