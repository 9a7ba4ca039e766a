#include "capture/toolbar/arrow_style_menu.h"

#include "appearance/theme.h"

#include "capture/annotations/annotation_arrow.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QActionGroup>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace tessaron {

QImage ArrowStyleMenu::picture(ArrowStyle style, qreal dpr) {
    const AnnotationArrow arrow(style, QPointF(3, 11), QPointF(42, 11), 1.5);
    QRectF source = arrow.boundingRect();
    if (source.isNull()) source = QRectF(arrow.origin, QSizeF());
    source.adjust(-1.5, -1.5, 1.5, 1.5);
    QImage image(QSize(24, 14) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(12, 7);
    const double s = std::min(14 / std::max(source.height(), 0.001), 24 / std::max(source.width(), 0.001));
    p.scale(s, s);
    p.translate(-source.center());
    p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::black);
    arrow.draw(p);
    return image;
}

ArrowStyleMenu::ArrowStyleMenu(ArrowStyle selection, std::function<void(ArrowStyle)> select,
                               std::function<void()> applied, QWidget *parent)
    : QToolButton(parent), selection_(selection), select_(std::move(select)), applied_(std::move(applied)) {
    setObjectName(QStringLiteral("snip.arrowStyle"));
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setFont(AppFonts::body());
    auto *menu = new QMenu(this);
    menu->setFont(AppFonts::body());
    auto *group = new QActionGroup(menu);
    for (auto style : ArrowStyles::allCases()) {
        QAction *action = menu->addAction(QIcon(QPixmap::fromImage(picture(style))), ArrowStyles::title(style));
        action->setData(ArrowStyles::rawValue(style));
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, style] { pick(style); });
    }
    setMenu(menu);
    setSelection(selection);
}

void ArrowStyleMenu::pick(ArrowStyle style) {
    if (style == selection_) return;
    setSelection(style);
    if (select_) select_(style);
    if (applied_) applied_();
}

void ArrowStyleMenu::setSelection(ArrowStyle style) {
    selection_ = style;
    setText(ArrowStyles::title(style));
    setIcon(QIcon(QPixmap::fromImage(picture(style))));
    setIconSize(QSize(24, 14));
    setAccessibleName(L10n::capture(CaptureUIKey::tool_arrow) + QStringLiteral(": ") + ArrowStyles::title(style));
    for (QAction *action : menu()->actions())
        action->setChecked(action->data().toString() == ArrowStyles::rawValue(style));
}

QSize ArrowStyleMenu::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(QFontMetricsF(AppFonts::body()).horizontalAdvance(text()))) + 56, 24);
}

} // namespace tessaron
