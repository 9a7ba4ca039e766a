#include "analytics/analytics_failure.h"
#include "ocr/engines/ocr_work.h"
#include "tasks/task_log.h"

#include <gtest/gtest.h>

using namespace tessaron;

// A cancelled OCR run ends its task log entry as cancelled, and counts as a
// cancellation for analytics too.
TEST(OcrIntegration, ACancelledRunIsACancellationForTheTaskLogAndAnalytics) {
    const CancellationError cancelled;
    const Error failure(QStringLiteral("ocr"), 3, QStringLiteral("engine failed"));
    EXPECT_TRUE(ExperienceTasks::isCancellation(cancelled));
    EXPECT_FALSE(ExperienceTasks::isCancellation(failure));
    EXPECT_EQ(classifyAnalyticsFailure(cancelled).first, AnalyticsResult::cancelled);
    EXPECT_EQ(classifyAnalyticsFailure(failure).first, AnalyticsResult::failure);
}
