#include "import/note_import_model.h"

#include "import/interrupted_imports.h"

#include "import/tests/import_test_support.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/vault_error.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/test_ocr.h"

namespace tessaron {
namespace {

using namespace testing;

// What the task log shows of the import runs, as it changes: each run's start
// and end, every progress line, and each end's outcome.
struct RecordingActivities {
    explicit RecordingActivities(ExperienceTasks &log) : log(log) {
        QObject::connect(&log, &ExperienceTasks::entriesChanged, &context, [this] { observe(); });
    }
    void observe() {
        // Oldest first, so that runs ending together are listed in order.
        for (auto it = log.entries().rbegin(); it != log.entries().rend(); ++it) {
            if (it->kind != QStringLiteral("note-import")) continue;
            const QString before = states.value(it->id);
            if (before.isEmpty()) {
                events << QStringLiteral("begin");
                const QUuid id = it->id;
                cancelLatest = [this, id] {
                    if (const auto cancel = log.cancellations.value(id)) cancel();
                };
            }
            if (it->state != before && it->state != QStringLiteral("running")) {
                events << it->state;
                outcomes << log.outcomes.value(it->id);
            }
            states[it->id] = it->state;
            const QString detail = log.details.value(it->id);
            if (!detail.isEmpty() && (details.isEmpty() || details.last() != detail)) details << detail;
        }
    }
    ExperienceTasks &log;
    QObject context;
    QHash<QUuid, QString> states;
    QStringList events;
    QStringList details;
    QStringList outcomes;
    std::function<void()> cancelLatest;
};

// Waits for the session to go idle; the bound only keeps a broken run from hanging the suite.
bool settle(const NoteImportModel &model) {
    QDeadlineTimer deadline(300'000);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!model.busy()) {
            QCoreApplication::processEvents();
            if (!model.busy()) return true;
        }
    } while (!deadline.hasExpired());
    return false;
}

int mode(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

class NoteImportModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useBuildResources();
        tasks = std::make_unique<ExperienceTasks>(taskFolder.filePath(QStringLiteral("tasks.json")));
        activities = std::make_unique<RecordingActivities>(*tasks);
        root = vault.path();
        host.knowledgeRoot = [this] { return root; };
        host.refresh = [this](std::function<void(std::exception_ptr)> done) {
            ++refreshes;
            done(nullptr);
        };
        host.showImported = [this](std::optional<QString> id) { shown = id; };
    }

    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = sources.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }
    std::shared_ptr<NoteImportModel> session(const QStringList &paths) {
        auto model = NoteImportModel::make(paths, nullptr, *tasks, tessaron::testing::testOcr());
        model->setPdfWorker(QStringLiteral(PDF_WORKER_PROBE));
        return model;
    }

    QTemporaryDir sources, vault;
    QString root;
    NoteImportHost host;
    QTemporaryDir taskFolder;
    std::unique_ptr<ExperienceTasks> tasks;
    std::unique_ptr<RecordingActivities> activities;
    int refreshes = 0;
    std::optional<QString> shown;
};

TEST_F(NoteImportModelTest, ChoiceIsLimitedDeduplicatedAndSorted) {
    QStringList twenty;
    for (int i = 0; i < 20; ++i) twenty << sources.filePath(QStringLiteral("f%1.md").arg(i, 2, 10, QChar(u'0')));
    EXPECT_EQ(session(twenty)->items().size(), 20);
    const auto refused = session(twenty + QStringList{sources.filePath(QStringLiteral("x.md"))});
    EXPECT_TRUE(refused->items().isEmpty());
    EXPECT_FALSE(refused->selection().has_value());
    EXPECT_EQ(refused->message(), L10n::knowledge(KnowledgeUIKey::import_limits));

    const auto sorted = session({sources.filePath(QStringLiteral("b.md")), sources.filePath(QStringLiteral("B.md")),
                                 sources.filePath(QStringLiteral("a.md")), sources.filePath(QStringLiteral("b.md"))});
    QStringList names;
    for (const auto &item : sorted->items()) names << QFileInfo(item.url).fileName();
    EXPECT_EQ(names, (QStringList{"B.md", "a.md", "b.md"}));
    EXPECT_EQ(sorted->selection(), sorted->items().first().id);
    EXPECT_TRUE(session({})->message().isEmpty());
}

