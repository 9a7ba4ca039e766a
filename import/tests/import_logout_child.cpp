// A program that imports documents as the application does and ends on a
// session's quit signals as the application does (its runs interrupted and
// recorded, the task log written). Run by the log-out test:
//   import_logout_child <folder> <vault> [--busy] <file>...   imports the files
//   import_logout_child <folder> <vault> --resume    imports what is recorded
// and prints "saved <path>" or "left <path>" for each file it was given.
#include "import/interrupted_imports.h"
#include "import/note_import_model.h"
#include "platform/quit_signals.h"
#include "tasks/task_log.h"
#include "tests/support/test_ocr.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

using namespace tessaron;

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) return 2;
    const QString folder = arguments.at(1);
    const QString vault = arguments.at(2);
    ExperienceTasks log(folder + QStringLiteral("/tasks.json"));
    platform::QuitSignals::install(
        [&log] {
            NoteImportModel::interruptAll();
            log.interruptRunning();
            QCoreApplication::exit(0);
        },
        [path = log.path()] { ExperienceTasks::interruptRunningOnDisk(path); });
    QStringList files = arguments.mid(3);
    // The main thread held up once the import runs (a document that takes it
    // for minutes): the signal must end the program all the same.
    const bool busy = files.removeAll(QStringLiteral("--busy")) > 0;
    if (files == QStringList{QStringLiteral("--resume")}) {
        files.clear();
        for (const auto &record : InterruptedImports::take(InterruptedImports::pathBeside(log.path())))
            files << record.files;
    }
    const auto model = NoteImportModel::make(files, nullptr, log, tessaron::testing::testOcr());
    NoteImportHost host;
    host.knowledgeRoot = [vault] { return vault; };
    host.refresh = [](std::function<void(std::exception_ptr)> done) { done(nullptr); };
    const auto report = [model] {
        for (const auto &item : model->items())
            std::printf("%s %s\n", item.saved ? "saved" : "left", qPrintable(item.url));
        std::fflush(stdout);
    };
    QObject::connect(model.get(), &NoteImportModel::changed, &app, [model, report, busy, &log] {
        if (busy && model->running() && log.hasRunningTask()) {
            QElapsedTimer held;
            held.start();
            while (held.elapsed() < 120'000) {
            }
        }
        // Ended: idle, and no run of it listed as running (a save follows a preparation at once).
        if (!model->busy() && !log.hasRunningTask()) {
            report();
            QCoreApplication::exit(0);
        }
    });
    std::printf("started\n");
    std::fflush(stdout);
    model->start(host, {});
    return app.exec();
}
