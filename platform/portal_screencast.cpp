#include "platform/portal_screencast.h"

#include "platform/pipewire_stream.h"
#include "platform/settings_schema.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QTimer>
#include <QUuid>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Persisted until the user revokes it: the portal keeps the choice.
constexpr uint kPersistUntilRevoked = 2;

std::optional<uint> uintProperty(QDBusConnection &bus, const QString &name, int timeoutMs) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kScreenCast << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional(number) : std::nullopt;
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

std::vector<PortalScreenCast::Stream> readStreams(const QVariant &value) {
    std::vector<PortalScreenCast::Stream> streams;
    if (!value.canConvert<QDBusArgument>()) return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalScreenCast::Stream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        stream.sourceType = properties.value(QStringLiteral("source_type")).toUInt();
        stream.position = pairValue(properties.value(QStringLiteral("position")));
        if (const auto size = pairValue(properties.value(QStringLiteral("size"))))
            stream.size = QSize(size->x(), size->y());
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}
} // namespace

std::optional<PortalScreenCast::Capabilities> PortalScreenCast::capabilities(QDBusConnection bus, int timeoutMs) {
    if (!bus.isConnected()) return std::nullopt;
    const auto types = uintProperty(bus, QStringLiteral("AvailableSourceTypes"), timeoutMs);
    if (!types || *types == 0) return std::nullopt;
    Capabilities c;
    c.sourceTypes = *types;
    c.cursorModes = uintProperty(bus, QStringLiteral("AvailableCursorModes"), timeoutMs).value_or(0);
    c.version = uintProperty(bus, QStringLiteral("version"), timeoutMs).value_or(1);
    return c;
}

PortalScreenCast::PortalScreenCast(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {
    deadline_.setSingleShot(true);
    patience_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (step_ == Step::none) return;
        // A step that may show a chooser (the wlroots portal's comes before
        // Start) and is still held by the portal is a person choosing, not
        // a stuck portal: it waits as the chooser's step does.
        if ((step_ == Step::create || step_ == Step::select) && replied_ && !requestPath_.isEmpty() && !held_)
            return checkHeld();
        fail(Failure::timedOut);
    });
    connect(&patience_, &QTimer::timeout, this, [this] {
        if (step_ != Step::start) return;
        // PipeWire gone while the portal was to open the stream: it will not.
        if (!pipeWireReachable()) return fail(Failure::noPipeWire);
        emit waitingLong();
    });
}

PortalScreenCast::~PortalScreenCast() {
    close();
}

QString PortalScreenCast::newToken() {
    return QStringLiteral("tessaron_") + QUuid::createUuid().toString(QUuid::Id128);
}

void PortalScreenCast::watch(const QString &path) {
    if (path == requestPath_) return;
    unwatch();
    requestPath_ = path;
    bus_.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                 SLOT(handleResponse(uint, QVariantMap)));
}

void PortalScreenCast::unwatch() {
    if (requestPath_.isEmpty()) return;
    bus_.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                    SLOT(handleResponse(uint, QVariantMap)));
    requestPath_.clear();
}

namespace {
bool absentPortal(const QDBusError &error) {
    const QString name = error.name();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
}
} // namespace

void PortalScreenCast::call(Step step, const QString &method, const QList<QVariant> &arguments, const QString &token) {
    step_ = step;
    replied_ = false;
    held_ = false;
    // Only the chooser's step waits for a person.
    deadline_.start(step == Step::start ? kChooserTimeoutMs : kQuietTimeoutMs);
    if (step == Step::start)
        patience_.start(kQuietTimeoutMs);
    else
        patience_.stop();
    // The answer may come before the call returns: listen on the request's
    // path, which the sender's name and the token make known in advance.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    watch(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    const int attempt = attempt_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step, attempt](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (step_ != step || attempt != attempt_) return;
        if (reply.isError()) return fail(absentPortal(reply.error()) ? Failure::noPortal : Failure::failed);
        // Older portals choose the path themselves.
        replied_ = true;
        watch(reply.value().path());
    });
}

