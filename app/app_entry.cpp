// The application's entry: command-line modes first, then the interface.
#include "analytics/analytics_runtime_configuration.h"
#include "platform/web_engine_process.h"
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/first_frame.h"
#include "app/command_line_help.h"
#include "app/page_content.h"
#include "import/pdf_document_worker.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "localization/localized_text.h"
#include "platform/desktop_settings.h"
#include "platform/quit_signals.h"
#include "platform/system_bus.h"
#include "platform/user_defaults.h"
#include "platform/wayland/windows_above.h"
#include "platform/x11_display.h"
#include "tasks/task_log.h"
#include "appearance/brand_icon.h"

#include <QApplication>
#include <QFontDatabase>
#include <QThreadPool>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Run by the launcher (launcher.cpp), which has set the libraries' default
// settings before loading this library and, with it, Qt.
extern "C" __attribute__((visibility("default"))) int tessaron_main(int argc, char **argv) {
    using namespace tessaron;

    // Command-line modes: they never create the delegate, windows or hotkeys
    // (the launcher knows them too: app/command_line_modes.h).
    if (argc > 1 && std::strcmp(argv[1], "--pdf-worker") == 0) {
        QCoreApplication core(argc, argv);
        return PDFDocumentWorker::run(QCoreApplication::arguments());
    }
    if (argc == 2 && std::strcmp(argv[1], "--verify-analytics-configuration") == 0) {
        QCoreApplication core(argc, argv);
        return runAnalyticsConfigurationVerification();
    }
    if (argc == 2 && std::strcmp(argv[1], "--verify-localization-resources") == 0) {
        QCoreApplication core(argc, argv);
        return runLocalizationVerification();
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(qPrintable(commandLineVersion()));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        QCoreApplication core(argc, argv);
        std::fputs(commandLineHelp().toLocal8Bit().constData(), stdout);
        return 0;
    }

    // An option the program does not know is a typing mistake: said, and
    // nothing started (not even a running copy's workspace).
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<QString> unknown = unknownCommandLineOption(arguments)) {
        QCoreApplication core(argc, argv);
        std::fputs(unknownCommandLineOptionMessage(*unknown).toLocal8Bit().constData(), stderr);
        return 2;
    }

    launchMark("main");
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
    // A copy started while another runs (a desktop shortcut's command) hands
    // its command line over at once.
    if (const std::optional<int> handed = handOverToRunningCopy(argc, argv)) return *handed;
    platform::decideWebEngineSandbox();
    // Where the compositor has a layer shell, toolbars and pins are placed through it.
    platform::prepareWindowsAbove();
    launchMark("before the application object");
    QApplication app(argc, argv);
    launchMark("application object");
    // Each settings write syncs its file to disk, which a cold disk takes
    // tens of milliseconds for: what the launch writes (the language step's
    // mark, the window's place) reaches the file together once the first
    // frame is out, or at quit.
    platform::UserDefaults::standard().holdWrites(true);
    runAfterFirstFrame([] { platform::UserDefaults::standard().holdWrites(false); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { platform::UserDefaults::standard().holdWrites(false); });
    // The first window's first text waits for the font database (every
    // font's record read through fontconfig), its sidebar for the icon's
    // picture: workers read both while the launch goes on, and the window
    // waits only for what is left. (A worker measuring the window's texts
    // too would hold the database's lock while the window asks for it.)
    QThreadPool::globalInstance()->start([] { (void)QFontDatabase::families(); });
    BrandIcon::prepareImage();
    // The appearance asks the desktop's settings on the session bus; the
    // bus is reached on a worker meanwhile, and so is the system bus.
    platform::DesktopSettings::prepare();
    platform::prepareSystemBus();
    platform::startWindowsAbove();
    // A quit signal (a log-out, Ctrl+C, the terminal gone) ends the session
    // without asking the quit gate, once the event loop runs: one that comes
    // during the launch waits for it. When the main thread cannot take it in
    // time, the task log on disk is told that its running tasks were cut short.
    platform::QuitSignals::install(
        [] {
            if (AppDelegate *delegate = AppDelegate::current())
                delegate->logOut();
            else
                QCoreApplication::exit(0);
        },
        [path = experienceTasksPath()] { ExperienceTasks::interruptRunningOnDisk(path); });
    // Nine PNGs up to 512 pixels are read and handed to the window system:
    // windows already shown take the icon when it is set, so the first frame
    // does not wait on it.
    runAfterFirstFrame([] { QApplication::setWindowIcon(BrandIcon::applicationIcon()); });
    QApplication::setApplicationName(QStringLiteral("Tessaron"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessaron"));
    QApplication::setDesktopFileName(QStringLiteral("tessaron"));
    // Closing the last window leaves the application running with its status item.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    prepareLaunchLanguage();
    // The tables of the texts the first window and the launch show are read
    // on a worker in the order the launch asks for them; a lookup that comes
    // first waits for the table being read instead of reading it twice.
    QThreadPool::globalInstance()->start([] {
        L10n::strings().prefetch({table<KnowledgeUIKey>(), table<VideoUIKey>(), table<ShellUIKey>(),
                                  table<SettingsUIKey>(), table<CaptureUIKey>()});
    });
    launchMark("language");

    static AppDelegate *delegate = launchInterface(QCoreApplication::arguments());
    if (!delegate) return 0;
    launchMark("launch done, event loop");
    // A session manager's log-out is a log-out too: it is not refused.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [](QSessionManager &) { delegate->logOut(); });
    return app.exec();
}
