#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/note_library_scan.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/tests/notes_test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