TEST_F(NoteImportModelTest, PreparesSavesAndReportsEachFile) {
    const QString markdown = write(QStringLiteral("Notes.MD"), "Plain text\n");
    const QString docx =
        write(QStringLiteral("report.docx"), fileBytes(converterData(QStringLiteral("formats/document.docx"))));
    const QString damaged = write(QStringLiteral("broken.pdf"), "%PDF-1.4 nothing else");
    const auto model = session({markdown, docx, damaged});
    bool completed = false;
    model->start(host, [&] { completed = true; });
    model->start(host, [&] { completed = true; }); // a second start does nothing
    ASSERT_TRUE(settle(*model));

    const auto &items = model->items();
    ASSERT_EQ(items.size(), 3);
    // Sorted by path: Notes.MD, broken.pdf, report.docx.
    EXPECT_TRUE(items[0].saved.has_value());
    EXPECT_EQ(items[1].error, L10n::knowledge(KnowledgeUIKey::import_unreadable));
    EXPECT_FALSE(items[1].saved.has_value());
    ASSERT_TRUE(items[2].saved.has_value());
    EXPECT_TRUE(QFileInfo::exists(*items[2].saved));
    EXPECT_EQ(model->status(items[0]), L10n::knowledge(KnowledgeUIKey::import_saved));
    // One import, one entry: the preparation and the save that follows it.
    EXPECT_EQ(activities->events, (QStringList{"begin", "failed"}));
    // The task center follows the runs' progress line and says why they failed.
    for (const QString &step : {QStringLiteral("1"), QStringLiteral("3")})
        EXPECT_TRUE(
            activities->details.contains(L10n::knowledge(KnowledgeUIKey::import_progress, {step, QStringLiteral("3")})))
            << activities->details.join(u'|').toStdString();
    EXPECT_EQ(activities->outcomes,
              QStringList(L10n::count(KnowledgeUIKey::import_savedCount, 2) + u' ' +
                          L10n::count(KnowledgeUIKey::import_failedCount, 1) + QStringLiteral(" broken.pdf: ") +
                          L10n::knowledge(KnowledgeUIKey::import_unreadable)));
    EXPECT_FALSE(completed);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(shown, QStringLiteral("note:") +
                         NoteDocument::stableID(*items[0].saved).toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(model->message(), L10n::knowledge(KnowledgeUIKey::import_savedHint));

    // Preview files are private, and go with the session.
    const QString preview =
        model->previewRoot() + u'/' + items[2].prepared->id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(mode(model->previewRoot()), 0700);
    EXPECT_EQ(mode(preview + QStringLiteral("/.original.docx")), 0600);
    EXPECT_TRUE(model->previewRoot().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath())));

    // The same documents again: found as already imported, and the session completes.
    const auto again = session({markdown});
    again->start(host, [&] { completed = true; });
    ASSERT_TRUE(settle(*again));
    EXPECT_TRUE(again->items()[0].duplicate);
    EXPECT_EQ(again->status(again->items()[0]), L10n::knowledge(KnowledgeUIKey::import_duplicate));
    EXPECT_TRUE(completed);

    const QString folder = model->previewRoot();
    const std::weak_ptr<NoteImportModel> weak = model;
    const_cast<std::shared_ptr<NoteImportModel> &>(model).reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A scanned page of our own, as a user imports one through the import
