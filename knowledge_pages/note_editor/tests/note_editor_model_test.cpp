#include "ai/ai_client.h"
#include "ai/tests/loopback_http_server.h"
#include "tests/support/ai_client_source.h"
#include "core/hashing.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "localization/catalogs.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_formatting_queue.h"
#include "knowledge_pages/note_editor/note_images.h"
#include "knowledge_pages/note_editor/note_markdown_reflow_pipeline.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

#include "tests/support/wait.h"

using namespace tessaron;
using K = KnowledgeUIKey;

namespace {

template <typename T> T await(QFuture<T> future) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 30000));
    if constexpr (!std::is_void_v<T>) return future.result();
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray png(int w, int h, QColor color = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return out;
}

struct Vault {
    QTemporaryDir dir;
    QString root = QDir::cleanPath(dir.filePath("vault"));
    QString recovery = dir.filePath("workspace/note-edits");
    QString note = root + "/Tessaron/收件箱/摘录-A/笔记.md";
    Vault(const QByteArray &markdown = "# Title\n\nBody\n") {
        QDir().mkpath(root);
        write(note, markdown);
    }
    std::shared_ptr<NoteEditorModel> open() const {
        return await(NoteEditorModel::open(note, root, recovery, tessaron::testing::testAIClientSource()));
    }
    std::optional<NoteRecoverySnapshot> journal(const NoteEditorModel &m) const {
        return NoteRecoveryStore(m.recoveryURL()).load();
    }
};

QString text(K key, const QStringList &args = {}) {
    return L10n::knowledge(key, args);
}

// A fake provider on a loopback server answering OpenAI chat requests.
struct FakeAI {
    std::function<QString(const QString &system, const QString &user)> answer;
    tessaron::testing::LoopbackHTTPServer server{[this](const tessaron::testing::HTTPRequestRecord &r,
                                                        tessaron::testing::HTTPConnection &c) {
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        const QJsonArray messages = body["messages"].toArray();
        const QString reply =
            answer(messages.first().toObject()["content"].toString(), messages.last().toObject()["content"].toString());
        const QJsonObject out{
            {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", reply}}},
                                               {"finish_reason", "stop"}}}}};
        tessaron::testing::replyJSON(c, QJsonDocument(out).toJson(QJsonDocument::Compact));
    }};
    // The editor's formatting asks this server instead of the saved settings.
    void serve(NoteEditorModel &editor) const {
        const QString base = QString::fromLatin1(server.baseURL());
        auto client = [base] {
            AIClientSnapshot s;
            s.provider = AIProviderKind::openai;
            s.remote = RemoteAIConfiguration{AIProviderKind::openai, base, "fake-model", "key"};
            s.model = "fake-model";
            return s;
        };
        editor.reflowMarkdown = [client](const QString &markdown, std::function<void(int, int)> progress,
                                         std::shared_ptr<std::atomic_bool> cancelled) {
            return NoteMarkdownReflowPipeline::run(client, markdown, std::move(progress), std::move(cancelled));
        };
    }
};

} // namespace

TEST(NoteEditorSaving, UnsavedChangesCompareTheExactTextAndSaveWritesIt) {
    Vault v;
    auto m = v.open();
    EXPECT_FALSE(m->hasUnsavedChanges());
    EXPECT_TRUE(m->status.isEmpty());
    m->setText("# Title\n\nBody\n\n"); // only a trailing line break
    EXPECT_TRUE(m->hasUnsavedChanges());
    m->setText("# Title\n\nBody \n"); // only a blank
    EXPECT_TRUE(m->hasUnsavedChanges());
    m->flushRecovery();
    EXPECT_EQ(v.journal(*m)->text, "# Title\n\nBody \n");

    EXPECT_TRUE(await(m->save()));
    EXPECT_EQ(readAll(v.note), "# Title\n\nBody \n");
    EXPECT_FALSE(m->hasUnsavedChanges());
    EXPECT_EQ(m->status, text(K::editor_saved));
    m->flushRecovery();
    EXPECT_FALSE(v.journal(*m)) << "a save without later typing discards the journal";
    EXPECT_TRUE(await(m->save())) << "nothing to write";
}

