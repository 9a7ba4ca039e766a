#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QByteArrayView>

#include <functional>
#include <memory>

namespace tessaron {

// One open folder of the knowledge side. Every operation is an `*at` call on
// the folder's descriptor with a plain name, so nothing is reached through a
// symbolic link. Copies share the descriptor, closed with the last copy.
// Failures throw VaultError or NoteDocumentError.
class Directory {
  public:
    static constexpr qint64 noteFileLimit = 2'000'000;

    // Opens an absolute folder path without following a final link
    // (failure: VaultError::unavailable).
    explicit Directory(const QString &path);

    int fd() const { return state_->fd; }
    bool published() const { return state_->published; }
    void setPublished() const { state_->published = true; }

    // A link of that name counts as present.
    bool exists(const QString &name) const;
    // Creates the folder 0700 on request, then opens it without following a
    // link (missing, link or not a folder: unsafePath).
    Directory subdirectory(const QString &name, bool create) const;
    // Regular file only, at most `limit` bytes, refused before reading.
    QByteArray read(const QString &name, qint64 limit) const;
    // Exclusive create, mode 0600, written in full and synchronised.
    void writeNew(const QByteArray &data, const QString &name) const;
    // The folder holds a non-empty regular "笔记.md" (else conflict).
    void requireNoteFile() const;
    // Replaces a note file whose bytes still have `fingerprint`, keeping the
    // replaced bytes as ".tovik-previous-<name>" (see core::hiddenNameFor).
    void replace(const QString &name, const QByteArray &data, const QString &fingerprint) const;
    // Renames inside the folder without ever overwriting, checking the
    // fingerprint before and after.
    void move(const QString &from, const QString &to, const QString &fingerprint) const;
    // Through a hidden pending file; without `replacing` an existing name is
    // refused (io with EEXIST).
    void writeAtomically(const QByteArray &data, const QString &name, bool replacing) const;
    // The same, with the bytes handed over piece by piece: `produce` calls
    // its argument for each piece, in order, and each is written at once.
    using ByteSink = std::function<void(QByteArrayView)>;
    void writeAtomically(const std::function<void(const ByteSink &)> &produce, const QString &name,
                         bool replacing) const;
    // Like writeAtomically, but the bytes go into `scratch`, an existing
    // private file that no other name shares, which then replaces `name`:
    // its blocks are overwritten rather than freed and allocated anew. Where
    // `scratch` is not such a file, a fresh one is written. The scratch name
    // is gone afterwards, on failure too.
    void replaceFromScratch(const QString &scratch, const std::function<void(const ByteSink &)> &produce,
                            const QString &name) const;
    void remove(const QString &name) const;
    // Exclusive rename (io with EEXIST when `to` exists).
    void renameExclusive(const QString &from, const QString &to) const;
    // Exclusive rename of `from` in this folder to `to` in `target`.
    void renameExclusive(const QString &from, const Directory &target, const QString &to) const;
    // Unlinks an empty subfolder.
    void removeFolder(const QString &name) const;
    void sync() const;

    // Deleting a file only while it still has `fingerprint`, through the
    // hidden staging name ".tessaron-purge-<token>-<sha256 of the name>",
    // so an interrupted deletion is finished by the next one.
    static QString purgeStagingName(const QString &name, const QUuid &token);
    void verifyPurge(const QString &name, const QString &fingerprint, const QUuid &token, qint64 limit) const;
    void purge(const QString &name, const QString &fingerprint, const QUuid &token, qint64 limit) const;

    // A single path component: not empty, ".", ".." and without "/" or NUL.
    static bool isPlainName(const QString &name);

  private:
    struct State {
        int fd = -1;
        bool published = false;
        ~State();
    };
    explicit Directory(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Exclusive rename between two folder descriptors: renameat2 with
// RENAME_NOREPLACE, or where the file system does not offer it a hard link
// and unlink, which is just as exclusive. Returns 0 or an errno value.
int renameNoReplace(int fromFd, const QByteArray &from, int toFd, const QByteArray &to);

} // namespace tessaron
