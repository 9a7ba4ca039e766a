#pragma once

// The OCR provider of a test program, as the application has one: the local
// engines (made on the first run) behind a budget never constrained, its runs
// listed in a task log in a folder of the program's own. Inline, as
// benchmarks use it without the support library.

#include "ocr/engines/background_budget.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "tasks/task_log.h"

#include <QTemporaryDir>

#include <memory>

namespace tessaron::testing {

inline ScheduledOcrProvider &testOcr() {
    static QTemporaryDir folder;
    // Kept to the end: a run may still finish its entry when the tests end.
    static auto *budget = new BackgroundBudget([] { return false; });
    static auto *log = new ExperienceTasks(folder.filePath(QStringLiteral("tasks.json")));
    static auto *provider = new std::shared_ptr<ScheduledOcrProvider>(makeLocalOcrProvider(*budget, *log));
    return **provider;
}

} // namespace tessaron::testing