// window: a paragraph set close, a bulleted and a numbered list, and two
// paragraphs set double-spaced. The note holds each paragraph whole on one
// line of its own, word for word but for one, and each list item as an item.
TEST_F(NoteImportModelTest, AScannedPageComesBackInItsParagraphsAndLists) {
    const QStringList paragraphs{
        QStringLiteral("The library will close for two weeks in August while the reading room is painted and the "
                       "old shelves along the north wall are replaced with new ones of oak."),
        QStringLiteral("Members who wish to borrow books during the closure may collect them from the town hall, "
                       "where a small desk will be open on weekday mornings from nine until noon."),
        QStringLiteral("Books that fall due while the library is closed may be returned in the first week after it "
                       "opens again, and no fines will be charged for the days it was shut."),
    };
    const QStringList bullets{QStringLiteral("Children's story hour moves to the park"),
                              QStringLiteral("The chess club meets in the cafe"),
                              QStringLiteral("Computer lessons resume in September")};
    const QStringList steps{QStringLiteral("Choose your books online"), QStringLiteral("Wait for the message"),
                            QStringLiteral("Bring your card to the desk")};
    auto items = [](const QStringList &list) {
        QString html;
        for (const QString &item : list) html += QStringLiteral("<li>%1</li>").arg(item.toHtmlEscaped());
        return html;
    };
    const QString html = QStringLiteral("<p align=justify>%1</p><ul>%2</ul><ol>%3</ol>"
                                        "<p align=justify style=\"line-height: 200%\">%4</p>"
                                        "<p align=justify style=\"line-height: 200%\">%5</p>")
                             .arg(paragraphs[0].toHtmlEscaped(), items(bullets), items(steps),
                                  paragraphs[1].toHtmlEscaped(), paragraphs[2].toHtmlEscaped());
    QByteArray typeset;
    {
        QBuffer buffer(&typeset);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QTextDocument page;
        page.setDefaultFont(QFont(QStringLiteral("DejaVu Serif"), 13));
        page.setTextWidth(470);
        page.setHtml(html);
        QPainter painter(&writer);
        painter.translate(60, 70);
        page.drawContents(&painter);
    }
    const QString pdf = write(QStringLiteral("notice.pdf"), scannedCopy(typeset, 1, QStringLiteral(PDF_WORKER_PROBE)));
    const auto model = session({pdf});
    model->start(host, {});
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->items()[0].saved.has_value()) << model->items()[0].error.toStdString();
    QFile note(*model->items()[0].saved);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(note.readAll());
    const QStringList lines = text.split(QLatin1Char('\n'));
    auto words = [](const QString &t) {
        return t.toLower().split(QRegularExpression(QStringLiteral("[^\\w']+")), Qt::SkipEmptyParts);
    };
    // The line of the note that holds most of the given words in order, and
    // how many of them it holds.
    auto bestLine = [&](const QString &wanted) {
        const QStringList expected = words(wanted);
        std::pair<qsizetype, QString> best{-1, QString()};
        for (const QString &line : lines) {
            const QStringList read = words(line);
            qsizetype at = 0, found = 0;
            for (const QString &word : expected) {
                const qsizetype next = read.indexOf(word, at);
                if (next >= 0) at = next + 1, ++found;
            }
            if (found > best.first) best = {found, line};
        }
        return std::pair{best.first, best.second};
    };
    for (const QString &paragraph : paragraphs) {
        const auto [found, line] = bestLine(paragraph);
        EXPECT_GE(found, words(paragraph).size() - 1) << "not one paragraph: " << paragraph.toStdString() << "\nin\n"
                                                      << text.toStdString();
    }
    for (const auto &[list, marker] :
         {std::pair{bullets, QStringLiteral("^- ")}, std::pair{steps, QStringLiteral("^\\d+[.)] ")}}) {
        for (const QString &item : list) {
            const auto [found, line] = bestLine(item);
            EXPECT_GE(found, words(item).size() - 1) << item.toStdString() << "\nin\n" << text.toStdString();
            EXPECT_TRUE(QRegularExpression(marker).match(line).hasMatch())
                << "not an item: " << line.toStdString() << "\nin\n"
                << text.toStdString();
        }
    }
}

TEST_F(NoteImportModelTest, PageRecognitionIsTheRunsProgressLine) {
    const QString pdf =
        write(QStringLiteral("scan.pdf"),
              makePdf({QStringLiteral("text:Typed introduction"), QStringLiteral("scan:HARBOUR LIGHTS")}));
    const auto model = session({pdf});
    model->setRecognizer([](const QImage &) { return QStringLiteral("Harbour lights"); });
    model->start(host, {});
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->items()[0].saved.has_value()) << model->items()[0].error.toStdString();
    EXPECT_TRUE(activities->details.contains(
        L10n::knowledge(KnowledgeUIKey::import_ocrProgress, {QStringLiteral("2"), QStringLiteral("2")})))
        << activities->details.join(u'|').toStdString();
    EXPECT_EQ(activities->events, (QStringList{"begin", "done"}));
    EXPECT_EQ(activities->outcomes, QStringList(1, QString()));
}

TEST_F(NoteImportModelTest, CancellingAndMissingFolderLeaveItemsUnsaved) {
    QStringList paths;
    for (int i = 1; i <= 5; ++i)
        paths << write(QStringLiteral("%1.docx").arg(i),
                       fileBytes(converterData(QStringLiteral("formats/document.docx"))));
    const auto model = session(paths);
    const QString third = L10n::knowledge(KnowledgeUIKey::import_progress, {QStringLiteral("3"), QStringLiteral("5")});
    QObject::connect(model.get(), &NoteImportModel::changed, model.get(), [&] {
        if (model->progress() == third) activities->cancelLatest();
    });
    model->start(host, {});
    ASSERT_TRUE(settle(*model));
    const QString cancelled = L10n::knowledge(KnowledgeUIKey::import_cancelled);
    EXPECT_TRUE(model->items()[0].prepared.has_value());
    EXPECT_TRUE(model->items()[1].prepared.has_value());
    for (int i = 2; i < 5; ++i) {
        EXPECT_FALSE(model->items()[i].prepared.has_value()) << i;
        EXPECT_EQ(model->items()[i].error, cancelled) << i;
    }
    EXPECT_EQ(activities->events, (QStringList{"begin", "cancelled"})); // no automatic save after a stop
    EXPECT_EQ(model->pendingItems().size(), 2);

    // Without a knowledge folder nothing is written and the notice says why.
    host.knowledgeRoot = []() -> QString { throw VaultError(VaultError::unavailable); };
    const auto orphan = session({paths.first()});
    orphan->start(host, {});
    ASSERT_TRUE(settle(*orphan));
    EXPECT_FALSE(orphan->items()[0].saved.has_value());
    EXPECT_EQ(orphan->message(), *VaultError(VaultError::unavailable).errorDescription());
    EXPECT_EQ(activities->outcomes.last(), orphan->message());
    EXPECT_EQ(refreshes, 0);
}

