#include "capture/toolbar/snip_toolbar_button.h"

#include "capture/toolbar/snip_icons.h"
#include "appearance/shared_view_styles.h"
#include "appearance/theme.h"

namespace tessaron {

QColor snipAccent() {
    return WorkspaceTheme::current(ThemeColor::accent);
}

SnipToolbarButton::SnipToolbarButton(const Style &style, QWidget *parent) : QToolButton(parent), style_(style) {
    if (!style_.tint.isValid()) style_.tint = snipAccent();
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const QColor t = style_.tint;
    auto rgba = [](const QColor &c, double a) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(a);
    };
    QString css = QStringLiteral("QToolButton{border-radius:6px;padding:2px %1px;").arg(style_.horizontalPadding);
    if (style_.prominent)
        css += QStringLiteral("background:%1;color:white;").arg(rgba(t, 1));
    else if (style_.selected)
        css += QStringLiteral("background:%1;color:%2;").arg(rgba(t, 0.18), rgba(t, 1));
    else
        css += QStringLiteral("background:transparent;");
    css +=
        style_.bordered ? QStringLiteral("border:1px solid %1;}").arg(rgba(t, 0.5)) : QStringLiteral("border:none;}");
    css += QStringLiteral("QToolButton:hover{background:%1;}")
               .arg(style_.prominent ? rgba(t.darker(110), 1)
                                     : rgba(style_.selected ? t : QColor(Qt::black), style_.selected ? 0.24 : 0.08));
    css += QStringLiteral("QToolButton:pressed{background:%1;}")
               .arg(rgba(style_.prominent ? t.darker(125) : t, style_.prominent ? 1 : 0.28));
    css += QStringLiteral("QToolButton:disabled{color:rgba(0,0,0,0.3);}");
    css += QStringLiteral("QToolButton::menu-indicator{image:none;width:0px;}");
    setStyleSheet(css);
    if (style_.selected) setProperty("snipSelected", true);
}

void SnipToolbarButton::setSymbol(const QString &symbolName, QSize frame, int pointSize) {
    const QColor color = style_.prominent ? QColor(Qt::white) : style_.selected ? style_.tint : QColor(40, 40, 40);
    setIcon(SnipIcons::icon(symbolName, color));
    setIconSize(QSize(pointSize + 2, pointSize + 2));
    setMinimumSize(frame);
}

} // namespace tessaron
