#include "core/hashing.h"
#include "core/on_demand_libraries.h"
#include "knowledge/notes/vault_writer.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge/store/store_directory.h"
#include "knowledge/store/workspace_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessaron;

namespace {

QByteArray png(char fill = 'x') {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, fill);
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

int mode(const QString &path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

template <typename F> WorkspaceError::Case workspaceFailure(F &&f) {
    try {
        f();
    } catch (const WorkspaceError &e) {
        return e.errorCase();
    }
    return WorkspaceError::Case(0);
}

class WorkspaceStoreTest : public ::testing::Test {
  protected:
    QTemporaryDir temp;
    QString folder() const { return temp.filePath(QStringLiteral("Corvane/workspace")); }
    QString file(const QString &name) const { return QDir(folder()).filePath(name); }

    KnowledgeDraft textItem(KnowledgeWorkspaceStore &store, const QString &text) {
        return store.collectText(text, QStringLiteral("src"), 1000, std::nullopt, false);
    }
    WorkspaceSnapshot stored() const { return decodeSnapshot(readAll(file("workspace.json"))); }

    // A stored schema-1 workspace with `count` live events, dated 1000 + i, newest first.
    void seedEvents(int count, const std::optional<KnowledgeDraft> &item = std::nullopt) {
        WorkspaceSnapshot s;
        s.startedAt = 1;
        if (item) s.drafts.append(*item);
        for (int i = count - 1; i >= 0; --i)
            s.events.append(ActivityEvent(ActivityEvent::Kind::copied,
                                          item && i == 5 ? std::optional<QUuid>(item->id) : std::nullopt,
                                          QString::number(i), 1000 + i));
        QDir().mkpath(folder());
        writeAll(file("workspace.json"), encodeSnapshot(s));
    }
};

} // namespace

TEST_F(WorkspaceStoreTest, NewFolderWritesBothFilesPrivately) {
    KnowledgeWorkspaceStore store(folder());
    const WorkspaceSnapshot first = store.snapshot();
    EXPECT_EQ(first.revision, 0);
    EXPECT_EQ(store.snapshot().revision, 1);
    const QByteArray main = readAll(file("workspace.json"));
    EXPECT_EQ(main, readAll(file("workspace.last-good.json")));
    EXPECT_TRUE(main.startsWith(R"({"schema":1,"revision":1,"startedAt":)"));
    EXPECT_EQ(mode(folder()), 0700);
    EXPECT_EQ(mode(file("workspace.json")), 0600);
    EXPECT_EQ(mode(file("workspace.last-good.json")), 0600);
}

TEST_F(WorkspaceStoreTest, LastGoodHoldsThePreviousGeneration) {
    KnowledgeWorkspaceStore store(folder());
    store.snapshot();
    const QByteArray generation1 = readAll(file("workspace.json"));
    textItem(store, QStringLiteral("hello"));
    EXPECT_EQ(readAll(file("workspace.last-good.json")), generation1);
    const QByteArray generation2 = readAll(file("workspace.json"));
    store.hideNote(QStringLiteral("/a.md"));
    EXPECT_EQ(readAll(file("workspace.last-good.json")), generation2);
    EXPECT_EQ(decodeSnapshot(readAll(file("workspace.json"))).revision, 3);
    EXPECT_EQ(mode(file("workspace.last-good.json")), 0600);

    // A bad main file can be undone from the previous generation.
    writeAll(file("workspace.json"), "{broken");
    KnowledgeWorkspaceStore reopened(folder());
    EXPECT_EQ(workspaceFailure([&] { reopened.snapshot(); }), WorkspaceError::corrupt);
    EXPECT_TRUE(reopened.hasRecoveryBackup());
    const QString recovery = reopened.restoreBackup();
    EXPECT_EQ(readAll(QDir(recovery).filePath("workspace.json")), QByteArray("{broken"));
    EXPECT_EQ(readAll(QDir(recovery).filePath("workspace.last-good.json")), generation2);
    EXPECT_EQ(reopened.snapshot().drafts.size(), 1);
    EXPECT_EQ(mode(temp.filePath("Corvane/workspace/Recovery")), 0700);
}

TEST_F(WorkspaceStoreTest, CommitsReuseTheReplacedCopyAndKeepExactBytes) {
    KnowledgeWorkspaceStore store(folder());
    // Large enough to be written in several pieces.
    for (int i = 0; i < 4; ++i) textItem(store, QString(90000, QChar(0x6570 + i)));
    QByteArray previous = readAll(file("workspace.json"));
    ASSERT_GT(previous.size(), 2'000'000);
    for (int round = 0; round < 3; ++round) {
        KnowledgeDraft d = store.snapshot().drafts[round];
        d.intent = QStringLiteral("round %1").arg(round);
        store.update(d);
        const QByteArray main = readAll(file("workspace.json"));
        EXPECT_EQ(main, encodeSnapshot(store.snapshot()));
        EXPECT_EQ(readAll(file("workspace.last-good.json")), previous);
        EXPECT_EQ(mode(file("workspace.json")), 0600);
        previous = main;
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"workspace.json", "workspace.last-good.json"}));

    // A last-good copy that shares its file with another name is never written
    // into; a copy left by a cut-short commit is swept at the next open.
    const QString outside = temp.filePath(QStringLiteral("outside.json"));
    writeAll(outside, "outside");
    QFile::remove(file("workspace.last-good.json"));
    ASSERT_EQ(
        ::link(QFile::encodeName(outside).constData(), QFile::encodeName(file("workspace.last-good.json")).constData()),
        0);
    const QString stale = file(QStringLiteral(".tessaron-retired-") + canonicalString(QUuid::createUuid()));
    writeAll(stale, "old");
    KnowledgeWorkspaceStore reopened(folder());
    textItem(reopened, QStringLiteral("after"));
    EXPECT_EQ(readAll(outside), QByteArray("outside"));
    EXPECT_EQ(readAll(file("workspace.last-good.json")), previous);
    EXPECT_EQ(reopened.snapshot().drafts.size(), 5);
    EXPECT_FALSE(QFile::exists(stale));
}

