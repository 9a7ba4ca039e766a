#include "capture/session/overlay_geometry.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <algorithm>
#include <cmath>

namespace tessaron::overlay {

int stepMagnifier(int index, double verticalDelta) {
    if (verticalDelta == 0 || !std::isfinite(verticalDelta)) return std::clamp(index, 0, kMagnifierCount - 1);
    return std::clamp(index + (verticalDelta > 0 ? 1 : -1), 0, kMagnifierCount - 1);
}

QPointF handlePoint(const QRectF &s, SelectionEdge edge) {
    const double midX = s.left() + s.width() / 2, midY = s.top() + s.height() / 2;
    switch (edge) {
    case SelectionEdge::tl:
        return {s.left(), s.top()};
    case SelectionEdge::t:
        return {midX, s.top()};
    case SelectionEdge::tr:
        return {s.right(), s.top()};
    case SelectionEdge::r:
        return {s.right(), midY};
    case SelectionEdge::br:
        return {s.right(), s.bottom()};
    case SelectionEdge::b:
        return {midX, s.bottom()};
    case SelectionEdge::bl:
        return {s.left(), s.bottom()};
    case SelectionEdge::l:
        return {s.left(), midY};
    }
    return s.topLeft();
}

std::optional<SelectionEdge> selectionEdge(const QRectF &s, const QPointF &p) {
    if (s.isEmpty()) return std::nullopt;
    for (SelectionEdge corner : {SelectionEdge::tl, SelectionEdge::tr, SelectionEdge::br, SelectionEdge::bl}) {
        const QPointF c = handlePoint(s, corner);
        if (std::abs(p.x() - c.x()) <= 12 && std::abs(p.y() - c.y()) <= 12) return corner;
    }
    if (p.x() >= s.left() - 10 && p.x() <= s.right() + 10) {
        if (std::abs(p.y() - s.top()) <= 10) return SelectionEdge::t;
        if (std::abs(p.y() - s.bottom()) <= 10) return SelectionEdge::b;
    }
    if (p.y() >= s.top() - 10 && p.y() <= s.bottom() + 10) {
        if (std::abs(p.x() - s.left()) <= 10) return SelectionEdge::l;
        if (std::abs(p.x() - s.right()) <= 10) return SelectionEdge::r;
    }
    return std::nullopt;
}

QRectF constrainMoved(const QRectF &r, const QRectF &a) {
    const double x = std::min(std::max(r.x(), a.left()), std::max(a.left(), a.right() - r.width()));
    const double y = std::min(std::max(r.y(), a.top()), std::max(a.top(), a.bottom() - r.height()));
    return {x, y, r.width(), r.height()};
}

QRectF clipSelection(const QRectF &r, const QRectF &a) {
    const double left = std::max(r.left(), a.left()), top = std::max(r.top(), a.top());
    const double right = std::min(r.right(), a.right()), bottom = std::min(r.bottom(), a.bottom());
    return {left, top, std::max(2.0, right - left), std::max(2.0, bottom - top)};
}

QRectF toolbarFrame(const QRectF &selection, const QSizeF &toolbar, const QSizeF &bounds, double tallest) {
    const double w = toolbar.width(), h = toolbar.height();
    double y = selection.bottom() + 8;
    if (bounds.height() < y + std::max(h, tallest)) y = std::max(selection.top() - h - 8, 4.0);
    double x = selection.left() + selection.width() / 2 - w / 2;
    x = std::max(std::min(bounds.width() - w - 4, x), 4.0);
    return {x, y, w, h};
}

QString hoverLabel(const QString &owner, const QSize &size) {
    const QString panel = L10n::capture(CaptureUIKey::window_panel);
    const QString prefix = L10n::capture(CaptureUIKey::window_panelPrefix);
    QString name = owner;
    if (owner.startsWith(prefix))
        name = owner.mid(prefix.size());
    else if (owner == panel)
        name.clear();
    QString text = L10n::capture(owner.startsWith(panel) ? CaptureUIKey::hint_panel : CaptureUIKey::hint_window);
    if (!name.isEmpty()) text += QStringLiteral(" · ") + name;
    return text + QStringLiteral("  ") + QString::number(size.width()) + QStringLiteral(" × ") +
           QString::number(size.height());
}

QRectF createRect(const QPointF &start, const QPointF &pointer, bool shift, bool option,
                  const std::optional<QRectF> &window) {
    QPointF end = pointer;
    if (shift) {
        const double dx = pointer.x() - start.x(), dy = pointer.y() - start.y();
        const double side = std::min(std::abs(dx), std::abs(dy));
        end = {start.x() + (dx < 0 ? -side : side), start.y() + (dy < 0 ? -side : side)};
    }
    const QRectF plain = QRectF(start, end).normalized();
    if (!option || shift || !window) return plain;
    double left = plain.left(), top = plain.top(), right = plain.right(), bottom = plain.bottom();
    bool moved = false;
    auto attract = [&moved](double &side, double target) {
        if (std::abs(side - target) < 8 && side != target) {
            side = target;
            moved = true;
        }
    };
    attract(left, window->left());
    attract(top, window->top());
    attract(right, window->right());
    attract(bottom, window->bottom());
    if (!moved) return plain;
    return {left, top, std::max(2.0, right - left), std::max(2.0, bottom - top)};
}

QString sizeLabel(const QRectF &s, double scale, const QString &prefix) {
    const auto whole = [](double v) { return QString::number(static_cast<long long>(std::trunc(v))); };
    const auto rounded = [](double v) { return QString::number(static_cast<long long>(std::round(v))); };
    // Where a point is a pixel the two sizes are one: said once.
    if (scale == 1)
        return prefix + rounded(s.width()) + QStringLiteral(" × ") + rounded(s.height()) + QStringLiteral(" px");
    return prefix + whole(s.width()) + QStringLiteral(" × ") + whole(s.height()) + QStringLiteral(" pt  ·  ") +
           rounded(s.width() * scale) + QStringLiteral(" × ") + rounded(s.height() * scale) + QStringLiteral(" px");
}

std::optional<QRectF> nearestBlock(const std::vector<QRectF> &blocks, const QPointF &p, double limit) {
    std::optional<QRectF> best;
    double bestDistance = 0;
    for (const QRectF &block : blocks) {
        const double dx = std::max({0.0, block.left() - p.x(), p.x() - block.right()});
        const double dy = std::max({0.0, block.top() - p.y(), p.y() - block.bottom()});
        const double distance = std::hypot(dx, dy);
        if (!best || distance < bestDistance) {
            best = block;
            bestDistance = distance;
        }
    }
    if (best && bestDistance < limit) return best;
    return std::nullopt;
}

std::optional<QRectF> regionAt(const std::vector<QRectF> &regions, const QPointF &p, std::optional<QRectF> inside) {
    for (const QRectF &region : regions) {
        if (!region.contains(p)) continue;
        if (inside && !inside->adjusted(-2, -2, 2, 2).contains(region)) continue;
        return region;
    }
    return std::nullopt;
}

} // namespace tessaron::overlay