void PortalScreenCast::checkHeld() {
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        kService, requestPath_, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(introspect, kQuietTimeoutMs), this);
    const int attempt = attempt_;
    const Step step = step_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt, step](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (step_ != step || attempt != attempt_) return;
        const QDBusPendingReply<QString> reply = *done;
        if (reply.isError() || !reply.value().contains(kRequest)) return fail(Failure::timedOut);
        held_ = true;
        deadline_.start(kChooserTimeoutMs);
        emit waitingLong();
    });
}

void PortalScreenCast::startWithStoredToken(uint types, bool embedCursor, UserDefaults &defaults) {
    start(types, embedCursor, storedScreenCastToken(types, defaults));
    defaults_ = &defaults;
}

void PortalScreenCast::start(uint types, bool embedCursor, const QString &restoreToken) {
    close();
    ++attempt_;
    defaults_ = nullptr;
    failure_ = Failure::none;
    types_ = types;
    embedCursor_ = embedCursor;
    offeredToken_ = restoreToken;
    restoreToken_.clear();
    streams_.clear();
    remote_ = QDBusUnixFileDescriptor();
    const int attempt = attempt_;
    if (!bus_.isConnected()) {
        QTimer::singleShot(0, this, [this, attempt] {
            if (attempt == attempt_) fail(Failure::noPortal);
        });
        return;
    }
    // Without PipeWire the portal cannot hand over a stream: said at once,
    // rather than after its chooser.
    if (!pipeWireReachable()) {
        QTimer::singleShot(0, this, [this, attempt] {
            if (attempt == attempt_) fail(Failure::noPipeWire);
        });
        return;
    }
    const QString token = newToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), newToken());
    call(Step::create, QStringLiteral("CreateSession"), {options}, token);
}

void PortalScreenCast::selectSources(const QVariantMap &properties) {
    const uint sourceTypes = properties.value(QStringLiteral("AvailableSourceTypes")).toUInt();
    const uint cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    const uint version = properties.value(QStringLiteral("version"), 1u).toUInt();
    if (sourceTypes != 0 && (types_ & sourceTypes) == 0) return fail(Failure::noPortal);
    const QString token = newToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("types"), sourceTypes != 0 ? (types_ & sourceTypes) : types_);
    options.insert(QStringLiteral("multiple"), false);
    if (cursorModes != 0) {
        const uint wanted = embedCursor_ ? cursorEmbedded : cursorHidden;
        if (cursorModes & wanted) options.insert(QStringLiteral("cursor_mode"), wanted);
    }
    if (version >= 4) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!offeredToken_.isEmpty()) options.insert(QStringLiteral("restore_token"), offeredToken_);
    }
    call(Step::select, QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(sessionPath_)), options},
         token);
}

