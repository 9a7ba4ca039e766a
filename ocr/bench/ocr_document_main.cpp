// ocr-document IMAGE: the application's whole OCR path on one image, for
// measurement. Prints the document's raw text (its lines in reading order) on
// standard output, and the engine that answered and the time taken on
// standard error, with a warning there whenever that is not the neural engine.
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/resilient_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "platform/app_paths.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <exception>

using namespace tessaron;

int main(int argc, char **argv) {
    // As the application starts: OpenMP limited to two threads.
    if (!qEnvironmentVariableIsSet("OMP_THREAD_LIMIT")) qputenv("OMP_THREAD_LIMIT", "2");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The runtime layout of this build, where the application finds its
    // resources beside its own executable.
    if (!qEnvironmentVariableIsSet("TESSARON_RESOURCES"))
        qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ocr-document IMAGE\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "ocr-document: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto &provider = sharedOcrProvider();
    auto resilient = std::dynamic_pointer_cast<ResilientOcrProvider>(provider->provider());
    const bool neural = resilient && std::dynamic_pointer_cast<NeuralOcrProvider>(resilient->primary());
    if (!neural)
        std::fprintf(stderr,
                     "ocr-document: warning: no neural OCR program with its three models in %s; another engine "
                     "reads instead\n",
                     qPrintable(platform::resourcePath(QStringLiteral("NeuralOCR"))));
    const bool skippedBefore = resilient && resilient->retrySystemAfter().has_value();
    QElapsedTimer timer;
    timer.start();
    try {
        // The path as the running application takes it, from the image in
        // memory to its document (this process's start is not part of it).
        const OcrLines lines = provider->runTrackedOCR([&] { return image; }).lines;
        const OcrDocument document(lines);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::fputs(document.rawText.toUtf8().constData(), stdout);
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
        std::fprintf(stderr, "engine: %s\ntime: %.3f s\n", engine.toUtf8().constData(), seconds);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ocr-document: %s (%.3f s)\n", e.what(), double(timer.nsecsElapsed()) / 1e9);
        return 1;
    }
}
