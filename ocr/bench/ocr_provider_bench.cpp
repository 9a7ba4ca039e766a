// Recognising a 1920 x 1080 screenshot through the shared OCR stack (tracked
// run, budget, fallback wrapper, tiling, child hand-over, TSV or JSON reading,
// merging and text assembly) against the engine alone on the same image.
#include "ocr/engines/mac_ocr_provider.h"
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/tests/test_helpers.h"
#include "ocr/text/ocr_document.h"
#include "platform/text_recognizer.h"
#include "tasks/task_log.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tessaron;

namespace {

double seconds(const std::function<void()> &work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e9;
}

// Runs both alternately and keeps each one's fastest time: on a shared
// machine the minimum is the time the work itself takes.
std::pair<double, double> sideBySide(int runs, const std::function<void()> &engine,
                                     const std::function<void()> &shared) {
    double a = 1e300, b = 1e300;
    engine();
    shared();
    for (int i = 0; i < runs; ++i) {
        a = std::min(a, seconds(engine));
        b = std::min(b, seconds(shared));
    }
    return {a, b};
}

void runProgram(const QString &program, const QStringList &arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("2"));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    p.waitForFinished(-1);
    (void)p.readAllStandardOutput();
}

bool report(const char *engine, double direct, double shared, size_t lines) {
    const double ratio = shared / direct;
    std::printf("%-34s engine %7.3f s   shared provider %7.3f s   ratio %.3f   (%zu lines)   %s\n", engine, direct,
                shared, ratio, lines, ratio < 1.10 ? "ok (< 1.10)" : "OVER 1.10");
    return ratio < 1.10;
}

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    QGuiApplication app(argc, argv);
    const int runs = 7;
    const QImage screenshot = tessaron::testing::renderScreenshot();
    QTemporaryDir dir;
    const QString png = dir.path() + QStringLiteral("/screenshot.png");
    screenshot.save(png);
    bool ok = true;
    const OCRWork::Limits limits{20, 600, 0.25};
    BackgroundBudget budget([] { return false; });
    ExperienceTasks log(dir.filePath(QStringLiteral("tasks.json")));

    // Tesseract: the program on the whole file against the stack around it.
    const QString ocrRoot = QString::fromUtf8(TESSARON_BUNDLE_DIR) + QStringLiteral("/share/tessaron/OCR");
    if (auto tesseract = TesseractOcrProvider::make(ocrRoot, limits)) {
        auto stack = composeLocalOcrProvider({nullptr, tesseract, true}, budget, log, [] { return nullptr; });
        size_t count = 0;
        const auto [direct, shared] = sideBySide(
            runs, [&] { runProgram(tesseract->executable(), TesseractOcrProvider::arguments(png, ocrRoot, 3)); },
            [&] {
                const auto lines = stack->recognize(screenshot);
                count = lines.size();
                (void)OcrDocument(lines);
            });
        ok = report("Tesseract (local)", direct, shared, count) && ok;
    } else {
        std::printf("Tesseract runtime missing in %s\n", qPrintable(ocrRoot));
    }

    // The neural program, when the build has it.
    if (auto neural = makeNeuralOcrProvider()) {
        auto noTable = NeuralOcrProvider::make(neural->root(), nullptr, limits);
        auto stack = composeLocalOcrProvider({noTable, nullptr, true}, budget, log, [] { return nullptr; });
        size_t count = 0;
        const auto [direct, shared] = sideBySide(
            runs,
            [&] {
                runProgram(neural->executable(), {png, neural->root() + QStringLiteral("/models")});
            },
            [&] {
                const auto lines = stack->recognize(screenshot);
                count = lines.size();
                (void)OcrDocument(lines);
            });
        ok = report("PP-OCRv6 small (local)", direct, shared, count) && ok;
    } else {
        std::printf("tessaron-ocr not built yet: neural engine skipped\n");
    }

    // The platform recogniser: one request on the whole image against its
    // base pass through the stack (the table strip pass is engine work and
    // timed on its own).
    {
        platform::ImageRequestHandler handler(screenshot);
        auto base = std::make_shared<MacOcrProvider>(
            QStringLiteral("macOS Vision"), recognizeBaseText,
            [](const QImage &, const OcrLines &) { return std::optional<OcrLines>(); });
        auto stack = composeLocalOcrProvider({nullptr, nullptr, false}, budget, log, [&] { return base; });
        size_t count = 0;
        OcrLines lines;
        // The engine alone on a worker thread, as the stack runs it.
        const auto [direct, shared] = sideBySide(
            runs,
            [&] {
                QtConcurrent::run([&] {
                    auto request = makeBaseTextRequest();
                    handler.perform(*request);
                }).waitForFinished();
            },
            [&] {
                lines = QtConcurrent::run([&] { return stack->recognize(screenshot); }).result();
                count = lines.size();
                (void)OcrDocument(lines);
            });
        ok = report("platform recogniser (base pass)", direct, shared, count) && ok;
        const double strips = seconds([&] { (void)recognizeTableStrips(screenshot, lines); });
        std::printf("%-34s %7.3f s (bounded by 4 s)\n", "platform table strip pass", strips);
    }
    return ok ? 0 : 1;
}
