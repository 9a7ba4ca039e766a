#include "platform/portal_still.h"

#include "platform/still_png.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QGuiApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// A request given up on is watched this long for an answer whose file to remove.
constexpr int kSweepMs = 10 * 60 * 1000;
// How long a portal that holds a request may take to say so.
constexpr int kHeldCheckMs = 2000;
// Where xdg-desktop-portal keeps its users' answers to its questions.
const QString kStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");

// Removes the portal's file once read, only when it is a plain file of ours:
// the address comes from another program.
void removeOwnFile(const QString &path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
        ::unlink(name.constData());
}
} // namespace

namespace {
// The size of the still a portal gives of every output: their layout at the
// largest scale among them. Empty without screens.
QSize expectedStillSize() {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return {};
    QRect layout;
    qreal scale = 1;
    for (const QScreen *screen : QGuiApplication::screens()) {
        layout |= screen->geometry();
        scale = std::max(scale, screen->devicePixelRatio());
    }
    return (QSizeF(layout.size()) * scale).toSize();
}

// Every asking PortalStill of the program (main thread).
QSet<const PortalStill *> &liveStills() {
    static QSet<const PortalStill *> stills;
    return stills;
}
} // namespace

PortalStill::PortalStill(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {
    liveStills().insert(this);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (sweeping_) {
            deleteLater();
            return;
        }
        if (pending_) checkHeld();
    });
    lifetime_.setSingleShot(true);
    connect(&lifetime_, &QTimer::timeout, this, [this] {
        if (pending_ && questionOpen_) askAgain();
    });
}

void readStillPermission(const QDBusConnection &bus, QObject *context, std::function<void(StillPermission)> done) {
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(StillPermission::unknown); });
        return;
    }
    QDBusMessage lookup = QDBusMessage::createMethodCall(kStore, kStorePath, kStore, QStringLiteral("Lookup"));
    lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(lookup, kHeldCheckMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher *call) {
                         call->deleteLater();
                         const QDBusMessage reply = call->reply();
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             // No entry yet: nobody was asked, or nobody answered.
                             done(reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound")
                                      ? StillPermission::notAsked
                                      : StillPermission::unknown);
                             return;
                         }
                         if (reply.arguments().isEmpty()) return done(StillPermission::unknown);
                         // A program outside a sandbox is stored under the empty application
                         // id; a desktop that knows programs by their entry, under its name.
                         const QString desktopId = QGuiApplication::desktopFileName();
                         StillPermission stored = StillPermission::notAsked;
                         const QDBusArgument map = reply.arguments().at(0).value<QDBusArgument>();
                         map.beginMap();
                         while (!map.atEnd()) {
                             QString app;
                             QStringList permissions;
                             map.beginMapEntry();
                             map >> app >> permissions;
                             map.endMapEntry();
                             if (!app.isEmpty() && (desktopId.isEmpty() || app != desktopId)) continue;
                             // A no anywhere outweighs a yes.
                             if (permissions.contains(QStringLiteral("no")))
                                 stored = StillPermission::denied;
                             else if (permissions.contains(QStringLiteral("yes")) && stored != StillPermission::denied)
                                 stored = StillPermission::allowed;
                         }
                         map.endMap();
                         done(stored);
                     });
}

bool stillQuestionOpenNow() {
    for (const PortalStill *still : liveStills())
        if (still->pending() && still->questionOpen()) return true;
    return false;
}

void PortalStill::lookUpPermission(std::function<void(Stored)> done) {
    readStillPermission(bus_, this, [done = std::move(done)](StillPermission stored) {
        done(stored == StillPermission::denied    ? Stored::no
             : stored == StillPermission::unknown ? Stored::unknown
                                                  : Stored::other);
    });
}

void PortalStill::askAgain() {
    if (asks_ >= kQuestionAsks) {
        finish({}, Failure::timedOut);
        return;
    }
    // The old question closes with its request; its late file is swept.
    abandon();
    unwatch();
    replied_ = false;
    abandoned_.clear();
    ++ask_;
    send();
}

PortalStill::~PortalStill() {
    liveStills().remove(this);
    if (pending_) abandon();
    unwatch();
}

void PortalStill::sweep(const QDBusConnection &bus, const QString &path) {
    if (path.isEmpty() || !bus.isConnected()) return;
    auto *sweeper = new PortalStill(bus, QCoreApplication::instance());
    sweeper->sweeping_ = true;
    sweeper->watch(path);
    sweeper->deadline_.start(kSweepMs);
}

void PortalStill::abandon() {
    if (requestPath_.isEmpty()) return;
    // Closing it ends the desktop's question; an answer already on its way
    // still names a file, which the sweeper removes.
    QDBusMessage close = QDBusMessage::createMethodCall(kService, requestPath_, kRequest, QStringLiteral("Close"));
    bus_.send(close);
    sweep(bus_, requestPath_);
    abandoned_ = requestPath_;
}

