#include "platform/portal_screen_source.h"

#include "platform/wayland/virtual_pointer.h"

#include <QGuiApplication>
#include <QScreen>

#include <QTimer>

namespace tessaron::platform {

namespace {
// Wayland tells a client nothing of other windows, nor lets it send input.
class PortalScreenSource final : public WindowlessScreenSource {
  public:
    explicit PortalScreenSource(QDBusConnection bus) : bus_(std::move(bus)) {}

    bool available() const override { return true; }
    bool offers(ScreenCapability capability) const override {
        switch (capability) {
        case ScreenCapability::desktopShortcuts:
        case ScreenCapability::pixelsThroughPortal:
            return true;
        default:
            return false;
        }
    }
    QImage grab(const QRect &) override { return {}; }

    // Where the compositor offers a virtual pointer, the wheel is sent through it.
    bool scrollsByItself() override { return pointer() != nullptr; }
    bool scrollDown(const QPoint &point, int notches) override {
        VirtualPointer *device = pointer();
        if (!device) return false;
        QRect layout;
        for (const QScreen *screen : QGuiApplication::screens()) layout |= screen->geometry();
        if (device->scrollDown(point, layout, notches)) return true;
        // The compositor closed the connection: a new one next time.
        pointer_.reset();
        pointerTried_ = false;
        return false;
    }

    const QDBusConnection &bus() const { return bus_; }
    PortalStill::Failure failure() const { return failure_; }
    void setFailure(PortalStill::Failure failure) { failure_ = failure; }

  private:
    VirtualPointer *pointer() {
        if (!pointerTried_) {
            pointerTried_ = true;
            pointer_ = VirtualPointer::connect();
        }
        return pointer_.get();
    }

    QDBusConnection bus_;
    std::unique_ptr<VirtualPointer> pointer_;
    bool pointerTried_ = false;
    PortalStill::Failure failure_ = PortalStill::Failure::none;
};
} // namespace

std::unique_ptr<ScreenSource> makePortalScreenSource(QDBusConnection bus) {
    return std::make_unique<PortalScreenSource>(std::move(bus));
}

PortalStillRequest::PortalStillRequest(ScreenSource &source, QObject *parent) : QObject(parent), source_(source) {}

void PortalStillRequest::start() {
    auto *portal = dynamic_cast<PortalScreenSource *>(&source_);
    if (!portal) {
        QTimer::singleShot(0, this, [this] { report({}, PortalStill::Failure::noPortal); });
        return;
    }
    still_ = new PortalStill(portal->bus(), this);
    connect(still_, &PortalStill::finished, this, &PortalStillRequest::answered, Qt::QueuedConnection);
    still_->request(false, kQuietTimeoutMs);
}

void PortalStillRequest::answered(const QImage &image, PortalStill::Failure failure) {
    using Failure = PortalStill::Failure;
    // Refused or failed without a question (the user once said no, or the
    // desktop allows no silent stills): ask once more with the portal's dialog.
    if (!askingUser_ && (failure == Failure::refused || failure == Failure::failed)) {
        askingUser_ = true;
        emit askingUserChanged();
        still_->request(true, kDialogTimeoutMs);
        return;
    }
    // A portal that said no twice, once with its dialog, refused.
    if (askingUser_ && failure == Failure::failed) failure = Failure::refused;
    report(image, failure);
}

void PortalStillRequest::report(const QImage &image, PortalStill::Failure failure) {
    if (reported_) return;
    reported_ = true;
    if (auto *portal = dynamic_cast<PortalScreenSource *>(&source_)) portal->setFailure(failure);
    QImage whole = image;
    if (!whole.isNull()) makeOpaque(whole);
    emit finished(whole, failure);
}

PortalStill::Failure lastPortalFailure(const ScreenSource &source) {
    const auto *portal = dynamic_cast<const PortalScreenSource *>(&source);
    return portal ? portal->failure() : PortalStill::Failure::none;
}

} // namespace tessaron::platform
