#include "platform/portal_screen_source.h"

namespace tessaron::platform {

namespace {
// The portal may show its own question on a first still; give the user time.
constexpr int kStillTimeoutMs = 60000;

// Wayland tells a client nothing of other windows, nor lets it send input.
class PortalScreenSource final : public WindowlessScreenSource {
  public:
    explicit PortalScreenSource(QDBusConnection bus) : still_(std::move(bus)) {}

    bool available() const override { return true; }

    // Every output in one picture, at the portal's pixel size.
    QImage still() {
        QImage whole = still_.take(kStillTimeoutMs);
        // Refused without a question (the user once said no, or the desktop
        // allows no silent stills): ask once more with the portal's own dialog.
        if (whole.isNull() && still_.failure() == PortalStill::Failure::refused)
            whole = still_.take(kStillTimeoutMs, true);
        failure_ = still_.failure();
        return whole;
    }

    QImage grab(const QRect &rect) override {
        QImage whole = still();
        if (whole.isNull()) return {};
        const QRect wanted = rect.intersected(whole.rect());
        if (wanted.isEmpty()) return {};
        QImage part = wanted == whole.rect() ? whole : whole.copy(wanted);
        makeOpaque(part);
        return part;
    }

    PortalStill::Failure failure() const { return failure_; }

  private:
    PortalStill still_;
    PortalStill::Failure failure_ = PortalStill::Failure::none;
};
} // namespace

std::unique_ptr<ScreenSource> makePortalScreenSource(QDBusConnection bus) {
    return std::make_unique<PortalScreenSource>(std::move(bus));
}

QImage grabPortalStill(ScreenSource &source) {
    auto *portal = dynamic_cast<PortalScreenSource *>(&source);
    if (!portal) return {};
    QImage whole = portal->still();
    if (!whole.isNull()) makeOpaque(whole);
    return whole;
}

PortalStill::Failure lastPortalFailure(const ScreenSource &source) {
    const auto *portal = dynamic_cast<const PortalScreenSource *>(&source);
    return portal ? portal->failure() : PortalStill::Failure::none;
}

} // namespace tessaron::platform