TEST(NoteEditorSaving, AFileChangedOnDiskIsAConflictResolvedByMergeOrByTakingTheDiskVersion) {
    for (const bool merge : {true, false}) {
        Vault v;
        auto m = v.open();
        m->setText("mine");
        write(v.note, "theirs");
        EXPECT_FALSE(await(m->save()));
        EXPECT_EQ(m->status,
                  text(K::editor_saveFailed) + " " + L10n::describe(NoteDocumentError(NoteDocumentError::conflict)));
        ASSERT_TRUE(m->external());
        EXPECT_EQ(m->external()->markdown, "theirs");
        EXPECT_EQ(readAll(v.note), "theirs");
        m->flushRecovery();
        EXPECT_EQ(v.journal(*m)->text, "mine");

        const QString before = m->status;
        EXPECT_FALSE(await(m->save())) << "refused while the conflict is open";
        EXPECT_EQ(m->status, before);

        if (merge) {
            // Both sides rewrote the whole note: both versions stay, marked.
            m->mergeWithLatest();
            EXPECT_EQ(m->status, text(K::editor_mergedWithMarkers));
            EXPECT_TRUE(m->hasUnsavedChanges());
            EXPECT_TRUE(await(m->save()));
            EXPECT_EQ(readAll(v.note), ("<<<<<<< " + text(K::editor_mergeMine) + "\nmine\n=======\ntheirs\n>>>>>>> " +
                                        text(K::editor_mergeTheirs) + "\n")
                                           .toUtf8());
        } else {
            m->useLatest();
            EXPECT_EQ(m->text(), "theirs");
            EXPECT_FALSE(m->hasUnsavedChanges());
            EXPECT_EQ(m->status, text(K::editor_latestLoaded));
            m->flushRecovery();
            EXPECT_FALSE(v.journal(*m));
        }
        EXPECT_FALSE(m->external());
    }
}

// Another program changes the open note: without unsaved edits the editor
// takes the new version at the next listing; with them the banner offers it.
TEST(NoteEditorSaving, AnOutsideChangeIsTakenWithoutEditsAndOfferedWithThem) {
    auto settleChecks = [] {
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    {
        Vault v;
        auto m = v.open();
        write(v.note, "theirs");
        m->checkOutsideChange();
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return m->text() == "theirs"; }));
        EXPECT_FALSE(m->hasUnsavedChanges());
        EXPECT_FALSE(m->external());
        EXPECT_EQ(m->status, text(K::editor_latestLoaded));
        // The next edit saves over the new version, with no conflict.
        m->setText("theirs and mine");
        EXPECT_TRUE(await(m->save()));
        EXPECT_EQ(readAll(v.note), "theirs and mine");
        // Unchanged on disk: nothing happens.
        m->checkOutsideChange();
        settleChecks();
        EXPECT_EQ(m->text(), "theirs and mine");
    }
    {
        Vault v;
        auto m = v.open();
        m->setText("mine");
        write(v.note, "theirs");
        m->checkOutsideChange();
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return m->external().has_value(); }));
        EXPECT_EQ(m->external()->markdown, "theirs");
        EXPECT_EQ(m->text(), "mine");
    }
}

// A line another program appends while the note has unsaved edits elsewhere
// survives the merge and the save that follows it.
TEST(NoteEditorSaving, MergingKeepsTheOutsideEditAndTheEditorsEdit) {
    Vault v("# Title\n\nBody\n");
    auto m = v.open();
    m->setText("# Title, edited\n\nBody\n");
    write(v.note, "# Title\n\nBody\nAppended by another program\n");
    EXPECT_FALSE(await(m->save()));
    ASSERT_TRUE(m->external());
    m->mergeWithLatest();
    EXPECT_EQ(m->status, text(K::editor_merged));
    EXPECT_EQ(m->text(), "# Title, edited\n\nBody\nAppended by another program\n");
    m->flushRecovery();
    EXPECT_EQ(v.journal(*m)->text, m->text()) << "the merged text is journaled";
    EXPECT_TRUE(await(m->save()));
    EXPECT_EQ(readAll(v.note), "# Title, edited\n\nBody\nAppended by another program\n");
}