TEST_F(WorkspaceStoreTest, OnlyBackupLeftIsReportedAndRestored) {
    {
        KnowledgeWorkspaceStore store(folder());
        textItem(store, QStringLiteral("kept"));
    }
    QFile::remove(file("workspace.json"));
    KnowledgeWorkspaceStore store(folder());
    EXPECT_EQ(workspaceFailure([&] { store.snapshot(); }), WorkspaceError::corrupt);
    EXPECT_FALSE(QFile::exists(file("workspace.json"))); // nothing started from empty
    const QString recovery = store.restoreBackup();
    EXPECT_TRUE(QFile::exists(QDir(recovery).filePath("workspace.last-good.json")));
    EXPECT_FALSE(QFile::exists(QDir(recovery).filePath("workspace.json")));
    EXPECT_EQ(store.snapshot().drafts.size(), 0); // the generation before the capture
    EXPECT_EQ(workspaceFailure([&] { store.restoreBackup(); }), WorkspaceError::conflict);

    KnowledgeWorkspaceStore loadable(folder());
    EXPECT_EQ(workspaceFailure([&] { loadable.restoreBackup(); }), WorkspaceError::conflict);
}

TEST_F(WorkspaceStoreTest, InvalidStoredWorkspacesAreCorruptAndLeftAlone) {
    const QString id = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const QString draft = QStringLiteral(R"({"id":"%1","capturedAt":1,"title":"","source":"","text":"","rawText":"",)"
                                         R"("intent":"","project":"","confirmedSummary":"","recognition":"ready",)"
                                         R"("state":"%2"%3,"revision":0})");
    const auto doc = [&](int schema, const QString &drafts, const QString &deleted, const QString &extra = {}) {
        QString text =
            QStringLiteral(R"({"schema":%1,"revision":1,"startedAt":1,"drafts":[%2])").arg(schema).arg(drafts);
        if (!deleted.isEmpty())
            text += QStringLiteral(R"(,"deletedCaptures":[{"draft":%1,"deletedAt":1,"deletionStarted":false}])")
                        .arg(deleted);
        return (text + QStringLiteral(R"(,"events":[])") + extra + QStringLiteral("}")).toUtf8();
    };
    const QString inbox = draft.arg(id, QStringLiteral("inbox"), QString());
    const QString archived = draft.arg(id, QStringLiteral("archived"), QString());
    const QString withNote = draft.arg(id, QStringLiteral("inbox"), QStringLiteral(R"(,"notePath":"\/a.md")"));
    const QString badState = draft.arg(id, QStringLiteral("Inbox"), QString());
    const QString name = QString(64, u'a') + QStringLiteral(".json");
    const QByteArray cases[] = {
        doc(0, {}, {}),
        doc(4, {}, {}),
        doc(1, inbox + "," + inbox, {}),
        doc(3, inbox, inbox),
        doc(3, {}, archived),
        doc(3, {}, withNote),
        doc(2, {}, inbox),
        doc(1, badState, {}), // one bad element
        doc(2, {}, {}, QStringLiteral(R"(,"eventArchiveFiles":["%1","%1"])").arg(name)),
        doc(2, {}, {}, QStringLiteral(R"(,"eventArchiveFiles":["%1"])").arg(name)), // no such file
        doc(2, {}, {}, QStringLiteral(R"(,"eventArchiveFiles":["%1"])").arg(name.toUpper())),
        QByteArray("[]"),
    };
    for (const QByteArray &bytes : cases) {
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        writeAll(file("workspace.json"), bytes);
        KnowledgeWorkspaceStore store(folder());
        EXPECT_EQ(workspaceFailure([&] { store.snapshot(); }), WorkspaceError::corrupt) << bytes.constData();
        EXPECT_EQ(readAll(file("workspace.json")), bytes);
        EXPECT_EQ(workspaceFailure([&] { store.hideNote(QStringLiteral("x")); }), WorkspaceError::corrupt);
        EXPECT_EQ(readAll(file("workspace.json")), bytes);
    }
    // A link in place of the main file, and a file past the size limit.
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    writeAll(temp.filePath("elsewhere.json"), doc(1, {}, {}));
    QFile::link(temp.filePath("elsewhere.json"), file("workspace.json"));
    KnowledgeWorkspaceStore linked(folder());
    EXPECT_EQ(workspaceFailure([&] { linked.snapshot(); }), WorkspaceError::corrupt);
    QFile::remove(file("workspace.json"));
    writeAll(file("workspace.json"), doc(1, {}, {}));
    ASSERT_EQ(::truncate(QFile::encodeName(file("workspace.json")).constData(), 512'000'001), 0); // sparse
    KnowledgeWorkspaceStore large(folder());
    EXPECT_EQ(workspaceFailure([&] { large.snapshot(); }), WorkspaceError::corrupt);
}

