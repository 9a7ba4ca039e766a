#include "library/page/library_page_style.h"

#include <QFrame>
#include <QPalette>

#include "appearance/app_appearance.h"
#include "appearance/shared_view_styles.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QAbstractButton>
#include <QAction>
#include <QIconEngine>
#include <QPainter>
#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace tessaron::LibraryPageStyle {

namespace {
bool dark() {
    return applicationIsDark();
}
} // namespace

QColor accent() {
    return WorkspaceTheme::current(ThemeColor::accent);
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

namespace {
QIcon bundled(const QString &name, const QColor &color) {
    return hasSymbol(name) ? symbolIcon(name, color) : QIcon();
}
QColor orText(const QColor &color) {
    return color.isValid() ? color : QApplication::palette().color(QPalette::ButtonText);
}
} // namespace

namespace {
// A symbol in the text colour of the palette it is drawn with, worked out at
// each drawing: a switch between light and dark recolours it at once.
class TextColouredSymbol : public QIconEngine {
  public:
    explicit TextColouredSymbol(QString name) : name_(std::move(name)) {}

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return tinted(mode).pixmap(size, scale, mode, state);
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new TextColouredSymbol(name_); }
    QString key() const override { return QStringLiteral("TextColouredSymbol"); }

  private:
    QIcon tinted(QIcon::Mode mode) {
        const QColor colour = QApplication::palette().color(
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
        if (colour != colour_ || icon_.isNull()) {
            colour_ = colour;
            icon_ = bundled(name_, colour);
        }
        return icon_;
    }

    QString name_;
    QColor colour_;
    QIcon icon_;
};
} // namespace

QIcon symbol(const QString &name, const QColor &color) {
    if (color.isValid()) return bundled(name, color);
    // Checked once: a name the set lacks stays a null icon (the caller shows its glyph).
    if (bundled(name, orText(color)).isNull()) return QIcon();
    return QIcon(new TextColouredSymbol(name));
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
    followAppearance(line, [line] {
        QPalette pal = line->palette();
        QColor c = QApplication::palette().color(QPalette::WindowText);
        c.setAlphaF(0.15f);
        pal.setColor(QPalette::WindowText, c);
        line->setPalette(pal);
    });
    return line;
}

} // namespace tessaron::LibraryPageStyle
