#pragma once

// The library as the last scan listed it, kept between launches: a launch
// shows these notes at once and replaces them with what its own scan of the
// folder finds. The file is the application's own (0600, written
// atomically); a damaged, foreign or outdated file is simply not used.

#include "knowledge/notes/note_library_scan.h"
#include "knowledge_pages/library_merge.h"

#include <optional>

namespace tessaron {

struct SavedLibraryListing {
    // The listed notes in scan order, without their text: the merge takes
    // what it needs from `items`, whose fingerprints and dates match them.
    NoteLibraryScan scan;
    NoteItemCache items;
};

// The listing saved for `root`, or none when the file is missing, damaged,
// too large, of another version or saved for another folder. Its scan is
// marked as not having seen the whole folder: notes missing from it prove
// nothing about the workspace's items.
std::optional<SavedLibraryListing> loadLibraryListing(const QString &file, const QString &root);

// The notes of `scan` with their fields from `items`; throws core::FileError
// when the file cannot be written.
void saveLibraryListing(const QString &file, const QString &root, const NoteLibraryScan &scan,
                        const NoteItemCache &items);

// Order-free digest of what a listing would hold: equal digests mean nothing to save.
quint64 libraryListingDigest(const NoteLibraryScan &scan);

} // namespace tessaron
