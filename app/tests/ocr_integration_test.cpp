#include "app/ocr_integration.h"

#include "analytics/analytics_failure.h"
#include "ocr/engines/ocr_work.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "settings/task_log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace tessaron;

// An OCR run listed through the adapter ends in the task log as the engines
// ended it, and its cancellation also counts as one for analytics.
TEST(OcrIntegration, TrackedRunsEndInTheTaskLogAsTheyEnded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ExperienceTasks tasks(dir.filePath(QStringLiteral("tasks.json")));
    const std::shared_ptr<OcrTaskLog> log = makeExperienceTasksOcrLog(tasks);

    const CancellationError cancelled;
    const Error failure(QStringLiteral("ocr"), 3, QStringLiteral("engine failed"));
    struct Case {
        const std::exception *error;
        const char *state;
    };
    for (const Case &c : {Case{nullptr, "done"}, Case{&cancelled, "cancelled"}, Case{&failure, "failed"}}) {
        SCOPED_TRACE(c.state);
        const QUuid id = QUuid::createUuid();
        bool cancelCalled = false;
        log->beginOcrRun(id, [&cancelCalled] { cancelCalled = true; });

        auto running = tasks.entry(id);
        ASSERT_TRUE(running);
        EXPECT_EQ(running->kind, QStringLiteral("ocr"));
        EXPECT_EQ(running->state, QStringLiteral("running"));
        EXPECT_EQ(running->phase, ExperienceTasks::Phase::preparing);
        EXPECT_FALSE(running->source);
        EXPECT_TRUE(tasks.hasRunningTask());
        ASSERT_TRUE(tasks.cancellations.contains(id));
        tasks.cancellations.value(id)();
        EXPECT_TRUE(cancelCalled);

        log->finishOcrRun(id, c.error);
        auto ended = tasks.entry(id);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->state, QString::fromLatin1(c.state));
        EXPECT_FALSE(tasks.cancellations.contains(id));
        EXPECT_FALSE(tasks.hasRunningTask());
    }
    EXPECT_FALSE(tasks.storageError());

    // The same cancellation, seen by analytics.
    EXPECT_TRUE(ExperienceTasks::isCancellation(cancelled));
    EXPECT_EQ(classifyAnalyticsFailure(cancelled).first, AnalyticsResult::cancelled);
    EXPECT_EQ(classifyAnalyticsFailure(failure).first, AnalyticsResult::failure);

    // The entries outlive the process: read back from the file.
    ExperienceTasks reread(tasks.path());
    EXPECT_EQ(reread.entries().size(), 3u);
}
