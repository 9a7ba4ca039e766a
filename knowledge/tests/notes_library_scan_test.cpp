#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/note_library_scan.h"
#include "knowledge/notes/note_scan_cache_file.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/tests/notes_test_files.h"
#include "knowledge/notes/saved_scan_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaron;
using tessaron::notes_test::put;

namespace {

QStringList names(const NoteLibraryScan &scan, const QString &root) {
    QStringList out;
    for (const NoteDocument &d : scan.documents) out.append(d.url.mid(root.size() + 1));
    return out;
}

} // namespace

TEST(NotesLibraryScan, ListsMarkdownNotesInPathOrderWithoutLinksOrHiddenNames) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    put(root + "/b/NOTE.MD", "# b");
    put(root + "/a.markdown", "# a");
    put(root + "/notes.txt", "text");
    put(root + "/.hidden.md", "hidden");
    put(root + "/x/.tovik-previous-笔记.md", "previous");
    put(root + "/x/.tovik-deleted-00000000-0000-0000-0000-000000000000", "deleted");
    put(root + "/.obsidian/config.md", "hidden folder");
    put(root + "/exact.md", QByteArray(2'000'000, 'a'));
    put(root + "/huge.md", QByteArray(2'000'001, 'a'));
    put(root + "/bad.md", "\xff");
    put(temp.path() + "/outside/secret.md", "secret");
    QFile::link(temp.path() + "/outside", root + "/linked");
    QFile::link(temp.path() + "/outside/secret.md", root + "/link.md");

    const NoteLibraryScan scan = NoteFileStore(root).scan();
    EXPECT_EQ(names(scan, root), (QStringList{"a.markdown", "b/NOTE.MD", "exact.md"}));
    EXPECT_EQ(scan.unreadablePaths, (QSet<QString>{root + "/huge.md", root + "/bad.md"}));
    ASSERT_EQ(scan.warnings.size(), 2);
    EXPECT_TRUE(scan.warnings[0].startsWith("huge.md"));
    EXPECT_TRUE(scan.warnings[1].startsWith("bad.md"));
    EXPECT_TRUE(scan.isComplete());

    QFile::link(temp.path() + "/outside", temp.path() + "/rootlink");
    EXPECT_THROW(NoteFileStore(temp.path() + "/rootlink").scan(), VaultError);
}

TEST(NotesLibraryScan, StopsAtTheNoteCountInPathOrder) {
    QTemporaryDir temp;
    const QString root = temp.path();
    for (int i = 0; i < 3000; ++i) put(root + QStringLiteral("/n%1.md").arg(i, 4, 10, QChar('0')), "x");
    EXPECT_FALSE(NoteFileStore(root).scan().limited);
    put(root + "/bad.md", "\xff"); // unreadable notes do not count
    EXPECT_FALSE(NoteFileStore(root).scan().limited);
    put(root + "/n9999.md", "last");
    const NoteLibraryScan scan = NoteFileStore(root).scan();
    EXPECT_TRUE(scan.limited);
    EXPECT_EQ(scan.documents.size(), 3000);
    EXPECT_EQ(scan.documents.last().url, root + "/n2999.md");
}

TEST(NotesLibraryScan, ScannerReusesUnchangedNotes) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    const QString other = temp.path() + "/other";
    put(root + "/a.md", "a1");
    put(root + "/b.md", "b1");
    put(root + "/c.md", "c1");
    put(other + "/o.md", "o");
    NoteLibraryScanner scanner;
    ASSERT_EQ(scanner.scan(root).documents.size(), 3);

    // An unchanged note is not read again: its bytes changing under the same
    // stamp is impossible, so make it unreadable instead.
    const bool privileged = ::geteuid() == 0;
    QFile::setPermissions(root + "/a.md", QFileDevice::Permissions{});
    put(root + "/b.md", "b2 longer");
    QFile::remove(root + "/c.md");
    NoteLibraryScan scan = scanner.scan(root);
    ASSERT_EQ(scan.documents.size(), 2);
    EXPECT_EQ(scan.documents[0].markdown, "a1");
    EXPECT_EQ(scan.documents[1].markdown, "b2 longer");
    EXPECT_TRUE(scan.warnings.isEmpty());

    // Another root resets the cache: the unreadable note is read anew.
    scanner.scan(other);
    scan = scanner.scan(root);
    if (!privileged) {
        EXPECT_EQ(scan.documents.size(), 1);
        EXPECT_EQ(scan.unreadablePaths, QSet<QString>{root + "/a.md"});
    }
    QFile::setPermissions(root + "/a.md", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST(NotesLibraryScan, TheCacheFileCarriesReadNotesToTheNextLaunch) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    const QString file = temp.path() + "/state/note-scan-cache";
    QDir().mkpath(temp.path() + "/state");
    put(root + "/a.md", "a on disk");
    put(root + "/b.md", "b on disk");
    {
        NoteLibraryScanner first(file);
        ASSERT_EQ(first.scan(root).documents.size(), 2);
    }
    ASSERT_TRUE(QFileInfo::exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What the cache says is what a launch shows while a note's stamp holds:
    // mark the saved texts to see which ones the next scan took from it.
    std::optional<NoteScanCache> saved = loadNoteScanCache(file, root);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->documents.size(), 2);
    for (auto &entry : saved->documents) entry.second.markdown = "from the cache";
    saveNoteScanCache(file, root, *saved);
    put(root + "/b.md", "b changed meanwhile");
    {
        NoteLibraryScanner next(file);
        const NoteLibraryScan scan = next.scan(root);
        ASSERT_EQ(scan.documents.size(), 2);
        EXPECT_EQ(scan.documents[0].markdown, "from the cache");
        EXPECT_EQ(scan.documents[1].markdown, "b changed meanwhile");
    }

    // A file saved for another folder, damaged or foreign is not used.
    EXPECT_FALSE(loadNoteScanCache(file, temp.path() + "/other"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    f.close();
    const QByteArray broken[] = {whole.left(whole.size() - 3), whole + "x", QByteArray("not a cache"), QByteArray()};
    for (const QByteArray &bytes : broken) {
        put(file, bytes);
        EXPECT_FALSE(loadNoteScanCache(file, root)) << bytes.size();
        NoteLibraryScanner scanner(file);
        const NoteLibraryScan scan = scanner.scan(root);
        ASSERT_EQ(scan.documents.size(), 2);
        EXPECT_EQ(scan.documents[0].markdown, "a on disk");
    }
}

// A damaged file cannot make a launch reserve room for more notes than a scan keeps.
TEST(NotesLibraryScan, TheCacheFileClaimsNoMoreNotesThanAScanKeeps) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    const QString file = temp.path() + "/note-scan-cache";
    put(root + "/a.md", "a");
    {
        NoteLibraryScanner scanner(file);
        ASSERT_EQ(scanner.scan(root).documents.size(), 1);
    }
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray header = saved.read(8);
    saved.close();
    for (const quint32 claimed : {quint32(NoteLibraryScan::noteLimit + 1), quint32(0xffffffff)}) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            beginSavedScan(out, qFromBigEndian<quint32>(header.constData()),
                           qFromBigEndian<quint32>(header.constData() + 4), root);
            out << claimed;
        }
        put(file, bytes);
        EXPECT_FALSE(loadNoteScanCache(file, root)) << claimed;
    }
}

