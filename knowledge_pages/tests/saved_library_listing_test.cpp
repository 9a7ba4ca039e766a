#include "knowledge_pages/saved_library_listing.h"

#include "knowledge/notes/note_file_store.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaron {
namespace {

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

struct Listed {
    QTemporaryDir temp;
    QString root = temp.path() + "/Knowledge";
    QString file = temp.path() + "/workspace/note-listing";
    NoteLibraryScan scan;
    NoteItemCache items;

    Listed() {
        put(root + "/a.md", "# Alpha\n\nLanterns by the harbour.\n");
        // A capture note: its source line gives the item its source.
        put(root + "/topics/b.md",
            ("---\ntovik_schema: 1\ntovik_note_id: B\ntovik_captured_at: \"2026-01-02T03:04:05Z\"\n---\n# Beta\n\n" +
             L10n::knowledge(KnowledgeUIKey::capture_sourcePrefix) + "https://example.com/b\n\nSecond.\n")
                .toUtf8());
        put(root + "/topics/c.md", "no heading at all\n");
        NoteScanCache cache;
        scan = scanNoteLibrary(root, cache);
        // The fields come from the real merge, as the workspace model keeps them.
        WorkspaceSnapshot snapshot;
        mergeNoteLibrary(scan, snapshot, &items);
        QDir().mkpath(temp.path() + "/workspace");
    }
};

// What a launch lists from the file is what the scan gave: the notes in scan
// order and the fields the merge made of them, so merging the saved listing
// makes the same items as merging the scan.
TEST(SavedLibraryListing, ListsWhatTheScanListed) {
    Listed l;
    ASSERT_EQ(l.scan.documents.size(), 3);
    saveLibraryListing(l.file, l.root, l.scan, l.items);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(l.file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto loaded = loadLibraryListing(l.file, l.root);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->scan.enumerationComplete) << "a saved listing proves nothing about missing notes";
    ASSERT_EQ(loaded->scan.documents.size(), l.scan.documents.size());
    for (qsizetype i = 0; i < l.scan.documents.size(); ++i) {
        EXPECT_EQ(loaded->scan.documents[i].url, l.scan.documents[i].url);
        EXPECT_EQ(loaded->scan.documents[i].fingerprint, l.scan.documents[i].fingerprint);
        EXPECT_EQ(loaded->scan.documents[i].modifiedAt, l.scan.documents[i].modifiedAt);
    }
    EXPECT_EQ(libraryListingDigest(loaded->scan), libraryListingDigest(l.scan));

    WorkspaceSnapshot fromScan, fromListing;
    mergeNoteLibrary(l.scan, fromScan);
    NoteItemCache items = loaded->items;
    mergeNoteLibrary(loaded->scan, fromListing, &items);
    EXPECT_EQ(fromListing.drafts, fromScan.drafts);
    ASSERT_EQ(fromListing.drafts.size(), 3);
    EXPECT_EQ(fromListing.drafts[0].title, "Alpha");
    EXPECT_EQ(fromListing.drafts[1].source, "https://example.com/b");
}

// A file that is not a whole listing of this folder by this version is not used.
TEST(SavedLibraryListing, RefusesWhatIsNotAListingOfTheFolder) {
    Listed l;
    saveLibraryListing(l.file, l.root, l.scan, l.items);
    QFile file(l.file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();

    EXPECT_FALSE(loadLibraryListing(l.file, l.temp.path() + "/Other")) << "saved for another folder";
    EXPECT_FALSE(loadLibraryListing(l.temp.path() + "/missing", l.root));

    // Named for this folder but listing notes of another one.
    Listed other;
    saveLibraryListing(l.file, l.root, other.scan, other.items);
    EXPECT_FALSE(loadLibraryListing(l.file, l.root));

    const struct {
        const char *name;
        QByteArray bytes;
    } damaged[] = {
        {"empty", QByteArray()},
        {"cut short", whole.left(whole.size() - 5)},
        {"trailing bytes", whole + "x"},
        {"another version", QByteArray(whole).replace(4, 4, QByteArray("\x00\x00\x00\x63", 4))},
    };
    for (const auto &c : damaged) {
        put(l.file, c.bytes);
        EXPECT_FALSE(loadLibraryListing(l.file, l.root)) << c.name;
    }

    // A link in its place is not followed.
    put(l.temp.path() + "/elsewhere", whole);
    ASSERT_TRUE(QFile::remove(l.file));
    ASSERT_TRUE(QFile::link(l.temp.path() + "/elsewhere", l.file));
    EXPECT_FALSE(loadLibraryListing(l.file, l.root));
}

} // namespace
} // namespace tessaron
