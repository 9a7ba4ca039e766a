#include "knowledge_pages/saved_library_listing.h"

#include "core/files.h"
#include "knowledge/notes/saved_scan_file.h"

#include <QDir>

#include <QDataStream>
#include <QIODevice>

namespace tessaron {

namespace {

constexpr quint32 magic = 0x544e4c53; // "TNLS"
// Raised whenever the fields an item takes from a note are worked out differently.
constexpr quint32 version = 1;

} // namespace

std::optional<SavedLibraryListing> loadLibraryListing(const QString &file, const QString &root) {
    // Without it the scan alone lists the notes.
    SavedScanReader reader(file, magic, version, root);
    if (!reader.ok()) return std::nullopt;
    QDataStream &in = reader.in();
    bool limited = false;
    quint32 count = 0;
    in >> limited;
    if (!reader.count(count)) return std::nullopt;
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
        if (!reader.text(document.url) || !reader.text(document.fingerprint) || !reader.text(fields.title) ||
            !reader.text(fields.body) || !reader.text(source))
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
    if (!reader.finished()) return std::nullopt;
    return listing;
}

void saveLibraryListing(const QString &file, const QString &root, const NoteLibraryScan &scan,
                        const NoteItemCache &items) {
    QByteArray data;
    {
        QDataStream out(&data, QIODevice::WriteOnly);
        beginSavedScan(out, magic, version, root);
        quint32 count = 0;
        for (const NoteDocument &document : scan.documents) count += items.contains(document.url) ? 1 : 0;
        out << scan.limited << count;
        for (const NoteDocument &document : scan.documents) {
            const auto fields = items.constFind(document.url);
            if (fields == items.constEnd()) continue;
            out << qint64(document.modifiedAt.toMSecsSinceEpoch()) << fields->source.has_value();
            putSavedText(out, document.url);
            putSavedText(out, document.fingerprint);
            putSavedText(out, fields->title);
            putSavedText(out, fields->body);
            putSavedText(out, fields->source.value_or(QString()));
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
