#pragma once

#include "knowledge/notes/capture_note.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_import.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <atomic>

#include <utility>

namespace tessaron {

struct VaultSaveResult {
    QString noteURL; // the note's "笔记.md"
    bool alreadyExists = false;
};

// Creates note folders in the knowledge folder: built under a hidden stage
// and published with one exclusive rename, so a note folder is either absent
// or complete, and an existing one is never overwritten. Every save takes an
// optional cancellation flag, tested before each file, before the note and
// before publishing; a cancelled save throws OperationCancelled and leaves
// nothing behind.
class VaultWriter {
  public:
    using Files = QList<std::pair<QString, QByteArray>>; // written in order

    static constexpr int maxDocumentImages = 16;
    static constexpr qint64 maxImageBytes = 64'000'000;
    static constexpr qint64 maxMarkdownBytes = 2'000'000;

    static QString imageFilename(const QUuid &id);

    // A capture as "截图-<id>" (with an image) or "摘录-<id>"; the note's
    // own checks fail before anything is written.
    VaultSaveResult save(const CaptureNote &note, const QString &root,
                         const std::atomic_bool *cancelled = nullptr) const;
    // A text with PNG images, in "摘录-<UUID>".
    VaultSaveResult saveDocument(const QUuid &id, const QString &markdown, const QMap<QUuid, QByteArray> &images,
                                 const QString &root, const std::atomic_bool *cancelled = nullptr) const;
    static constexpr int maxImportFiles = 128;
    static constexpr qint64 maxImportBytes = 90'000'000;

    // A converted document in "import-<id>" with its source copy, assets and
    // ".note-import.json". Limits: NoteImportError::tooLarge; a file name
    // outside the import pattern: VaultError::unsafePath.
    VaultSaveResult saveImported(const PreparedNoteImport &note, const QString &root,
                                 const std::atomic_bool *cancelled = nullptr) const;
    // Copies a capture note ("截图-…" or "摘录-…/笔记.md") of another
    // knowledge folder with its capture image and referenced images.
    VaultSaveResult importExisting(const QString &noteURL, const QString &root,
                                   const std::atomic_bool *cancelled = nullptr) const;

    // The staged create shared by every save.
    VaultSaveResult createNoteFolder(const Files &files, const QByteArray &markdown, const QString &folder,
                                     const QString &root, const std::atomic_bool *cancelled = nullptr) const;
    // An existing folder must hold the same files and a non-empty note.
    static void verifyExisting(const Directory &folder, const Files &files);
};

} // namespace tessaron