TEST(NoteEditorSaving, TheFirstKeystrokeOfANewNoteWritesItsFileAndBlanksWriteNothing) {
    Vault v;
    auto m = NoteEditorModel::createNote(v.root, v.recovery, tessaron::testing::testAIClientSource());
    ASSERT_TRUE(m->unpublishedID);
    const QString url = m->document().url;
    EXPECT_TRUE(url.contains("摘录-" + m->unpublishedID->toString(QUuid::WithoutBraces).toUpper()));
    // Named by its template's heading, not by the note file's fixed name.
    EXPECT_NE(m->document().title(), QStringLiteral("笔记"));
    EXPECT_FALSE(m->document().title().isEmpty());
    m->setText(m->text() + "   \n");
    EXPECT_FALSE(m->hasUnsavedChanges());
    EXPECT_TRUE(await(m->save()));
    EXPECT_FALSE(QFile::exists(url));
    m->flushRecovery();
    EXPECT_FALSE(v.journal(*m));

    m->setText(m->text().trimmed() + "x");
    EXPECT_TRUE(QFile::exists(url)) << "written on the first real change";
    EXPECT_FALSE(m->hasUnpublishedDraft());
    EXPECT_EQ(QString::fromUtf8(readAll(url)), L10n::shell(ShellUIKey::workspace_newNote));
    EXPECT_FALSE(m->recoveryFailed) << m->status.toStdString();
    EXPECT_TRUE(await(m->save()));
    EXPECT_EQ(QString::fromUtf8(readAll(url)), m->text());
}

TEST(NoteEditorRecovery, OpeningReplaysTheJournal) {
    {
        Vault v;
        auto m = v.open();
        m->setText("edited");
        m->flushRecovery();
        m.reset();
        auto again = v.open();
        EXPECT_EQ(again->text(), "edited");
        EXPECT_EQ(again->status, text(K::editor_recovered));
        EXPECT_FALSE(again->external());

        // Journal made against an older file version: the text comes back with a conflict.
        again.reset();
        write(v.note, "changed elsewhere");
        auto third = v.open();
        EXPECT_EQ(third->text(), "edited");
        EXPECT_EQ(third->status, text(K::editor_recoveredConflict));
        ASSERT_TRUE(third->external());
        EXPECT_FALSE(await(third->save()));
    }
    {
        // A journal equal to the file is removed at opening.
        Vault v;
        auto m = v.open();
        m->setText("x");
        m->setText("# Title\n\nBody\n");
        m->flushRecovery();
        m.reset();
        auto again = v.open();
        EXPECT_TRUE(again->status.isEmpty());
        EXPECT_FALSE(v.journal(*again));
    }
    {
        // An unreadable journal blocks recovery until it is set aside.
        Vault v;
        auto m = v.open();
        const QString journal = m->recoveryURL();
        m.reset();
        write(journal, "not json");
        auto blocked = v.open();
        EXPECT_TRUE(blocked->recoveryBlocked());
        EXPECT_EQ(blocked->status, text(K::editor_recoveryUnreadable));
        ASSERT_EQ(blocked->recoveryIssues().size(), 1);
        EXPECT_EQ(blocked->recoveryIssues()[0].url, journal);
        EXPECT_FALSE(await(blocked->save()));
        EXPECT_EQ(readAll(journal), "not json");
        blocked->setAsideUnreadableRecovery();
        EXPECT_FALSE(blocked->recoveryBlocked());
        EXPECT_EQ(blocked->status, text(K::editor_recoveryPreserved));
        EXPECT_FALSE(QFile::exists(journal));
        EXPECT_EQ(QDir(v.recovery).entryList({"recovery-preserved-*"}, QDir::Dirs).size(), 1);
    }
}

