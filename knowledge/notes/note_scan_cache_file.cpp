#include "knowledge/notes/note_scan_cache_file.h"

#include "core/files.h"

#include <QDataStream>
#include <QIODevice>
#include <QHash>

namespace tessaron {

namespace {

constexpr quint32 magic = 0x544e5343; // "TNSC"
constexpr quint32 version = 1;
// The scan keeps at most 40 MB of text in 3,000 notes; this leaves room for
// the paths and stamps without letting a damaged file claim more.
constexpr qint64 maxFileBytes = 64'000'000;
constexpr quint32 maxEntries = 30'000;

void put(QDataStream &out, const QString &text) {
    out << text.toUtf8();
}

bool get(QDataStream &in, QString &text) {
    QByteArray bytes;
    in >> bytes;
    text = QString::fromUtf8(bytes);
    return in.status() == QDataStream::Ok;
}

} // namespace

std::optional<NoteScanCache> loadNoteScanCache(const QString &file, const QString &root) {
    QByteArray data;
    try {
        data = core::readFileLimited(file, maxFileBytes);
    } catch (const core::FileError &) {
        return std::nullopt; // missing, a link or too large: start without it
    }
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 fileMagic = 0, fileVersion = 0, count = 0;
    QString savedRoot;
    in >> fileMagic >> fileVersion;
    if (fileMagic != magic || fileVersion != version || !get(in, savedRoot) || savedRoot != root) return std::nullopt;
    in >> count;
    if (in.status() != QDataStream::Ok || count > maxEntries) return std::nullopt;
    NoteScanCache cache;
    cache.documents.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        NoteScanCache::Stamp stamp;
        NoteDocument document;
        QString path;
        qint64 modifiedMs = 0;
        in >> stamp.inode >> stamp.size >> stamp.modifiedSeconds >> stamp.modifiedNanos >> stamp.changedSeconds >>
            stamp.changedNanos >> modifiedMs;
        if (!get(in, path) || !get(in, document.url) || !get(in, document.fingerprint) || !get(in, document.markdown))
            return std::nullopt;
        document.modifiedAt = QDateTime::fromMSecsSinceEpoch(modifiedMs);
        cache.documents.insert(path, {stamp, std::move(document)});
    }
    if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
    return cache;
}

void saveNoteScanCache(const QString &file, const QString &root, const NoteScanCache &cache) {
    QByteArray data;
    {
        QDataStream out(&data, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << magic << version;
        put(out, root);
        out << quint32(cache.documents.size());
        for (auto it = cache.documents.cbegin(); it != cache.documents.cend(); ++it) {
            const auto &[stamp, document] = it.value();
            out << stamp.inode << stamp.size << stamp.modifiedSeconds << stamp.modifiedNanos << stamp.changedSeconds
                << stamp.changedNanos << qint64(document.modifiedAt.toMSecsSinceEpoch());
            put(out, it.key());
            put(out, document.url);
            put(out, document.fingerprint);
            put(out, document.markdown);
        }
    }
    core::writeFileAtomically(file, data);
}

quint64 noteScanCacheDigest(const NoteScanCache &cache) {
    quint64 digest = quint64(cache.documents.size());
    for (auto it = cache.documents.cbegin(); it != cache.documents.cend(); ++it) {
        const NoteScanCache::Stamp &s = it.value().first;
        const size_t h = qHashMulti(0, it.key(), s.inode, s.size, s.modifiedSeconds, s.modifiedNanos, s.changedSeconds,
                                    s.changedNanos);
        digest += quint64(h) * 0x9e3779b97f4a7c15ull; // a sum: the hash's order does not matter
    }
    return digest;
}

} // namespace tessaron
