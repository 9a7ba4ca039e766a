#include "cards/document/capture_card_store.h"

#include "cards/document/capture_card_error.h"
#include "chat/store/chat_store.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/notification_center.h"
#include "core/notification_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

// Delivered on the main thread after the call returned, even on the main thread.
void postChanged() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [] { core::NotificationCenter::defaultCenter().post(core::Notifications::captureCardsChanged()); },
        Qt::QueuedConnection);
}

} // namespace

QString CaptureCardStore::defaultDirectory() {
    static const QString directory = QFileInfo(ChatStore::defaultDirectory()).dir().filePath(QStringLiteral("cards"));
    return directory;
}

QString CaptureCardStore::pathFor(const QUuid &id) const {
    return QDir(directory).filePath(core::uuidString(id) + QStringLiteral(".json"));
}

void CaptureCardStore::saveCardDocument(const CaptureCardDocument &document) const {
    document.validate();
    core::ensurePrivateDirectory(directory);
    const QByteArray data = document.encode();
    if (data.size() > CaptureCardDocument::kMaxFileBytes) throw CaptureCardError(CaptureCardError::storageLimit);
    core::writeFileAtomically(pathFor(document.id), data);
    postChanged();
}

CaptureCardDocument CaptureCardStore::loadCardDocument(const QUuid &id) const {
    const QString path = pathFor(id);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw core::FileError(errno, QStringLiteral("cannot read a card file"));
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > CaptureCardDocument::kMaxFileBytes)
        throw CaptureCardError(CaptureCardError::invalid);
    QByteArray data;
    try {
        data = core::readFileLimited(path, CaptureCardDocument::kMaxFileBytes);
    } catch (const core::FileError &error) {
        // Swapped for a link or grown since the query: not a card file.
        if (error.code() == core::FileError::SymbolicLink || error.code() == core::FileError::TooLarge ||
            error.code() == core::FileError::NotRegular)
            throw CaptureCardError(CaptureCardError::invalid);
        throw;
    }
    CaptureCardDocument document = CaptureCardDocument::decode(data);
    if (document.id != id || !document.isValid()) throw CaptureCardError(CaptureCardError::invalid);
    return document;
}

QStringList CaptureCardStore::listCardDocuments() const {
    QDir folder(directory);
    if (!QFileInfo::exists(directory) && !QFileInfo(directory).isSymLink()) return {};
    if (!folder.exists()) throw core::FileError(ENOTDIR, QStringLiteral("cannot list the card folder"));
    struct Entry {
        QString path;
        qint64 modified;
    };
    std::vector<Entry> entries;
    const QFileInfoList infos =
        folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : infos) {
        const QString name = info.fileName();
        if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".json"))) continue;
        const QString stem = name.chopped(5);
        // Upper case only: a name that would not load under its id is no card here.
        const auto id = core::parseUuid(stem);
        if (!id || core::uuidString(*id) != stem) continue;
        const QDateTime date = info.lastModified();
        entries.push_back({info.filePath(), date.isValid() ? date.toMSecsSinceEpoch() : LLONG_MIN});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.modified > b.modified; });
    QStringList out;
    for (const Entry &entry : entries) out.append(entry.path);
    return out;
}

void CaptureCardStore::deleteCardDocument(const QUuid &id) const {
    const QString path = pathFor(id);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw core::FileError(errno, QStringLiteral("cannot remove a card file"));
    postChanged();
}

} // namespace tessaron