TEST(NoteEditorRecovery, AFailedJournalWriteIsShownAndNeverTrapsTheUser) {
    for (const bool keep : {true, false}) {
        Vault v;
        auto m = v.open();
        m->setText("first");
        m->flushRecovery();
        // The journal's place is taken by a folder: every append fails.
        const QString journal = m->recoveryURL() + ".edits";
        QFile::remove(journal);
        QDir().mkpath(journal);
        m->setText("second");
        m->flushRecovery();
        EXPECT_TRUE(m->recoveryFailed);
        EXPECT_TRUE(m->status.startsWith(text(K::editor_recoveryFailed))) << m->status.toStdString();
        QDir(journal).removeRecursively();
        m->abandonRecovery(keep);
        EXPECT_FALSE(m->recoveryFailed) << "the editor can be closed and the application quit";
        m->flushRecovery();
        EXPECT_EQ(QFile::exists(m->recoveryURL()), keep);
    }
}

// The child half of the full-disk test: runs on a small private tmpfs.
TEST(NoteEditorFullDisk, ChildSavesOnAFullDisk) {
    const QByteArray folder = qgetenv("TESSARON_FULL_DISK_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "run by SavingOnAFullDiskSaysTheSaveFailed";
    const QString root = QString::fromUtf8(folder) + "/vault";
    const QString note = root + "/n.md";
    write(note, "# Title\n");
    auto m = await(NoteEditorModel::open(note, root, QString::fromUtf8(folder) + "/note-edits",
                                         tessaron::testing::testAIClientSource()));
    {
        QFile filler(QString::fromUtf8(folder) + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    m->setText("# Title\n\n" + QString(20'000, u'a'));
    EXPECT_FALSE(await(m->save()));
    m->flushRecovery();
    const QString full = L10n::feedback(FeedbackUIKey::system_diskFull);
    EXPECT_EQ(m->status, text(K::editor_saveFailed) + " " + full) << "a save sentence, not the backup's";
    EXPECT_TRUE(m->recoveryFailed) << "quitting still asks";
    // Typing on: the backup that fails is what the status names now.
    m->setText(m->text() + "b");
    m->flushRecovery();
    EXPECT_EQ(m->status, text(K::editor_recoveryFailed) + " " + full);
    EXPECT_EQ(readAll(note), "# Title\n");
}

// Ctrl+S on a full disk says the note wasn't saved and why; the recovery copy
// that fails beside it is not reported as a recovery.
TEST(NoteEditorFullDisk, SavingOnAFullDiskSaysTheSaveFailed) {
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    QDir().mkpath(disk);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARON_FULL_DISK_DIR", disk);
    env.insert("TMPDIR", disk);
    child.setProcessEnvironment(env);
    // A private mount namespace (a user namespace too when not root) holds a 256 KiB tmpfs.
    const QString script = QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 77; exec \"$2\" "
                                          "--gtest_filter=NoteEditorFullDisk.ChildSavesOnAFullDisk");
    QStringList arguments = ::geteuid() == 0 ? QStringList{"-m"} : QStringList{"-r", "-m"};
    arguments << "sh"
              << "-c" << script << "sh" << disk << QCoreApplication::applicationFilePath();
    child.start(QStringLiteral("unshare"), arguments);
    if (!child.waitForStarted()) GTEST_SKIP() << "no unshare(1) here";
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    if (child.exitCode() == 77 || out.contains("unshare failed")) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// The child half of the crash test: types into a note, then waits to be killed.
TEST(NoteEditorCrash, ChildTypes) {
    const QByteArray folder = qgetenv("TESSARON_EDITOR_CRASH_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "run by KilledWhileTyping";
    const QString root = QString::fromUtf8(folder) + "/vault";
    auto m = await(NoteEditorModel::open(root + "/Tessaron/收件箱/摘录-A/笔记.md", root,
                                         QString::fromUtf8(folder) + "/note-edits",
                                         tessaron::testing::testAIClientSource()));
    QString t = m->text();
    const auto type = [&](const QString &keys) {
        for (const QChar c : keys) {
            t += c;
            m->setText(t);
            QCoreApplication::processEvents();
        }
    };
    // The first words reach the journal on its own timer; the rest goes with the flush.
    type(QStringLiteral("typed before"));
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return QFile::exists(m->recoveryURL()); })) << "nothing journaled";
    type(QStringLiteral(" the crash"));
    m->flushRecovery();
    printf("typed\n");
    fflush(stdout);
    QEventLoop().exec(); // until killed
}

TEST(NoteEditorCrash, KilledWhileTypingLosesNothing) {
    Vault v;
    const QString folder = v.dir.path();
    QDir(v.recovery).removeRecursively();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARON_EDITOR_CRASH_DIR", folder);
    // Killed, the child can't remove its temporary folders: they go with ours.
    QDir().mkpath(folder + "/tmp");
    env.insert("TMPDIR", folder + "/tmp");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NoteEditorCrash.ChildTypes"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
            return out.contains("typed\n") || child.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_TRUE(out.contains("typed\n")) << out.toStdString();
    child.kill(); // SIGKILL: no clean-up of any kind
    child.waitForFinished();
    EXPECT_EQ(readAll(v.note), "# Title\n\nBody\n") << "nothing was saved";

    auto m =
        await(NoteEditorModel::open(v.note, v.root, folder + "/note-edits", tessaron::testing::testAIClientSource()));
    EXPECT_EQ(m->text(), "# Title\n\nBody\ntyped before the crash");
    EXPECT_EQ(m->status, text(K::editor_recovered));
    EXPECT_TRUE(m->hasUnsavedChanges());
}

TEST(NoteEditorFormatting, AIResultIsWrittenWithAnUndoCopyAndCanBeRestored) {
    Vault v("line one\nline two\n");
    FakeAI ai;
    QStringList users;
    ai.answer = [&](const QString &system, const QString &user) {
        EXPECT_TRUE(system.startsWith("You are a meticulous document typesetter."));
        users << user;
        return QString("line one line two");
    };
    auto m = v.open();
    ai.serve(*m);
    EXPECT_TRUE(await(m->formatMarkdown()));
    EXPECT_EQ(readAll(v.note), "line one line two\n");
    EXPECT_EQ(m->text(), "line one line two\n");
    EXPECT_EQ(m->status, text(K::md_saved));
    EXPECT_TRUE(m->formattingSucceeded());
    EXPECT_TRUE(m->canRestoreFormatting());
    ASSERT_EQ(users.size(), 1);
    EXPECT_TRUE(users[0].contains("\"section\":\"1\\/1\"")) << users[0].toStdString();
    EXPECT_EQ(m->formattingStep(), text(K::md_progressShort, {"1", "1"}));
    const auto backup = NoteRecoveryStore(m->backupURL()).load();
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->text, "line one\nline two\n");
    EXPECT_FALSE(NoteRecoveryStore(m->resultURL()).load()) << "the result copy goes once written";

    // Reopening offers the restore, and restoring writes the old text back.
    m.reset();
    auto again = v.open();
    EXPECT_TRUE(again->canRestoreFormatting());
    EXPECT_TRUE(await(again->restoreFormatting()));
    EXPECT_EQ(readAll(v.note), "line one\nline two\n");
    EXPECT_EQ(again->status, text(K::md_restored));
    EXPECT_FALSE(again->canRestoreFormatting());
    EXPECT_FALSE(await(again->restoreFormatting()));
}

TEST(NoteEditorFormatting, AnImportedNoteIsConvertedAgainFromItsKeptSourceInsteadOfByTheAI) {
    Vault v("Old conversion\n");
    FakeAI ai;
    int asked = 0;
    const QByteArray picture = png(8, 6);
    const QString asset = "asset-" + core::sha256Hex(picture) + ".png";
    const QString fresh = "# Fresh\n\n![](" + asset + ")";
    ai.answer = [&](const QString &, const QString &) {
        ++asked;
        return fresh;
    };
    struct Restore {
        ~Restore() { NoteEditorModel::importReparse() = {}; }
    } restore;
    QString seenMarkdown, seenPath;
    NoteEditorModel::importReparse() = [&](const QString &markdown, const QString &notePath, const QString &,
                                           std::function<void(int, int)> progress, std::function<bool()>) {
        seenMarkdown = markdown;
        seenPath = notePath;
        progress(1, 2);
        PreparedNoteImport prepared;
        prepared.markdown = fresh + "\n";
        prepared.files = {{asset, picture}};
        prepared.metadata.warnings = {"Page 2 was recognised by OCR."};
        return std::optional(prepared);
    };
    auto m = v.open();
    ai.serve(*m);
    ASSERT_TRUE(await(m->formatMarkdown())) << m->status.toStdString();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(seenMarkdown, "Old conversion\n");
    EXPECT_EQ(seenPath, v.note);
    EXPECT_EQ(readAll(v.note), "# Fresh\n\n![](" + asset.toUtf8() + ")\n");
    EXPECT_EQ(readAll(QFileInfo(v.note).absolutePath() + "/" + asset), picture);
    EXPECT_EQ(m->status, text(K::md_saved) + "\nPage 2 was recognised by OCR.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return m->documentImages().contains(asset); }, 10000));

    // Nothing to convert again: the AI is asked; a failed conversion is reported and changes nothing.
    NoteEditorModel::importReparse() = [](const QString &, const QString &, const QString &,
                                          std::function<void(int, int)>,
                                          std::function<bool()>) { return std::optional<PreparedNoteImport>(); };
    await(m->formatMarkdown());
    EXPECT_GE(asked, 1);
    const int reflowed = asked;
    NoteEditorModel::importReparse() = [](const QString &, const QString &, const QString &,
                                          std::function<void(int, int)>,
                                          std::function<bool()>) -> std::optional<PreparedNoteImport> {
        throw NoteImportError(NoteImportError::unreadable);
    };
    EXPECT_FALSE(await(m->formatMarkdown()));
    EXPECT_TRUE(m->status.startsWith(text(K::md_failed))) << m->status.toStdString();
    EXPECT_EQ(readAll(v.note), (fresh + "\n").toUtf8());
    EXPECT_EQ(asked, reflowed);
}

TEST(NoteEditorFormatting, BadAnswersConflictsAndTheQueue) {
    {
        // No client at all fails as an AI never set up: nothing is written.
        Vault v("alpha beta\n");
        auto m = v.open();
        m->reflowMarkdown = [](const QString &markdown, std::function<void(int, int)> progress,
                               std::shared_ptr<std::atomic_bool> cancelled) {
            return NoteMarkdownReflowPipeline::run({}, markdown, std::move(progress), std::move(cancelled));
        };
        EXPECT_FALSE(await(m->formatMarkdown()));
        EXPECT_TRUE(m->status.startsWith(text(K::md_failed))) << m->status.toStdString();
        EXPECT_EQ(readAll(v.note), "alpha beta\n");
    }
    {
        // An answer that drops words fails twice: nothing is written.
        Vault v("alpha beta gamma\n");
        FakeAI ai;
        int calls = 0;
        ai.answer = [&](const QString &system, const QString &) {
            ++calls;
            if (calls == 2) {
                EXPECT_TRUE(system.contains("CORRECTION:"));
            }
            return QString("alpha");
        };
        auto m = v.open();
        ai.serve(*m);
        EXPECT_FALSE(await(m->formatMarkdown()));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(m->status, text(K::md_failed) + QStringLiteral(": ") + text(K::md_invalidLayout));
        EXPECT_EQ(readAll(v.note), "alpha beta gamma\n");
        EXPECT_FALSE(m->canRestoreFormatting());
    }
    {
        // The text changes while the AI works: the result is dropped.
        Vault v("alpha beta\n");
        FakeAI ai;
        std::shared_ptr<NoteEditorModel> m = v.open();
        ai.serve(*m);
        // The answer waits for the edit: a loaded machine could otherwise finish
        // the whole run before the edit is made.
        std::promise<void> edited;
        std::shared_future<void> editMade = edited.get_future().share();
        ai.answer = [editMade](const QString &, const QString &) {
            editMade.wait();
            return QString("alpha\nbeta");
        };
        QFuture<bool> run = m->formatMarkdown();
        m->setText("alpha beta!\n");
        edited.set_value();
        EXPECT_FALSE(await(run));
        EXPECT_EQ(m->status, text(K::md_conflict));
        EXPECT_EQ(readAll(v.note), "alpha beta\n");
        EXPECT_EQ(m->text(), "alpha beta!\n");
    }
    {
        // The queue saves pending edits first and runs notes one after another.
        Vault v("one two\n");
        FakeAI ai;
        ai.answer = [&](const QString &, const QString &user) {
            return QJsonDocument::fromJson(user.toUtf8()).object()["source"].toString().trimmed();
        };
        NoteFormattingQueue queue;
        auto m = v.open();
        ai.serve(*m);
        m->setText("one two three\n");
        int completed = 0;
        queue.completed = [&] { ++completed; };
        EXPECT_TRUE(queue.enqueue(m));
        EXPECT_FALSE(queue.enqueue(m)) << "already queued";
        EXPECT_TRUE(QTest::qWaitFor([&] { return completed == 1; }, 30000));
        EXPECT_EQ(queue.entry(v.note)->phase, NoteFormattingQueue::Phase::completed);
        EXPECT_EQ(readAll(v.note), "one two three\n");
        EXPECT_EQ(m->status, text(K::md_unchanged));
        EXPECT_FALSE(queue.editor(v.note)) << "nothing unsaved, no candidate";
    }
}

TEST(NoteEditorImages, OneKeyForOpenedPastedAndRefreshedImages) {
    Vault v;
    auto m = NoteEditorModel::createNote(v.root, v.recovery, tessaron::testing::testAIClientSource());
    const auto [markdown, written] = m->addImage(png(40, 30));
    EXPECT_TRUE(QFile::exists(m->document().url)) << "a new note gets its file first";
    EXPECT_TRUE(markdown.startsWith("![图片](图片-") && markdown.endsWith(".png)"));
    const QString name = markdown.mid(6, markdown.size() - 7);
    EXPECT_EQ(m->documentImages().keys(), QStringList{name});
    EXPECT_EQ(m->status, text(K::editor_imageInserted));
    const auto second = m->addImage(png(10, 10, Qt::blue));
    EXPECT_NE(second.first, markdown);

    m->setText(m->text() + "\n\n" + markdown + "\n");
    ASSERT_TRUE(await(m->save()));
    const QString url = m->document().url;
    m.reset();
    auto opened = await(NoteEditorModel::open(url, v.root, v.recovery, tessaron::testing::testAIClientSource()));
    EXPECT_EQ(opened->documentImages().keys(), QStringList{name}) << "keyed by the path as written";
    await(opened->refreshDocumentImages());
    EXPECT_EQ(opened->documentImages().keys(), QStringList{name});

    EXPECT_THROW(opened->addImage("not an image"), StudioMediaError);
}

TEST(NoteEditorExport, CopyExportAndFileNames) {
    Vault v("# A/B: C?\n\ntext\n");
    auto m = v.open();
    m->copyMarkdown();
    EXPECT_EQ(m->status, text(K::md_copied));
    QString suggested;
    const QString destination = v.dir.filePath("out/exported.md");
    QDir().mkpath(v.dir.filePath("out"));
    m->chooseExportDestination = [&](const QString &name) -> std::optional<QString> {
        suggested = name;
        return destination;
    };
    m->exportMarkdown();
    EXPECT_TRUE(m->saving);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m->saving; }, 20000));
    EXPECT_EQ(suggested, "AB C.md");
    EXPECT_EQ(m->status, text(K::md_exported));
    EXPECT_EQ(readAll(destination), "# A/B: C?\n\ntext\n");

    m->chooseExportDestination = [](const QString &) { return std::nullopt; };
    m->exportMarkdown();
    EXPECT_FALSE(m->saving);
}
