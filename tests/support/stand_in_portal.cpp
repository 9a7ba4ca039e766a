#include "tests/support/stand_in_portal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace {
struct StandInShortcutEntry {
    QString id;
    QVariantMap properties;
};
} // namespace

Q_DECLARE_METATYPE(StandInShortcutEntry)

namespace {
// A stream of a started remote desktop session, as (ua{sv}), and its (ii) pairs.
struct StandInStream {
    uint node = 0;
    QVariantMap properties;
};
struct StandInPair {
    int a = 0, b = 0;
};
} // namespace

Q_DECLARE_METATYPE(StandInStream)
Q_DECLARE_METATYPE(StandInPair)

namespace {
QDBusArgument &operator<<(QDBusArgument &argument, const StandInShortcutEntry &entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, StandInShortcutEntry &entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const StandInStream &stream) {
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, StandInStream &stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const StandInPair &pair) {
    argument.beginStructure();
    argument << pair.a << pair.b;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, StandInPair &pair) {
    argument.beginStructure();
    argument >> pair.a >> pair.b;
    argument.endStructure();
    return argument;
}

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

QString senderPart(const QString &unique) {
    QString sender = unique.mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}
} // namespace

namespace tessaron::testing {

// ---- the bus ---------------------------------------------------------------

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus() {
    for (const QString &name : connections_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) daemon_.kill();
    }
}

bool PrivateBus::start() {
    if (!dir_.isValid()) return false;
    // No service folders: nothing of the machine's (its real portal) is started on demand.
    const QString socket = dir_.filePath(QStringLiteral("bus"));
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(socket)
                   .toUtf8());
    file.close();
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(5000)) return false;
    // The daemon prints its address once it listens.
    QDeadlineTimer deadline(10000);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired() && daemon_.state() == QProcess::Running) {
        if (daemon_.waitForReadyRead(int(deadline.remainingTime()))) line += daemon_.readAllStandardOutput();
    }
    if (!line.contains('\n')) return false;
    address_ = QString::fromUtf8(line.left(line.indexOf('\n'))).trimmed();
    return !address_.isEmpty();
}

QDBusConnection PrivateBus::connect(const QString &name) const {
    const QString unique = name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
    connections_ << unique;
    return QDBusConnection::connectToBus(address_, unique);
}

// ---- the portal ------------------------------------------------------------

StandInShortcutsPortal::StandInShortcutsPortal(QDBusConnection bus, uint version)
    : bus_(std::move(bus)), version_(version) {
    qDBusRegisterMetaType<StandInShortcutEntry>();
    qDBusRegisterMetaType<QList<StandInShortcutEntry>>();
}

StandInShortcutsPortal::~StandInShortcutsPortal() {
    bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    bus_.unregisterService(kService);
}

bool StandInShortcutsPortal::publish() {
    return bus_.isConnected() && bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath) &&
           bus_.registerService(kService);
}

QString StandInShortcutsPortal::introspect(const QString &) const {
    if (!version_) return {};
    return QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
                          "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
}

bool StandInShortcutsPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &) {
    // Answered from the main thread, after the call returned.
    QMetaObject::invokeMethod(
        this, [this, message] { process(message); }, Qt::QueuedConnection);
    return true;
}

void StandInShortcutsPortal::respond(const QString &request, uint response, const QVariantMap &results) {
    QMetaObject::invokeMethod(
        this,
        [this, request, response, results] {
            QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << results;
            bus_.send(signal);
        },
        Qt::QueuedConnection);
}

QVariant StandInShortcutsPortal::boundList() const {
    QList<StandInShortcutEntry> entries;
    for (const Shortcut &shortcut : lastBind_) {
        StandInShortcutEntry entry{shortcut.id, {}};
        entry.properties.insert(QStringLiteral("description"), shortcut.description);
        const QString trigger = boundTriggers_.value(shortcut.id, shortcut.preferredTrigger);
        if (!trigger.isEmpty()) entry.properties.insert(QStringLiteral("trigger_description"), trigger);
        entries.append(entry);
    }
    return QVariant::fromValue(entries);
}

