#include "knowledge_pages/knowledge_workspace_model.h"
#include "core/continuation.h"

#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"
#include "tests/support/ai_client_source.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/background_budget.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "platform/user_defaults.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/library_merge.h"
#include "platform/directory_watcher.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/test_ocr.h"

namespace tessaron {
namespace {

using State = KnowledgeDraft::State;

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Runs the event loop until the future ends (the bound only keeps a broken
// test from hanging).
template <typename T> void await(QFuture<T> future) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 120'000));
}

template <typename T> QString failure(QFuture<T> future) {
    await(future);
    try {
        future.waitForFinished();
    } catch (const std::exception &error) {
        return L10n::describe(error);
    }
    return {};
}

QString shell(ShellUIKey key, const QStringList &arguments = {}) {
    return L10n::shell(key, arguments);
}

// A workspace folder, a knowledge folder with notes and a model over both.
struct Fixture {
    QTemporaryDir temp;
    QString workspace = temp.path() + "/workspace";
    QString notes = temp.path() + "/Knowledge";
    platform::UserDefaults defaults{temp.path() + "/defaults.json"};
    std::unique_ptr<VaultConnection> connection;
    std::unique_ptr<KnowledgeWorkspaceModel> model;
    QStringList alerts;

    explicit Fixture(bool allowed = false, ScheduledOcrProvider &ocr = tessaron::testing::testOcr()) {
        QDir().mkpath(notes);
        connection = std::make_unique<VaultConnection>(defaults, temp.path() + "/Managed");
        connection->connect(notes);
        model =
            std::make_unique<KnowledgeWorkspaceModel>(workspace, ocr, connection.get(), [allowed] { return allowed; });
        model->setAutomaticRefreshDelay(50);
        KnowledgePresentationHooks hooks;
        hooks.notice = [](const QString &) {};
        hooks.alert = [this](const QString &title, const QString &) { alerts.append(title); };
        model->setPresentationHooks(hooks);
    }