TEST_F(WorkspaceStoreTest, ActivityIsArchivedInContentAddressedChunks) {
    seedEvents(1023);
    KnowledgeWorkspaceStore store(folder());
    store.record(ActivityEvent(ActivityEvent::Kind::copied, std::nullopt, QStringLiteral("1023"), 2023));
    EXPECT_FALSE(QFileInfo::exists(file("activity")));
    EXPECT_EQ(stored().schema, 1);
    const QByteArray beforeArchiving = readAll(file("workspace.json"));
    store.record(ActivityEvent(ActivityEvent::Kind::copied, std::nullopt, QStringLiteral("1024"), 3000));
    WorkspaceSnapshot onDisk = stored();
    EXPECT_EQ(onDisk.schema, 2);
    EXPECT_EQ(onDisk.events.size(), 513);
    ASSERT_TRUE(onDisk.eventArchiveFiles);
    ASSERT_EQ(onDisk.eventArchiveFiles->size(), 1);
    const QString chunkName = onDisk.eventArchiveFiles->first();
    const QByteArray chunk = readAll(QDir(file("activity")).filePath(chunkName));
    EXPECT_EQ(core::sha256Hex(chunk) + ".json", chunkName);
    EXPECT_TRUE(chunk.startsWith(R"([{"date":1511,"id":")")); // sorted keys, newest of the oldest 512 first
    EXPECT_TRUE(chunk.contains(R"(,"kind":"copied","title":"511"})"));
    EXPECT_EQ(readAll(file(".workspace-before-activity-v2.json")), beforeArchiving);
    EXPECT_EQ(mode(file("activity")), 0700);
    EXPECT_EQ(mode(QDir(file("activity")).filePath(chunkName)), 0600);

    // 2,049 live events: three chunks and 513 live events.
    WorkspaceSnapshot longer = store.snapshot();
    for (int i = 0; i < 1024; ++i)
        longer.events.prepend(ActivityEvent(ActivityEvent::Kind::copied, std::nullopt, QStringLiteral("n"), 4000 + i));
    longer.schema = 1;
    writeAll(file("workspace.json"), encodeSnapshot(longer));
    KnowledgeWorkspaceStore(folder()).hideNote(QStringLiteral("/h.md"));
    onDisk = stored();
    EXPECT_EQ(onDisk.events.size(), 513);
    EXPECT_EQ(onDisk.eventArchiveFiles->size(), 3);

    // Reopened: the whole log, archived events after the live ones.
    KnowledgeWorkspaceStore reopened(folder());
    const WorkspaceSnapshot all = reopened.snapshot();
    EXPECT_EQ(all.events.size(), 2049);
    EXPECT_FALSE(all.eventArchiveFiles);
    EXPECT_EQ(all.events.last().title, QStringLiteral("0"));

    // An edited chunk no longer matches its name.
    const QString oldest = QDir(file("activity")).filePath(onDisk.eventArchiveFiles->last());
    QByteArray edited = readAll(oldest);
    edited.replace("\"title\":\"0\"", "\"title\":\"9\"");
    QFile::setPermissions(oldest, QFile::ReadOwner | QFile::WriteOwner);
    writeAll(oldest, edited);
    KnowledgeWorkspaceStore damaged(folder());
    EXPECT_EQ(workspaceFailure([&] { damaged.snapshot(); }), WorkspaceError::corrupt);
}

// The cipher library loads with the first archive; where the loader finds
// it damaged, archives are still named, written and read, under the same
// names the test above checks.
TEST(WorkspaceStoreArchive, ChunksKeepTheirNamesWhenTheCipherLibraryIsDamaged) {
    if (qEnvironmentVariableIsSet("TESSARON_TEST_DAMAGED_CRYPTO")) {
        ASSERT_TRUE(OnDemand::crypto().has_value()) << "the damaged library loaded";
        return;
    }
    QTemporaryDir broken;
    ASSERT_TRUE(broken.isValid());
    QFile planted(broken.filePath(QStringLiteral("libcrypto.so.3")));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write(QByteArray(4096, 'x'));
    planted.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), broken.path());
    environment.insert(QStringLiteral("TESSARON_TEST_DAMAGED_CRYPTO"), QStringLiteral("1"));
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::ForwardedChannels);
    copy.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral(
            "--gtest_filter=WorkspaceStoreArchive.*:WorkspaceStoreTest.ActivityIsArchivedInContentAddressedChunks")});
    ASSERT_TRUE(copy.waitForFinished(120000));
    EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.exitCode(), 0);
}

