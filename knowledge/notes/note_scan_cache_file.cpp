#include "knowledge/notes/note_scan_cache_file.h"

#include "core/files.h"
#include "knowledge/notes/saved_scan_file.h"

#include <QDataStream>
#include <QIODevice>
#include <QHash>

namespace tessaron {

namespace {

constexpr quint32 magic = 0x544e5343; // "TNSC"
constexpr quint32 version = 1;

} // namespace

std::optional<NoteScanCache> loadNoteScanCache(const QString &file, const QString &root) {
    SavedScanReader reader(file, magic, version, root);
    quint32 count = 0;
    if (!reader.ok() || !reader.count(count)) return std::nullopt; // the launch starts without it
    QDataStream &in = reader.in();
    NoteScanCache cache;
    cache.documents.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        NoteScanCache::Stamp stamp;
        NoteDocument document;
        QString path;
        qint64 modifiedMs = 0;
        in >> stamp.inode >> stamp.size >> stamp.modifiedSeconds >> stamp.modifiedNanos >> stamp.changedSeconds >>
            stamp.changedNanos >> modifiedMs;
        if (!reader.text(path) || !reader.text(document.url) || !reader.text(document.fingerprint) ||
            !reader.text(document.markdown))
            return std::nullopt;
        document.modifiedAt = QDateTime::fromMSecsSinceEpoch(modifiedMs);
        cache.documents.insert(path, {stamp, std::move(document)});
    }
    if (!reader.finished()) return std::nullopt;
    return cache;
}

void saveNoteScanCache(const QString &file, const QString &root, const NoteScanCache &cache) {
    QByteArray data;
    {
        QDataStream out(&data, QIODevice::WriteOnly);
        beginSavedScan(out, magic, version, root);
        out << quint32(cache.documents.size());
        for (auto it = cache.documents.cbegin(); it != cache.documents.cend(); ++it) {
            const auto &[stamp, document] = it.value();
            out << stamp.inode << stamp.size << stamp.modifiedSeconds << stamp.modifiedNanos << stamp.changedSeconds
                << stamp.changedNanos << qint64(document.modifiedAt.toMSecsSinceEpoch());
            putSavedText(out, it.key());
            putSavedText(out, document.url);
            putSavedText(out, document.fingerprint);
            putSavedText(out, document.markdown);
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
