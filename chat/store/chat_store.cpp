#include "chat/store/chat_store.h"

#include "chat/store/chat_file_decoder.h"

#include "core/files.h"
#include "core/hashing.h"
#include "core/json_coding.h"
#include "core/serial_queue.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

struct ChatStore::Writer {
    core::SerialQueue queue{QStringLiteral("Tessaron.chat.persistence")};
    std::optional<qint64> attachmentBytes; // touched only on the queue
    std::mutex pendingMutex;
    QHash<QString, int> pending;

    QSet<QString> pendingDigests() {
        std::lock_guard lock(pendingMutex);
        QSet<QString> set;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) set.insert(it.key());
        return set;
    }
};

namespace {

[[noreturn]] void fail(ChatError::Case c) {
    throw ChatError(c);
}

std::shared_ptr<ChatStore::Writer> writerFor(const QString &directory) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<ChatStore::Writer>> writers;
    QFileInfo info(directory);
    QString key = info.canonicalFilePath();
    if (key.isEmpty()) key = QDir::cleanPath(info.absoluteFilePath());
    std::lock_guard lock(mutex);
    auto &slot = writers[key];
    if (auto writer = slot.lock()) return writer;
    auto writer = std::make_shared<ChatStore::Writer>();
    slot = writer;
    return writer;
}

bool isSet(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void makePrivateFolder(const QString &path) {
    if (!QDir().mkpath(path)) throw core::FileError(errno ? errno : EIO, QStringLiteral("cannot create a folder"));
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

bool duplicateIds(const QList<ChatContext> &items) {
    QSet<QUuid> seen;
    for (const ChatContext &item : items) {
        if (seen.contains(item.id)) return true;
        seen.insert(item.id);
    }
    return false;
}

bool breaksRecordRules(const ChatConversation &c) {
    if (c.turns.size() > kChatTurnLimit || duplicateIds(c.context)) return true;
    QSet<QUuid> turnIds;
    for (const ChatTurn &turn : c.turns) {
        if (turnIds.contains(turn.id) || duplicateIds(turn.context)) return true;
        turnIds.insert(turn.id);
    }
    return false;
}

bool sourceFits(const QString &text) {
    const qsizetype bytes = text.toUtf8().size();
    return !text.isEmpty() && bytes <= 8'000'000 && (text.size() <= 2'000'000 || characterCount(text) <= 2'000'000);
}

void interruptPending(QList<ChatConversation> &conversations) {
    for (ChatConversation &c : conversations)
        for (ChatTurn &turn : c.turns)
            if (turn.state == ChatTurn::State::pending) {
                turn.state = ChatTurn::State::cancelled;
                turn.error = L10n::ai(AIUIKey::chat_interrupted);
            }
}

// Working maps of one decode: shared by all conversations, so each blob is read once.
struct Restorer {
    const ChatBlobStore &blobs;
    QHash<QString, QByteArray> images;
    QHash<QString, QString> sources;
    QSet<QString> imageBlobs, sourceBlobs;

    void restore(QList<ChatContext> &items) {
        for (ChatContext &item : items) {
            if (item.retainedSource) {
                const QString d = item.retainedSource->digest;
                if (!sources.contains(d) && sourceBlobs.contains(d)) {
                    const QByteArray bytes = blobs.read(d, kChatBlobLimit);
                    const QString text = QString::fromUtf8(bytes);
                    if (text.toUtf8() == bytes) sources.insert(d, text);
                }
                const auto it = sources.constFind(d);
                if (it == sources.cend() || !sourceFits(*it) || core::sha256Hex(it->toUtf8()) != d)
                    fail(ChatError::storageCorrupt);
                item.retainedSource->text = *it;
            }
            if (item.image) {
                const QString d = item.image->digest;
                if (!images.contains(d) && imageBlobs.contains(d)) images.insert(d, blobs.read(d, kChatImageByteLimit));
                const auto it = images.constFind(d);
                if (it == images.cend()) fail(ChatError::storageCorrupt);
                item.image->data = *it;
                if (!item.image->isStorable() || core::sha256Hex(*it) != d) fail(ChatError::storageCorrupt);
            }
        }
    }
};

void copyVerified(const QString &from, const QString &to) {
    struct stat st {};
    if (::lstat(QFile::encodeName(from).constData(), &st) != 0)
        throw core::FileError(errno, QStringLiteral("cannot read a conversations file"));
    if (!S_ISREG(st.st_mode)) fail(ChatError::storageCorrupt);
    if (!QFile::copy(from, to)) throw core::FileError(EIO, QStringLiteral("cannot copy a conversations file"));
    ::chmod(QFile::encodeName(to).constData(), 0600);
    const int fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    QFile a(from), b(to);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)) fail(ChatError::storageCorrupt);
    while (!a.atEnd() || !b.atEnd())
        if (a.read(1 << 20) != b.read(1 << 20)) fail(ChatError::storageCorrupt);
}

} // namespace

