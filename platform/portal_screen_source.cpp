#include "platform/portal_screen_source.h"

#include "platform/portal_remote_pointer.h"
#include "platform/wayland_session.h"
#include "platform/wayland/screen_copy.h"
#include "platform/wayland/virtual_pointer.h"
#include "platform/wayland/windows_above.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <optional>

namespace tessaron::platform {

namespace {
// Wayland tells a client nothing of other windows, nor lets it send input.
class PortalScreenSource final : public WindowlessScreenSource {
  public:
    PortalScreenSource(QDBusConnection bus, QString compositor)
        : bus_(std::move(bus)), compositor_(std::move(compositor)) {}

    bool available() const override { return true; }
    bool offers(ScreenCapability capability) const override {
        switch (capability) {
        case ScreenCapability::desktopShortcuts:
        case ScreenCapability::pixelsThroughPortal:
        case ScreenCapability::focusesWhatMaps:
            return true;
        // The compositor's layer shell places and keeps above the windows made for it.
        case ScreenCapability::placeFloatingWindows:
            return layerShellStarted();
        // Where the compositor offers a virtual pointer, the wheel is sent
        // through it; else through the portal's remote desktop, once the
        // desktop (and its user) opened a session for it. Both turn it either way.
        case ScreenCapability::scrollAutomatically:
        case ScreenCapability::scrollBack:
            return pointer() != nullptr || remoteReady();
        case ScreenCapability::scrollingAsked:
            return !pointer() && (remoteProbing_ || (remote_ && remote_->asking()));
        case ScreenCapability::scrollingDeclined:
            return !pointer() && remote_ && remote_->declined();
        case ScreenCapability::scrollingCancelled:
            return !pointer() && remote_ && remote_->cancelled();
        default:
            return false;
        }
    }
    QImage grab(const QRect &) override { return {}; }

    // The compositor may draw the pointer into the cast's frames (a software
    // cursor, as on headless and some virtual machines' outputs): it leaves
    // the region once the wheel has turned.
    // Neither the virtual pointer nor the remote desktop's pointer holds keys.
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &restAt,
                    Qt::KeyboardModifiers modifiers) override {
        if (modifiers != Qt::NoModifier) return false;
        const std::optional<QPointF> rest = restAt ? std::optional<QPointF>(QPointF(*restAt)) : std::nullopt;
        VirtualPointer *device = pointer();
        if (!device) return remote_ && remote_->scrollDown(point, notches, rest);
        QRect layout;
        for (const QScreen *screen : QGuiApplication::screens()) layout |= screen->geometry();
        if (device->scrollDown(point, layout, notches, rest)) return true;
        // The compositor closed the connection: a new one next time.
        pointer_.reset();
        pointerTried_ = false;
        return false;
    }

    const QDBusConnection &bus() const { return bus_; }
    // The compositor to copy stills from; none once it showed it has no screen copy.
    const QString &compositor() const { return compositor_; }
    void forgetCompositor() { compositor_.clear(); }
    // Asked once: the compositor's globals do not change under a running program.
    bool compositorCopies() const {
        if (compositor_.isEmpty()) return false;
        if (!copyOffered_) copyOffered_ = screenCopyOffered(compositor_, 1000);
        return *copyOffered_;
    }
    PortalStill::Failure failure() const { return failure_; }
    void setFailure(PortalStill::Failure failure) { failure_ = failure; }
    // The remote desktop session, once the desktop opened it (with the
    // pointer or without); asks nothing.
    PortalRemotePointer *openRemote() const { return remote_ && remote_->shares() ? remote_.get() : nullptr; }
    // A question the user dismissed is asked again by the next query of the wheel.
    void askAgain() {
        if (!remote_ || !remote_->cancelled()) return;
        remote_.reset();
        remoteAsked_ = false;
    }

  private:
    // The first question starts it, where the portal has the pointer to give:
    // it is asked when a scrolling capture begins, and the desktop may ask
    // its user meanwhile. The answer comes later; until then it scrolls not.
    bool remoteReady() const {
        // One the desktop ended is asked for anew.
        if (remote_ && remote_->ended()) {
            remote_.reset();
            remoteAsked_ = false;
        }
        if (remote_) return remote_->ready();
        if (remoteAsked_ || !bus_.isConnected()) return false;
        remoteAsked_ = true;
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.portal.RemoteDesktop") << QStringLiteral("AvailableDeviceTypes");
        remoteProbing_ = true;
        auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, 5000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [this, alive = std::weak_ptr<bool>(alive_)](QDBusPendingCallWatcher *done) {
                             done->deleteLater();
                             const QDBusPendingReply<QDBusVariant> reply = *done;
                             if (alive.expired()) return;
                             remoteProbing_ = false;
                             if (reply.isError() || !(reply.value().variant().toUInt() & 2u)) return;
                             remote_ = std::make_unique<PortalRemotePointer>(bus_);
                             remote_->start();
                         });
        return false;
    }

    VirtualPointer *pointer() const {
        if (!pointerTried_) {
            pointerTried_ = true;
            pointer_ = VirtualPointer::connect();
        }
        return pointer_.get();
    }

