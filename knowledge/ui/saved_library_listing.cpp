#include "knowledge/ui/saved_library_listing.h"

#include "core/files.h"

#include <QDir>

#include <QDataStream>
#include <QIODevice>

namespace tessaron {

namespace {

constexpr quint32 magic = 0x544e4c53; // "TNLS"
// Raised whenever the fields an item takes from a note are worked out differently.
constexpr quint32 version = 1;
// The scan keeps at most 40 MB of text in 3,000 notes.
constexpr qint64 maxFileBytes = 64'000'000;
constexpr quint32 maxEntries = 3'000;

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

std::optional<SavedLibraryListing> loadLibraryListing(const QString &file, const QString &root) {
    QByteArray data;
    try {
        data = core::readFileLimited(file, maxFileBytes);
    } catch (const core::FileError &) {
        return std::nullopt; // missing, a link or too large: the scan alone lists the notes
    }
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 fileMagic = 0, fileVersion = 0, count = 0;
    QString savedRoot;
    in >> fileMagic >> fileVersion;
    if (fileMagic != magic || fileVersion != version || !get(in, savedRoot) || savedRoot != root) return std::nullopt;
    bool limited = false;
    in >> limited >> count;
    if (in.status() != QDataStream::Ok || count > maxEntries) return std::nullopt;
    SavedLibraryListing listing;
    listing.scan.limited = limited;
    listing.scan.enumerationComplete = false;
    listing.scan.documents.reserve(count);
    listing.items.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        NoteDocument document;
        NoteItemFields fields;
        qint64 modifiedMs = 0;
        bool hasSource = false;
        QString source;
        in >> modifiedMs >> hasSource;
        if (!get(in, document.url) || !get(in, document.fingerprint) || !get(in, fields.title) ||
            !get(in, fields.body) || !get(in, source))
            return std::nullopt;
        // Only what the walk itself would give a path: a clean absolute one, each once.
        if (!document.url.startsWith(root + u'/') || QDir::cleanPath(document.url) != document.url ||
            listing.items.contains(document.url))
            return std::nullopt;
        document.modifiedAt = QDateTime::fromMSecsSinceEpoch(modifiedMs);
        fields.fingerprint = document.fingerprint;
        fields.modifiedAt = document.modifiedAt;
        fields.modified = referenceDate(document.modifiedAt);
        fields.stableID = NoteDocument::stableID(document.url);
        if (hasSource) fields.source = source;
        listing.items.insert(document.url, std::move(fields));
        listing.scan.documents.append(std::move(document));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
    return listing;
}

void saveLibraryListing(const QString &file, const QString &root, const NoteLibraryScan &scan,
                        const NoteItemCache &items) {
    QByteArray data;
    {
        QDataStream out(&data, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << magic << version;
        put(out, root);
        quint32 count = 0;
        for (const NoteDocument &document : scan.documents) count += items.contains(document.url) ? 1 : 0;
        out << scan.limited << count;
        for (const NoteDocument &document : scan.documents) {
            const auto fields = items.constFind(document.url);
            if (fields == items.constEnd()) continue;
            out << qint64(document.modifiedAt.toMSecsSinceEpoch()) << fields->source.has_value();
            put(out, document.url);
            put(out, document.fingerprint);
            put(out, fields->title);
            put(out, fields->body);
            put(out, fields->source.value_or(QString()));
        }
    }
    core::writeFileAtomically(QDir::cleanPath(file), data);
}

quint64 libraryListingDigest(const NoteLibraryScan &scan) {
    quint64 digest = quint64(scan.documents.size()) + (scan.limited ? 1 : 0);
    for (const NoteDocument &document : scan.documents) {
        const size_t h = qHashMulti(0, document.url, document.fingerprint, document.modifiedAt.toMSecsSinceEpoch());
        digest += quint64(h) * 0x9e3779b97f4a7c15ull; // a sum: the order does not matter
    }
    return digest;
}

} // namespace tessaron