TEST_F(WorkspaceStoreTest, RebuildingCommitRecutsChunksAndDropsUnusedFiles) {
    KnowledgeDraft item(QUuid::createUuid(), 1, QStringLiteral("item"), QString());
    item.textOnly = true;
    seedEvents(2100, item);
    KnowledgeWorkspaceStore store(folder());
    store.hideNote(QStringLiteral("/first.md"));
    const QStringList before = *stored().eventArchiveFiles;
    ASSERT_EQ(before.size(), 3);
    store.remove(item.id); // removes event 5 from the oldest chunk
    const QStringList after = *stored().eventArchiveFiles;
    EXPECT_EQ(store.snapshot().events.size(), 2099);
    // Cut again from the oldest end: every chunk shifts, so all names change.
    for (const auto &n : after) EXPECT_FALSE(before.contains(n));
    // The previous generation (last-good) still names the old chunks, so they stay for now ...
    for (const auto &n : before) EXPECT_TRUE(QFile::exists(QDir(file("activity")).filePath(n)));
    KnowledgeWorkspaceStore backup(folder());
    EXPECT_TRUE(backup.hasRecoveryBackup());
    // ... and go once no kept file names them.
    store.hideNote(QStringLiteral("/n.md"));
    for (const auto &n : before) EXPECT_FALSE(QFile::exists(QDir(file("activity")).filePath(n))) << n.toStdString();
    for (const auto &n : after) EXPECT_TRUE(QFile::exists(QDir(file("activity")).filePath(n)));
    EXPECT_TRUE(backup.hasRecoveryBackup());
}

