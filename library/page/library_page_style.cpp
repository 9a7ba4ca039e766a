#include "library/page/library_page_style.h"

#include <QFrame>
#include <QPalette>

#include "ui/app_appearance.h"
#include "ui/shared_view_styles.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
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

namespace {
SymbolProvider &provider() {
    static SymbolProvider p;
    return p;
}
QColor orText(const QColor &color) {
    return color.isValid() ? color : QApplication::palette().color(QPalette::ButtonText);
}
} // namespace

void setSymbolProvider(SymbolProvider p) {
    provider() = std::move(p);
}

QIcon symbol(const QString &name, const QColor &color) {
    return provider() ? provider()(name, orText(color)) : QIcon();
}

void setSymbol(QAbstractButton *button, const QString &name, const QString &glyph, const QString &text,
               const QColor &color) {
    const QIcon icon = symbol(name, color);
    button->setIcon(icon);
    if (!icon.isNull())
        button->setText(text);
    else
        button->setText(text.isEmpty() ? glyph : glyph + QLatin1Char(' ') + text);
}

void setSymbol(QAction *action, const QString &name, const QString &glyph, const QString &text) {
    const QIcon icon = symbol(name, {});
    action->setIcon(icon);
    action->setText(icon.isNull() ? glyph + QLatin1Char(' ') + text : text);
}

void setSymbol(QLabel *label, const QString &name, const QString &glyph, int pixels, const QColor &color) {
    const QIcon icon = symbol(name, color);
    if (icon.isNull()) {
        label->setText(glyph);
        return;
    }
    label->setPixmap(icon.pixmap(QSize(pixels, pixels), label->devicePixelRatioF()));
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette pal = line->palette();
    QColor c = pal.color(QPalette::WindowText);
    c.setAlphaF(0.15f);
    pal.setColor(QPalette::WindowText, c);
    line->setPalette(pal);
    return line;
}

} // namespace tessaron::LibraryPageStyle
