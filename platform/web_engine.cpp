#include "platform/web_engine.h"

#include "platform/modules.h"

#include <QCoreApplication>
#include <QThread>

namespace tessaron::platform {

namespace {

struct Loaded {
    WebEngine *engine = nullptr;
    std::optional<LibraryLoadFailure> failure;
};

Loaded load() {
    Loaded result;
    if (void *entry = loadModuleEntry("libtessaron-web.so", "tessaron_web_engine", result.failure))
        result.engine = reinterpret_cast<TessaronWebEngineEntry>(entry)();
    return result;
}

// The engine starts after the application object, as it is meant to here;
// Qt says so as it loads and starts (the application marked as sharing
// OpenGL contexts late, the initialisation called late). Only those lines
// are kept out of the log.
Loaded loadQuietly() {
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (type == QtWarningMsg && (text.contains(QLatin1String("AA_ShareOpenGLContexts")) ||
                                     text.contains(QLatin1String("QtWebEngineQuick::initialize()"))))
            return;
        if (previous) previous(type, context, text);
    });
    Loaded loaded = load();
    qInstallMessageHandler(previous);
    return loaded;
}

} // namespace

WebEngine *webEngine(std::optional<LibraryLoadFailure> *failure) {
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    static const Loaded loaded = loadQuietly();
    if (failure) *failure = loaded.failure;
    return loaded.engine;
}

} // namespace tessaron::platform
