#include "platform/portal_still.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Removes the portal's file once read, only when it is a plain file of ours:
// the address comes from another program.
void removeOwnFile(const QString &path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
        ::unlink(name.constData());
}
} // namespace

PortalStill::PortalStill(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (pending_) finish({}, Failure::timedOut);
    });
}

PortalStill::~PortalStill() {
    unwatch();
}

void PortalStill::watch(const QString &path) {
    if (path == requestPath_) return;
    unwatch();
    requestPath_ = path;
    bus_.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                 SLOT(handleResponse(uint, QVariantMap)));
}

void PortalStill::unwatch() {
    if (requestPath_.isEmpty()) return;
    bus_.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                    SLOT(handleResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void PortalStill::cancel() {
    unwatch();
    deadline_.stop();
    pending_ = false;
}

void PortalStill::request(bool interactive, int timeoutMs) {
    if (pending_) return;
    pending_ = true;
    failure_ = Failure::none;
    if (timeoutMs > 0) deadline_.start(timeoutMs);
    if (!bus_.isConnected()) {
        QTimer::singleShot(0, this, [this] { finish({}, Failure::noPortal); });
        return;
    }
    // The answer may come before the call returns: listen on the request's
    // path, which the sender's name and the token make known in advance.
    const QString token = QStringLiteral("tessaron_") + QUuid::createUuid().toString(QUuid::Id128);
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    watch(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), interactive);
    options.insert(QStringLiteral("modal"), false);
    call << QString() << options;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (!pending_) return;
        if (reply.isError()) {
            const QString name = reply.error().name();
            const bool absent = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                                name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                                name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface");
            finish({}, absent ? Failure::noPortal : Failure::failed);
            return;
        }
        // Older portals choose the path themselves.
        watch(reply.value().path());
    });
}

void PortalStill::handleResponse(uint response, const QVariantMap &results) {
    if (!pending_) return;
    if (response == 1) {
        finish({}, Failure::refused);
        return;
    }
    if (response != 0) {
        finish({}, Failure::failed);
        return;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        finish({}, Failure::unreadable);
        return;
    }
    const QString path = uri.toLocalFile();
    lastFile_ = path;
    QImage image(path);
    removeOwnFile(path);
    if (image.isNull()) {
        finish({}, Failure::unreadable);
        return;
    }
    // Opaque whatever the file held (RGB32 sets every alpha): handed on as it is.
    finish(image.convertToFormat(QImage::Format_RGB32), Failure::none);
}

void PortalStill::finish(const QImage &image, Failure failure) {
    unwatch();
    deadline_.stop();
    pending_ = false;
    failure_ = failure;
    emit finished(image, failure);
}

} // namespace tessaron::platform
