#include "platform/portal_remote_pointer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QUuid>

#include <fcntl.h>

namespace tessaron::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint kPointer = 2; // the device types' bit of the pointer
constexpr uint kMonitor = 1; // the source types' bit of a screen
constexpr uint kVerticalAxis = 0;

QString newToken() {
    return QStringLiteral("tessaron_") + QUuid::createUuid().toString(QUuid::Id128);
}

std::optional<QPoint> pairValue(const QVariant &value) {
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    int a = 0, b = 0;
    argument.beginStructure();
    argument >> a >> b;
    argument.endStructure();
    return QPoint(a, b);
}
} // namespace

PortalRemotePointer::PortalRemotePointer(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (step_ != Step::none) fail();
    });
}

PortalRemotePointer::~PortalRemotePointer() {
    close();
}

void PortalRemotePointer::watch(const QString &path) {
    if (path == requestPath_) return;
    unwatch();
    requestPath_ = path;
    bus_.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                 SLOT(handleResponse(uint, QVariantMap)));
}

void PortalRemotePointer::unwatch() {
    if (requestPath_.isEmpty()) return;
    bus_.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                    SLOT(handleResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void PortalRemotePointer::start() {
    if (started_) return;
    started_ = true;
    if (!bus_.isConnected()) {
        QTimer::singleShot(0, this, [this] { fail(); });
        return;
    }
    const QString token = newToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), newToken());
    call(Step::create, kRemoteDesktop, QStringLiteral("CreateSession"), {options}, token);
}

void PortalRemotePointer::call(Step step, const QString &interface, const QString &method,
                               const QList<QVariant> &arguments, const QString &token) {
    step_ = step;
    deadline_.start(step == Step::start ? kDialogTimeoutMs : kQuietTimeoutMs);
    // The answer may come before the call returns: listen on the request's
    // path, which the sender's name and the token make known in advance.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    watch(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (step_ != step) return;
        if (reply.isError()) return fail();
        // Older portals choose the path themselves.
        watch(reply.value().path());
    });
}

void PortalRemotePointer::handleResponse(uint response, const QVariantMap &results) {
    if (step_ == Step::none) return;
    unwatch();
    if (response != 0) {
        // 1: the user dismissed the question; 2: the desktop ended it otherwise.
        cancelled_ = response == 1;
        return fail();
    }
    const QString token = newToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    const auto session = [this] { return QVariant::fromValue(QDBusObjectPath(sessionPath_)); };
    switch (step_) {
    case Step::create:
        sessionPath_ = results.value(QStringLiteral("session_handle")).toString();
        if (sessionPath_.isEmpty()) return fail();
        // The desktop may end the session (its own stop): nothing scrolls after that.
        bus_.connect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(handleClosed()));
        options.insert(QStringLiteral("types"), kPointer);
        call(Step::devices, kRemoteDesktop, QStringLiteral("SelectDevices"), {session(), options}, token);
        return;
    case Step::devices:
        // The screens too: a pointer is placed on a screen's stream.
        options.insert(QStringLiteral("types"), kMonitor);
        options.insert(QStringLiteral("multiple"), true);
        call(Step::sources, kScreenCast, QStringLiteral("SelectSources"), {session(), options}, token);
        return;
    case Step::sources:
        call(Step::start, kRemoteDesktop, QStringLiteral("Start"), {session(), QString(), options}, token);
        return;
    case Step::start: {
        streams_.clear();
        const QVariant streams = results.value(QStringLiteral("streams"));
        if (streams.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = streams.value<QDBusArgument>();
            argument.beginArray();
            while (!argument.atEnd()) {
                Stream stream;
                QVariantMap properties;
                argument.beginStructure();
                argument >> stream.node >> properties;
                argument.endStructure();
                const auto position = pairValue(properties.value(QStringLiteral("position")));
                const auto size = pairValue(properties.value(QStringLiteral("size")));
                if (size) stream.place = QRect(position.value_or(QPoint()), QSize(size->x(), size->y()));
                streams_.push_back(stream);
            }
            argument.endArray();
        }
        if (streams_.empty()) return fail();
        // Shared without the pointer: the screens were allowed all the same,
        // and a capture takes their frames without asking a second time.
        const uint devices = results.value(QStringLiteral("devices")).toUInt();
        step_ = Step::none;
        deadline_.stop();
        shares_ = true;
        ready_ = (devices & kPointer) != 0;
        declined_ = !ready_;
        emit finished(ready_);
        return;
    }
    case Step::none:
        return;
    }
}