TEST_F(WorkspaceStoreTest, CollectImagesAndRecognition) {
    KnowledgeWorkspaceStore store(folder());
    QList<QByteArray> extra;
    for (int i = 0; i < 15; ++i) extra.append(png(char('a' + i)));
    const KnowledgeDraft many = store.collect(png(), "t", "s", 5, std::nullopt, std::nullopt, extra, std::nullopt);
    EXPECT_EQ(many.imageCount, 16);
    EXPECT_EQ(store.image(many.id, 15), png('o'));
    EXPECT_EQ(mode(store.imagePath(many.id, 15)), 0600);
    EXPECT_EQ(workspaceFailure([&] { store.image(many.id, 16); }), WorkspaceError::missing);

    const auto invalidImage = [&](const QByteArray &first, const QList<QByteArray> &more) {
        try {
            store.collect(first, "t", "s", 5, std::nullopt, std::nullopt, more, std::nullopt);
        } catch (const StoreFileError &e) {
            return e.errorCase() == StoreFileError::invalidImage;
        }
        return false;
    };
    EXPECT_TRUE(invalidImage(png(), extra + QList<QByteArray>{png()}));
    EXPECT_TRUE(invalidImage(QByteArray(), {}));
    EXPECT_TRUE(invalidImage(QByteArray("\xff\xd8\xff\xe0", 4), {}));
    EXPECT_EQ(store.snapshot().drafts.size(), 1);

    // Notes become the text while recognition is pending, then lead the recognised text.
    const KnowledgeDraft noted =
        store.collect(png(), "t", "s", 5, std::nullopt, std::nullopt, {}, QStringLiteral("my notes"));
    EXPECT_FALSE(noted.imageCount);
    EXPECT_EQ(noted.text, QStringLiteral("my notes"));
    EXPECT_EQ(workspaceFailure([&] { store.image(noted.id, 1); }), WorkspaceError::missing);
    store.finishRecognition(noted.id, "T", "RAW", false, std::nullopt);
    KnowledgeDraft done = store.snapshot().drafts.first();
    EXPECT_EQ(done.text, QStringLiteral("my notes\n\nT"));
    EXPECT_EQ(done.rawText, QStringLiteral("my notes\n\nRAW"));
    EXPECT_EQ(done.recognition, KnowledgeDraft::Recognition::ready);
    EXPECT_EQ(done.revision, 1);
    store.finishRecognition(noted.id, "again", "again", false, std::nullopt); // ignored: no longer pending
    EXPECT_EQ(store.snapshot().drafts.first().text, QStringLiteral("my notes\n\nT"));

    const KnowledgeDraft recognised = store.collect(png(), "t", "s", 5, QStringLiteral("R"), std::nullopt, {png()}, {});
    EXPECT_EQ(recognised.rawText, QStringLiteral("R"));

    // Per-image results must name each image once.
    const KnowledgeDraft two = store.collect(png(), "t", "s", 5, std::nullopt, std::nullopt, {png()}, std::nullopt);
    using S = KnowledgeImageRecognition::Status;
    EXPECT_EQ(workspaceFailure([&] {
                  store.finishRecognition(
                      two.id, "x", "x", false,
                      QList<KnowledgeImageRecognition>{{0, S::ready, "a", "a"}, {0, S::ready, "b", "b"}});
              }),
              WorkspaceError::corrupt);
    store.finishRecognition(two.id, "x", "x", false,
                            QList<KnowledgeImageRecognition>{{1, S::noText, "", ""}, {0, S::ready, "a", "a"}});
    EXPECT_EQ(workspaceFailure([&] { store.beginRecognitionRetry(two.id, 0); }), WorkspaceError::conflict);
    const KnowledgeDraft retried = store.beginRecognitionRetry(two.id, 1);
    EXPECT_EQ(retried.recognition, KnowledgeDraft::Recognition::pending);
    EXPECT_EQ(retried.revision, 2);
}

TEST_F(WorkspaceStoreTest, CollectTextNormalisesAndChecks) {
    KnowledgeWorkspaceStore store(folder());
    const QString raw = QStringLiteral("\r\n  Hello\r\nWorld  \r");
    const KnowledgeDraft d = store.collectText(raw, "s", 42, std::nullopt, true);
    EXPECT_EQ(d.text, QStringLiteral("Hello\nWorld"));
    EXPECT_EQ(d.rawText, raw);
    EXPECT_EQ(d.title, QStringLiteral("Hello"));
    EXPECT_EQ(d.authoredMarkdown, true);
    EXPECT_EQ(store.snapshot().events.first().date, 42);
    const QList<std::pair<QString, std::optional<QString>>> bad = {
        {QStringLiteral(" \n "), std::nullopt},
        {QString(100001, u'a'), std::nullopt},
        {QStringLiteral("a\u0000b"), std::nullopt},
        {QStringLiteral("ok"), QString(201, u't')},
        {QStringLiteral("ok"), QStringLiteral("two\nlines")},
        {QStringLiteral("ok"), QStringLiteral("  ")},
    };
    for (const auto &[text, title] : bad)
        EXPECT_EQ(workspaceFailure([&] { store.collectText(text, "s", 1, title, false); }),
                  WorkspaceError::invalidText);
    EXPECT_NO_THROW(store.collectText(QStringLiteral("ok"), "s", 1, QString(200, u't'), false));
}

