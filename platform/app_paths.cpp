#include "platform/app_paths.h"
#include "platform/single_instance_address.h"

#include <QDir>
#include <QFileInfo>

namespace tessaron::platform {

QString applicationSupportDirectory() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base);
}

QString applicationSupportPath(const QString &relative) {
    return applicationSupportDirectory() + QLatin1Char('/') + relative;
}

QString resourcesDirectory() {
    const QString overridden = qEnvironmentVariable("TESSARON_RESOURCES");
    if (!overridden.isEmpty()) return QDir::cleanPath(overridden);
    // Worked out once from the executable itself, not from Qt's application
    // object: worker threads ask for it while the application closes, and the
    // copy is never freed so a thread still running at exit can read it.
    static const QString *const installed = [] {
        const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        return new QString(QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/../share/tessaron")));
    }();
    return *installed;
}

QString resourcePath(const QString &relative) {
    return resourcesDirectory() + QLatin1Char('/') + relative;
}

QString bundleIdentifier() {
    return QString::fromLatin1(instance::kApplicationName);
}

} // namespace tessaron::platform