void PortalRemotePointer::notify(const QString &method, const QList<QVariant> &arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, method);
    message.setArguments(arguments);
    // Nothing waits for the answer: the next turn goes out regardless. A
    // session the portal no longer knows turns nothing from then on.
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    const QString session = sessionPath_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, session](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (!done->isError() || session != sessionPath_ || !shares_) return;
        const QString name = done->error().name();
        if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
            name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
            name == QLatin1String("org.freedesktop.portal.Error.InvalidArgument"))
            handleClosed();
    });
}

void PortalRemotePointer::handleClosed() {
    if (sessionPath_.isEmpty()) return;
    bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(handleClosed()));
    if (shares_) ended_ = true;
    ready_ = false;
    shares_ = false;
    sessionPath_.clear();
    if (step_ != Step::none) fail();
}

bool PortalRemotePointer::scrollDown(QPointF point, int notches, std::optional<QPointF> restAt) {
    if (!ready_ || notches == 0) return false;
    const auto streamAt = [&](QPointF at) -> const Stream * {
        const Stream *on = nullptr;
        for (const Stream &stream : streams_)
            if (stream.place.isEmpty() ? streams_.size() == 1 : QRectF(stream.place).contains(at)) on = &stream;
        return on;
    };
    const Stream *on = streamAt(point);
    if (!on) return false;
    const QVariant session = QVariant::fromValue(QDBusObjectPath(sessionPath_));
    const auto moveTo = [&](const Stream &stream, QPointF at) {
        const QPointF local = at - QPointF(stream.place.topLeft());
        notify(QStringLiteral("NotifyPointerMotionAbsolute"),
               {session, QVariantMap(), stream.node, local.x(), local.y()});
    };
    moveTo(*on, point);
    notify(QStringLiteral("NotifyPointerAxisDiscrete"), {session, QVariantMap(), kVerticalAxis, notches});
    // The scroll ends there, as a wheel's notches do.
    notify(QStringLiteral("NotifyPointerAxis"), {session, QVariantMap{{QStringLiteral("finish"), true}}, 0.0, 0.0});
    if (restAt)
        if (const Stream *rest = streamAt(*restAt)) moveTo(*rest, *restAt);
    return true;
}

std::optional<PortalRemotePointer::Stream> PortalRemotePointer::streamOf(const QRect &screen) const {
    if (!shares_) return std::nullopt;
    if (streams_.size() == 1 && streams_.front().place.isEmpty()) return streams_.front();
    for (const Stream &stream : streams_)
        if (stream.place == screen) return stream;
    // A screen whose place rounds otherwise: the stream over its middle.
    for (const Stream &stream : streams_)
        if (stream.place.contains(screen.center())) return stream;
    return std::nullopt;
}

void PortalRemotePointer::openPipeWireRemote(QObject *context, std::function<void(int)> done) {
    if (!shares_ || sessionPath_.isEmpty()) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(-1); });
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    message << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kQuietTimeoutMs), context);
    connect(watcher, &QDBusPendingCallWatcher::finished, context,
            [done = std::move(done)](QDBusPendingCallWatcher *answered) {
                answered->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answered;
                if (reply.isError() || !reply.value().isValid()) return done(-1);
                // The descriptor object closes its own copy.
                done(::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3));
            });
}

void PortalRemotePointer::fail() {
    unwatch();
    step_ = Step::none;
    deadline_.stop();
    close();
    emit finished(false);
}

void PortalRemotePointer::close() {
    ready_ = false;
    shares_ = false;
    if (sessionPath_.isEmpty()) return;
    bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(handleClosed()));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, sessionPath_, kSession, QStringLiteral("Close"));
    bus_.asyncCall(message);
    sessionPath_.clear();
}

} // namespace tessaron::platform
