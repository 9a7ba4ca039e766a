// ocr-document IMAGE: the application's whole OCR path on one image, for
// measurement. Prints the document's text in reading order on standard output
// and the engine that answered and the time taken on standard error.
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/resilient_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/text/ocr_document.h"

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
    QElapsedTimer timer;
    timer.start();
    try {
        const auto &provider = sharedOcrProvider();
        const OcrLines lines = provider->runTrackedOCR([&] { return image; }).lines;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const OcrDocument document(lines);
        std::fputs(document.rawText.toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
        QString engine = provider->name();
        if (auto resilient = std::dynamic_pointer_cast<ResilientOcrProvider>(provider->provider())) {
            const OcrProviderRef &used =
                resilient->retrySystemAfter() && resilient->fallback() ? resilient->fallback() : resilient->primary();
            if (used) engine = used->name();
        }
        std::fprintf(stderr, "engine: %s\ntime: %.3f s\n", engine.toUtf8().constData(), seconds);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ocr-document: %s (%.3f s)\n", e.what(), double(timer.nsecsElapsed()) / 1e9);
        return 1;
    }
}