void PortalScreenCast::handleResponse(uint response, const QVariantMap &results) {
    if (step_ == Step::none || step_ == Step::properties || step_ == Step::remote) return;
    unwatch();
    // At the chooser's step the user's no is its Cancel.
    if (response == 1) return fail(step_ == Step::start ? Failure::cancelled : Failure::refused);
    if (response != 0) {
        // A token the portal no longer honours: the user is asked again.
        if (!offeredToken_.isEmpty() && step_ != Step::create) {
            const uint types = types_;
            const bool cursor = embedCursor_;
            UserDefaults *defaults = defaults_;
            if (defaults) storeScreenCastToken(types, {}, *defaults);
            step_ = Step::none;
            deadline_.stop();
            patience_.stop();
            const int attempt = attempt_;
            QTimer::singleShot(0, this, [this, types, cursor, defaults, attempt] {
                if (attempt != attempt_) return;
                start(types, cursor, {});
                defaults_ = defaults;
            });
            return;
        }
        return fail(Failure::failed);
    }
    switch (step_) {
    case Step::create: {
        sessionPath_ = results.value(QStringLiteral("session_handle")).toString();
        if (sessionPath_.isEmpty()) return fail(Failure::failed);
        // The desktop may end the share (its own stop button).
        bus_.connect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(handleClosed()));
        // What the portal offers decides the options of the next step: its
        // properties, each asked on its own (not every portal answers GetAll).
        step_ = Step::properties;
        deadline_.start(kQuietTimeoutMs);
        auto properties = std::make_shared<QVariantMap>();
        auto left = std::make_shared<int>(3);
        const int attempt = attempt_;
        for (const char *name : {"AvailableSourceTypes", "AvailableCursorModes", "version"}) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << kScreenCast << QString::fromLatin1(name);
            auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, kQuietTimeoutMs), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this,
                    [this, attempt, properties, left, key = QString::fromLatin1(name)](QDBusPendingCallWatcher *done) {
                        done->deleteLater();
                        if (step_ != Step::properties || attempt != attempt_) return;
                        const QDBusPendingReply<QDBusVariant> reply = *done;
                        if (!reply.isError()) properties->insert(key, reply.value().variant());
                        if (--*left == 0) selectSources(*properties);
                    });
        }
        return;
    }
    case Step::select: {
        const QString token = newToken();
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        call(Step::start, QStringLiteral("Start"),
             {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QString(), options}, token);
        return;
    }
    case Step::start:
        streams_ = readStreams(results.value(QStringLiteral("streams")));
        restoreToken_ = results.value(QStringLiteral("restore_token")).toString();
        if (streams_.empty()) return fail(Failure::failed);
        // Each token is good once: the new one replaces it (none: the portal keeps nothing).
        if (defaults_) storeScreenCastToken(types_, restoreToken_, *defaults_);
        openRemote();
        return;
    case Step::properties:
    case Step::remote:
    case Step::none:
        return;
    }
}

void PortalScreenCast::openRemote() {
    step_ = Step::remote;
    patience_.stop();
    deadline_.start(kQuietTimeoutMs);
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    message << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kQuietTimeoutMs), this);
    const int attempt = attempt_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (step_ != Step::remote || attempt != attempt_) return;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
        if (reply.isError() || !reply.value().isValid())
            return fail(pipeWireReachable() ? Failure::failed : Failure::noPipeWire);
        remote_ = reply.value();
        step_ = Step::none;
        deadline_.stop();
        started_ = true;
        emit started();
    });
}

void PortalScreenCast::handleClosed() {
    const bool wasRunning = running();
    const bool starting = step_ != Step::none;
    bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(handleClosed()));
    sessionPath_.clear();
    started_ = false;
    if (starting) return fail(Failure::failed);
    if (wasRunning) emit closed();
}

void PortalScreenCast::fail(Failure failure) {
    unwatch();
    step_ = Step::none;
    deadline_.stop();
    patience_.stop();
    ++attempt_;
    failure_ = failure;
    close();
    emit failed(failure);
}

int PortalScreenCast::openPipeWireRemote() {
    if (!running() || !remote_.isValid()) return -1;
    // The descriptor object closes its own copy.
    return ::fcntl(remote_.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}

void PortalScreenCast::close() {
    if (step_ != Step::none) {
        unwatch();
        step_ = Step::none;
        deadline_.stop();
        patience_.stop();
        ++attempt_;
    }
    remote_ = QDBusUnixFileDescriptor();
    if (sessionPath_.isEmpty()) return;
    bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(handleClosed()));
    if (bus_.isConnected())
        bus_.asyncCall(QDBusMessage::createMethodCall(kService, sessionPath_, kSession, QStringLiteral("Close")));
    sessionPath_.clear();
    started_ = false;
}

namespace {
const TextSetting &tokenSetting(uint types) {
    return types == PortalScreenCast::window ? Settings::screenCastWindowRestoreToken
                                             : Settings::screenCastRestoreToken;
}
} // namespace

QString storedScreenCastToken(uint types, const UserDefaults &defaults) {
    return tokenSetting(types).read(defaults);
}

void storeScreenCastToken(uint types, const QString &token, UserDefaults &defaults) {
    if (token.isEmpty())
        tokenSetting(types).remove(defaults);
    else
        tokenSetting(types).write(token, defaults);
}

} // namespace tessaron::platform