void PortalStill::checkHeld() {
    // A call that never returned: the portal itself is stuck.
    if (!replied_ || requestPath_.isEmpty()) {
        finish({}, Failure::timedOut);
        return;
    }
    // The portal holds the request as long as it waits for its backend,
    // which asks the user meanwhile; a portal that dropped it, or cannot
    // say, answers nothing more.
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        kService, requestPath_, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(introspect, kHeldCheckMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ask = ask_](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QString> reply = *done;
        if (!pending_ || ask != ask_) return;
        if (reply.isError() || !reply.value().contains(kRequest)) {
            finish({}, Failure::timedOut);
            return;
        }
        deadline_.start(timeoutMs_);
        if (questionOpen_) return;
        questionOpen_ = true;
        emit questionOpened();
    });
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
    memory_.reset();
    if (pending_) abandon();
    unwatch();
    deadline_.stop();
    pending_ = false;
    questionOpen_ = false;
}

void PortalStill::request(bool interactive, int timeoutMs) {
    if (pending_) return;
    pending_ = true;
    replied_ = false;
    questionOpen_ = false;
    interactive_ = interactive;
    storedBefore_ = Stored::unknown;
    asks_ = 0;
    abandoned_.clear();
    ++ask_;
    timeoutMs_ = timeoutMs;
    failure_ = Failure::none;
    if (!bus_.isConnected()) {
        QTimer::singleShot(0, this, [this] { finish({}, Failure::noPortal); });
        return;
    }
    // What the store held before, so that a no written now is this ask's answer.
    if (!interactive)
        lookUpPermission([this, ask = ask_](Stored stored) {
            if (pending_ && ask == ask_) storedBefore_ = stored;
        });
    send();
}

void PortalStill::readyMemory() {
    if (memory_) return;
    const QSize size = expectedStillSize();
    if (size.isEmpty()) return;
    memory_ = QtConcurrent::run([size] { return std::make_shared<StillPngMemory>(StillPngMemory::readied(size)); });
}

std::shared_ptr<StillPngMemory> PortalStill::takeMemory() {
    // Not waited for: a worker that has not run yet leaves the still to fresh memory.
    std::shared_ptr<StillPngMemory> memory;
    if (memory_ && memory_->isFinished() && memory_->resultCount() > 0) memory = memory_->result();
    memory_.reset();
    return memory;
}

void PortalStill::send() {
    ++asks_;
    if (timeoutMs_ > 0) deadline_.start(timeoutMs_);
    lifetime_.start(questionLifetimeMs_);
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
    options.insert(QStringLiteral("interactive"), interactive_);
    options.insert(QStringLiteral("modal"), false);
    call << QString() << options;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    readyMemory();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ask = ask_](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (!reply.isError() && !pending_ && ask == ask_ && !abandoned_.isEmpty()) {
            // Given up on before the call returned: the path it names is watched too.
            if (reply.value().path() != abandoned_) sweep(bus_, reply.value().path());
            return;
        }
        if (!pending_ || ask != ask_) return;
        if (reply.isError()) {
            const QString name = reply.error().name();
            const bool absent = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                                name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                                name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface");
            finish({}, absent ? Failure::noPortal : Failure::failed);
            return;
        }
        // Older portals choose the path themselves.
        replied_ = true;
        watch(reply.value().path());
    });
}

void PortalStill::handleResponse(uint response, const QVariantMap &results) {
    if (sweeping_) {
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        if (response == 0 && uri.isLocalFile()) removeOwnFile(uri.toLocalFile());
        unwatch();
        deleteLater();
        return;
    }
    if (!pending_) return;
    if (response == 1) {
        finish({}, Failure::refused);
        return;
    }
    if (response == 2 && !interactive_) {
        // xdg-desktop-portal answers a no to its question as a failure, and
        // stores the no: one stored by this ask is the user's answer.
        unwatch();
        deadline_.stop();
        lifetime_.stop();
        lookUpPermission([this, ask = ask_](Stored now) {
            if (!pending_ || ask != ask_) return;
            if (now == Stored::no && storedBefore_ != Stored::no) {
                questionOpen_ = true;
                finish({}, Failure::refused);
                return;
            }
            finish({}, Failure::failed);
        });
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
    const std::shared_ptr<StillPngMemory> memory = takeMemory();
    QImage image = readStillPng(path, memory ? std::move(*memory) : StillPngMemory());
    removeOwnFile(path);
    if (image.isNull()) {
        finish({}, Failure::unreadable);
        return;
    }
    // Opaque whatever the file held (RGB32 sets every alpha): handed on as it is.
    finish(image, Failure::none);
}

void PortalStill::finish(const QImage &image, Failure failure) {
    memory_.reset();
    if (failure == Failure::timedOut) abandon();
    unwatch();
    deadline_.stop();
    lifetime_.stop();
    pending_ = false;
    failure_ = failure;
    emit finished(image, failure);
}

} // namespace tessaron::platform