void StandInShortcutsPortal::process(const QDBusMessage &message) {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    auto fail = [&](const QString &error) { bus_.send(message.createErrorReply(error, member)); };
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        if (member == QLatin1String("Get") && version_ && args.value(0).toString() == kInterface &&
            args.value(1).toString() == QLatin1String("version")) {
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(version_))));
            return;
        }
        // What a portal without the interface answers.
        fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"));
        return;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        if (message.path() == session_) closed_ = true;
        bus_.send(message.createReply());
        return;
    }
    if (!version_ || message.interface() != kInterface) {
        fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        return;
    }
    const QVariantMap options = qdbus_cast<QVariantMap>(args.value(args.size() - 1));
    const QString request = kPath + QStringLiteral("/request/") + senderPart(message.service()) + QLatin1Char('/') +
                            options.value(QStringLiteral("handle_token")).toString();
    if (member == QLatin1String("CreateSession")) {
        ++sessionsCreated_;
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QVariantMap results;
        if (createResponse_ == 0) {
            session_ = kPath + QStringLiteral("/session/") + senderPart(message.service()) + QLatin1Char('/') +
                       options.value(QStringLiteral("session_handle_token")).toString();
            closed_ = false;
            results.insert(QStringLiteral("session_handle"), session_);
        }
        respond(request, createResponse_, results);
        return;
    }
    const QString session = args.value(0).value<QDBusObjectPath>().path();
    if (session.isEmpty() || session != session_) {
        fail(QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"));
        return;
    }
    if (member == QLatin1String("BindShortcuts")) {
        ++binds_;
        lastBind_.clear();
        for (const StandInShortcutEntry &entry : qdbus_cast<QList<StandInShortcutEntry>>(args.value(1)))
            lastBind_.append({entry.id, entry.properties.value(QStringLiteral("description")).toString(),
                              entry.properties.value(QStringLiteral("preferred_trigger")).toString()});
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        respond(request, 0, {{QStringLiteral("shortcuts"), boundList()}});
        return;
    }
    if (member == QLatin1String("ListShortcuts")) {
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        respond(request, 0, {{QStringLiteral("shortcuts"), boundList()}});
        return;
    }
    fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
}

void StandInShortcutsPortal::press(const QString &id, const QString &session) {
    const QString target = session.isEmpty() ? session_ : session;
    for (const char *name : {"Activated", "Deactivated"}) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QString::fromLatin1(name));
        signal << QVariant::fromValue(QDBusObjectPath(target)) << id << qulonglong(1000) << QVariantMap();
        bus_.send(signal);
    }
}

void StandInShortcutsPortal::changeTrigger(const QString &id, const QString &description) {
    boundTriggers_.insert(id, description);
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ShortcutsChanged"));
    signal << QVariant::fromValue(QDBusObjectPath(session_)) << boundList();
    bus_.send(signal);
}

// ---- the permission store ---------------------------------------------------

namespace {
const QString kStoreService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
const QString kStillsEntry = QStringLiteral("screenshot/screenshot");
} // namespace

QString StandInPermissionStore::introspect(const QString &) const {
    return QStringLiteral("<interface name=\"org.freedesktop.impl.portal.PermissionStore\">"
                          "<method name=\"Lookup\"><arg type=\"s\" direction=\"in\"/>"
                          "<arg type=\"s\" direction=\"in\"/><arg type=\"a{sas}\" direction=\"out\"/>"
                          "<arg type=\"v\" direction=\"out\"/></method></interface>");
}

bool StandInPermissionStore::handleMessage(const QDBusMessage &message, const QDBusConnection &connection) {
    if (message.member() != QLatin1String("Lookup") || message.arguments().size() != 2) return false;
    const QString key = message.arguments().at(0).toString() + QLatin1Char('/') + message.arguments().at(1).toString();
    if (!entries.contains(key)) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                 QStringLiteral("No entry for ") + key));
        return true;
    }
    QDBusArgument map;
    map.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QStringList>());
    for (auto it = entries[key].cbegin(); it != entries[key].cend(); ++it) {
        map.beginMapEntry();
        map << it.key() << it.value();
        map.endMapEntry();
    }
    map.endMap();
    QDBusMessage reply = message.createReply();
    reply << QVariant::fromValue(map) << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QByteArray())));
    connection.send(reply);
    return true;
}

// ---- the capture portal ----------------------------------------------------

StandInCapturePortal::StandInCapturePortal(QDBusConnection bus, Offer offer) : bus_(std::move(bus)), offer_(offer) {}

StandInCapturePortal::~StandInCapturePortal() {
    bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    bus_.unregisterService(kService);
    if (storePublished_) {
        bus_.unregisterObject(kStorePath);
        bus_.unregisterService(kStoreService);
    }
}

bool StandInCapturePortal::publish() {
    if (!files_.isValid() || !bus_.isConnected() ||
        !bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath) || !bus_.registerService(kService))
        return false;
    // The store runs beside the portal, as xdg-desktop-portal starts it.
    storePublished_ = bus_.registerVirtualObject(kStorePath, &store_) && bus_.registerService(kStoreService);
    return storePublished_;
}

