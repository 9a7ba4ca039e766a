#include "platform/app_paths.h"
#include "platform/single_instance_address.h"

#include <QCoreApplication>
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
    QString exe;
    if (QCoreApplication::instance()) {
        exe = QCoreApplication::applicationDirPath();
    } else {
        exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        exe = QFileInfo(exe).absolutePath();
    }
    return QDir::cleanPath(exe + QStringLiteral("/../share/tessaron"));
}

QString resourcePath(const QString &relative) {
    return resourcesDirectory() + QLatin1Char('/') + relative;
}

QString bundleIdentifier() {
    return QString::fromLatin1(instance::kApplicationName);
}

} // namespace tessaron::platform
