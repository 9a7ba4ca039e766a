// The application's entry: command-line modes first, then the interface.
#include "platform/web_engine_process.h"
#include "analytics/analytics_runtime_configuration.h"
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "import/pdf_document_worker.h"
#include "localization/l10n.h"
#include "platform/x11_display.h"
#include "ui/brand_icon.h"

#include "studio/render/studio_document_scheme.h"

#include <QApplication>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The in-process text recogniser's OpenMP runtime reads its settings only
// when the library loads, before main; unlimited teams, and threads that spin
// while they wait, crawl on a busy machine. Without a thread limit and a
// passive wait policy from the environment, set them and start again.
void limitOpenMPThreads(char **argv) {
    if (std::getenv("OMP_THREAD_LIMIT") && std::getenv("OMP_WAIT_POLICY")) return;
    ::setenv("OMP_THREAD_LIMIT", "2", 0);
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    ::execv("/proc/self/exe", argv);
    // Could not start again: the limit still reaches child programs.
}

} // namespace

int main(int argc, char **argv) {
    using namespace tessaron;

    // Command-line modes: they never create the delegate, windows or hotkeys.
    // The PDF worker recognises nothing, so it skips the restart for the OpenMP limits.
    if (argc > 1 && std::strcmp(argv[1], "--pdf-worker") == 0) {
        QCoreApplication core(argc, argv);
        return PDFDocumentWorker::run(QCoreApplication::arguments());
    }
    limitOpenMPThreads(argv);
    if (argc == 2 && std::strcmp(argv[1], "--verify-analytics-configuration") == 0) {
        QCoreApplication core(argc, argv);
        return runAnalyticsConfigurationVerification();
    }
    if (argc == 2 && std::strcmp(argv[1], "--verify-localization-resources") == 0) {
        QCoreApplication core(argc, argv);
        return runLocalizationVerification();
    }

    // Normal start. Qt's X11 platform aborts without a display; say what is
    // missing instead, in one line.
    const QByteArray platformName = qgetenv("QT_QPA_PLATFORM");
    const bool x11Platform =
        platformName.isEmpty() ? qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") : platformName.startsWith("xcb");
    if (x11Platform && !platform::x11Connection()) {
        std::fputs(qEnvironmentVariableIsEmpty("DISPLAY")
                       ? "Tessaron needs an X11 display, and DISPLAY is not set.\n"
                       : "Tessaron needs an X11 display, and the one DISPLAY names cannot be reached.\n",
                   stderr);
        return 1;
    }
    // Card pages set large type at twice its size and more; above 64 pixels
    // Qt fills each glyph as a path instead of drawing it from its cache,
    // which doubles the drawing time of such pages.
    ::setenv("QT_MAX_CACHED_GLYPH_SIZE", "256", 0);
    StudioDocumentScheme::registerScheme();
    tessaron::platform::prepareWebEngineProcess();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(BrandIcon::applicationIcon());
    QApplication::setApplicationName(QStringLiteral("Tessaron"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessaron"));
    QApplication::setDesktopFileName(QStringLiteral("tessaron"));
    // Closing the last window leaves the application running with its status item.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    prepareLaunchLanguage();

    static AppDelegate *delegate = launchInterface(QCoreApplication::arguments());
    if (!delegate) return 0;
    // A log-out asks the quit gate too.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [](QSessionManager &manager) {
        if (delegate->applicationShouldTerminate() != AppDelegate::TerminateReply::terminateNow) manager.cancel();
    });
    return app.exec();
}