TEST_F(WorkspaceStoreTest, UpdatesCheckRevisionsAndRebaseRecognition) {
    KnowledgeWorkspaceStore store(folder());
    const KnowledgeDraft base = store.collect(png(), "t", "s", 5, std::nullopt, std::nullopt, {}, std::nullopt);
    KnowledgeDraft edit = base;
    edit.intent = QStringLiteral("why");
    store.finishRecognition(base.id, "recognised", "raw", false, std::nullopt);
    EXPECT_EQ(workspaceFailure([&] { store.update(edit); }), WorkspaceError::conflict);
    const KnowledgeDraft merged = store.updateEditing(edit, base);
    EXPECT_EQ(merged.text, QStringLiteral("recognised"));
    EXPECT_EQ(merged.intent, QStringLiteral("why"));
    EXPECT_EQ(merged.revision, 2);

    // A review that no longer matches the content is dropped on store.
    KnowledgeDraft reviewed = merged;
    reviewed.review = StoredReview{{}, QStringLiteral("stale"), QStringLiteral("p"), 1};
    EXPECT_FALSE(store.update(reviewed, ActivityEvent::Kind::reviewed).review);
    EXPECT_EQ(store.snapshot().events.first().kind, ActivityEvent::Kind::reviewed);

    KnowledgeDraft archived = store.snapshot().drafts.first();
    WorkspaceSnapshot s = store.snapshot();
    (void)s;
    archived.state = KnowledgeDraft::State::archived;
    archived.notePath = QStringLiteral("/n.md");
    const KnowledgeDraft nowArchived = store.update(archived);
    EXPECT_EQ(workspaceFailure([&] { store.update(nowArchived); }), WorkspaceError::readOnly);
    EXPECT_EQ(workspaceFailure([&] { store.relocateNote(nowArchived.id, "/N.md", "/m.md"); }),
              WorkspaceError::conflict);
    EXPECT_EQ(store.relocateNote(nowArchived.id, "/n.md", "/m.md").notePath, QStringLiteral("/m.md"));
    KnowledgeDraft unknown = base;
    unknown.id = QUuid::createUuid();
    EXPECT_EQ(workspaceFailure([&] { store.update(unknown); }), WorkspaceError::missing);
}

TEST_F(WorkspaceStoreTest, TrashRestoreAndPermanentDeletion) {
    KnowledgeWorkspaceStore store(folder());
    const KnowledgeDraft a = store.collect(png(), "a", "s", 5, QStringLiteral("A"), {}, {png(), png()}, {});
    const KnowledgeDraft b = textItem(store, QStringLiteral("b"));
    const KnowledgeDraft c = textItem(store, QStringLiteral("c"));
    store.trashCaptures({}, 10); // touches nothing
    EXPECT_EQ(workspaceFailure([&] {
                  store.trashCaptures({a.id, b.id, QUuid::createUuid()}, 10);
              }),
              WorkspaceError::conflict);
    store.trashCaptures({a.id, b.id}, 10);
    WorkspaceSnapshot s = store.snapshot();
    ASSERT_EQ(s.deletedCaptures->size(), 2);
    EXPECT_EQ(s.deletedCaptures->at(0).draft.id, b.id); // drafts order: newest first
    EXPECT_EQ(s.deletedCaptures->at(1).events->size(), 1);
    EXPECT_EQ(s.events.size(), 1);
    EXPECT_EQ(stored().schema, 3);

    EXPECT_EQ(workspaceFailure([&] { store.restoreCapture(b.id, 11.0); }), WorkspaceError::conflict);
    QFile::remove(store.imagePath(a.id, 1));
    EXPECT_EQ(workspaceFailure([&] { store.restoreCapture(a.id); }), WorkspaceError::missing);
    const KnowledgeDraft back = store.restoreCapture(b.id, 10.0);
    EXPECT_EQ(back.revision, b.revision + 1);
    s = store.snapshot();
    EXPECT_EQ(s.drafts.first().id, b.id);
    EXPECT_EQ(s.events.size(), 2);
    EXPECT_EQ(s.events[0].draftID, c.id); // merged back by date, newest first

    EXPECT_EQ(workspaceFailure([&] { store.deleteCapturePermanently(b.id); }), WorkspaceError::conflict);
    store.deleteCapturePermanently(a.id); // one image already gone by hand
    EXPECT_FALSE(QFile::exists(store.imagePath(a.id, 0)));
    EXPECT_FALSE(QFile::exists(store.imagePath(a.id, 2)));
    EXPECT_TRUE(store.snapshot().deletedCaptures->isEmpty());
    EXPECT_NO_THROW(store.deleteCapturePermanently(a.id));

    // A deletion interrupted after its first phase can only be finished.
    store.trashCaptures({c.id}, 20);
    WorkspaceSnapshot marked = store.snapshot();
    (*marked.deletedCaptures)[0].deletionStarted = true;
    QByteArray bytes = encodeSnapshot(marked);
    writeAll(file("workspace.json"), bytes);
    KnowledgeWorkspaceStore resumed(folder());
    EXPECT_EQ(workspaceFailure([&] { resumed.restoreCapture(c.id); }), WorkspaceError::conflict);
    resumed.deleteCapturePermanently(c.id);
    EXPECT_TRUE(resumed.snapshot().deletedCaptures->isEmpty());
}