// Pages built to keep the HTML parser busy for hours: each ends in the
// import's own words, and a stop during one ends the run.
TEST_F(NoteImportModelTest, HostilePagesAreRefusedOrStopped) {
    const auto hostile = [](const QByteArray &unit, int times) {
        QByteArray html;
        html.reserve(unit.size() * times);
        for (int i = 0; i < times; ++i) html += unit;
        return html;
    };
    const QStringList paths{write(QStringLiteral("a-nested.html"), hostile("<span><div></span>", 1'000'000)),
                            write(QStringLiteral("b-comments.html"), hostile("<!--><div>", 100'000)),
                            write(QStringLiteral("c-plain.html"), "<title>Kept</title><p>Plain page</p>")};
    const auto model = session(paths);
    model->start(host, {});
    ASSERT_TRUE(settle(*model));
    const QString tooLarge = L10n::knowledge(KnowledgeUIKey::import_large);
    EXPECT_EQ(model->items()[0].error, tooLarge);
    EXPECT_EQ(model->items()[1].error, tooLarge);
    EXPECT_TRUE(model->items()[2].prepared.has_value()) << model->items()[2].error.toStdString();

    // Stopped while the first page is being parsed: the run ends cancelled,
    // the page and the one after it in the import's word.
    const auto stopped = session({paths[0], paths[2]});
    const QString first = L10n::knowledge(KnowledgeUIKey::import_progress, {QStringLiteral("1"), QStringLiteral("2")});
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [&] { activities->cancelLatest(); });
    QObject::connect(stopped.get(), &NoteImportModel::changed, stopped.get(), [&] {
        if (stopped->progress() == first && !stop.isActive()) stop.start(300);
    });
    activities->events.clear();
    stopped->start(host, {});
    ASSERT_TRUE(settle(*stopped));
    const QString cancelled = L10n::knowledge(KnowledgeUIKey::import_cancelled);
    EXPECT_EQ(stopped->items()[0].error, cancelled);
    EXPECT_EQ(stopped->items()[1].error, cancelled);
    EXPECT_EQ(activities->events, (QStringList{"begin", "cancelled"}));
    EXPECT_FALSE(stopped->running());
}

// A quit of the application stops a run as Stop Import does.
TEST_F(NoteImportModelTest, QuitStopsTheRun) {
    QByteArray html;
    for (int i = 0; i < 1'000'000; ++i) html += "<span><div></span>";
    const auto model = session({write(QStringLiteral("nested.html"), html)});
    bool quitting = false;
    QObject::connect(model.get(), &NoteImportModel::changed, model.get(), [&] {
        if (quitting || !model->running() || model->progress().isEmpty()) return;
        quitting = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    });
    model->start(host, {});
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->items()[0].error, L10n::knowledge(KnowledgeUIKey::import_cancelled));
}