template <typename F> auto ChatStore::onQueue(F &&work) const {
    if (writer_->queue.isCurrent()) return work();
    return writer_->queue.sync(std::forward<F>(work));
}

ChatStore::ChatStore(const QString &directory, WriteFunction write)
    : writer_(writerFor(directory)), directory_(directory), file_(directory + QStringLiteral("/conversations.json")),
      backupFile_(directory + QStringLiteral("/conversations.last-good.json")),
      recoveryDirectory_(directory + QStringLiteral("/Recovery")), blobs_(directory + QStringLiteral("/blobs")),
      write_(std::move(write)) {}

QString ChatStore::defaultDirectory() {
    static const QString directory = platform::applicationSupportPath(QStringLiteral("Corvane/chat"));
    return directory;
}

QByteArray ChatStore::readFile(const QString &path) const {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw core::FileError(errno, QStringLiteral("cannot read a conversations file"));
    if (!S_ISREG(st.st_mode)) fail(ChatError::storageCorrupt);
    if (st.st_size > kChatFileLimit) fail(ChatError::storageLimit);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) fail(ChatError::storageCorrupt);
        throw core::FileError(errno, QStringLiteral("cannot read a conversations file"));
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &st) != 0) throw core::FileError(errno, QStringLiteral("cannot read a conversations file"));
    if (!S_ISREG(st.st_mode)) fail(ChatError::storageCorrupt);
    if (st.st_size > kChatFileLimit) fail(ChatError::storageLimit);
    // Read straight into a buffer with room behind the data, where the decoder
    // parses it in place; one byte more than the size tells a file that grew.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size) + kChatFilePadding);
    bytes.resize(qsizetype(st.st_size) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > kChatFileLimit) break;
            bytes.resize(std::min<qsizetype>(used * 2, kChatFileLimit + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + used, std::size_t(bytes.size() - used));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw core::FileError(errno, QStringLiteral("cannot read a conversations file"));
        if (n == 0) break;
        used += n;
    }
    if (used > kChatFileLimit) fail(ChatError::storageLimit);
    bytes.resize(used);
    return bytes;
}

ChatStore::Decoded ChatStore::decode(const QByteArray &bytes) const {
    ChatFileContents contents = chat_file::decode(bytes);
    Restorer restorer{blobs_, std::move(contents.images), std::move(contents.sources), contents.imageBlobs,
                      contents.sourceBlobs};
    Decoded result;
    QSet<QUuid> kept;
    for (std::optional<ChatConversation> &entry : contents.entries) {
        try {
            if (!entry) continue;
            ChatConversation c = std::move(*entry);
            if (breaksRecordRules(c) || kept.contains(c.id)) continue;
            restorer.restore(c.context);
            for (ChatTurn &turn : c.turns) restorer.restore(turn.context);
            kept.insert(c.id);
            result.conversations.append(std::move(c));
        } catch (const std::exception &) {
            // set aside
        }
    }
    if (!contents.entries.isEmpty() && result.conversations.isEmpty()) fail(ChatError::storageCorrupt);
    result.isolatedCount = int(contents.entries.size() - result.conversations.size());
    return result;
}