    QDBusConnection bus_;
    QString compositor_;
    // Connected on the first question.
    mutable std::unique_ptr<VirtualPointer> pointer_;
    mutable bool pointerTried_ = false;
    mutable std::optional<bool> copyOffered_;
    mutable std::unique_ptr<PortalRemotePointer> remote_;
    mutable bool remoteAsked_ = false;
    mutable bool remoteProbing_ = false;                         // the portal asked what it offers
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for answers that come after the source
    PortalStill::Failure failure_ = PortalStill::Failure::none;
};
} // namespace

std::unique_ptr<ScreenSource> makePortalScreenSource(QDBusConnection bus, const QString &compositor) {
    return std::make_unique<PortalScreenSource>(std::move(bus), compositor);
}

PortalStillRequest::PortalStillRequest(ScreenSource &source, QObject *parent) : QObject(parent), source_(source) {}

void PortalStillRequest::start() {
    auto *portal = dynamic_cast<PortalScreenSource *>(&source_);
    if (!portal) {
        QTimer::singleShot(0, this, [this] { report({}, PortalStill::Failure::noPortal); });
        return;
    }
    if (!portal->compositor().isEmpty()) {
        copyFromCompositor(portal->compositor());
        return;
    }
    askPortal();
}

void PortalStillRequest::copyFromCompositor(const QString &display) {
    // The worker has a connection of its own; a request deleted meanwhile
    // takes its watcher along, and the copy's answer goes nowhere.
    auto *watcher = new QFutureWatcher<ScreenCopy>(this);
    connect(watcher, &QFutureWatcher<ScreenCopy>::finished, this, [this, watcher] {
        watcher->deleteLater();
        ScreenCopy copy = watcher->result();
        if (!copy.image.isNull()) {
            outputs_ = std::move(copy.outputs);
            report(copy.image, PortalStill::Failure::none);
            return;
        }
        auto *portal = dynamic_cast<PortalScreenSource *>(&source_);
        if (copy.absent) {
            // GNOME, KDE: the portal is the way, from now on without asking first.
            if (portal) portal->forgetCompositor();
        } else {
            std::fprintf(stderr,
                         "Tessaron: the compositor's screen copy gave no still (%s); asking the desktop portal.\n",
                         qPrintable(copy.failure));
        }
        askPortal();
    });
    watcher->setFuture(QtConcurrent::run([display] { return copyScreens(display, kCopyTimeoutMs); }));
}

void PortalStillRequest::askPortal() {
    auto *portal = dynamic_cast<PortalScreenSource *>(&source_);
    if (!portal) {
        report({}, PortalStill::Failure::noPortal);
        return;
    }
    still_ = new PortalStill(portal->bus(), this);
    connect(still_, &PortalStill::finished, this, &PortalStillRequest::answered, Qt::QueuedConnection);
    connect(still_, &PortalStill::questionOpened, this, &PortalStillRequest::questionOpened);
    still_->request(false, kQuietTimeoutMs);
}

void PortalStillRequest::answered(const QImage &image, PortalStill::Failure failure) {
    using Failure = PortalStill::Failure;
    // Refused or failed without a question (the user once said no, or the
    // desktop allows no silent stills): ask once more with the portal's
    // dialog. A no to the desktop's own question is the user's answer.
    if (!askingUser_ && !still_->questionOpen() && (failure == Failure::refused || failure == Failure::failed)) {
        askingUser_ = true;
        emit askingUserChanged();
        still_->request(true, kDialogTimeoutMs);
        return;
    }
    // The second answer is the answer: a failure stays a failure.
    report(image, failure);
}

void PortalStillRequest::report(const QImage &image, PortalStill::Failure failure) {
    if (reported_) return;
    reported_ = true;
    if (auto *portal = dynamic_cast<PortalScreenSource *>(&source_)) portal->setFailure(failure);
    // Opaque already: the still was converted to RGB32 as it was read.
    emit finished(image, failure);
}

bool stillsOffered(const ScreenSource &source) {
    if (desktopPortalPresent()) return true;
    const auto *portal = dynamic_cast<const PortalScreenSource *>(&source);
    return portal && portal->compositorCopies();
}

void readStillPermission(const ScreenSource &source, QObject *context, std::function<void(StillPermission)> done) {
    const auto *portal = dynamic_cast<const PortalScreenSource *>(&source);
    if (!portal) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(StillPermission::unknown); });
        return;
    }
    readStillPermission(portal->bus(), context, std::move(done));
}

bool openSharedScreen(const ScreenSource &source, const QRect &screen, QObject *context,
                      std::function<void(int fd, quint32 node)> done) {
    const auto *portal = dynamic_cast<const PortalScreenSource *>(&source);
    PortalRemotePointer *remote = portal ? portal->openRemote() : nullptr;
    const auto stream = remote ? remote->streamOf(screen) : std::nullopt;
    if (!stream) return false;
    remote->openPipeWireRemote(context, [done = std::move(done), node = stream->node](int fd) { done(fd, node); });
    return true;
}

void askScrollingAgain(ScreenSource &source) {
    if (auto *portal = dynamic_cast<PortalScreenSource *>(&source)) portal->askAgain();
}

PortalStill::Failure lastPortalFailure(const ScreenSource &source) {
    const auto *portal = dynamic_cast<const PortalScreenSource *>(&source);
    return portal ? portal->failure() : PortalStill::Failure::none;
}

} // namespace tessaron::platform