TEST_F(WorkspaceStoreTest, StateNotePathsAndArticles) {
    KnowledgeWorkspaceStore store(folder());
    const KnowledgeDraft a = textItem(store, QStringLiteral("a"));
    const KnowledgeDraft b = textItem(store, QStringLiteral("b"));
    const KnowledgeDraft pending = store.collect(png(), "p", "s", 1, std::nullopt, std::nullopt, {}, std::nullopt);
    EXPECT_EQ(workspaceFailure([&] { store.changeCaptureState({}, KnowledgeDraft::State::archived); }),
              WorkspaceError::readOnly);
    EXPECT_EQ(workspaceFailure([&] { store.changeCaptureState({}, KnowledgeDraft::State::skipped); }),
              WorkspaceError::conflict);
    EXPECT_EQ(workspaceFailure([&] {
                  store.changeCaptureState({a.id, pending.id}, KnowledgeDraft::State::skipped);
              }),
              WorkspaceError::conflict);
    store.changeCaptureState({a.id, b.id}, KnowledgeDraft::State::skipped);
    for (const auto &d : store.snapshot().drafts)
        if (d.id != pending.id) {
            EXPECT_EQ(d.state, KnowledgeDraft::State::skipped);
            EXPECT_EQ(d.revision, 1);
        }

    const qint64 revision = store.snapshot().revision;
    store.retireArticle(QUuid::createUuid());
    EXPECT_EQ(store.snapshot().revision, revision + 1);
    const KnowledgeDraft kept = store.snapshot().drafts.last();
    store.retireArticle(kept.id);
    store.restoreArticle(kept);
    EXPECT_EQ(store.snapshot().drafts.last().id, kept.id);
    const qint64 before = store.snapshot().revision;
    store.restoreArticle(kept); // equal: nothing written
    EXPECT_EQ(store.snapshot().revision, before);
    KnowledgeDraft other = kept;
    other.title = QStringLiteral("someone else");
    EXPECT_EQ(workspaceFailure([&] { store.restoreArticle(other); }), WorkspaceError::conflict);

    store.hideNote(QStringLiteral("/x.md"));
    store.hideNote(QStringLiteral("/x.md"));
    EXPECT_EQ(*store.snapshot().hiddenNotePaths, QStringList{QStringLiteral("/x.md")});
    store.restoreHiddenNotes();
    EXPECT_FALSE(readAll(file("workspace.json")).contains("hiddenNotePaths"));

    KnowledgeDraft filed = store.snapshot().drafts.first();
    filed.notePath = QStringLiteral("/x.md");
    store.update(filed);
    store.hideNote(QStringLiteral("/x.md"));
    store.remove(filed.id);
    EXPECT_EQ(*store.snapshot().hiddenNotePaths, QStringList{QStringLiteral("/x.md")});
    EXPECT_FALSE(QFile::exists(store.imagePath(filed.id, 0)));
}

TEST_F(WorkspaceStoreTest, ProcessedTextIsAdoptedOnce) {
    KnowledgeWorkspaceStore store(folder());
    const KnowledgeDraft d = textItem(store, QStringLiteral("original"));
    EXPECT_EQ(workspaceFailure([&] { store.adoptProcessedText("  ", KnowledgeTextAction::summarize, d); }),
              WorkspaceError::invalidText);
    EXPECT_EQ(
        workspaceFailure([&] { store.adoptProcessedText(QString(6001, u's'), KnowledgeTextAction::summarize, d); }),
        WorkspaceError::invalidText);
    KnowledgeDraft fresh = d;
    fresh.rawText.clear();
    fresh = store.update(fresh);
    const KnowledgeDraft adopted =
        store.adoptProcessedText(QString(6000, u's') + "\n", KnowledgeTextAction::summarize, fresh);
    EXPECT_EQ(adopted.rawText, QStringLiteral("original"));
    EXPECT_EQ(adopted.authoredMarkdown, true);
    EXPECT_EQ(workspaceFailure([&] { store.adoptProcessedText("again", KnowledgeTextAction::organize, fresh); }),
              WorkspaceError::conflict);
}