ChatEncodedConversations ChatStore::encode(const QList<ChatConversation> &conversations) {
    if (conversations.size() > kChatConversationLimit) fail(ChatError::storageLimit);
    QSet<QUuid> ids;
    for (const ChatConversation &c : conversations) {
        if (ids.contains(c.id) || breaksRecordRules(c)) fail(ChatError::storageLimit);
        ids.insert(c.id);
    }
    ChatEncodedConversations encoded;
    auto collect = [&](const QList<ChatContext> &items) {
        for (const ChatContext &item : items) {
            if (item.retainedSource) {
                const auto &s = *item.retainedSource;
                if (!sourceFits(s.text)) fail(ChatError::storageCorrupt);
                const auto it = encoded.sources.constFind(s.digest);
                if (it != encoded.sources.cend() && *it != s.text) fail(ChatError::storageCorrupt);
                encoded.sources.insert(s.digest, s.text);
            }
            if (item.image) {
                const auto &image = *item.image;
                if (!image.isStorable()) fail(ChatError::storageCorrupt);
                const auto it = encoded.images.constFind(image.digest);
                if (it != encoded.images.cend() && *it != image.data) fail(ChatError::storageCorrupt);
                encoded.images.insert(image.digest, image.data);
            }
        }
    };
    QJsonArray array;
    for (const ChatConversation &c : conversations) {
        collect(c.context);
        for (const ChatTurn &turn : c.turns) collect(turn.context);
        array.append(c.toJson());
    }
    if (encoded.sources.isEmpty() && encoded.images.isEmpty()) {
        encoded.bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    } else {
        encoded.bytes = QJsonDocument(QJsonObject{{"version", 4},
                                                  {"conversations", array},
                                                  {"imageBlobs", QJsonArray::fromStringList(encoded.images.keys())},
                                                  {"sourceBlobs", QJsonArray::fromStringList(encoded.sources.keys())}})
                            .toJson(QJsonDocument::Compact);
    }
    if (encoded.bytes.size() > kChatFileLimit) fail(ChatError::storageLimit);
    return encoded;
}

void ChatStore::saveBody(const QList<ChatConversation> &conversations) const {
    const ChatEncodedConversations encoded = encode(conversations);
    makePrivateFolder(directory_);
    bool wrote = false;
    for (auto it = encoded.images.cbegin(); it != encoded.images.cend(); ++it)
        wrote = blobs_.put(it.value(), it.key()) || wrote;
    for (auto it = encoded.sources.cbegin(); it != encoded.sources.cend(); ++it)
        wrote = blobs_.put(it.value().toUtf8(), it.key()) || wrote;
    if (wrote) blobs_.synchronizeDirectory();
    write_(encoded.bytes, backupFile_);
    write_(encoded.bytes, file_);
    qint64 total = 0;
    QSet<QString> keeping;
    for (auto it = encoded.images.cbegin(); it != encoded.images.cend(); ++it) {
        total += it.value().size();
        keeping.insert(it.key());
    }
    for (auto it = encoded.sources.cbegin(); it != encoded.sources.cend(); ++it) {
        total += it.value().toUtf8().size();
        keeping.insert(it.key());
    }
    writer_->attachmentBytes = total;
    // Blobs of attachments still being imported are not named by any list yet.
    keeping.unite(writer_->pendingDigests());
    try {
        blobs_.prune(keeping);
    } catch (...) {
        // Unused blobs only take space; the next save prunes them again.
    }
}

ChatLoadResult ChatStore::loadBody() const {
    if (!isSet(file_)) {
        if (isSet(backupFile_)) fail(ChatError::storageMissing);
        return {};
    }
    Decoded decoded = decode(readFile(file_));
    interruptPending(decoded.conversations);
    ChatLoadResult result{decoded.conversations, decoded.isolatedCount, std::nullopt};
    if (decoded.isolatedCount > 0) {
        result.archive = recoverySnapshot();
        saveBody(decoded.conversations);
    }
    return result;
}

ChatLoadResult ChatStore::restoreBody(bool fromBackup) const {
    QList<ChatConversation> list;
    if (fromBackup) {
        const Decoded decoded = decode(readFile(backupFile_));
        if (decoded.isolatedCount > 0) fail(ChatError::storageCorrupt);
        list = decoded.conversations;
        interruptPending(list);
    }
    const QString archive = recoverySnapshot();
    saveBody(list);
    return {list, 0, archive};
}

ChatLoadResult ChatStore::load() const {
    return onQueue([this] { return loadBody(); });
}

void ChatStore::save(const QList<ChatConversation> &conversations) const {
    onQueue([&] { saveBody(conversations); });
}

