#include "settings/task_log.h"

#include "core/error.h"
#include "core/notification_center.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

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
    EXPECT_EQ(*log.entry(failed.id)->failure, QStringLiteral("file.28"));
    EXPECT_TRUE(log.entry(failed.id)->finishedAt.has_value());
    EXPECT_FALSE(log.hasRunningTask());
    EXPECT_TRUE(log.cancellations.isEmpty());
    EXPECT_EQ(log.openers.size(), 3);
    EXPECT_EQ(posts, 3);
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
