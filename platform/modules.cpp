#include "platform/modules.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <dlfcn.h>

namespace tessaron::platform {

QString modulesDirectory() {
    return QDir::cleanPath(resourcesDirectory() + QStringLiteral("/../../lib/tessaron"));
}

void *loadModuleEntry(const char *file, const char *entry, std::optional<LibraryLoadFailure> &failure) {
    const QByteArray path = QFile::encodeName(modulesDirectory() + u'/' + QLatin1String(file));
    const auto fail = [&](LibraryLoadFailure why) -> void * {
        std::fprintf(stderr, "Tessaron could not load %s: %s\n", why.library.c_str(), why.detail.c_str());
        failure = std::move(why);
        return nullptr;
    };
    // A file cut short would fault inside the loader: looked at first.
    if (auto damaged = checkLibraryFiles({path.toStdString()})) return fail(std::move(*damaged));
    void *module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *message = ::dlerror();
        return fail(libraryLoadFailure(message ? message : "", file));
    }
    void *function = ::dlsym(module, entry);
    if (!function) {
        LibraryLoadFailure why;
        why.library = file;
        why.reason = LibraryLoadFailure::Reason::mismatched;
        why.detail = std::string("no function ") + entry;
        return fail(std::move(why));
    }
    failure.reset();
    return function;
}

} // namespace tessaron::platform
