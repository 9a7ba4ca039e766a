#pragma once

#include "knowledge/store/workspace_snapshot.h"

namespace tessaron {

struct NoteLibraryScan;

// A note path with "." and ".." resolved (links are not followed).
QString standardizedNotePath(const QString &path);

struct LibraryMergeNotice {
    bool hasIssues = false;
    QString notice;
};

// Brings the archived items up to date with the scanned notes, marks the
// notes that are gone and adds the notes the workspace does not know yet
// (hidden ones stay out); returns the library notice of the scan.
LibraryMergeNotice mergeNoteLibrary(const NoteLibraryScan &scan, WorkspaceSnapshot &snapshot);

// The folder could not be read: every archived item shows why.
void markLibraryFailure(const QString &description, WorkspaceSnapshot &snapshot);

ReferenceDate referenceDate(const QDateTime &date);

} // namespace tessaron