TEST(NotesLibraryScan, CacheEntriesServeOnlyWhileTheStampHolds) {
    QTemporaryDir temp;
    const QString root = temp.path();
    put(root + "/a.md", "on disk");
    NoteScanCache cache;
    scanNoteLibrary(root, cache);
    ASSERT_EQ(cache.documents.size(), 1);
    cache.documents[root + "/a.md"].second.markdown = "from cache";
    cache.documents.insert(root + "/gone.md", {{}, NoteDocument{}});
    EXPECT_EQ(scanNoteLibrary(root, cache).documents.first().markdown, "from cache");
    EXPECT_FALSE(cache.documents.contains(root + "/gone.md"));
    put(root + "/a.md", "edited"); // a new size changes the stamp whatever the clock
    EXPECT_EQ(scanNoteLibrary(root, cache).documents.first().markdown, "edited");
}

TEST(NotesLibraryScan, OpeningTheFolderSweepsStaleTemporariesOfKilledWriters) {
    // Killed saves leave whole copies of notes behind in hidden names; the
    // first scan of the folder removes the project's own that are older than
    // an hour, and nothing else.
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    put(temp.path() + "/outside/secret.md", "secret");
    const struct {
        const char *name;
        qint64 ageSeconds;
        bool swept;
    } cases[] = {
        {"a/.tovik-edit-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 7200, true},
        {"a/.tovik-backup-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 7200, true},
        {"a/b/.tovik-stage-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 7200, true},
        {".tessaron-pending-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 7200, true},
        {"a/.tovik-edit-1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 600, false},     // a save may still be at work
        {"a/.tovik-previous-笔记.md", 7200, false},                             // the note's previous text
        {"a/.tovik-deleted-00000000-0000-0000-0000-000000000000", 7200, false}, // a trashed note
        {"a/.hidden-of-the-user", 7200, false},
        {"a/笔记.md", 7200, false},
        // A previous text whose note is gone, in a folder without trash.
        {"c/.tovik-previous-gone.md", 7200, true},
        {"c/.tovik-previous-moments-ago.md", 600, false},
        {"c/.tovik-previous-kept.txt", 7200, false},
        {"c/kept.txt", 7200, false},
    };
    for (const auto &c : cases) {
        const QString path = root + "/" + QString::fromUtf8(c.name);
        put(path, "# a whole note\n");
        const struct timespec times[2] = {{std::time(nullptr) - c.ageSeconds, 0},
                                          {std::time(nullptr) - c.ageSeconds, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    // A link or a folder with such a name is not ours to remove.
    const QString link = root + "/a/.tovik-backup-link";
    QFile::link(temp.path() + "/outside/secret.md", link);
    QDir().mkpath(root + "/a/.tovik-stage-folder");

    NoteLibraryScanner scanner;
    EXPECT_EQ(names(scanner.scan(root), root), (QStringList{"a/笔记.md"}));
    for (const auto &c : cases)
        EXPECT_EQ(QFileInfo::exists(root + "/" + QString::fromUtf8(c.name)), !c.swept) << c.name;
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(notes_test::get(temp.path() + "/outside/secret.md"), "secret");
    EXPECT_TRUE(QFileInfo(root + "/a/.tovik-stage-folder").isDir());
}