    const KnowledgeDraft *item(const std::function<bool(const KnowledgeDraft &)> &match) const {
        for (const KnowledgeDraft &draft : model->snapshot().drafts)
            if (match(draft)) return &draft;
        return nullptr;
    }
    const KnowledgeDraft *note(const QString &relative) const {
        const QString path = notes + '/' + relative;
        return item([&](const KnowledgeDraft &d) { return d.notePath == path; });
    }
    const KnowledgeDraft *byID(const QUuid &id) const {
        return item([&](const KnowledgeDraft &d) { return d.id == id; });
    }
    QStringList noteTitles() const {
        QStringList titles;
        for (const KnowledgeDraft &draft : model->snapshot().drafts)
            if (draft.notePath) titles.append(draft.title);
        titles.sort();
        return titles;
    }
    // Stores an item directly, as another window of the application would.
    KnowledgeDraft stored(const std::function<void(KnowledgeDraft &)> &edit) {
        KnowledgeWorkspaceStore store(workspace);
        KnowledgeDraft draft = store.collectText("text", "test", referenceNow(), QStringLiteral("Stored"), false);
        edit(draft);
        return store.update(draft);
    }
};

QImage textImage(const QString &text) {
    QImage image(900, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(44);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// The notes of a real folder become archived items; links, hidden folders,
// hidden notes and notes the workspace already knows are not added again, and
// a rescan after a change updates the same item.
TEST(KnowledgeModelRefresh, MergesTheNotesOfTheFolder) {
    Fixture f;
    put(f.notes + "/alpha.md", "# Alpha\n\nFirst note about lanterns.\n");
    put(f.notes + "/topics/beta.md", "# Beta\n\nSecond note.\n");
    put(f.notes + "/.obsidian/hidden.md", "# Hidden folder\n");
    put(f.notes + "/topics/gamma.md", "# Gamma\n");
    put(f.temp.path() + "/outside/secret.md", "# Outside\n");
    ASSERT_TRUE(QFile::link(f.temp.path() + "/outside/secret.md", f.notes + "/linked.md"));
    ASSERT_TRUE(QFile::link(f.temp.path() + "/outside", f.notes + "/linked-folder"));
    const KnowledgeDraft known = f.stored([&](KnowledgeDraft &d) {
        d.state = State::archived;
        d.notePath = f.notes + "/topics/../alpha.md"; // the same note, written another way
    });
    const KnowledgeDraft gone = f.stored([&](KnowledgeDraft &d) {
        d.state = State::archived;
        d.notePath = f.notes + "/removed.md";
    });
    KnowledgeWorkspaceStore(f.workspace).hideNote(f.notes + "/topics/gamma.md");

    ASSERT_EQ(failure(f.model->refresh()), QString());
    EXPECT_EQ(f.noteTitles(), QStringList({"Alpha", "Beta", "Stored"}));
    const KnowledgeDraft *alpha = f.byID(known.id);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->title, "Alpha");
    EXPECT_TRUE(alpha->text.contains("lanterns"));
    EXPECT_EQ(alpha->notePath, f.notes + "/alpha.md");
    const KnowledgeDraft *beta = f.note("topics/beta.md");
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->id, NoteDocument::stableID(f.notes + "/topics/beta.md"));
    EXPECT_EQ(beta->state, State::archived);
    EXPECT_TRUE(beta->isTextOnly());
    EXPECT_EQ(beta->recognition, KnowledgeDraft::Recognition::ready);
    EXPECT_EQ(beta->source, shell(ShellUIKey::workspace_file));
    EXPECT_EQ(f.byID(gone.id)->noteReadError, shell(ShellUIKey::workspace_originalUnavailable));
    EXPECT_TRUE(f.model->hasLibraryReadIssues()); // the missing note
    EXPECT_EQ(f.model->libraryNotice(), shell(ShellUIKey::workspace_refreshed));
    EXPECT_EQ(f.model->noteListRevision(), 1);
    EXPECT_EQ(f.model->searchIndex()
                  .search("lanterns", std::nullopt, {}, KnowledgeSearchIndex::Kind::all,
                          KnowledgeSearchIndex::Order::relevance)
                  .size(),
              1);

    // Nothing changed: the index and its revision stay.
    const qint64 revision = f.model->snapshot().revision;
    ASSERT_EQ(failure(f.model->refresh()), QString());
    EXPECT_EQ(f.model->noteListRevision(), 1);
    EXPECT_EQ(f.model->snapshot().revision, revision);

    // One note changed: the same item with the new text, a newer revision.
    put(f.notes + "/topics/beta.md", "# Beta renamed\n\nNow about harbours.\n");
    ASSERT_EQ(failure(f.model->refresh()), QString());
    EXPECT_EQ(f.note("topics/beta.md")->title, "Beta renamed");
    EXPECT_EQ(f.note("topics/beta.md")->id, beta ? NoteDocument::stableID(f.notes + "/topics/beta.md") : QUuid());
    EXPECT_EQ(f.model->noteListRevision(), 2);
    EXPECT_GT(f.model->snapshot().revision, revision);
}

// A folder beyond the scan's bound of 3,000 notes is listed in part, and the
// model says so for the pages to show; at the bound it is whole.
TEST(KnowledgeModelRefresh, AFolderBeyondTheBoundIsSaidToBeListedInPart) {
    Fixture f;
    for (int i = 0; i <= 3000; ++i) put(f.notes + QStringLiteral("/n%1.md").arg(i, 4, 10, QLatin1Char('0')), "# N\n");
    ASSERT_EQ(failure(f.model->refresh()), QString());
    EXPECT_TRUE(f.model->isLibraryLimited());
    // The notice counts what is left out.
    EXPECT_EQ(f.model->libraryLeftOut(), 1);
    EXPECT_FALSE(f.model->libraryLeftOutAtLeast());
    EXPECT_EQ(f.model->libraryNotice(), L10n::count(ShellUIKey::workspace_indexLimitCount, 1, {"1"}));
    EXPECT_NE(f.model->libraryNotice(), L10n::count(ShellUIKey::workspace_indexLimitCount, 2, {"1"}))
        << "one note is said in the singular";
    EXPECT_EQ(f.noteTitles().size(), 3000);
    EXPECT_EQ(f.model->indexedNotePaths().size(), 3000);
    EXPECT_FALSE(f.model->indexedNotePaths().contains(f.notes + "/n3000.md"));

    ASSERT_TRUE(QFile::remove(f.notes + "/n3000.md"));
    ASSERT_EQ(failure(f.model->refresh()), QString());
    EXPECT_FALSE(f.model->isLibraryLimited());
    EXPECT_EQ(f.model->libraryLeftOut(), 0);
    EXPECT_EQ(f.noteTitles().size(), 3000);
}

// How many notes a folder beyond the bound leaves out, in each language's
// count forms; a listing that stopped at its own bound says "at least".
TEST(KnowledgeModelRefresh, TheBoundsNoticeCountsWhatIsLeftOut) {
    for (const auto &[leftOut, atLeast] :
         {std::pair{qsizetype(1), false}, std::pair{qsizetype(17'000), false}, std::pair{qsizetype(4'000), true}}) {
        const QString text = indexLimitNotice(leftOut, atLeast);
        EXPECT_TRUE(text.contains(QString::number(leftOut))) << text.toStdString();
        EXPECT_EQ(text, L10n::count(atLeast ? ShellUIKey::workspace_indexLimitCountAtLeast
                                            : ShellUIKey::workspace_indexLimitCount,
                                    leftOut, {QString::number(leftOut)}));
    }
    EXPECT_NE(indexLimitNotice(5, true), indexLimitNotice(5, false));
    EXPECT_EQ(indexLimitNotice(0, false), shell(ShellUIKey::workspace_indexLimit));
}

namespace {

bool run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(20'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A knowledge folder seen through FUSE (bindfs) from a backing folder, as a
// synced or network folder is: it can go (its empty mount point is left)
// and come back.
struct FuseKnowledgeFolder {
    QTemporaryDir temp;
    const QString backing = QDir(temp.path()).canonicalPath() + "/backing";
    const QString notes = QDir(temp.path()).canonicalPath() + "/Synced";
    platform::UserDefaults defaults{temp.path() + "/defaults.json"};
    VaultConnection connection{defaults, temp.path() + "/Managed"};
    bool mounted = false;

    FuseKnowledgeFolder() {
        QDir().mkpath(backing);
        QDir().mkpath(notes);
    }
    ~FuseKnowledgeFolder() { unmount(); }
    bool mount() { return mounted = run("bindfs", {backing, notes}); }
    bool unmount() {
        if (!mounted) return true;
        for (const char *tool : {"fusermount3", "fusermount"})
            if (run(QString::fromLatin1(tool), {"-u", notes})) {
                mounted = false;
                return true;
            }
        return false;
    }
};

} // namespace

// A knowledge folder on FUSE has no inotify events: it is polled. A note
// another program writes shows by itself, a changed one shows its new title
// and the open note its new text, the mount going is said, and its coming
// back, under whichever device number, brings the notes back, still followed.
TEST(KnowledgeModelRefresh, AFolderOnFuseIsPolledAndItsUnmountIsSaid) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
    FuseKnowledgeFolder folder;
    put(folder.backing + "/first.md", "# First\n\nBefore.\n");
    ASSERT_TRUE(folder.mount()) << "bindfs could not mount (./dev deps installs it)";
    folder.connection.connect(folder.notes);
    ASSERT_EQ(folder.connection.location(), std::optional<QString>(folder.notes));
    bool front = true;
    KnowledgeWorkspaceModel model(folder.temp.path() + "/workspace", tessaron::testing::testOcr(), &folder.connection,
                                  [&front] { return front; });
    model.setAutomaticRefreshDelay(50);
    model.start();
    const auto titled = [&](const QString &title) {
        for (const KnowledgeDraft &draft : model.snapshot().drafts)
            if (draft.title == title && !draft.noteReadError) return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return titled("First") && model.watchingFolder(); }, 60'000));
    ASSERT_TRUE(model.folderWatcher()->polling());
    EXPECT_EQ(model.folderWatcher()->pollInterval(), platform::DirectoryWatcher::frontPollInterval);

