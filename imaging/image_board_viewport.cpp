#include "imaging/image_board_viewport.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
constexpr double kMargin = 16;
} // namespace

ImageBoardViewport::Placement ImageBoardViewport::effectiveScale(const QSizeF &canvasSize,
                                                                 const QSizeF &viewSize) const {
    const double w = canvasSize.width(), h = canvasSize.height();
    const double W = viewSize.width(), H = viewSize.height();
    const double availableWidth = std::max(W - 2 * kMargin, 1.0);
    const double availableHeight = std::max(H - 2 * kMargin, 1.0);
    double s = 1;
    switch (mode) {
    case Mode::fit:
        s = std::min({availableWidth / std::max(w, 1.0), availableHeight / std::max(h, 1.0), 1.0});
        break;
    case Mode::width:
        s = std::min(availableWidth / std::max(w, 1.0), 8.0);
        break;
    case Mode::scale:
        // NaN stays NaN through min/max; fall back to 1 so the view never draws nothing.
        s = std::isfinite(factor) ? std::max(std::min(factor, 8.0), 0.001) : 1;
        break;
    }
    const double sw = w * s, sh = h * s;
    double x = (W - sw) / 2;
    if (sw > availableWidth) x = std::min(std::max(x + offset.x(), W - sw - kMargin), kMargin);
    double y = (H - sh) / 2;
    if (sh > availableHeight) {
        const double base = mode == Mode::width ? kMargin : (H - sh) / 2;
        y = std::min(std::max(base + offset.y(), H - sh - kMargin), kMargin);
    }
    return {QPointF(x, y), s};
}

QString ImageBoardViewport::percentLabel(double factor) {
    const double percent = factor * 100;
    const double rounded = percent < 0 ? -std::floor(-percent + 0.5) : std::floor(percent + 0.5);
    return QString::number(qint64(rounded)) + QStringLiteral("%");
}

QString ImageBoardViewport::label() const {
    switch (mode) {
    case Mode::fit:
        return L10n::image(ImageUIKey::zoom_fit);
    case Mode::width:
        return L10n::image(ImageUIKey::zoom_width);
    case Mode::scale:
        break;
    }
    return percentLabel(factor);
}

} // namespace tessaron
