#include "platform/web_engine.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <dlfcn.h>

namespace tessaron::platform {

namespace {

struct Loaded {
    WebEngine *engine = nullptr;
    std::optional<LibraryLoadFailure> failure;
};

// lib/tessaron beside bin/, found from the resources (share/tessaron), which
// tests point at the build's runtime layout.
QString modulePath() {
    return QDir::cleanPath(resourcesDirectory() + QStringLiteral("/../../lib/tessaron/libtessaron-web.so"));
}

Loaded load() {
    Loaded result;
    const QByteArray path = QFile::encodeName(modulePath());
    const auto fail = [&](LibraryLoadFailure failure) {
        std::fprintf(stderr, "Tessaron could not load %s: %s\n", failure.library.c_str(), failure.detail.c_str());
        result.failure = std::move(failure);
        return result;
    };
    // A file cut short would fault inside the loader: looked at first.
    if (auto failure = checkLibraryFiles({path.toStdString()})) return fail(std::move(*failure));
    void *module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *message = ::dlerror();
        return fail(libraryLoadFailure(message ? message : "", "libtessaron-web.so"));
    }
    const auto entry = reinterpret_cast<TessaronWebEngineEntry>(::dlsym(module, "tessaron_web_engine"));
    if (!entry) {
        LibraryLoadFailure failure;
        failure.library = "libtessaron-web.so";
        failure.reason = LibraryLoadFailure::Reason::mismatched;
        failure.detail = "no function tessaron_web_engine";
        return fail(std::move(failure));
    }
    result.engine = entry();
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