qint64 ChatStore::attachmentBytes() const {
    return onQueue([this] {
        if (writer_->attachmentBytes) return *writer_->attachmentBytes;
        qint64 total = 0;
        const QDir dir(blobs_.directory());
        for (const QFileInfo &info :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (info.isFile() && !info.isSymLink()) total += std::max<qint64>(0, info.size());
        writer_->attachmentBytes = total;
        return total;
    });
}

std::optional<qint64> ChatStore::conversationFileSize() const {
    struct stat st {};
    if (::stat(QFile::encodeName(file_).constData(), &st) != 0) return std::nullopt;
    return qint64(st.st_size);
}

ChatLoadResult ChatStore::restore(bool fromBackup) const {
    return onQueue([this, fromBackup] { return restoreBody(fromBackup); });
}

std::optional<ChatBackupSummary> ChatStore::backupSummary() const {
    return onQueue([this]() -> std::optional<ChatBackupSummary> {
        try {
            const Decoded decoded = decode(readFile(backupFile_));
            if (decoded.isolatedCount > 0) return std::nullopt;
            ChatBackupSummary summary{int(decoded.conversations.size()), std::nullopt};
            const QFileInfo info(backupFile_);
            if (info.exists()) summary.date = info.lastModified().toUTC();
            return summary;
        } catch (...) {
            // An unreadable backup offers nothing to restore: no summary is the answer.
            return std::nullopt;
        }
    });
}

bool ChatStore::lastGoodMatches() const {
    return onQueue([this] {
        try {
            return readFile(file_) == readFile(backupFile_);
        } catch (...) {
            // A file that cannot be read matches nothing.
            return false;
        }
    });
}

QString ChatStore::recoverySnapshot() const {
    makePrivateFolder(recoveryDirectory_);
    const QString folder =
        recoveryDirectory_ + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw core::FileError(errno, QStringLiteral("cannot create a recovery folder"));
    for (const QString &name : {QStringLiteral("conversations.json"), QStringLiteral("conversations.last-good.json")}) {
        const QString source = directory_ + QLatin1Char('/') + name;
        if (isSet(source)) copyVerified(source, folder + QLatin1Char('/') + name);
    }
    blobs_.copyAll(folder);
    return folder;
}

QFuture<ChatLoadResult> ChatStore::loadAsync() const {
    return writer_->queue.async([store = *this] { return store.loadBody(); });
}

QFuture<void> ChatStore::saveAsync(const QList<ChatConversation> &conversations) const {
    return writer_->queue.async([store = *this, conversations] { store.saveBody(conversations); });
}

QFuture<ChatLoadResult> ChatStore::restoreAsync(bool fromBackup) const {
    return writer_->queue.async([store = *this, fromBackup] { return store.restoreBody(fromBackup); });
}

QFuture<std::optional<ChatBackupSummary>> ChatStore::backupSummaryAsync() const {
    return writer_->queue.async([store = *this] { return store.backupSummary(); });
}

QFuture<bool> ChatStore::lastGoodMatchesAsync() const {
    return writer_->queue.async([store = *this] { return store.lastGoodMatches(); });
}

QFuture<qint64> ChatStore::attachmentBytesAsync() const {
    return writer_->queue.async([store = *this] { return store.attachmentBytes(); });
}

void ChatStore::waitForIdle() const {
    if (!writer_->queue.isCurrent()) writer_->queue.waitForIdle();
}

void ChatStore::holdBlob(const QString &digest) const {
    std::lock_guard lock(writer_->pendingMutex);
    ++writer_->pending[digest];
}

void ChatStore::releaseBlob(const QString &digest) const {
    std::lock_guard lock(writer_->pendingMutex);
    const auto it = writer_->pending.find(digest);
    if (it != writer_->pending.end() && --it.value() <= 0) writer_->pending.erase(it);
}

QFuture<QString> ChatStore::putPendingBlob(const QByteArray &bytes) const {
    const QString digest = core::sha256Hex(bytes);
    holdBlob(digest);
    return writer_->queue.async([store = *this, bytes, digest] {
        try {
            if (store.blobs_.put(bytes, digest)) store.blobs_.synchronizeDirectory();
            store.writer_->attachmentBytes.reset();
        } catch (...) {
            store.releaseBlob(digest);
            throw;
        }
        return digest;
    });
}

} // namespace tessaron
