#pragma once

#include "knowledge/store/workspace_snapshot.h"

#include <QHash>

namespace tessaron {

struct NoteDocument;
struct NoteLibraryScan;

// A note path with "." and ".." resolved (links are not followed).
QString standardizedNotePath(const QString &path);

struct LibraryMergeNotice {
    bool hasIssues = false;
    QString notice;
    bool limited = false;        // the scan stopped at its bound: more notes exist than are listed
    qsizetype leftOut = 0;       // of a limited scan, the notes listed but not indexed
    bool leftOutAtLeast = false; // the listing stopped too: more than `leftOut` exist
};

// What an item takes from one version of a note (same path, same bytes):
// kept between rescans, so only changed notes are parsed again.
struct NoteItemFields {
    QString fingerprint;
    QDateTime modifiedAt;
    ReferenceDate modified = 0; // modifiedAt, converted once (local time conversions are slow)
    QUuid stableID;
    QString title;
    QString body;
    std::optional<QString> source;
};
using NoteItemCache = QHash<QString, NoteItemFields>; // by note path

// Brings the archived items up to date with the scanned notes, marks the
// notes that are gone and adds the notes the workspace does not know yet
// (hidden ones stay out); returns the library notice of the scan. With a
// cache, unchanged notes reuse their fields and the cache keeps only the
// notes of this scan.
LibraryMergeNotice mergeNoteLibrary(const NoteLibraryScan &scan, WorkspaceSnapshot &snapshot,
                                    NoteItemCache *cache = nullptr);

// The folder could not be read: every archived item shows why.
void markLibraryFailure(const QString &description, WorkspaceSnapshot &snapshot);

ReferenceDate referenceDate(const QDateTime &date);

// The item a note of the folder becomes, as the scan's notes do.
KnowledgeDraft noteItem(const NoteDocument &document);

// The library notice of a limited scan: how many notes it left out.
QString indexLimitNotice(qsizetype leftOut, bool atLeast);

} // namespace tessaron
