#include "tasks/task_log.h"
#include "localization/localized_failure.h"

#include "core/error.h"
#include "core/notification_center.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using tessaron::ExperienceTasks;

namespace {

ExperienceTasks::Entry runningEntry() {
    ExperienceTasks::Entry e;
    e.id = QUuid::createUuid();
    e.kind = QStringLiteral("ocr");
    e.date = QDateTime::currentDateTimeUtc();
    e.phase = ExperienceTasks::Phase::preparing;
    return e;
}

ExperienceTasks::Entry finishedEntry(int minutesAgo) {
    ExperienceTasks::Entry e = runningEntry();
    e.state = QStringLiteral("done");
    e.date = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    e.finishedAt = e.date;
    return e;
}

void writeLog(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray encode(const std::vector<ExperienceTasks::Entry> &entries) {
    QJsonArray array;
    for (const auto &e : entries) array.append(e.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(TaskLog, FinishSetsStateByErrorAndKeepsOpener) {
    const QString path = tessaron::testing::testHome() + QStringLiteral("/tasks-finish.json");
    ExperienceTasks log(path);
    const auto done = runningEntry(), cancelled = runningEntry(), failed = runningEntry();
    for (const auto &e : {done, cancelled, failed}) {
        log.insert(e);
        log.cancellations.insert(e.id, [] {});
        log.openers.insert(e.id, [] {});
    }
    EXPECT_TRUE(log.hasRunningTask());

    int posts = 0;
    auto &center = tessaron::core::NotificationCenter::defaultCenter();
    tessaron::core::ObserverToken token(center,
                                        center.addObserver(QStringLiteral("Tessaron.experienceStatusChanged"),
                                                           [&](const QString &, const QVariantMap &) { ++posts; }));
    log.finish(done.id);
    const tessaron::Error cancel(QStringLiteral("cancelled"), 1, QStringLiteral("cancelled"));
    log.finish(cancelled.id, &cancel);
    const tessaron::Error disk(QStringLiteral("file"), 28, QStringLiteral("disk full"));
    log.finish(failed.id, &disk);
    log.finish(failed.id, nullptr); // not running any more: left alone

    EXPECT_EQ(log.entry(done.id)->state, QStringLiteral("done"));
    EXPECT_EQ(log.entry(cancelled.id)->state, QStringLiteral("cancelled"));
    EXPECT_FALSE(log.entry(cancelled.id)->failure.has_value());
    EXPECT_EQ(log.entry(failed.id)->state, QStringLiteral("failed"));
    EXPECT_EQ(*log.entry(failed.id)->failure, QStringLiteral("storage")); // ENOSPC
    EXPECT_TRUE(log.entry(failed.id)->finishedAt.has_value());
    EXPECT_FALSE(log.hasRunningTask());
    EXPECT_TRUE(log.cancellations.isEmpty());
    EXPECT_EQ(log.openers.size(), 3);
    EXPECT_EQ(posts, 3);
    EXPECT_FALSE(log.outcomes.contains(failed.id)); // a bare error has no sentence of its own

    // An error that has its own sentence keeps it as the entry's outcome; an owner's outcome wins.
    struct Worded : tessaron::Error, tessaron::LocalizedError {
        Worded() : tessaron::Error(QStringLiteral("ocr"), 1, QStringLiteral("no text")) {}
        std::optional<QString> errorDescription() const override { return QStringLiteral("No text was found."); }
    };
    const auto blank = runningEntry(), owned = runningEntry();
    log.insert(blank);
    log.insert(owned);
    const Worded worded;
    log.finish(blank.id, &worded);
    log.finish(owned.id, &worded, QStringLiteral("2 notes were saved."));
    EXPECT_EQ(log.outcomes.value(blank.id), QStringLiteral("No text was found."));
    EXPECT_EQ(log.outcomes.value(owned.id), QStringLiteral("2 notes were saved."));
}

TEST(TaskLog, ReloadMarksRunningEntriesInterruptedAndSurvivesCorruptFile) {
    const QString path = tessaron::testing::testHome() + QStringLiteral("/tasks-reload.json");
    const auto e = runningEntry();
    {
        ExperienceTasks log(path);
        log.insert(e);
        log.update(e.id, ExperienceTasks::Phase::processing);
    }
    ExperienceTasks reloaded(path);
    ASSERT_EQ(reloaded.entries().size(), 1u);
    EXPECT_EQ(reloaded.entries()[0].state, QStringLiteral("interrupted"));
    EXPECT_EQ(reloaded.entries()[0].phase, ExperienceTasks::Phase::processing);
    EXPECT_FALSE(reloaded.hasRunningTask());

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{not json");
    f.close();
    ExperienceTasks corrupt(path);
    EXPECT_TRUE(corrupt.entries().empty());
    EXPECT_TRUE(corrupt.storageError().has_value());
}

// A log-out writes its running work down as interrupted: in the process,
// and on the file alone when the process cannot be reached. Finished
// entries stay as they were; the file keeps no entry running.
TEST(TaskLog, ALogOutLeavesNoEntryRunningInTheFile) {
    const QString path = tessaron::testing::testHome() + QStringLiteral("/tasks-logout.json");
    const auto running = runningEntry(), done = finishedEntry(5);
    for (const bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on the file" : "in the process");
        QFile::remove(path);
        bool cancelled = false;
        {
            ExperienceTasks log(path);
            log.insert(done);
            log.begin(running.id, running.kind, std::nullopt, [&] { cancelled = true; });
            if (onDisk) {
                ExperienceTasks::interruptRunningOnDisk(path);
            } else {
                log.interruptRunning();
                EXPECT_FALSE(log.hasRunningTask());
                EXPECT_FALSE(log.cancellations.contains(running.id));
            }
        }
        EXPECT_FALSE(cancelled);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonArray written = QJsonDocument::fromJson(file.readAll()).array();
        ASSERT_EQ(written.size(), 2);
        EXPECT_EQ(written[0].toObject().value("state").toString(), QStringLiteral("interrupted"));
        EXPECT_FALSE(written[0].toObject().contains("finishedAt"));
        EXPECT_EQ(written[1].toObject().value("state").toString(), QStringLiteral("done"));
    }
    // No file, or a damaged one, is left as it is.
    QFile::remove(path);
    ExperienceTasks::interruptRunningOnDisk(path);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(TaskLog, KeepsEveryRunningEntryAndTheNewestFiftyFinishedAcrossRelaunch) {
    const QString path = tessaron::testing::testHome() + QStringLiteral("/tasks-limits.json");
    std::vector<QUuid> running;
    {
        ExperienceTasks log(path);
        for (int i = 0; i < 55; ++i) log.finish(log.begin(QStringLiteral("ocr")));
        const QUuid oldestKept = log.entries()[49].id;
        for (int i = 0; i < 60; ++i) running.push_back(log.begin(QStringLiteral("markdown")));
        ASSERT_EQ(log.entries().size(), 110u);
        EXPECT_EQ(log.entries().back().id, oldestKept);
        for (int i = 0; i < 60; ++i) EXPECT_EQ(log.entries()[i].id, running[59 - i]);
    }
    ExperienceTasks reloaded(path);
    EXPECT_FALSE(reloaded.storageError().has_value());
    ASSERT_EQ(reloaded.entries().size(), 110u);
    for (const QUuid &id : running) EXPECT_EQ(reloaded.entry(id)->state, QStringLiteral("interrupted"));
    EXPECT_FALSE(reloaded.hasRunningTask());
    reloaded.finish(running.front());
    EXPECT_EQ(reloaded.entry(running.front())->state, QStringLiteral("interrupted"));
    EXPECT_FALSE(reloaded.entry(running.front())->finishedAt.has_value());

    // A file written elsewhere with more finished entries: the first 50, in file order.
    std::vector<ExperienceTasks::Entry> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back(finishedEntry(i));
    writeLog(path, encode(sixty));
    ExperienceTasks fromFile(path);
    ASSERT_EQ(fromFile.entries().size(), 50u);
    EXPECT_EQ(fromFile.entries().front().id, sixty.front().id);
    EXPECT_EQ(fromFile.entries().back().id, sixty[49].id);
}

TEST(TaskLog, WrittenFileStaysBelowTheReadLimitWithoutDroppingRunningWork) {
    const QString path = tessaron::testing::testHome() + QStringLiteral("/tasks-large.json");
    const QString longKind(1000, QLatin1Char('k'));
    std::vector<QUuid> ids;
    ExperienceTasks log(path);
    for (int i = 0; i < 400; ++i) {
        ExperienceTasks::Entry e = runningEntry();
        e.kind = longKind;
        log.insert(e);
        ids.push_back(e.id);
    }
    log.save();
    EXPECT_EQ(log.entries().size(), 400u);
    EXPECT_TRUE(log.hasRunningTask());
    EXPECT_FALSE(log.storageError().has_value());
    EXPECT_LT(QFileInfo(path).size(), ExperienceTasks::maxFileBytes);

    ExperienceTasks reloaded(path);
    EXPECT_FALSE(reloaded.storageError().has_value());
    ASSERT_FALSE(reloaded.entries().empty());
    EXPECT_EQ(reloaded.entries().front().id, ids.back()); // newest work first
}

TEST(TaskLog, RefusedFilesLeaveAnEmptyLogWithTheHistoryError) {
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/tasks-refused");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString valid = dir + QStringLiteral("/valid.json");
    writeLog(valid, encode({finishedEntry(1)}));
    ASSERT_EQ(ExperienceTasks(valid).entries().size(), 1u);

    QByteArray padded = encode({finishedEntry(1)});
    padded.append(QByteArray(ExperienceTasks::maxFileBytes - padded.size(), ' '));
    QJsonObject unknownPhase = finishedEntry(1).toJson();
    unknownPhase.insert(QStringLiteral("phase"), QStringLiteral("thinking"));
    QJsonObject missingKind = finishedEntry(1).toJson();
    missingKind.remove(QStringLiteral("kind"));
    const struct {
        const char *name;
        QByteArray data;
    } cases[] = {
        {"at the size limit", padded},
        {"unknown phase", QJsonDocument(QJsonArray{unknownPhase}).toJson()},
        {"missing kind", QJsonDocument(QJsonArray{missingKind}).toJson()},
        {"wrapper object", "{\"entries\": []}"},
        {"not json", "[{"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/case.json");
        writeLog(path, c.data);
        ExperienceTasks log(path);
        EXPECT_TRUE(log.entries().empty());
        ASSERT_TRUE(log.storageError().has_value());
        EXPECT_EQ(*log.storageError(), tessaron::L10n::settings(tessaron::SettingsUIKey::experience_historyError));
    }

    const QString link = dir + QStringLiteral("/link.json");
    ASSERT_EQ(::symlink(QFile::encodeName(valid).constData(), QFile::encodeName(link).constData()), 0);
    ExperienceTasks linked(link);
    EXPECT_TRUE(linked.entries().empty());
    EXPECT_TRUE(linked.storageError().has_value());
    QDir(dir).removeRecursively();
}

TEST(TaskLog, BeginCancelOpenAndClear) {
    const QString path = tessaron::testing::testHome() + QStringLiteral("/tasks-actions.json");
    ExperienceTasks log(path);
    int cancels = 0, opens = 0;
    const QUuid importing = log.begin(
        QStringLiteral("chat-import"), std::nullopt, [&] { ++cancels; }, [&] { ++opens; });
    const QUuid chat = log.begin(QStringLiteral("chat-prepare"),
                                 ExperienceTasks::Source{ExperienceTasks::Source::Kind::chat, QUuid::createUuid()});
    const QUuid plain = log.begin(QStringLiteral("note-import"));
    EXPECT_EQ(log.entry(importing)->phase, ExperienceTasks::Phase::preparing);
    EXPECT_TRUE(log.canOpen(importing));
    EXPECT_TRUE(log.canOpen(chat));
    EXPECT_FALSE(log.canOpen(plain));

    log.cancel(importing);
    log.cancel(plain);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(log.entry(importing)->state, QStringLiteral("running")); // until its owner finishes it

    log.finish(importing);
    log.finish(plain);
    log.clearFinished();
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].id, chat);
    EXPECT_TRUE(log.openers.isEmpty()); // pruned with their entries
    EXPECT_EQ(ExperienceTasks(path).entries().size(), 1u);
    EXPECT_FALSE(ExperienceTasks(path).canOpen(importing));
}

// Open runs an entry's own open action; an entry with only a source goes to
// the opener it is handed, whose failure becomes the log's storage error; with
// no opener nothing happens.
TEST(TaskLog, OpenGoesToTheEntrysActionElseToTheOpenerHanded) {
    ExperienceTasks log(tessaron::testing::testHome() + QStringLiteral("/tasks-open.json"));
    const ExperienceTasks::Source card{ExperienceTasks::Source::Kind::card, QUuid::createUuid()};
    int actions = 0;
    const QUuid own = log.begin(QStringLiteral("chat-import"), card, {}, [&] { ++actions; });
    const QUuid sourced = log.begin(QStringLiteral("chat-prepare"), card);
    std::vector<QUuid> opened;
    const ExperienceTasks::SourceOpener opener = [&](ExperienceTasks &, const ExperienceTasks::Source &source) {
        opened.push_back(source.id);
    };
    log.open(own, opener);
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(opened.empty());
    log.open(sourced, opener);
    EXPECT_EQ(opened, std::vector<QUuid>{card.id});
    log.open(sourced, {});
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(log.storageError().has_value());
    log.open(sourced, [](ExperienceTasks &, const ExperienceTasks::Source &) {
        throw tessaron::Error(QStringLiteral("cards"), 1, QStringLiteral("gone"));
    });
    ASSERT_TRUE(log.storageError().has_value());
    EXPECT_FALSE(log.storageError()->isEmpty());
}

// Work a session's end stops is offered again after the next start: what it
// worked on and what starting it again takes survive the file, both ways a
// log-out writes it down; the resumer of its kind runs once, and a task that
// finished, or one no area can start again, is not offered.
TEST(TaskLog, InterruptedWorkIsOfferedAgainOnceAfterTheNextStart) {
    const QString path = tessaron::testing::testHome() + QStringLiteral("/tasks-resume.json");
    for (const bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on the file" : "in the process");
        QFile::remove(path);
        QJsonObject again;
        again.insert(QStringLiteral("destination"), QStringLiteral("/media/backup disk"));
        QUuid stopped, finished, unknown;
        {
            ExperienceTasks log(path);
            stopped = log.begin(QStringLiteral("storage"));
            log.setResume(stopped, QStringLiteral("/media/backup disk"), again);
            finished = log.begin(QStringLiteral("video-export"));
            log.setResume(finished, QStringLiteral("clip.mp4"), again);
            log.finish(finished);
            unknown = log.begin(QStringLiteral("somebody-elses-kind"));
            log.setResume(unknown, QStringLiteral("x"), again);
            if (onDisk)
                ExperienceTasks::interruptRunningOnDisk(path);
            else
                log.interruptRunning();
        }
        ExperienceTasks next(path);
        std::vector<ExperienceTasks::Entry> started;
        for (const char *kind : {"storage", "video-export"})
            next.resumers.insert(QString::fromLatin1(kind),
                                 [&started](const ExperienceTasks::Entry &e) { started.push_back(e); });
        const std::vector<ExperienceTasks::Entry> offered = next.resumable();
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered.front().id, stopped);
        EXPECT_EQ(offered.front().subject, QStringLiteral("/media/backup disk"));
        EXPECT_EQ(offered.front().resume, again);
        EXPECT_FALSE(offered.front().offered);
        EXPECT_FALSE(next.canResume(finished));
        EXPECT_FALSE(next.canResume(unknown));
        // Told of once: the mark survives the file too.
        next.markOffered();
        EXPECT_TRUE(ExperienceTasks(path).entry(stopped)->offered);
        next.resume(stopped);
        next.resume(stopped);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front().resume, again);
        EXPECT_TRUE(next.resumable().empty());
        EXPECT_FALSE(ExperienceTasks(path).entry(stopped)->resume.has_value());
    }
    QFile::remove(path);
}
