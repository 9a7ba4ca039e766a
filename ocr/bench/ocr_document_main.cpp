// ocr-document [--without PASS,...] IMAGE: the application's whole OCR path on
// one image, for measurement. Prints the document's raw text (its lines in
// reading order, the pieces of one row, such as a table's cells or a label
// and its value, on one line with tabs between them) on standard output, and the engine that answered, the extra
// passes that ran and the time taken on standard error, with a warning there
// whenever that is not the neural engine. --without leaves out passes of the
// neural engine (tiles, seam, table) to measure what they buy. With
// OCR_DOCUMENT_TEXT set, the document's text (its paragraphs, as the result
// shows it) also goes to standard error; with OCR_DOCUMENT_TABLE, the found
// table's cells, row by row, as Copy Table gives them. "image in memory" is
// its own processor time before the path, "own from the image" its own
// after it, without the children's.
#include "core/child_process.h"
#include "ocr/bench/png_image_reader.h"
#include "ocr/engines/mac_ocr_provider.h"
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/resilient_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "ocr/text/ocr_reading_order.h"
#include "platform/app_paths.h"
#include "tasks/task_log.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QImage>

#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

#include <sys/resource.h>

using namespace tessaron;

namespace {

// The document's lines in reading order, those that follow each other on one
// row (overlapping by more than half the smaller height, each right of the one
// before) joined by tabs.
QString rowsOf(const OcrLines &lines) {
    QStringList rows;
    const OcrLine *previous = nullptr;
    for (const OcrLine &line : ocrReadingOrder(lines)) {
        if (previous) {
            const QRectF &a = previous->rect, &b = line.rect;
            const double overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
            if (overlap > 0.5 * std::min(a.height(), b.height()) && b.left() >= a.center().x()) {
                rows.back() += QLatin1Char('\t') + line.text;
                previous = &line;
                continue;
            }
        }
        rows << line.text;
        previous = &line;
    }
    return rows.join(QLatin1Char('\n'));
}

// This process's own processor time so far, user and system.
double ownProcessorSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
           double(usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    // As the application starts: OpenMP limited to two threads.
    if (!qEnvironmentVariableIsSet("OMP_THREAD_LIMIT")) qputenv("OMP_THREAD_LIMIT", "2");
    // The runtime layout of this build, where the application finds its
    // resources beside its own executable.
    if (!qEnvironmentVariableIsSet("TESSARON_RESOURCES"))
        qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    // The path paints and reads images but opens no window and draws no
    // text: without a platform plugin to load (and the fonts it looks up)
    // this process starts in about 9 ms of processor time instead of 14,
    // which a small window's path would pay on top of the program's own.
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    NeuralOcrPasses passes;
    if (arguments.size() == 3 && arguments[0] == QStringLiteral("--without")) {
        for (const QString &pass : arguments[1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (pass == QStringLiteral("tiles"))
                passes.tiledReread = false;
            else if (pass == QStringLiteral("seam"))
                passes.seamReread = false;
            else if (pass == QStringLiteral("table"))
                passes.table = false;
            else
                arguments.clear();
        }
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ocr-document [--without tiles,seam,table] IMAGE\n");
        return 2;
    }
    const QImage image = bench::readImage(arguments[0]);
    if (image.isNull()) {
        std::fprintf(stderr, "ocr-document: cannot read %s\n", qPrintable(arguments[0]));
        return 1;
    }
    // Each pass's runs and seconds, as the engine reports them.
    std::mutex ranMutex;
    QMap<QString, std::pair<int, double>> ran;
    passes.ran = [&](const QString &pass, double seconds) {
        const std::lock_guard lock(ranMutex);
        auto &[count, total] = ran[pass];
        ++count;
        total += seconds;
    };
    // The application's composition, with this run's passes.
    OcrEngineComposition engines;
    engines.neural = makeNeuralOcrProvider(passes);
    engines.tesseract = TesseractOcrProvider::make(platform::resourcePath(QStringLiteral("OCR")), {20, 600, 0.25});
    // The budget follows the machine as the application's does; the runs are
    // listed in a log of this run's own.
    BackgroundBudget budget;
    QTemporaryDir logFolder;
    ExperienceTasks log(logFolder.filePath(QStringLiteral("tasks.json")));
    const auto provider = composeLocalOcrProvider(engines, budget, log, [] { return makeMacOcrProvider(); });
    auto resilient = std::dynamic_pointer_cast<ResilientOcrProvider>(provider->provider());
    const bool neural = resilient && std::dynamic_pointer_cast<NeuralOcrProvider>(resilient->primary());
    if (!neural)
        std::fprintf(stderr,
                     "ocr-document: warning: no neural OCR program with its three models in %s; another engine "
                     "reads instead\n",
                     qPrintable(platform::resourcePath(QStringLiteral("NeuralOCR"))));
    const bool skippedBefore = resilient && resilient->retrySystemAfter().has_value();
    // The run folders that dead processes left go once, at the application's
    // start (a listing of the shared temporary folder), not at its first
    // child; so here.
    core::sweepStaleChildFoldersOnce();
    // Nor does it load its text catalogue or compile the patterns that
    // assemble a document (lists, code) per image: once in its run, as this
    // stand-in document of two lines of prose does here.
    {
        OcrLines prose;
        for (const int row : {0, 1}) {
            OcrLine l;
            l.text = QStringLiteral("A line of plain words read from a window.");
            l.rect = QRectF(0, 30 * row, 400, 20);
            l.confidence = 0.95;
            prose.push_back(l);
        }
        (void)OcrDocument(prose).text;
    }
    // Up to here the running application has nothing to do per image: it
    // started once, made its engines once and holds the capture in memory.
    const double beforePath = ownProcessorSeconds();
    QElapsedTimer timer;
    timer.start();
    try {
        // The path as the running application takes it, from the image in
        // memory to its document (this process's start is not part of it).
        const OcrLines lines = provider->runTrackedOCR([&] { return image; }).lines;
        const OcrDocument document(lines);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::fputs(rowsOf(lines).toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
        QString engine = provider->name();
        if (resilient) {
            // The wrapper turns to its fallback when the primary fails (and
            // then remembers that for a while).
            const bool fellBack = resilient->fallback() && resilient->retrySystemAfter().has_value();
            const OcrProviderRef &used = fellBack ? resilient->fallback() : resilient->primary();
            if (used) engine = used->name();
            if (fellBack && !skippedBefore)
                std::fprintf(stderr, "ocr-document: warning: %s failed on this image; the fallback %s answered\n",
                             qPrintable(resilient->primary()->name()), qPrintable(engine));
        }
        // Where the path saw the window's panes parted.
        if (!lines.empty() && !lines.front().separators.empty()) {
            QStringList parts;
            for (const auto &s : lines.front().separators)
                parts << QStringLiteral("%1 %2-%3").arg(s.x).arg(s.top).arg(s.bottom);
            std::fprintf(stderr, "separators: %s\n", qPrintable(parts.join(QStringLiteral(", "))));
        }
        // The document's text, paragraphs and all, as the result shows it.
        if (qEnvironmentVariableIsSet("OCR_DOCUMENT_TEXT"))
            std::fprintf(stderr, "text:\n%s\n", qPrintable(document.text));
        // The table the path found, as Copy Table would give it.
        const auto table = std::find_if(lines.begin(), lines.end(), [](const OcrLine &l) { return l.table; });
        if (table != lines.end() && !table->table->rows.empty()) {
            std::fprintf(stderr, "table: %zu rows, %lld columns\n", table->table->rows.size(),
                         qlonglong(table->table->rows.front().size()));
            if (qEnvironmentVariableIsSet("OCR_DOCUMENT_TABLE"))
                for (const QStringList &row : table->table->rows)
                    std::fprintf(stderr, "  %s\n", qPrintable(row.join(QStringLiteral(" | "))));
        }
        for (auto it = ran.cbegin(); it != ran.cend(); ++it)
            std::fprintf(stderr, "pass: %s %d %.3f s\n", qPrintable(it.key()), it.value().first, it.value().second);
        std::fprintf(stderr,
                     "engine: %s\ntime: %.3f s\nimage in memory: processor %.4f s\nown from the image: processor "
                     "%.4f s\n",
                     engine.toUtf8().constData(), seconds, beforePath, ownProcessorSeconds() - beforePath);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ocr-document: %s (%.3f s)\n", e.what(), double(timer.nsecsElapsed()) / 1e9);
        return 1;
    }
}
