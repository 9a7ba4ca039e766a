#include "platform/portal_open_uri.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTimer>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace tessaron::platform {

void openFileThroughPortal(const QString &path, bool ask, std::function<void(bool opened)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !bus.isConnected()) {
        if (fd >= 0) ::close(fd);
        QTimer::singleShot(0, QCoreApplication::instance(), [done] { done(false); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), ask);
    // The message holds its own duplicate of the descriptor.
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << options;
    ::close(fd);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, QCoreApplication::instance(), [watcher, done] {
        watcher->deleteLater();
        done(!watcher->isError());
    });
}

} // namespace tessaron::platform
