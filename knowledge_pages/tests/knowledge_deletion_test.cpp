#include "knowledge_pages/knowledge_deletion.h"
#include "knowledge_pages/knowledge_settings_view.h"

#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

namespace tessaron {
namespace {

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

template <typename T> void await(QFuture<T> future) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 120'000));
}

QString knowledge(KnowledgeUIKey key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

// A knowledge folder with notes, the workspace over it and the trash.
struct TrashFixture {
    QTemporaryDir temp;
    QString notes = temp.path() + "/Knowledge";
    QString trash = temp.path() + "/knowledge-trash";
    platform::UserDefaults defaults{temp.path() + "/defaults.json"};
    std::unique_ptr<VaultConnection> connection;
    std::unique_ptr<KnowledgeWorkspaceModel> model;
    std::unique_ptr<KnowledgeDeletion> deletion;

    TrashFixture() {
        put(notes + "/alpha.md", "# Alpha\n\nAbout lanterns.\n");
        put(notes + "/beta.md", "# Beta\n\nAbout harbours.\n");
        connection = std::make_unique<VaultConnection>(defaults, temp.path() + "/Managed");
        connection->connect(notes);
        model = std::make_unique<KnowledgeWorkspaceModel>(temp.path() + "/workspace", tessaron::testing::testOcr(),
                                                          connection.get(), [] { return false; });
        deletion = std::make_unique<KnowledgeDeletion>(trash, *model);
        await(model->refresh());
    }

    KnowledgeLibraryItem item(const QString &name) const {
        for (const KnowledgeDraft &draft : model->snapshot().drafts) {
            if (draft.notePath == notes + '/' + name) {
                KnowledgeLibraryItem item;
                item.id = "note:" + draft.id.toString(QUuid::WithoutBraces).toUpper();
                item.note = draft;
                return item;
            }
        }
        ADD_FAILURE() << "no item for " << name.toStdString();
        return {};
    }
    bool listed(const QString &title) const {
        for (const KnowledgeDraft &draft : model->snapshot().drafts)
            if (draft.title == title) return true;
        return false;
    }
};

// Deleting a note moves it aside in its folder and out of the library; the
// undo puts it back; a note edited after it was listed is refused.
TEST(KnowledgeDeletion, MoveToTrashAndUndo) {
    TrashFixture f;
    const KnowledgeLibraryItem alpha = f.item("alpha.md");
    await(f.deletion->moveToTrash({alpha}));
    EXPECT_EQ(f.deletion->status(), QStringLiteral("1 note moved to the Trash"));
    EXPECT_FALSE(QFile::exists(f.notes + "/alpha.md"));
    ASSERT_TRUE(f.deletion->undoEntry());
    const KnowledgeTrashEntry entry = *f.deletion->undoEntry();
    EXPECT_TRUE(QFile::exists(f.notes + '/' + KnowledgeTrashStore::hiddenName(entry.id)));
    EXPECT_EQ(f.deletion->trashEntries().size(), 1);
    EXPECT_FALSE(f.listed("Alpha"));
    EXPECT_FALSE(f.deletion->busy());

    await(f.deletion->restoreEntry(entry));
    EXPECT_EQ(f.deletion->status(), knowledge(KnowledgeUIKey::deletion_restored, {"Alpha"}));
    EXPECT_TRUE(QFile::exists(f.notes + "/alpha.md"));
    EXPECT_TRUE(f.deletion->trashEntries().isEmpty());
    EXPECT_FALSE(f.deletion->undoEntry());
    EXPECT_TRUE(f.listed("Alpha"));

    // A stale copy of the entry restored again: it is gone from the trash.
    await(f.deletion->restoreEntry(entry));
    EXPECT_EQ(f.deletion->status(),
              QStringLiteral("The note couldn't be restored: The file or folder couldn't be found."));

    // Edited on disk after the library listed it: refused, nothing moved.
    const KnowledgeLibraryItem beta = f.item("beta.md");
    put(f.notes + "/beta.md", "# Beta\n\nChanged elsewhere.\n");
    await(f.deletion->moveToTrash({beta}));
    EXPECT_EQ(f.deletion->status(),
              QStringLiteral("Not everything was deleted: Beta: This note was changed elsewhere.\n"
                             "Some notes couldn't be deleted. You can try again."));
    EXPECT_TRUE(QFile::exists(f.notes + "/beta.md"));
    EXPECT_FALSE(f.deletion->undoEntry());
}

// Opening the trash settles what a kill left between two steps: a note
// prepared but never moved leaves the trash and stays listed; a note moved
// aside whose item was not yet retired stays in the trash, leaves the list,
// and can be emptied.
TEST(KnowledgeDeletion, OpeningTheTrashSettlesHalfDoneDeletions) {
    TrashFixture f;
    NoteFileStore files(f.notes);
    const KnowledgeTrashStore store(f.trash);
    const KnowledgeLibraryItem alpha = f.item("alpha.md"), beta = f.item("beta.md");
    store.prepare("Alpha", files.read(f.notes + "/alpha.md"), f.notes, *alpha.note);
    const KnowledgeTrashEntry moved = store.prepare("Beta", files.read(f.notes + "/beta.md"), f.notes, *beta.note);
    files.trash(*moved.note);

    await(f.deletion->reconcileAndReload());
    ASSERT_EQ(f.deletion->trashEntries().size(), 1);
    EXPECT_EQ(f.deletion->trashEntries().first().id, moved.id);
    EXPECT_TRUE(QFile::exists(f.notes + "/alpha.md"));
    EXPECT_TRUE(f.listed("Alpha"));
    EXPECT_FALSE(f.listed("Beta"));

    await(f.deletion->deleteEntries(f.deletion->trashEntries()));
    EXPECT_EQ(f.deletion->status(), QStringLiteral("1 note deleted permanently"));
    EXPECT_TRUE(f.deletion->trashEntries().isEmpty());
    EXPECT_EQ(QDir(f.notes).entryList(QDir::Files | QDir::Hidden), QStringList{"alpha.md"});
}

// A restore whose workspace refresh fails has already put the note back: it
// finishes, so the entry does not stay behind to be restored over later edits.
TEST(KnowledgeDeletion, RestoreFinishesWhenTheRefreshFails) {
    TrashFixture f;
    NoteFileStore files(f.notes);
    const NoteDocument document = files.read(f.notes + "/alpha.md");
    const KnowledgeTrashEntry entry = KnowledgeTrashStore(f.trash).prepare("Alpha", document, f.notes, std::nullopt);
    files.trash(*entry.note);

    put(f.temp.path() + "/broken/workspace.json", "{ not json");
    KnowledgeWorkspaceModel broken(f.temp.path() + "/broken", tessaron::testing::testOcr(), f.connection.get(),
                                   [] { return false; });
    KnowledgeDeletion deletion(f.trash, broken);
    await(deletion.reloadEntries());
    ASSERT_EQ(deletion.trashEntries().size(), 1);
    await(deletion.restoreEntry(entry));
    EXPECT_EQ(deletion.status(), knowledge(KnowledgeUIKey::deletion_restored, {"Alpha"}));
    EXPECT_TRUE(QFile::exists(f.notes + "/alpha.md"));
    EXPECT_TRUE(deletion.trashEntries().isEmpty());
}

// Deleting for good needs the folder the note came from; a failure before
// the purge leaves an ordinary, restorable entry, and the others still go.
TEST(KnowledgeDeletion, DeletePermanentlyWithFailures) {
    TrashFixture f;
    await(f.deletion->moveToTrash({f.item("alpha.md"), f.item("beta.md")}));
    ASSERT_EQ(f.deletion->status(), knowledge(KnowledgeUIKey::deletion_count, {"2"}));
    EXPECT_FALSE(f.deletion->undoEntry()) << "only a single deletion can be undone";
    const QList<KnowledgeTrashEntry> entries = f.deletion->trashEntries();
    ASSERT_EQ(entries.size(), 2);

    QDir().mkpath(f.temp.path() + "/Other");
    f.connection->connect(f.temp.path() + "/Other");
    await(f.deletion->deleteEntries({entries[0]}));
    const QStringList lines = f.deletion->status().split('\n');
    ASSERT_EQ(lines.size(), 2) << f.deletion->status().toStdString(); // no "0 notes deleted"
    EXPECT_EQ(lines[0], knowledge(KnowledgeUIKey::deletion_cleanupFailed));
    EXPECT_EQ(lines[1], entries[0].title + ": " + L10n::describe(NoteDocumentError(NoteDocumentError::outsideLibrary)));
    ASSERT_EQ(f.deletion->trashEntries().size(), 2);
    EXPECT_FALSE(f.deletion->trashEntries()[0].isDeletionStarted());

    // Another folder is connected: the note is not put back there.
    await(f.deletion->restoreEntry(entries[0]));
    EXPECT_EQ(f.deletion->status(),
              QStringLiteral("The note couldn't be restored: This note is outside the knowledge library."));

    f.connection->connect(f.notes);
    await(f.deletion->deleteEntries(entries));
    EXPECT_EQ(f.deletion->status(), QStringLiteral("2 notes deleted permanently"));
    EXPECT_TRUE(f.deletion->trashEntries().isEmpty());
    EXPECT_EQ(QDir(f.notes).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The trash folder as the store reads it: misnamed or broken files are
// issues, unknown ids are no error, a missing entry cannot be finished.
TEST(KnowledgeTrashStore, ListsIssuesAndForgetsEntries) {
    QTemporaryDir temp;
    KnowledgeTrashStore store(temp.path() + "/trash");
    EXPECT_TRUE(store.scan().values.isEmpty());
    const KnowledgeTrashEntry first = store.prepare("First", std::nullopt, temp.path(), std::nullopt);
    EXPECT_FALSE(first.note) << "a root without a note is ignored";
    // Times are kept to the millisecond: the second entry must be newer, not level.
    while (referenceNow() <= first.date) {
    }
    const KnowledgeTrashEntry second = store.prepare("Second", std::nullopt, std::nullopt, std::nullopt);
    put(temp.path() + "/trash/" + first.id.toString(QUuid::WithoutBraces).toLower() + "x.json",
        encodeTrashEntry(first));
    put(temp.path() + "/trash/broken.json", "{");
    put(temp.path() + "/trash/IGNORED.JSON", "{");

    const auto listing = store.scan();
    ASSERT_EQ(listing.values.size(), 2);
    EXPECT_EQ(listing.values[0].title, "Second") << "newest first";
    EXPECT_EQ(listing.issues.size(), 2);

    EXPECT_NO_THROW(store.deletePermanently(QUuid::createUuid(), std::nullopt));
    store.finishRestore(second.id);
    EXPECT_THROW(store.finishRestore(second.id), VaultError);
    EXPECT_EQ(store.list().size(), 1);
    EXPECT_THROW(store.prepare("Note", NoteDocument{}, std::nullopt, std::nullopt), NoteDocumentError);
}

// The folder card in its three states, and the maintenance action that
// brings hidden notes back.
TEST(KnowledgeSettings, FolderCardAndRestoringHiddenNotes) {
    TrashFixture f;
    auto visibleTexts = [](QWidget &view) {
        QStringList texts;
        for (QPushButton *button : view.findChildren<QPushButton *>())
            if (button->isVisibleTo(&view)) texts.append(button->text());
        return texts;
    };
    KnowledgeSettingsView view(*f.connection, *f.model);
    view.resize(520, 300);
    view.show();
    EXPECT_EQ(visibleTexts(view), QStringList({knowledge(KnowledgeUIKey::settings_changeFolder),
                                               knowledge(KnowledgeUIKey::settings_showLocation),
                                               knowledge(KnowledgeUIKey::settings_useLocal)}));

    f.connection->useManagedDirectory();
    EXPECT_EQ(visibleTexts(view), QStringList({knowledge(KnowledgeUIKey::settings_existingFolder),
                                               knowledge(KnowledgeUIKey::settings_showLocation)}));

    // A chosen folder that went away: no path, no show button, the reason in the card.
    f.connection->connect(f.notes);
    QDir(f.notes).removeRecursively();
    f.connection->restoreBookmark();
    EXPECT_EQ(visibleTexts(view), QStringList({knowledge(KnowledgeUIKey::settings_changeFolder),
                                               knowledge(KnowledgeUIKey::settings_useLocal)}));
    EXPECT_TRUE(f.connection->hasError());

    await(f.model->restoreHiddenNotes());
    EXPECT_EQ(f.model->status, knowledge(KnowledgeUIKey::settings_shown));
}

} // namespace
} // namespace tessaron
