#pragma once

#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/note_library_scan.h"
#include "knowledge/store/note_trash_receipt.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace tessaron {

// The gate for reading and overwriting existing note files and their images
// below one knowledge folder. Never follows a link below the root, refuses
// paths outside it, bounds every read and checks fingerprints before a change.
// A file name the system itself writes into note folders (images, import
// assets, source copies, import metadata): the only files a purge deletes.
bool isPurgeableAttachmentName(const QString &name);
// Percent escapes, character references and Markdown escapes undone (twice).
QString decodedReferenceText(const QString &text);

class NoteFileStore {
  public:
    static constexpr qint64 markdownLimit = 2'000'000;
    static constexpr qint64 attachmentLimit = 20'000'000;

    explicit NoteFileStore(const QString &root);
    const QString &root() const { return root_; }

    NoteDocument read(const QString &url) const;
    // Overwrites the note `replacing` was read from, and reads it back.
    NoteDocument save(const QString &markdown, const NoteDocument &replacing) const;
    QByteArray attachment(const QString &url) const;
    // A new "图片-….png" beside the note; never overwrites.
    void addAttachment(const QByteArray &data, const QString &name, const QString &noteURL) const;
    // An image path as written in the note: beside the note, else below the root.
    QByteArray attachment(const QString &reference, const QString &noteURL) const;

    // The import metadata and source copy beside an imported note, checked
    // against the stored hash; nothing for a note that was not imported.
    std::optional<std::pair<NoteImportMetadata, QByteArray>> importedSource(const QString &noteURL) const;
    // Content-named "asset-<sha256>.<ext>" files beside a note; other names
    // are ignored, an asset already there must hold the same bytes.
    void installImportedAssets(const QMap<QString, QByteArray> &files, const QString &noteURL,
                               const std::atomic_bool *cancelled = nullptr) const;

    // A receipt for this root with a well-formed hidden name whose note
    // folder can be opened (unsafePath, or the folder's errors).
    void validate(const NoteTrashReceipt &receipt) const;
    // Moves the note aside to its hidden name, and back, without ever
    // overwriting and only while its bytes still have the receipt's
    // fingerprint. Restoring a note that already stands under its name
    // with those bytes succeeds without moving anything.
    void trash(const NoteTrashReceipt &receipt) const;
    void restore(const NoteTrashReceipt &receipt) const;

    // The owned files beside a note that its text references, with their
    // fingerprints (conflict when the note changed since it was read).
    QList<NoteTrashAttachment> trashAttachments(const NoteDocument &note) const;
    // The checks a permanent deletion must pass before it starts.
    void checkPurge(const NoteTrashReceipt &receipt, bool resuming, const std::atomic_bool *cancelled = nullptr) const;
    // Deletes the hidden note and each attachment no file below the root
    // still mentions; nothing whose bytes changed is ever deleted.
    void purge(const NoteTrashReceipt &receipt, const std::atomic_bool *cancelled = nullptr) const;
    // The receipt's attachment names that a text below the root mentions.
    QSet<QString> referencedAttachmentNames(const NoteTrashReceipt &receipt,
                                            const std::atomic_bool *cancelled = nullptr) const;

    // Every note below the root, with a cache of its own.
    NoteLibraryScan scan() const;

    // The folder holding `url`, each level opened without following a link.
    // With `allowMissing`, a missing level gives nothing instead of an error.
    std::optional<Directory> openFolder(const QString &url, bool allowMissing) const;

  private:
    Directory requireFolder(const QString &url) const;
    QString root_;
};

} // namespace tessaron