    // Written on the other side of the share, and through the mount.
    put(folder.backing + "/second.md", "# Second\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return titled("Second"); }, 60'000));
    put(folder.notes + "/third.md", "# Third\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return titled("Third"); }, 60'000));
    put(folder.backing + "/second.md", "# Second, changed\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return titled("Second, changed"); }, 60'000));

    // The open note, changed outside, shows as it is now.
    const NoteDocument document = NoteFileStore(folder.notes).read(folder.notes + "/first.md");
    model.setNoteEditor(std::make_shared<NoteEditorModel>(document, folder.notes, folder.temp.path() + "/recovery",
                                                          tessaron::testing::testAIClientSource()));
    put(folder.backing + "/first.md", "# First\n\nAfter.\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.noteEditor->text() == "# First\n\nAfter.\n"; }, 60'000))
        << model.noteEditor->text().toStdString();
    model.setNoteEditor(nullptr);

    // The mount goes: the empty mount point is no empty knowledge base. It
    // comes back at once (often under the device number it had, looking to a
    // walk just as before it went), or after another mount took that number.
    struct Return {
        const char *what;
        bool numberTaken;
        const char *note, *title;
    };
    for (const Return &back : {Return{"mounted again at once", false, "/fourth.md", "Fourth"},
                               Return{"mounted again under another device number", true, "/fifth.md", "Fifth"}}) {
        SCOPED_TRACE(back.what);
        ASSERT_TRUE(folder.unmount());
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.isLibraryFolderFailed(); }, 60'000));
        EXPECT_EQ(model.libraryNotice(), shell(ShellUIKey::library_folderNotMounted, {folder.notes}));

        // Back: the notes are listed again and the folder is followed again.
        FuseKnowledgeFolder other;
        if (back.numberTaken) {
            ASSERT_TRUE(other.mount());
        }
        ASSERT_TRUE(folder.mount());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.isLibraryFolderFailed() && titled("Third"); }, 60'000));
        ASSERT_TRUE(model.watchingFolder());
        EXPECT_TRUE(model.folderWatcher()->polling());
        put(folder.backing + back.note, QByteArray("# ") + back.title + "\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return titled(back.title); }, 60'000));
    }

    // Behind the other windows the folder is polled rarely; in front, often again.
    front = false;
    model.scheduleAutomaticRefresh();
    EXPECT_EQ(model.folderWatcher()->pollInterval(), platform::DirectoryWatcher::backPollInterval);
    front = true;
    model.applicationBecameActive();
    EXPECT_EQ(model.folderWatcher()->pollInterval(), platform::DirectoryWatcher::frontPollInterval);
}

// A folder that cannot be read still refreshes the workspace, and says why on
// every archived item; a store that cannot be loaded fails the refresh.
TEST(KnowledgeModelRefresh, FolderAndStoreFailures) {
    Fixture f;
    const KnowledgeDraft archived = f.stored([&](KnowledgeDraft &d) {
        d.state = State::archived;
        d.notePath = f.notes + "/a.md";
    });
    QDir(f.notes).removeRecursively();
    ASSERT_EQ(failure(f.model->refresh()), QString());
    const QString unavailable = L10n::describe(VaultError(VaultError::unavailable, ENOENT));
    EXPECT_NE(unavailable, L10n::describe(VaultError(VaultError::unavailable))) << "the cause is said";
    EXPECT_TRUE(f.model->hasLibraryReadIssues());
    EXPECT_EQ(f.model->libraryNotice(), unavailable);
    EXPECT_EQ(f.byID(archived.id)->noteReadError, unavailable);

    // Another process left an unreadable workspace file.
    put(f.temp.path() + "/broken/workspace.json", "{ not json");
    KnowledgeWorkspaceModel broken(f.temp.path() + "/broken", tessaron::testing::testOcr(), nullptr,
                                   [] { return false; });
    const QString error = failure(broken.refresh());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(broken.status, error);
    EXPECT_FALSE(broken.canRestoreIndex()) << "no last good copy to restore";
}

// A folder that can't be used at launch says why where the list would be,
// and a refresh finds it once it is back: no restart.
TEST(KnowledgeModelRefresh, AFolderUnusableAtLaunchIsFoundByARefresh) {
    QTemporaryDir temp;
    const QString notes = temp.path() + "/Share";
    platform::UserDefaults defaults{temp.path() + "/defaults.json"};
    QDir().mkpath(notes);
    VaultConnection(defaults, temp.path() + "/Managed").connect(notes);
    QDir(notes).removeRecursively(); // the share is not mounted at launch

    VaultConnection connection(defaults, temp.path() + "/Managed");
    EXPECT_FALSE(connection.location());
    KnowledgeWorkspaceModel model(temp.path() + "/workspace", tessaron::testing::testOcr(), &connection,
                                  [] { return false; });
    ASSERT_EQ(failure(model.refresh()), QString());
    EXPECT_TRUE(model.isLibraryFolderFailed());
    EXPECT_EQ(model.libraryNotice(), L10n::describe(VaultError(VaultError::unavailable, ENOENT)));

    put(notes + "/back.md", "# Back\n");
    ASSERT_EQ(failure(model.refresh()), QString());
    EXPECT_EQ(connection.location(), std::optional<QString>(notes));
    EXPECT_FALSE(model.isLibraryFolderFailed());
    EXPECT_EQ(model.libraryNotice(), shell(ShellUIKey::workspace_refreshed));
    ASSERT_EQ(model.snapshot().drafts.size(), 1);
    EXPECT_EQ(model.snapshot().drafts[0].title, "Back");
}

// A knowledge folder holding one note, on a drive of its own: the mount
// table the model reads is `drive` until a test sets it to `root`, where the
// drive is gone.
struct FolderOnADrive {
    QTemporaryDir temp;
    const QString notes = QDir(temp.path()).canonicalPath() + "/Drive";
    platform::UserDefaults defaults{temp.path() + "/defaults.json"};
    VaultConnection connection{defaults, temp.path() + "/Managed"};
    const QByteArray root = "20 1 8:1 / / rw - ext4 /dev/vda rw\n";
    const QByteArray drive = root + "21 20 8:17 / " + notes.toUtf8() + " rw - ext4 /dev/sdb1 rw\n";
    const std::shared_ptr<QByteArray> mounts = std::make_shared<QByteArray>(drive);
    FolderOnADrive() {
        put(notes + "/on the drive.md", "# On the drive\n");
        connection.connect(notes);
    }
};

// A drive mounted on the knowledge folder itself is unplugged: what is left is
// the empty, writable mount folder, which must not read as an empty knowledge base.
TEST(KnowledgeModelRefresh, AFolderWhoseDriveIsGoneSaysSoAndRefreshFindsItBack) {
    FolderOnADrive folder;
    auto &[temp, notes, defaults, connection, root, drive, mounts] = folder;
    auto model = std::make_unique<KnowledgeWorkspaceModel>(
        temp.path() + "/workspace", tessaron::testing::testOcr(), &connection, [] { return false; },
        [mounts] { return *mounts; });
    ASSERT_EQ(failure(model->refresh()), QString());
    ASSERT_EQ(model->snapshot().drafts.size(), 1);

    *mounts = root;
    QFile::remove(notes + "/on the drive.md");
    const QString said = shell(ShellUIKey::library_folderNotMounted, {notes});
    // At once and at the next launch (the model made again over the same workspace).
    for (int launch = 0; launch < 2; ++launch) {
        ASSERT_EQ(failure(model->refresh()), QString());
        EXPECT_TRUE(model->isLibraryFolderFailed()) << launch;
        EXPECT_EQ(model->libraryNotice(), said) << launch;
        model = std::make_unique<KnowledgeWorkspaceModel>(
            temp.path() + "/workspace", tessaron::testing::testOcr(), &connection, [] { return false; },
            [mounts] { return *mounts; });
    }

    *mounts = drive;
    put(notes + "/on the drive.md", "# On the drive\n");
    ASSERT_EQ(failure(model->refresh()), QString());
    EXPECT_FALSE(model->isLibraryFolderFailed());
    ASSERT_EQ(model->snapshot().drafts.size(), 1);
    EXPECT_EQ(model->snapshot().drafts[0].title, "On the drive");

    // Emptied while mounted: an empty knowledge base, no failure.
    QFile::remove(notes + "/on the drive.md");
    ASSERT_EQ(failure(model->refresh()), QString());
    EXPECT_FALSE(model->isLibraryFolderFailed());
}

// The drive goes while the folder is watched (its watches go with it) and
// comes back: the notes show again by themselves, the folder is watched
// again and a note written later shows by itself.
TEST(KnowledgeModelRefresh, AFolderBackFromAGoneDriveIsWatchedAgain) {
    FolderOnADrive folder;
    auto &[temp, notes, defaults, connection, root, drive, mounts] = folder;
    KnowledgeWorkspaceModel model(
        temp.path() + "/workspace", tessaron::testing::testOcr(), &connection, [] { return true; },
        [mounts] { return *mounts; });
    model.setAutomaticRefreshDelay(50);
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.watchingFolder() && model.snapshot().drafts.size() == 1; }, 60'000));

    // Unmounted: the watched folder is gone, an empty folder stands in its place.
    *mounts = root;
    ASSERT_TRUE(QDir(notes).removeRecursively());
    QDir().mkpath(notes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isLibraryFolderFailed(); }, 60'000));

    // Mounted again: with its watches gone, the folder is polled until it is back.
    EXPECT_TRUE(model.folderWatcher()->polling());
    *mounts = drive;
    put(notes + "/on the drive.md", "# On the drive\n");
    const auto titled = [&](const QString &title) {
        for (const KnowledgeDraft &draft : model.snapshot().drafts)
            if (draft.title == title) return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isLibraryFolderFailed() && titled("On the drive"); }, 60'000));
    ASSERT_TRUE(model.watchingFolder());
    EXPECT_FALSE(model.folderWatcher()->polling()) << "a local folder back is watched, not polled";
    // Rescans the going and coming asked for run out first: only the watch can see what follows.
    QTest::qWait(1'000);
    put(notes + "/later.md", "# Later\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return titled("Later"); }, 10'000));
}

// Why a folder is refused, for each cause a user can mend. Root ignores mode
// bits, so a read-only folder is also made by a read-only bind mount.
TEST(KnowledgeFolderCheck, EachRefusalNamesItsCause) {
    QTemporaryDir temp;
    const auto refusal = [](const QString &folder) -> std::optional<int> {
        try {
            VaultConnection::validateDirectory(folder);
        } catch (const VaultError &error) {
            return error.errorNumber();
        }
        return std::nullopt;
    };
    put(temp.path() + "/file", "x");
    EXPECT_EQ(refusal(temp.path() + "/missing"), ENOENT);
    EXPECT_EQ(refusal(temp.path() + "/file"), ENOTDIR); // no folder at all
    // A folder replaced by a link to it is refused, and says so.
    ASSERT_TRUE(QFile::link(temp.path(), temp.path() + "/link"));
    EXPECT_EQ(refusal(temp.path() + "/link"), ELOOP);
    EXPECT_EQ(refusal(temp.path()), std::nullopt);
    EXPECT_TRUE(L10n::describe(VaultError(VaultError::unavailable, ELOOP))
                    .endsWith(L10n::knowledge(KnowledgeUIKey::error_isLink)));
    EXPECT_TRUE(L10n::describe(VaultError(VaultError::unavailable, ENOTDIR))
                    .endsWith(L10n::knowledge(KnowledgeUIKey::error_notFolder)));
    EXPECT_TRUE(L10n::describe(VaultError(VaultError::unavailable, ENOTCONN))
                    .endsWith(L10n::knowledge(KnowledgeUIKey::error_disconnected)));

    const QString locked = temp.path() + "/locked";
    QDir().mkpath(locked);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        EXPECT_EQ(refusal(locked), EROFS);
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray path = QFile::encodeName(locked);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        ::_exit(refusal(locked) == std::optional<int>(EROFS) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "root without a private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only mount is said to be read-only";
}

// A note that is there but can't be read is a row that says why, not a gap.
TEST(KnowledgeModelRefresh, AnUnreadableNoteIsListedWithItsReason) {
    Fixture f;
    put(f.notes + "/good.md", "# Good\n");
    put(f.notes + "/latin1.md", QByteArray("# Caf\xe9\n"));
    ASSERT_EQ(failure(f.model->refresh()), QString());
    const KnowledgeDraft *bad = f.note("latin1.md");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->title, "latin1");
    EXPECT_EQ(bad->state, State::archived);
    EXPECT_EQ(bad->noteReadError, L10n::knowledge(KnowledgeUIKey::note_unreadableText));
    EXPECT_TRUE(f.model->hasLibraryReadIssues());
    EXPECT_EQ(f.model->libraryNotice(), L10n::count(ShellUIKey::workspace_warningCount, 1));
    const qint64 revision = f.model->noteListRevision();
    ASSERT_EQ(failure(f.model->refresh()), QString());
    EXPECT_EQ(f.model->noteListRevision(), revision) << "the same rows on every refresh";

    put(f.notes + "/latin1.md", "# Café\n"); // saved again as UTF-8
    ASSERT_EQ(failure(f.model->refresh()), QString());
    EXPECT_EQ(f.note("latin1.md")->title, "Café");
    EXPECT_FALSE(f.note("latin1.md")->noteReadError);
}

// The folder is watched: a note written later, also in a folder made later,
// is picked up by the automatic rescan while automatic work is allowed.
TEST(KnowledgeModelRefresh, WatchedFolderRescansByItself) {
    Fixture f(true);
    put(f.notes + "/first.md", "# First\n");
    f.model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.note("first.md"); }, 60'000));
    // The watch is set up once the first refresh has shown the notes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->watchingFolder(); }, 60'000));
    QDir().mkpath(f.notes + "/later/deeper");
    put(f.notes + "/later/deeper/second.md", "# Second\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.note("later/deeper/second.md"); }, 60'000));
}

// Every wait on a refresh ends, whoever else waits on it or asks for the next
// one meanwhile, and the launch's first refresh still sets up the folder watch.
TEST(KnowledgeModelRefresh, OverlappingWaitsEachEndAndTheWatchStarts) {
    Fixture f(true);
    put(f.notes + "/first.md", "# First\n");
    f.model->start(); // its first refresh is underway
    bool sameEnded = false, nextEnded = false, laterEnded = false;
    f.model->refreshUnlessUnderway() | core::then(f.model.get(), [&](QFuture<void>) { sameEnded = true; });
    f.model->refresh(false) | core::then(f.model.get(), [&](QFuture<void>) { nextEnded = true; });
    QFuture<void> later = f.model->refreshUnlessUnderway();
    later | core::then(f.model.get(), [&](QFuture<void>) { laterEnded = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return sameEnded && nextEnded && laterEnded; }, 60'000))
        << sameEnded << nextEnded << laterEnded;
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->watchingFolder(); }, 60'000));
    put(f.notes + "/second.md", "# Second\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.note("second.md"); }, 60'000));
}

// A note open in the editor and changed by another program shows its new
// text by itself, also while the application is in the background.
TEST(KnowledgeModelRefresh, AnOpenNoteChangedOutsideIsShownAsItIsNow) {
    Fixture f(false);
    put(f.notes + "/open.md", "# Open\n\nBefore.\n");
    f.model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.note("open.md"); }, 60'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->watchingFolder(); }, 60'000));
    const NoteDocument document = NoteFileStore(f.notes).read(f.notes + "/open.md");
    f.model->setNoteEditor(std::make_shared<NoteEditorModel>(document, f.notes, f.temp.path() + "/recovery",
                                                             tessaron::testing::testAIClientSource()));
    put(f.notes + "/open.md", "# Open\n\nAfter.\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->noteEditor->text() == "# Open\n\nAfter.\n"; }, 5'000))
        << f.model->noteEditor->text().toStdString();
}

// A second launch shows the notes the last one listed before its own scan
// ends, then what the scan found: a note changed, removed or added since is
// shown in its new state, and a note hidden since never shows. An unchanged
// folder is listed once, its index built once.
TEST(KnowledgeModelRefresh, ALaunchShowsTheSavedListingThenTheScan) {
    Fixture f;
    put(f.notes + "/alpha.md", "# Alpha\n\nAbout lanterns.\n");
    put(f.notes + "/beta.md", "# Beta\n\nAbout tides.\n");
    put(f.notes + "/gamma.md", "# Gamma\n");
    ASSERT_EQ(failure(f.model->refresh()), QString());
    ASSERT_EQ(f.noteTitles(), QStringList({"Alpha", "Beta", "Gamma"}));
    f.model.reset();

    const auto launch = [&](QList<QStringList> &shown) {
        f.model = std::make_unique<KnowledgeWorkspaceModel>(f.workspace, tessaron::testing::testOcr(),
                                                            f.connection.get(), [] { return false; });
        QObject::connect(f.model.get(), &KnowledgeWorkspaceModel::snapshotChanged, [&] {
            if (shown.isEmpty() || shown.last() != f.noteTitles()) shown.append(f.noteTitles());
        });
        return failure(f.model->refresh());
    };
    QList<QStringList> unchanged;
    ASSERT_EQ(launch(unchanged), QString());
    EXPECT_EQ(unchanged, QList<QStringList>({{"Alpha", "Beta", "Gamma"}}));
    EXPECT_EQ(f.model->noteListRevision(), 1) << "the scan found what the listing showed";
    f.model.reset();

    put(f.notes + "/beta.md", "# Beta renamed\n\nAbout harbours now.\n");
    ASSERT_TRUE(QFile::remove(f.notes + "/alpha.md"));
    put(f.notes + "/delta.md", "# Delta\n");
    KnowledgeWorkspaceStore(f.workspace).hideNote(f.notes + "/gamma.md");
    QList<QStringList> changed;
    ASSERT_EQ(launch(changed), QString());
    EXPECT_EQ(changed, QList<QStringList>({{"Alpha", "Beta"}, {"Beta renamed", "Delta"}}));
    const KnowledgeDraft *beta = f.note("beta.md");
    ASSERT_TRUE(beta);
    EXPECT_TRUE(beta->text.contains("harbours"));
    EXPECT_EQ(beta->noteFingerprint, NoteDocument::hash("# Beta renamed\n\nAbout harbours now.\n"));
    const auto search = [&](const QString &query) {
        return f.model->searchIndex()
            .search(query, std::nullopt, {}, KnowledgeSearchIndex::Kind::all, KnowledgeSearchIndex::Order::relevance)
            .size();
    };
    EXPECT_EQ(search("harbours"), 1);
    EXPECT_EQ(search("tides"), 0);
    EXPECT_EQ(search("lanterns"), 0);
    f.model.reset();

    // The next launch starts from what this one's scan found.
    QList<QStringList> after;
    ASSERT_EQ(launch(after), QString());
    EXPECT_EQ(after, QList<QStringList>({{"Beta renamed", "Delta"}}));
}

// Capturing files an item in the inbox; the inbox's trash moves, restores
// and purges it, and refuses a second operation while one runs.
TEST(KnowledgeModelCaptures, CollectTrashRestoreAndPurge) {
    Fixture f;
    ASSERT_EQ(failure(f.model->beginCollecting(textImage("hello"), referenceNow(), "Screen", QString("hello"),
                                               QString("hello"), "keep for the report", std::nullopt)),
              QString());
    EXPECT_EQ(f.model->collecting, 0);
    EXPECT_EQ(f.model->status, shell(ShellUIKey::workspace_collectedOCR));
    const KnowledgeDraft *item = f.item([](const KnowledgeDraft &d) { return d.state == State::inbox; });
    ASSERT_TRUE(item);
    const QUuid id = item->id;
    EXPECT_EQ(item->intent, "keep for the report");
    EXPECT_FALSE(f.model->isRecognizing(id)) << "text came with the capture";

    QFuture<bool> trashing = f.model->updateCaptures({id}, KnowledgeWorkspaceModel::CaptureManagement::trash);
    QFuture<bool> refused = f.model->updateCaptures({id}, KnowledgeWorkspaceModel::CaptureManagement::skip);
    await(trashing);
    EXPECT_TRUE(trashing.result());
    EXPECT_FALSE(refused.result());
    EXPECT_EQ(f.model->status, L10n::count(ShellUIKey::inbox_trashedCount, 1));
    EXPECT_FALSE(f.byID(id));
    ASSERT_EQ(f.model->snapshot().deletedCaptures.value_or(QList<DeletedCapture>()).size(), 1);

    await(f.model->restoreCapture(id));
    EXPECT_EQ(f.model->status, shell(ShellUIKey::inbox_restored));
    ASSERT_TRUE(f.byID(id));
    EXPECT_FALSE(f.model->managingCaptures);

    await(f.model->updateCaptures({id}, KnowledgeWorkspaceModel::CaptureManagement::trash));
    await(f.model->deleteCapturesPermanently({id}));
    EXPECT_EQ(f.model->status, L10n::count(ShellUIKey::inbox_purgedCount, 1));
    EXPECT_TRUE(f.model->snapshot().deletedCaptures.value_or(QList<DeletedCapture>()).isEmpty());
}

// Every ending of a collection lowers the counter, so quitting is never
// refused for ever: an image that cannot be encoded, a store that cannot be
// written, and two collections at once.
TEST(KnowledgeModelCaptures, CollectingIsLoweredOnEveryPath) {
    Fixture f;
    await(f.model->beginCollecting(QImage(), referenceNow(), "Screen"));
    EXPECT_EQ(f.model->collecting, 0);
    EXPECT_TRUE(f.model->status.startsWith(shell(ShellUIKey::shared_ai_chat_collectFailedPrefix)));
    EXPECT_EQ(f.alerts, QStringList({shell(ShellUIKey::workspace_saveFailed)}));

    put(f.temp.path() + "/blocked", "a file where the workspace folder should be");
    KnowledgeWorkspaceModel blocked(f.temp.path() + "/blocked/workspace", tessaron::testing::testOcr(), nullptr,
                                    [] { return false; });
    KnowledgePresentationHooks quiet;
    quiet.alert = [](const QString &, const QString &) {};
    blocked.setPresentationHooks(quiet);
    QFuture<void> one = blocked.beginCollecting(textImage("one"), referenceNow(), "Screen", QString("one"));
    QFuture<void> two = blocked.beginCollecting(textImage("two"), referenceNow(), "Screen", QString("two"));
    EXPECT_EQ(blocked.collecting, 2);
    await(one);
    await(two);
    EXPECT_EQ(blocked.collecting, 0);
    EXPECT_TRUE(blocked.status.startsWith(shell(ShellUIKey::shared_ai_chat_collectFailedPrefix)));
}

// A caller's own title, notice and failure title, and the stored item handed
// back once the workspace shows it (the library links its entry to it).
TEST(KnowledgeModelCaptures, CollectOptionsNameTheItemAndHandItBack) {
    Fixture f;
    QStringList notices;
    KnowledgePresentationHooks hooks;
    hooks.notice = [&](const QString &text) { notices.append(text); };
    hooks.alert = [&](const QString &title, const QString &) { f.alerts.append(title); };
    f.model->setPresentationHooks(hooks);
    std::optional<KnowledgeDraft> handed;
    KnowledgeWorkspaceModel::CollectOptions options;
    options.title = "Spreadsheet";
    options.notice = "Linked";
    options.failureTitle = "Could not collect";
    options.collected = [&](const KnowledgeDraft &item) { handed = item; };
    ASSERT_EQ(failure(f.model->beginCollecting(textImage("totals"), referenceNow(), "Library", QString("totals"),
                                               std::nullopt, {}, std::nullopt, options)),
              QString());
    ASSERT_TRUE(handed);
    const KnowledgeDraft *item = f.byID(handed->id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Spreadsheet");
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices == QStringList({"Linked"}); }, 30'000))
        << notices.join('|').toStdString();

    handed.reset();
    await(f.model->beginCollecting(QImage(), referenceNow(), "Library", std::nullopt, std::nullopt, {}, std::nullopt,
                                   options));
    EXPECT_FALSE(handed);
    EXPECT_EQ(f.alerts, QStringList({"Could not collect"}));
    EXPECT_EQ(f.model->collecting, 0);
}

// A screenshot without text is recognised in the background by the real
// engine, and the recognised text is what the item then holds.
TEST(KnowledgeModelCaptures, CollectedImageIsRecognisedByTheRealEngine) {
    auto tesseract = TesseractOcrProvider::make(
        QStringLiteral(TESSARON_BUNDLE_DIR) + QStringLiteral("/share/tessaron/OCR"), {120, 600, 0.25});
    ASSERT_NE(tesseract, nullptr);
    BackgroundBudget budget([] { return false; });
    QTemporaryDir logFolder;
    ExperienceTasks log(logFolder.filePath(QStringLiteral("tasks.json")));
    ScheduledOcrProvider scheduled(tesseract, budget, log);
    Fixture f(false, scheduled);
    await(f.model->beginCollecting(textImage("Harbour lantern inventory"), referenceNow(), "Screen"));
    EXPECT_EQ(f.model->status, shell(ShellUIKey::workspace_collectedImage));
    const KnowledgeDraft *item = f.item([](const KnowledgeDraft &d) { return d.state == State::inbox; });
    ASSERT_TRUE(item);
    const QUuid id = item->id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->isRecognizing(id); }, 300'000));
    item = f.byID(id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->recognition, KnowledgeDraft::Recognition::ready) << f.model->status.toStdString();
    EXPECT_TRUE(item->text.contains("lantern", Qt::CaseInsensitive)) << item->text.toStdString();
    ASSERT_TRUE(item->imageRecognition);
    ASSERT_EQ(item->imageRecognition->size(), 1);
    EXPECT_EQ(item->imageRecognition->first().status, KnowledgeImageRecognition::Status::ready);

    // A retry of a page that is already recognised is refused by the store.
    f.model->recognize(id, 0, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->isRecognizing(id); }, 60'000));
    EXPECT_FALSE(f.model->status.isEmpty());
    EXPECT_EQ(f.byID(id)->recognition, KnowledgeDraft::Recognition::ready);
}

// A document handed over by the OCR window becomes a note of the folder (the
// same note folder for the same document), shown selected on the library page.
TEST(KnowledgeModelImport, DocumentBecomesASelectedNote) {
    Fixture f;
    KnowledgeDocumentImport document{QUuid::createUuid(), "# Imported\n\nRecognised text.\n", {}};
    QFuture<QString> first = KnowledgeDocumentImporter::save(document, *f.model);
    await(first);
    const QString path = first.result();
    EXPECT_TRUE(path.startsWith(f.notes + '/'));
    QFuture<QString> again = KnowledgeDocumentImporter::save(document, *f.model);
    await(again);
    EXPECT_EQ(again.result(), path);

    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.setQuery("old query");
    ASSERT_EQ(failure(KnowledgeDocumentImporter::open(document, *f.model, navigation)), QString());
    EXPECT_EQ(navigation.page(), WorkspacePage::archived);
    EXPECT_TRUE(navigation.query().isEmpty());
    const KnowledgeDraft *note = f.item([&](const KnowledgeDraft &d) { return d.notePath == path; });
    ASSERT_TRUE(note);
    EXPECT_EQ(navigation.knowledge().selectedID, "note:" + note->id.toString(QUuid::WithoutBraces).toUpper());

    KnowledgeWorkspaceModel unconnected(f.temp.path() + "/other", tessaron::testing::testOcr(), nullptr,
                                        [] { return false; });
    EXPECT_EQ(failure(KnowledgeDocumentImporter::save(document, unconnected)),
              L10n::describe(VaultError(VaultError::unavailable)));
}

// Runs an opener to its end.
void open(const std::function<void(std::function<void()>)> &opener) {
    bool finished = false;
    opener([&finished] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 120'000));
}

// The openers find their item only after a refresh and select it on the
// page its state belongs to; the chat openers go through the installed hooks
// and refuse items that changed since they were chosen.
TEST(KnowledgeOpeners, NotesAndChatsOpenOnTheirPages) {
    using P = WorkspacePage;
    Fixture f;
    put(f.notes + "/alpha.md", "# Alpha\n\nLanterns.\n");
    const KnowledgeDraft skipped = f.stored([](KnowledgeDraft &d) { d.state = State::skipped; });
    ASSERT_EQ(failure(f.model->refresh()), QString());
    const KnowledgeDraft *alpha = f.note("alpha.md");
    ASSERT_TRUE(alpha);
    const KnowledgeDraft archived = *alpha;
    KnowledgeDraft inbox = archived;
    inbox.state = State::inbox;

    // The chat's openers, used once the chat page exists.
    QList<KnowledgeDraft> asked;
    QString prompt;
    bool chatAccepts = false;
    WorkspaceChatHooks hooks;
    hooks.selectConversation = [&](const QUuid &) { return chatAccepts; };
    hooks.discuss = [&](const QList<KnowledgeDraft> &items, const QString &question, QString &status) {
        asked = items;
        prompt = question;
        status = "chat is busy";
        return chatAccepts;
    };
    WorkspacePageSet pages;
    WorkspacePageProvider chat;
    chat.make = [](WorkspaceNavigation &) { return nullptr; };
    pages.add(P::chat, chat);
    WorkspaceNavigation nav(pages, WorkspaceLeaveHooks{}, hooks);
    nav.setKnowledgeWorkspace(f.model.get());
    nav.navigate(P::inbox);
    nav.setQuery("old");
    nav.setProject("Project");
    open([&](auto done) { nav.openNote(skipped.id, *f.model, done); });
    EXPECT_EQ(nav.page(), P::skipped);
    EXPECT_EQ(nav.browser(P::skipped).selectedID, skipped.id);
    EXPECT_TRUE(nav.query().isEmpty() && nav.project().isEmpty());

    // The path test matches the archived note, never the inbox item with the same path.
    EXPECT_FALSE(refersToNote(inbox, f.notes + "/alpha.md"));
    open([&](auto done) {
        nav.openNote([&](const KnowledgeDraft &d) { return refersToNote(d, f.notes + "/alpha.md"); }, *f.model, done);
    });
    EXPECT_EQ(nav.page(), P::archived);
    EXPECT_EQ(nav.browser(P::archived).selectedID, archived.id);
    EXPECT_EQ(nav.knowledge().selectedID, "note:" + archived.id.toString(QUuid::WithoutBraces).toUpper());

    open([&](auto done) { nav.openNote(QUuid::createUuid(), *f.model, done); });
    EXPECT_EQ(nav.page(), P::archived);
    EXPECT_EQ(nav.message(), shell(ShellUIKey::navigation_sourceMissing));

    // Chat openers: nothing without the chat page, hooks or not; then through its hooks.
    WorkspaceNavigation bare(WorkspacePageSet{}, WorkspaceLeaveHooks{}, hooks);
    bare.setKnowledgeWorkspace(f.model.get());
    chatAccepts = true;
    open([&](auto done) { bare.discuss(archived, done); });
    open([&](auto done) { bare.discuss({archived}, "Why?", *f.model, done); });
    open([&](auto done) { bare.openConversation(QUuid::createUuid(), done); });
    EXPECT_EQ(bare.page(), P::home);
    EXPECT_TRUE(asked.isEmpty() && prompt.isEmpty());
    chatAccepts = false;

    nav.setMessage({});
    open([&](auto done) { nav.openConversation(QUuid::createUuid(), done); });
    EXPECT_EQ(nav.page(), P::archived);
    EXPECT_TRUE(nav.message().isEmpty()) << "a missing conversation is not reported";
    open([&](auto done) { nav.discuss(archived, done); });
    EXPECT_EQ(nav.page(), P::archived);
    EXPECT_EQ(nav.message(), "chat is busy");
    EXPECT_EQ(prompt, shell(ShellUIKey::chat_discussPrompt));

    chatAccepts = true;
    put(f.notes + "/alpha.md", "# Alpha\n\nLanterns, rewritten.\n");
    open([&](auto done) { nav.discuss({archived}, "What changed?", *f.model, done); });
    EXPECT_EQ(nav.page(), P::archived);
    EXPECT_EQ(nav.message(), shell(ShellUIKey::navigation_sourcesChanged));
    const KnowledgeDraft current = *f.note("alpha.md");
    open([&](auto done) { nav.discuss({current}, "What changed?", *f.model, done); });
    EXPECT_EQ(nav.page(), P::chat);
    EXPECT_EQ(prompt, "What changed?");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().id, current.id);
    nav.navigate(P::home);
    open([&](auto done) { nav.openConversation(QUuid::createUuid(), done); });
    EXPECT_EQ(nav.page(), P::chat);

    // A new note needs the editor side; closing it tells the pages.
    open([&](auto done) { nav.newNote(*f.model, done); });
    EXPECT_EQ(nav.page(), P::chat);
    EXPECT_EQ(nav.message(), L10n::describe(VaultError(VaultError::unavailable)));
    NoteEditorHooks editorHooks;
    editorHooks.create = [&](const QString &recovery) {
        return NoteEditorModel::createNote(f.notes, recovery, tessaron::testing::testAIClientSource());
    };
    f.model->setNoteEditorHooks(editorHooks);
    nav.knowledge().writing = true;
    open([&](auto done) { nav.newNote(*f.model, done); });
    EXPECT_EQ(nav.page(), P::archived);
    EXPECT_FALSE(nav.knowledge().writing);
    ASSERT_TRUE(f.model->noteEditor);
    QSignalSpy closed(f.model.get(), &KnowledgeWorkspaceModel::noteEditorChanged);
    bool closedOK = false;
    nav.closeNoteEditor([&](bool ok) { closedOK = ok; });
    EXPECT_TRUE(closedOK);
    EXPECT_FALSE(f.model->noteEditor);
    EXPECT_EQ(closed.count(), 1);
}

} // namespace
} // namespace tessaron
