#include "capture/session/screen_freeze.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/portal_screen_source.h"
#include "platform/screen_source.h"
#include "platform/wayland/screen_copy.h"
#include "platform/wayland_session.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessaron {

namespace {

QRect nativeRect(QScreen *screen) {
    // Qt keeps a screen's origin in device pixels and scales only its size.
    const QRect g = screen->geometry();
    const qreal s = screen->devicePixelRatio();
    return QRect(g.topLeft(), QSize(int(std::lround(g.width() * s)), int(std::lround(g.height() * s))));
}

} // namespace

bool screenCaptureAllowed(const platform::ScreenSource &screen) {
    // Where the desktop portal's stills are the screen, its presence is the answer.
    if (screen.offers(platform::ScreenCapability::pixelsThroughPortal)) return platform::stillsOffered(screen);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
    const char *session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::strcmp(session, "wayland") == 0 && !std::getenv("DISPLAY")) return false;
    return true;
}

QString screenReadFailure(const platform::ScreenSource &screen) {
    using Failure = platform::PortalStill::Failure;
    switch (platform::lastPortalFailure(screen)) {
    case Failure::none:
        break;
    case Failure::noPortal:
        return L10n::capture(CaptureUIKey::capture_portalMissing);
    case Failure::refused:
        return L10n::capture(CaptureUIKey::capture_portalRefused);
    case Failure::timedOut:
        return L10n::capture(CaptureUIKey::capture_portalNoAnswer);
    case Failure::failed:
    case Failure::unreadable:
        return L10n::capture(CaptureUIKey::capture_portalFailed);
    }
    return L10n::capture(CaptureUIKey::capture_failed);
}

QImage captureScreenImage(platform::ScreenSource &source, QScreen *screen) {
    if (!screen) return {};
    const QRect rect = nativeRect(screen);
    QImage image = source.grab(rect);
    if (image.size() != rect.size()) return {};
    image.setDevicePixelRatio(screen->devicePixelRatio());
    return image;
}

std::vector<FrozenScreen> splitPortalStill(const QImage &still, const std::vector<platform::OutputStill> &outputs) {
    std::vector<ScreenPlace> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.push_back({screen, screen->name(), screen->geometry(), screen->devicePixelRatio()});
    return splitPortalStill(still, outputs, screens);
}

// A Wayland session's portal gives one still of the whole output layout;
// each screen is its part of it. Qt gives a screen's place there in logical
// points, and the still is at the portal's own scale (the largest output
// scale, for the wlroots one), so a screen of a smaller scale is brought to
// its own pixel size. Where the compositor copied each output itself, a
// screen is its output's own still instead: its scale is the output's (1.5
// where Qt rounds it up to 2), so that a region comes at the screen's pixels.
std::vector<FrozenScreen> splitPortalStill(const QImage &still, const std::vector<platform::OutputStill> &outputs,
                                           const std::vector<ScreenPlace> &screens) {
    QRect layout;
    for (const ScreenPlace &screen : screens) layout |= screen.geometry;
    if (layout.isEmpty() || still.isNull()) return {};
    const auto ownStill = [&](const ScreenPlace &screen) -> const platform::OutputStill * {
        const platform::OutputStill *placed = nullptr;
        for (const platform::OutputStill &output : outputs) {
            if (output.image.isNull() || output.logical.isEmpty()) continue;
            if (!screen.name.isEmpty() && output.name == screen.name) return &output;
            if (!placed && output.logical == screen.geometry) placed = &output;
        }
        return placed;
    };
    const qreal k = qreal(still.width()) / layout.width();
    std::vector<FrozenScreen> frozen;
    for (const ScreenPlace &screen : screens) {
        const QRect g = screen.geometry;
        if (const platform::OutputStill *own = ownStill(screen); own && own->logical.size() == g.size()) {
            QImage image = own->image;
            const qreal scale = qreal(image.width()) / g.width();
            image.setDevicePixelRatio(scale);
            frozen.push_back({screen.screen, g, scale, std::move(image)});
            continue;
        }
        const QRect part(QPoint(int(std::lround((g.x() - layout.x()) * k)), int(std::lround((g.y() - layout.y()) * k))),
                         QSize(int(std::lround(g.width() * k)), int(std::lround(g.height() * k))));
        if (!still.rect().contains(part)) return {};
        const QSize native(int(std::lround(g.width() * screen.scale)), int(std::lround(g.height() * screen.scale)));
        // One screen's still is the whole of it, shared rather than copied.
        QImage image = part == still.rect() ? still : still.copy(part);
        if (image.size() != native) image = image.scaled(native, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(screen.scale);
        frozen.push_back({screen.screen, g, screen.scale, std::move(image)});
    }
    return frozen;
}

std::vector<FrozenScreen> freezeScreens(platform::ScreenSource &source) {
    std::vector<FrozenScreen> frozen;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return frozen;
    // The portal's still comes only later (PortalStillRequest, splitPortalStill).
    if (source.offers(platform::ScreenCapability::pixelsThroughPortal)) return frozen;
    for (QScreen *screen : QGuiApplication::screens()) {
        QImage image = captureScreenImage(source, screen);
        if (image.isNull()) return {};
        frozen.push_back({screen, screen->geometry(), screen->devicePixelRatio(), std::move(image)});
    }
    return frozen;
}

bool isBlankScreenImage(const QImage &image) {
    if (image.isNull()) return false;
    const QImage thumb =
        image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < thumb.height(); ++y) {
        const uchar *line = thumb.constScanLine(y);
        for (int x = 0; x < thumb.width(); ++x)
            if (line[x] != 0) return false;
    }
    return true;
}

QRect selectionPixels(const QRectF &selection, qreal scale, const QSize &imageSize) {
    const QRectF n = selection.normalized();
    const QRect pixels(QPoint(int(std::lround(n.left() * scale)), int(std::lround(n.top() * scale))),
                       QPoint(int(std::lround(n.right() * scale)) - 1, int(std::lround(n.bottom() * scale)) - 1));
    return pixels.intersected(QRect(QPoint(0, 0), imageSize));
}

} // namespace tessaron