TEST(ProcessedText, NoteMarkdownAndReplacedBody) {
    QTemporaryDir temp;
    KnowledgeWorkspaceStore store(temp.filePath("ws"));
    const KnowledgeDraft d = store.collectText(QStringLiteral("raw"), "s", 1, QStringLiteral("Title"), false);
    EXPECT_EQ(store.processedNoteMarkdown("# Own\nbody", KnowledgeTextAction::organize, d),
              QStringLiteral("# Own\nbody"));
    EXPECT_EQ(store.processedNoteMarkdown(" body ", KnowledgeTextAction::organize, d),
              QStringLiteral("# Title\n\nbody"));
    const QUuid id = QUuid::createUuid();
    QDir().mkpath(temp.filePath("vault"));
    const VaultSaveResult saved =
        store.saveProcessedTextAsNote(" body ", KnowledgeTextAction::summarize, d, id, temp.filePath("vault"));
    EXPECT_EQ(saved.noteURL, temp.filePath("vault") + "/Tessaron/收件箱/摘录-" +
                                 id.toString(QUuid::WithoutBraces).toUpper() + "/笔记.md");
    QFile note(saved.noteURL);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(note.readAll(), QByteArray("# Title\n\nbody"));
    EXPECT_THROW(store.saveProcessedTextAsNote("", KnowledgeTextAction::summarize, d, QUuid::createUuid(),
                                               temp.filePath("vault")),
                 WorkspaceError);
    EXPECT_EQ(store.snapshot().drafts.first().text, QStringLiteral("raw")); // unchanged
    struct Case {
        QString note, result;
    };
    const Case cases[] = {
        {QStringLiteral("---\r\na: 1\r\n---\r\nold"), QStringLiteral("---\na: 1\n---\n\nNEW")},
        {QStringLiteral("no front matter"), QStringLiteral("NEW")},
        {QStringLiteral("---\nunclosed"), QStringLiteral("NEW")},
    };
    for (const auto &c : cases) EXPECT_EQ(replacingNoteBody(c.note, QStringLiteral("NEW")), c.result);
}

TEST_F(WorkspaceStoreTest, KilledWriterLeavesOldOrNewState) {
    {
        // A large item, so that kills land while the file is being written too.
        KnowledgeWorkspaceStore store(folder());
        textItem(store, QString(90000, u'数'));
    }
    for (int round = 0; round < 6; ++round) {
        const qint64 before = KnowledgeWorkspaceStore(folder()).snapshot().revision;
        // The child says when it starts writing; the kill lands a random
        // moment into its writes, however long it took to get there.
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(started[0]);
            try {
                KnowledgeWorkspaceStore store(folder());
                if (::write(started[1], "w", 1) != 1) ::_exit(0);
                for (int i = 0; i < 100000; ++i) store.record(ActivityEvent(ActivityEvent::Kind::copied, {}, "e", i));
            } catch (...) {
                // The child is killed mid-write on purpose; its failures are not the test's.
            }
            ::_exit(0);
        }
        ::close(started[1]);
        char mark = 0;
        ASSERT_EQ(::read(started[0], &mark, 1), 1) << "the child never started writing";
        ::close(started[0]);
        // Where in its writes the kill lands is what the rounds vary.
        std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        KnowledgeWorkspaceStore reopened(folder());
        EXPECT_TRUE(reopened.hasRecoveryBackup());
        WorkspaceSnapshot s;
        ASSERT_NO_THROW(s = reopened.snapshot()) << "round " << round;
        EXPECT_GE(s.revision, before);
        EXPECT_EQ(s.drafts.size(), 1);
        // A scratch copy the kill left behind is gone once the store is open.
        EXPECT_TRUE(QDir(folder()).entryList({".tessaron-retired-*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(StoreDirectory, AtomicWritesAndRefusedLinks) {
    QTemporaryDir temp;
    const StoreDirectory dir = StoreDirectory::open(temp.path());
    dir.writeAtomically("one", "f", false);
    try {
        dir.writeAtomically("two", "f", false);
        ADD_FAILURE();
    } catch (const StoreFileError &e) {
        EXPECT_EQ(e.errorCase(), StoreFileError::io);
        EXPECT_EQ(e.errorNumber(), EEXIST);
    }
    EXPECT_EQ(dir.read("f", 10), QByteArray("one"));
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f"});
    QFile::link(temp.filePath("f"), temp.filePath("l"));
    EXPECT_TRUE(dir.exists("l"));
    EXPECT_THROW(dir.read("l", 10), StoreFileError);
    EXPECT_THROW(dir.read("f", 2), StoreFileError);
    QDir().mkdir(temp.filePath("real"));
    QFile::link(temp.filePath("real"), temp.filePath("sub"));
    EXPECT_THROW(dir.subdirectory("sub", false), StoreFileError);
    EXPECT_THROW(StoreDirectory::open(temp.filePath("sub")), StoreFileError);
    try {
        dir.remove("missing");
        ADD_FAILURE();
    } catch (const StoreFileError &e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
}