void StandInCapturePortal::setStoredStills(const QString &answer) {
    if (answer.isEmpty())
        store_.entries.remove(kStillsEntry);
    else
        store_.entries[kStillsEntry][QString()] = {answer};
}

QString StandInCapturePortal::introspect(const QString &path) const {
    const QMutexLocker lock(&keptLock_);
    if (kept_.contains(path))
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Request\">"
                              "<method name=\"Close\"/><signal name=\"Response\"><arg type=\"u\"/>"
                              "<arg type=\"a{sv}\"/></signal></interface>");
    QString xml;
    if (offer_.screenshot)
        xml += QStringLiteral("<interface name=\"org.freedesktop.portal.Screenshot\">"
                              "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    if (offer_.screenCast)
        xml += QStringLiteral("<interface name=\"org.freedesktop.portal.ScreenCast\">"
                              "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    if (offer_.remoteDesktop)
        xml += QStringLiteral("<interface name=\"org.freedesktop.portal.RemoteDesktop\">"
                              "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    return xml;
}

bool StandInCapturePortal::handleMessage(const QDBusMessage &message, const QDBusConnection &) {
    // Qt answers introspection from introspect().
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) return false;
    // Answered from the main thread, after the call returned.
    message.setDelayedReply(true);
    QMetaObject::invokeMethod(
        this, [this, message] { process(message); }, Qt::QueuedConnection);
    return true;
}

void StandInCapturePortal::answer(const QDBusMessage &message, const QString &request, uint response,
                                  const QVariantMap &results, int delayMs) {
    if (response == stuck) {
        unanswered_ << message;
        return;
    }
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    if (response == dropped) return;
    if (response == silent) {
        const QMutexLocker lock(&keptLock_);
        kept_ << request;
        return;
    }
    // xdg-desktop-portal answers Deny at its question as a failure, and keeps the no.
    if (response == denied) {
        setStoredStills(QStringLiteral("no"));
        response = failed;
    }
    QTimer::singleShot(delayMs, this, [this, request, response, results] {
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        bus_.send(signal);
    });
}

void StandInCapturePortal::endRemoteSessions(bool signalled) {
    for (const QString &session : std::exchange(remoteSessions_, {})) {
        endedRemote_ << session;
        if (!signalled) continue;
        bus_.send(QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Closed")));
    }
}

void StandInCapturePortal::process(const QDBusMessage &message) {
    const QString member = message.member();
    const QString interface = message.interface();
    const QList<QVariant> args = message.arguments();
    auto fail = [&](const QString &error) { bus_.send(message.createErrorReply(error, member)); };
    const QString screenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
    const QString screenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
    const QString remote = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
    if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
        const QString of = args.value(0).toString();
        const bool offered = (of == screenshot && offer_.screenshot) || (of == screenCast && offer_.screenCast) ||
                             (of == remote && offer_.remoteDesktop);
        if (!offered) return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"));
        QVariantMap properties{{QStringLiteral("version"), 4u}};
        if (of == screenCast) {
            properties.insert(QStringLiteral("AvailableSourceTypes"), 3u);
            properties.insert(QStringLiteral("AvailableCursorModes"), 3u);
        }
        if (of == remote) properties.insert(QStringLiteral("AvailableDeviceTypes"), 3u);
        if (member == QLatin1String("GetAll")) {
            bus_.send(message.createReply(QVariant::fromValue(properties)));
            return;
        }
        if (member == QLatin1String("Get") && properties.contains(args.value(1).toString())) {
            bus_.send(
                message.createReply(QVariant::fromValue(QDBusVariant(properties.value(args.value(1).toString())))));
            return;
        }
        return fail(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }
    if (interface == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
        bool closed = false;
        {
            const QMutexLocker lock(&keptLock_);
            closed = kept_.removeOne(message.path());
        }
        if (!closed) return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
        ++requestsClosed_;
        bus_.send(message.createReply());
        return;
    }
    if (interface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        ++sessionsClosed_;
        bus_.send(message.createReply());
        return;
    }
    const bool known = (interface == screenshot && offer_.screenshot) ||
                       (interface == screenCast && offer_.screenCast) || (interface == remote && offer_.remoteDesktop);
    if (!known) return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    const QVariantMap options = qdbus_cast<QVariantMap>(args.value(args.size() - 1));
    const QString request = kPath + QStringLiteral("/request/") + senderPart(message.service()) + QLatin1Char('/') +
                            options.value(QStringLiteral("handle_token")).toString();
    if (interface == screenshot && member == QLatin1String("Screenshot")) {
        stillsAsked_ << options.value(QStringLiteral("interactive")).toBool();
        const uint response =
            stillAnswers_.value(std::min<qsizetype>(stillsAsked_.size() - 1, stillAnswers_.size() - 1), uint(failed));
        QVariantMap results;
        if (response == given) {
            const QString file = files_.filePath(QStringLiteral("still-%1.png").arg(stillsAsked_.size()));
            QImage still(stillSize_, QImage::Format_RGB32);
            still.fill(stillColour_);
            still.save(file);
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(file).toString());
        }
        return answer(message, request, response, results);
    }
    if (interface == screenCast && member == QLatin1String("CreateSession")) {
        QVariantMap results;
        results.insert(QStringLiteral("session_handle"),
                       kPath + QStringLiteral("/session/") + senderPart(message.service()) + QLatin1Char('/') +
                           options.value(QStringLiteral("session_handle_token")).toString());
        return answer(message, request, castAnswers_.value(0), results);
    }
    if (interface == screenCast && member == QLatin1String("SelectSources"))
        return answer(message, request, castAnswers_.value(1), {});
    if (interface == screenCast && member == QLatin1String("Start")) {
        ++castStarts_;
        return answer(message, request, castAnswers_.value(2), {});
    }
    // A connection to a remote desktop session's screens: a descriptor of
    // nothing stands for PipeWire's.
    if (interface == screenCast && member == QLatin1String("OpenPipeWireRemote")) {
        const QString session = args.value(0).value<QDBusObjectPath>().path();
        if (!remoteSessions_.contains(session)) return fail(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"));
        remoteCalls_ << member;
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        bus_.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
        ::close(fd);
        return;
    }
    if (interface == remote && member.startsWith(QLatin1String("Notify"))) {
        if (endedRemote_.contains(args.value(0).value<QDBusObjectPath>().path()))
            return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
        QStringList call{member};
        for (qsizetype i = 1; i < args.size(); ++i) {
            if (args[i].canConvert<QDBusArgument>()) {
                const QVariantMap map = qdbus_cast<QVariantMap>(args[i]);
                for (auto it = map.begin(); it != map.end(); ++it)
                    call << it.key() + QLatin1Char('=') + it.value().toString();
            } else {
                call << args[i].toString();
            }
        }
        remoteCalls_ << call.join(QLatin1Char(' '));
        bus_.send(message.createReply());
        return;
    }
    if (interface == remote && member == QLatin1String("CreateSession")) {
        QVariantMap results;
        const QString session = kPath + QStringLiteral("/session/") + senderPart(message.service()) + QLatin1Char('/') +
                                options.value(QStringLiteral("session_handle_token")).toString();
        results.insert(QStringLiteral("session_handle"), session);
        remoteSessions_ << session;
        remoteCalls_ << member;
        return answer(message, request, given, results);
    }
    if (interface == remote && member == QLatin1String("SelectDevices")) {
        remoteCalls_ << member + QStringLiteral(" types=") + options.value(QStringLiteral("types")).toString();
        return answer(message, request, given, {});
    }
    if (interface == remote && member == QLatin1String("Start")) {
        remoteCalls_ << member;
        if (remoteAnswer_ != given) return answer(message, request, remoteAnswer_, {}, remoteDelayMs_);
        static const bool registered = [] {
            qDBusRegisterMetaType<StandInPair>();
            qDBusRegisterMetaType<StandInStream>();
            qDBusRegisterMetaType<QList<StandInStream>>();
            return true;
        }();
        (void)registered;
        QList<StandInStream> streams;
        for (const QRect &screen : remoteScreens_) {
            StandInStream stream;
            stream.node = quint32(40 + streams.size());
            stream.properties.insert(QStringLiteral("position"),
                                     QVariant::fromValue(StandInPair{screen.x(), screen.y()}));
            stream.properties.insert(QStringLiteral("size"),
                                     QVariant::fromValue(StandInPair{screen.width(), screen.height()}));
            stream.properties.insert(QStringLiteral("source_type"), 1u);
            streams << stream;
        }
        return answer(
            message, request, given,
            {{QStringLiteral("devices"), remoteDevices_}, {QStringLiteral("streams"), QVariant::fromValue(streams)}},
            remoteDelayMs_);
    }
    fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
}

} // namespace tessaron::testing
