#pragma once

#include "knowledge/notes/note_library_scan.h"

#include <optional>

namespace tessaron {

// The scan cache kept between launches, so that a launch lists the notes it
// already read by their file stamps alone instead of reading every note again.
// The file is the application's own (0600, written atomically); whatever it
// holds is used only for a file whose path the scan walks and whose stamp
// still matches, so a stale or foreign entry can never show.

// The cache saved for `root`, or none when the file is missing, damaged,
// too large or saved for another folder.
std::optional<NoteScanCache> loadNoteScanCache(const QString &file, const QString &root);

// Throws core::FileError when the file cannot be written.
void saveNoteScanCache(const QString &file, const QString &root, const NoteScanCache &cache);

// Order-free digest of the paths and stamps: equal digests mean nothing to save.
quint64 noteScanCacheDigest(const NoteScanCache &cache);

} // namespace tessaron
