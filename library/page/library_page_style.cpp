#include "library/page/library_page_style.h"

#include "ui/app_appearance.h"
#include "ui/shared_view_styles.h"

#include <QApplication>
#include <QPalette>

namespace tessaron::LibraryPageStyle {

namespace {
bool dark() {
    return applicationIsDark();
}
QFont sized(double points, int weight) {
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(QFont::Weight(weight));
    return font;
}
} // namespace

QColor accent() {
    return workspaceAccent();
}

QColor surface() {
    return dark() ? QColor(0x34, 0x38, 0x3B) : QApplication::palette().color(QPalette::Base);
}

QColor well() {
    return dark() ? QColor(0x29, 0x2C, 0x2F) : QColor::fromRgbF(0.96f, 0.97f, 0.975f);
}

QColor secondaryText() {
    QColor c = QApplication::palette().color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

QFont body() {
    return sized(12, QFont::Normal);
}
QFont caption() {
    return sized(10, QFont::Normal);
}
QFont heading() {
    return sized(12.5, QFont::Medium);
}

} // namespace tessaron::LibraryPageStyle
