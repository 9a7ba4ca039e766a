#include "platform/portal_global_shortcuts.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>
#include <QUuid>

#include <xkbcommon/xkbcommon.h>

namespace {
// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
} // namespace

Q_DECLARE_METATYPE(PortalShortcutEntry)

namespace {
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutEntry &entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutEntry &entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}
} // namespace

namespace tessaron::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        return true;
    }();
    (void)registered;
}

QString newToken() {
    return QStringLiteral("tessaron_") + QUuid::createUuid().toString(QUuid::Id128);
}

// The portal's lists arrive as a D-Bus argument inside the variant.
QList<PortalShortcutEntry> entriesOf(const QVariant &value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QList<PortalShortcutEntry>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcutEntry>>();
}

QString pathOf(const QVariant &value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}
} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus_(std::move(bus)) {
    registerTypes();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    for (const QString &path : requests_.keys()) forget(path);
    if (!session_.isEmpty()) {
        bus_.disconnect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                        SLOT(handleActivated(QDBusMessage)));
        bus_.disconnect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                        SLOT(handleShortcutsChanged(QDBusMessage)));
        // The desktop drops our bindings with the session.
        bus_.send(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
    }
}

QString PortalGlobalShortcuts::trigger(bool shift, bool ctrl, bool alt, bool logo, std::optional<int> functionKey,
                                       const QString &character) {
    QString key;
    if (functionKey) {
        key = QStringLiteral("F") + QString::number(*functionKey);
    } else {
        const QList<uint> scalars = character.toUcs4();
        if (scalars.size() != 1) return {};
        const xkb_keysym_t sym = xkb_utf32_to_keysym(scalars.first());
        char name[64];
        if (sym == XKB_KEY_NoSymbol || xkb_keysym_get_name(sym, name, sizeof name) <= 0) return {};
        key = QString::fromLatin1(name);
    }
    QStringList parts;
    if (shift) parts << QStringLiteral("SHIFT");
    if (ctrl) parts << QStringLiteral("CTRL");
    if (alt) parts << QStringLiteral("ALT");
    if (logo) parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

void PortalGlobalShortcuts::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

QString PortalGlobalShortcuts::requestPath(const QString &token) const {
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalGlobalShortcuts::start(const QList<DesktopShortcut> &shortcuts) {
    if (state_ != State::idle && state_ != State::absent && state_ != State::failed) return;
    asked_ = shortcuts;
    if (!bus_.isConnected()) {
        setState(State::absent);
        return;
    }
    setState(State::probing);
    // Portals before the interface answer the property with an error.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *done;
        if (reply.isError()) {
            setState(State::absent);
            return;
        }
        version_ = reply.value().variant().toUInt();
        if (version_ == 0) {
            setState(State::absent);
            return;
        }
        setState(State::opening);
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), newToken());
        callWithRequest(Step::create, QStringLiteral("CreateSession"), {}, options);
    });
}

void PortalGlobalShortcuts::callWithRequest(Step step, const QString &method, QList<QVariant> arguments,
                                            QVariantMap options) {
    // The answer may come before the call returns: listen on the request's
    // path, which the sender's name and the token make known in advance.
    const QString token = newToken();
    const QString path = requestPath(token);
    requests_.insert(path, step);
    bus_.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                 SLOT(handleResponse(uint, QVariantMap, QDBusMessage)));
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    arguments.append(options);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path, step](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (!reply.isError()) {
            // Portals before 0.9 chose the path themselves.
            const QString given = reply.value().path();
            if (given != path && requests_.contains(path)) {
                forget(path);
                requests_.insert(given, step);
                bus_.connect(kService, given, kRequest, QStringLiteral("Response"), this,
                             SLOT(handleResponse(uint, QVariantMap, QDBusMessage)));
            }
            return;
        }
        if (!requests_.contains(path)) return;
        forget(path);
        if (step == Step::create) {
            setState(State::failed);
        } else if (step == Step::bind) {
            binding_ = false;
            list();
        }
    });
}

void PortalGlobalShortcuts::forget(const QString &path) {
    requests_.remove(path);
    bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                    SLOT(handleResponse(uint, QVariantMap, QDBusMessage)));
}

void PortalGlobalShortcuts::handleResponse(uint response, const QVariantMap &results, const QDBusMessage &message) {
    const QString path = message.path();
    if (!requests_.contains(path)) return;
    const Step step = requests_.value(path);
    forget(path);
    switch (step) {
    case Step::create: {
        const QString session = response == 0 ? pathOf(results.value(QStringLiteral("session_handle"))) : QString();
        if (session.isEmpty()) {
            setState(State::failed);
            return;
        }
        session_ = session;
        bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                     SLOT(handleActivated(QDBusMessage)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                     SLOT(handleShortcutsChanged(QDBusMessage)));
        setState(State::open);
        sendBind();
        return;
    }
    case Step::bind:
        binding_ = false;
        // A refused bind (the user closed the desktop's question) still leaves
        // what the desktop held before; ask for it.
        if (response == 0 && results.contains(QStringLiteral("shortcuts")))
            takeBound(results);
        else
            list();
        // The user changed the triggers while the desktop was asking.
        if (boundRequest_ && *boundRequest_ != asked_) sendBind();
        return;
    case Step::list:
        if (response == 0) takeBound(results);
        return;
    }
}

void PortalGlobalShortcuts::bind(const QList<DesktopShortcut> &shortcuts) {
    asked_ = shortcuts;
    if (state_ == State::open && !binding_ && (!boundRequest_ || *boundRequest_ != asked_)) sendBind();
}

void PortalGlobalShortcuts::sendBind() {
    if (session_.isEmpty() || binding_) return;
    binding_ = true;
    boundRequest_ = asked_;
    QList<PortalShortcutEntry> entries;
    for (const DesktopShortcut &shortcut : asked_) {
        PortalShortcutEntry entry{shortcut.id, {}};
        entry.properties.insert(QStringLiteral("description"), shortcut.description);
        if (!shortcut.trigger.isEmpty()) entry.properties.insert(QStringLiteral("preferred_trigger"), shortcut.trigger);
        entries.append(entry);
    }
    callWithRequest(Step::bind, QStringLiteral("BindShortcuts"),
                    {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(entries), QString()}, {});
}

void PortalGlobalShortcuts::list() {
    if (session_.isEmpty()) return;
    callWithRequest(Step::list, QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session_))}, {});
}

void PortalGlobalShortcuts::takeBound(const QVariantMap &results) {
    QList<DesktopShortcut> bound;
    for (const PortalShortcutEntry &entry : entriesOf(results.value(QStringLiteral("shortcuts"))))
        bound.append({entry.id, entry.properties.value(QStringLiteral("description")).toString(),
                      entry.properties.value(QStringLiteral("trigger_description")).toString()});
    if (bound == bound_) return;
    bound_ = bound;
    emit boundChanged();
}

void PortalGlobalShortcuts::handleActivated(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || pathOf(arguments.at(0)) != session_ || session_.isEmpty()) return;
    const QString id = arguments.at(1).toString();
    for (const DesktopShortcut &shortcut : asked_)
        if (shortcut.id == id) {
            emit activated(id);
            return;
        }
}

void PortalGlobalShortcuts::handleShortcutsChanged(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || pathOf(arguments.at(0)) != session_ || session_.isEmpty()) return;
    QVariantMap results;
    results.insert(QStringLiteral("shortcuts"), arguments.at(1));
    takeBound(results);
}

} // namespace tessaron::platform

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_portal_global_shortcuts.cpp"