// While a run is under way, the files it has not saved are recorded beside
// the task log; a finished run leaves no record, an interrupted one keeps it
// (and its copies of the documents go at once).
TEST_F(NoteImportModelTest, UnsavedFilesStayRecordedOnlyWhileARunIsUnderWay) {
    const QString record = InterruptedImports::pathBeside(tasks->path());
    const QString first = write(QStringLiteral("a.md"), "One\n"), second = write(QStringLiteral("b.md"), "Two\n");
    const auto done = session({first, second});
    QStringList recordedAtStart;
    QObject::connect(done.get(), &NoteImportModel::changed, done.get(), [&] {
        if (recordedAtStart.isEmpty() && done->running())
            for (const auto &r : InterruptedImports::read(record)) recordedAtStart << r.files;
    });
    done->start(host, {});
    ASSERT_TRUE(settle(*done));
    EXPECT_EQ(recordedAtStart, (QStringList{first, second}));
    EXPECT_TRUE(InterruptedImports::read(record).empty());

    QByteArray html;
    for (int i = 0; i < 1'000'000; ++i) html += "<span><div></span>";
    const QString slow = write(QStringLiteral("nested.html"), html);
    const auto cut = session({slow, second});
    bool interrupted = false;
    QObject::connect(cut.get(), &NoteImportModel::changed, cut.get(), [&] {
        if (interrupted || !cut->running() || cut->progress().isEmpty()) return;
        interrupted = true;
        cut->interrupt();
    });
    cut->start(host, {});
    ASSERT_TRUE(settle(*cut));
    ASSERT_TRUE(interrupted);
    EXPECT_FALSE(QFileInfo::exists(cut->previewRoot()));
    const auto kept = InterruptedImports::take(record);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].files, (QStringList{second, slow}));
    // It names the run's entry in the task log, which the next start lets open the documents again.
    EXPECT_FALSE(kept[0].task.isNull());
    EXPECT_TRUE(tasks->entry(kept[0].task).has_value());
    EXPECT_TRUE(InterruptedImports::read(record).empty());

    // Copies a process that has ended left behind go; a running one's stay.
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const QString stale = base + QStringLiteral("/Tessaron-import-%1-X").arg(ended);
    const QString live = base + QStringLiteral("/Tessaron-import-%1-X").arg(::getpid());
    ASSERT_TRUE(QDir().mkpath(stale + QStringLiteral("/note")));
    ASSERT_TRUE(QDir().mkpath(live));
    NoteImportModel::sweepStalePreviews();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(live));
    QDir(live).removeRecursively();
}

// A session's log-out during an import (SIGTERM, then SIGKILL 10 s later as
// a session sends them): the program ends by itself, its task log keeps no
// task running, and the next start imports what was left, so every file is
// imported or offered again.
TEST_F(NoteImportModelTest, ALogOutDuringAnImportLosesNoFile) {
    QByteArray html;
    for (int i = 0; i < 1'000'000; ++i) html += "<span><div></span>";
    QStringList files{write(QStringLiteral("a-nested.html"), html)};
    for (const char *name : {"b.md", "c.md", "d.md"}) files << write(QLatin1String(name), "Text\n");
    const QString folder = taskFolder.path();
    const QTemporaryDir childTemp;
    // `killed`: the program is expected to end by the signal itself.
    const auto run = [&](const QStringList &arguments, bool logOut, bool killed, QStringList &saved,
                         QStringList &left) {
        QProcess child;
        // A program ended by a signal leaves its temporary files: here, in the test's folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), childTemp.path());
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(LOGOUT_CHILD), QStringList{folder, root} + arguments);
        if (!child.waitForStarted()) return false;
        if (logOut) {
            // Once the import is listed as running.
            QDeadlineTimer begun(60'000);
            while (!begun.hasExpired() &&
                   !fileBytes(folder + QStringLiteral("/tasks.json")).contains("\"state\":\"running\""))
                QThread::msleep(20);
            ::kill(pid_t(child.processId()), SIGTERM);
            if (!child.waitForFinished(10'000)) {
                ::kill(pid_t(child.processId()), SIGKILL);
                child.waitForFinished();
                ADD_FAILURE() << "a log-out did not end the program";
            }
        } else if (!child.waitForFinished(300'000)) {
            child.kill();
            child.waitForFinished();
            return false;
        }
        EXPECT_EQ(child.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
        for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(QStringLiteral("saved "))) saved << line.mid(6);
            if (line.startsWith(QStringLiteral("left "))) left << line.mid(5);
        }
        return true;
    };
    // Also while the program's main thread is held up: the signal still ends it.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "main thread busy" : "main thread free");
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        QFile::remove(folder + QStringLiteral("/tasks.json"));
        QStringList saved, left, resumedSaved, resumed;
        ASSERT_TRUE(run(busy ? QStringList{QStringLiteral("--busy")} + files : files, true, busy, saved, left));
        EXPECT_FALSE(fileBytes(folder + QStringLiteral("/tasks.json")).contains("\"state\":\"running\""));
        ASSERT_TRUE(run({QStringLiteral("--resume")}, false, false, resumedSaved, resumed));
        resumed << resumedSaved;
        for (const QString &file : files) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_TRUE(saved.contains(file) || resumed.contains(file));
        }
        // The Markdown files, at least, are notes now.
        for (const QString &file : files.mid(1)) EXPECT_TRUE(saved.contains(file) || resumedSaved.contains(file));
    }
}

} // namespace
} // namespace tessaron
