#include "cards/window/card_style_tile.h"

#include "cards/document/capture_card_look.h"
#include "cards/layout/capture_flexible_renderer.h"
#include "cards/layout/card_editorial.h"
#include "cards/layout/card_fonts.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QFrame>
#include <QGridLayout>
#include <QScreen>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessaron {

namespace {

constexpr double kWidth = 76;
constexpr double kHeight = 106;

QColor alpha(QColor color, double opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

void rounded(QPainter &p, const QRectF &r, double radius, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(r, radius, radius);
}

void capsule(QPainter &p, const QRectF &r, const QColor &color) {
    const double radius = std::min(r.width(), r.height()) / 2;
    rounded(p, r, radius, color);
}

void bar(QPainter &p, const QRectF &r, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRect(r);
}

void dot(QPainter &p, const QPointF &topLeft, double size, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(topLeft, QSizeF(size, size)));
}

void symbol(QPainter &p, const QString &name, const QRectF &r, const QColor &color) {
    const QPixmap pixmap = symbolPixmap(name, int(std::ceil(r.height())), color, 2.0);
    if (!pixmap.isNull()) p.drawPixmap(r, pixmap, QRectF(pixmap.rect()));
}

QColor rgb(unsigned value) {
    return WorkspaceTheme::rgb(value);
}

const QColor kSystemBlue = rgb(0x007AFF);
const QColor kSystemYellow = rgb(0xFFCC00);
const QColor kSystemRed = rgb(0xFF3B30);
const QColor kSystemOrange = rgb(0xFF9500);

QColor noteHighlightColor(CaptureCardSeries s) {
    return s == CaptureCardSeries::sky ? rgb(0xDDF0FF) : s == CaptureCardSeries::peach ? rgb(0xFFE2EB) : rgb(0xF4F0EB);
}
QColor noteHighlightFillColor(CaptureCardSeries s) {
    return s == CaptureCardSeries::sky ? rgb(0xF8FCFF) : s == CaptureCardSeries::peach ? rgb(0xFFF9FB) : rgb(0xFFFCF7);
}
QColor noteCheckboxColor(CaptureCardSeries s) {
    return s == CaptureCardSeries::peach ? rgb(0xE174A0) : rgb(0x66A5F1);
}

} // namespace

CardSwatch captureCardSwatch(CaptureCardStyle style) {
    return [style](QPainter &p) {
        const QColor paper = cardfonts::paper(style);
        const QColor ink = cardfonts::ink(style);
        const QColor accent = cardfonts::accent(style);
        rounded(p, QRectF(0, 0, kWidth, kHeight), 8, paper);
        if (style == CaptureCardStyle::graphite)
            bar(p, QRectF(0, 8, 3, kHeight - 16), WorkspaceTheme::current(ThemeColor::accent));
        // Title block 15 high, capsule 6, three rows of 3, a box of 13, five gaps of 6.
        const double height = 15 + 6 + 3 * 3 + 13 + 5 * 6;
        double y = (kHeight - height) / 2;
        const double x = 10;
        bar(p, QRectF(x, y + 3.5, 29, 3), ink);
        bar(p, QRectF(x, y + 9.5, 22, 3), ink);
        symbol(p, QStringLiteral("square.stack.3d.up.fill"), QRectF(x + 33, y, 15, 15), accent);
        y += 15 + 6;
        capsule(p, QRectF(x, y, 24, 6), alpha(accent, 0.25));
        y += 6 + 6;
        for (int i = 0; i < 3; ++i) {
            dot(p, QPointF(x, y), 3, accent);
            bar(p, QRectF(x + 7, y + 0.5, kWidth - 2 * x - 7, 2), alpha(ink, 0.4));
            y += 3 + 6;
        }
        rounded(p, QRectF(x, y, kWidth - 2 * x, 13), 4, alpha(accent, 0.12));
    };
}

CardSwatch captureEditorialSwatch(CaptureCardSeries series) {
    return [series](QPainter &p) {
        const QColor paper = editorial::paper(series);
        const QColor ink = editorial::ink(series);
        const QColor accent = editorial::accent(series);
        rounded(p, QRectF(0, 0, kWidth, kHeight), 5, paper);
        const double x = 9, w = kWidth - 18;
        double y = 9;
        bar(p, QRectF(x, y + 2.5, 22, 2), ink);
        p.setPen(QPen(accent, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(x + w - 7, y, 7, 7));
        y += 7 + 5;
        bar(p, QRectF(x, y, w, 0.5), alpha(ink, 0.4));
        y += 0.5 + 5;
        if (series == CaptureCardSeries::reading) {
            bar(p, QRectF(x, y, 17, 24), accent);
            bar(p, QRectF(x + 22, y + 8.5, w - 22, 4), ink);
            bar(p, QRectF(x + 22, y + 15.5, 24, 4), ink);
            y += 24 + 5;
        } else {
            const bool quote = series == CaptureCardSeries::quote;
            const double h = quote ? 7 : 4;
            const double inset = quote ? 4 : 0;
            bar(p, QRectF(x, y + inset, w, h), ink);
            bar(p, QRectF(x, y + inset + h + 3, 37, h), ink);
            y += 2 * h + 3 + 2 * inset + 5;
        }
        for (int i = 0; i < 3; ++i) {
            bar(p, QRectF(x, y, 4, 3), accent);
            bar(p, QRectF(x + 8, y + 0.5, w - 8, 2), alpha(ink, 0.35));
            y += 3 + 5;
        }
        const double bottom = kHeight - 9;
        bar(p, QRectF(x, bottom - 0.5, w, 0.5), alpha(ink, 0.25));
        bar(p, QRectF(x, bottom - 0.5 - 5 - 2, 23, 2), alpha(accent, 0.6));
    };
}

CardSwatch captureReferenceSwatch(CaptureCardSeries series) {
    return [series](QPainter &p) {
        const QColor accent = noteCheckboxColor(series);
        rounded(p, QRectF(0, 0, kWidth, kHeight), 6, noteHighlightColor(series));
        rounded(p, QRectF(4, 4, kWidth - 8, kHeight - 8), 8, noteHighlightFillColor(series));
        const double x = 10, w = kWidth - 20;
        const double height = 6 + (3 + 3 + 3 + 6) + 3 * 4 + 13 + 2 + 6 * 5;
        double y = (kHeight - height) / 2;
        capsule(p, QRectF(x, y, 24, 6), accent);
        y += 6 + 5 + 3;
        capsule(p, QRectF(x, y, 29, 3), alpha(Qt::black, 0.65));
        capsule(p, QRectF(x, y + 6, 24, 3), alpha(Qt::black, 0.65));
        y += 9 + 3 + 5;
        for (int i = 0; i < 3; ++i) {
            dot(p, QPointF(x, y), 4, accent);
            capsule(p, QRectF(x + 8, y + 1, w - 8, 2), alpha(Qt::black, 0.3));
            y += 4 + 5;
        }
        rounded(p, QRectF(x, y, w, 13), 4, alpha(kSystemOrange, 0.2));
        y += 13 + 5;
        capsule(p, QRectF(x, y, 40, 2), alpha(Qt::black, 0.4));
    };
}

CardSwatch captureBriefSwatch() {
    return [](QPainter &p) {
        const QColor background = rgb(0xCEF0EF), paper = rgb(0xF5FFFE), ink = rgb(0x22484F), accent = rgb(0x237F92);
        rounded(p, QRectF(0, 0, kWidth, kHeight), 6, background);
        rounded(p, QRectF(3, 3, kWidth - 6, kHeight - 6), 5, paper);
        const double x = 11, w = kWidth - 22;
        double y = 11;
        capsule(p, QRectF(x, y, 18, 4), accent);
        y += 4 + 5;
        bar(p, QRectF(x, y, 42, 5), ink);
        y += 5 + 5;
        rounded(p, QRectF(x, y, w, 2 + 2 + 2 + 10), 3, alpha(accent, 0.12));
        bar(p, QRectF(x + 5, y + 5, w - 10, 2), alpha(ink, 0.6));
        bar(p, QRectF(x + 5, y + 9, 30, 2), alpha(ink, 0.5));
        y += 16 + 5;
        QFont font = AppFonts::pixels(6, QFont::Bold, true);
        p.setFont(font);
        for (int n = 1; n <= 3; ++n) {
            p.setPen(accent);
            const QString label = QString::asprintf("%02d", n);
            const double width = p.fontMetrics().horizontalAdvance(label);
            p.drawText(QRectF(x, y, width + 1, 8), Qt::AlignLeft | Qt::AlignVCenter, label);
            bar(p, QRectF(x + width + 4, y + 3, w - width - 4, 2), alpha(ink, 0.45));
            y += 8 + 5;
        }
    };
}

CardSwatch captureManuscriptSwatch() {
    return [](QPainter &p) {
        QColor paper;
        paper.setRgbF(0.99f, 0.97f, 0.93f);
        rounded(p, QRectF(0, 0, kWidth, kHeight), 7, paper);
        const double ruled = 8 * 0.5 + 7 * 9;
        for (int i = 0; i < 8; ++i)
            bar(p, QRectF(7, (kHeight - ruled) / 2 + i * 9.5, kWidth - 14, 0.5), alpha(kSystemBlue, 0.1));
        const double x = 10;
        const double height = 7 + 5 + 18 + 7 + 2 + 9 + 5 * 7;
        double y = (kHeight - height) / 2;
        capsule(p, QRectF(x, y, 29, 7), alpha(kSystemBlue, 0.25));
        y += 7 + 7;
        p.save();
        p.translate(x + 47.0 / 2, y + 2.5);
        p.rotate(-3);
        bar(p, QRectF(-53.0 / 2, -5.5, 53, 11), alpha(kSystemYellow, 0.55));
        p.restore();
        bar(p, QRectF(x, y, 47, 5), alpha(Qt::black, 0.8));
        y += 5 + 7;
        for (int i = 0; i < 3; ++i) capsule(p, QRectF(x, y + 2 + i * 7, 31, 2), alpha(Qt::black, 0.6));
        symbol(p, QStringLiteral("lightbulb"), QRectF(x + 36, y, 18, 18), alpha(kSystemBlue, 0.7));
        y += 18 + 7;
        p.save();
        p.translate(x + 13.5, y + 3.5);
        p.rotate(-6);
        p.setPen(QPen(alpha(kSystemRed, 0.8), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(-13.5, -3.5, 27, 7), 3.5, 3.5);
        p.restore();
        y += 7 + 7;
        bar(p, QRectF(x, y, 40, 2), alpha(kSystemBlue, 0.65));
        y += 2 + 7;
        bar(p, QRectF(x, y, kWidth - 20, 9), alpha(kSystemYellow, 0.65));
    };
}

CardSwatch seriesSwatch(CaptureCardSeries series) {
    if (series == CaptureCardSeries::brief) return captureBriefSwatch();
    if (series == CaptureCardSeries::manuscript) return captureManuscriptSwatch();
    if (series == CaptureCardSeries::illustrated || series == CaptureCardSeries::sky ||
        series == CaptureCardSeries::peach)
        return captureReferenceSwatch(series);
    return captureEditorialSwatch(series);
}

CardStyleTile::CardStyleTile(const QString &title, CardSwatch swatch, QWidget *parent)
    : QAbstractButton(parent), swatch_(std::move(swatch)) {
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CardStyleTile::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize CardStyleTile::sizeHint() const {
    const QFontMetrics metrics(AppFonts::caption());
    return {42, 3 + 53 + 2 + 2 * metrics.lineSpacing() + 3};
}

QRectF CardStyleTile::titleRect() const {
    return {2, 3 + 53 + 2, width() - 4.0, height() - 3 - 53 - 2 - 3.0};
}

QFont CardStyleTile::titleFont() const {
    QFont font = AppFonts::caption();
    const QStringList words = text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const double room = titleRect().width();
    // A word wider than the tile is never broken, so it would be cut on both sides.
    for (int step = 0; step < 8; ++step) {
        const QFontMetricsF metrics(font);
        double widest = 0;
        for (const QString &word : words) widest = std::max(widest, metrics.horizontalAdvance(word));
        if (widest <= room) break;
        const double scale = std::max(0.8, room / widest);
        if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, int(font.pixelSize() * scale)));
        else
            font.setPointSizeF(font.pointSizeF() * scale);
    }
    return font;
}

void CardStyleTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const QRectF bounds = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    if (selected_) rounded(p, bounds, 7, alpha(accent, 0.08));
    p.save();
    p.translate((width() - 38) / 2.0, 3);
    p.scale(0.5, 0.5);
    if (swatch_) swatch_(p);
    p.restore();
    p.setFont(titleFont());
    p.setPen(palette().color(QPalette::WindowText));
    const QRectF textRect = titleRect();
    // At most two lines: the rectangle holds two and clips the rest.
    p.save();
    p.setClipRect(textRect);
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
    p.restore();
    if (selected_) {
        p.setPen(QPen(accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
        symbol(p, QStringLiteral("checkmark.circle.fill"), QRectF(width() - 12, 2, 10, 10), accent);
    }
}

QFrame *cardPopover(QWidget *anchor, QWidget *content, int padding) {
    auto *frame = new QFrame(anchor->window(), Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding, padding, padding, padding);
    content->setParent(frame);
    layout->addWidget(content);
    frame->adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - frame->width() / 2, anchor->height() + 4));
    if (QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - frame->width())));
        if (at.y() + frame->height() > area.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - frame->height() - 4);
    }
    frame->move(at);
    frame->show();
    return frame;
}

void paintPalettePreview(QPainter &p, const QRectF &rect, CaptureCardPalette palette) {
    const CaptureFlexibleRenderer::Palette colours = CaptureFlexibleRenderer::palette(palette);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    rounded(p, rect, 4, colours.page);
    const QRectF card =
        rect.adjusted(rect.width() * 0.18, rect.height() * 0.16, -rect.width() * 0.18, -rect.height() * 0.16);
    rounded(p, card, 2.5, colours.card);
    bar(p, QRectF(card.left() + card.width() * 0.15, card.top() + card.height() * 0.25, card.width() * 0.5, 1.5),
        colours.ink);
    bar(p, QRectF(card.left() + card.width() * 0.15, card.top() + card.height() * 0.58, card.width() * 0.7, 2),
        colours.accent);
    p.setPen(QPen(alpha(Qt::black, 0.12), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect, 4, 4);
    p.restore();
}

namespace {
class PaletteOption : public QAbstractButton {
  public:
    PaletteOption(CaptureCardPalette palette, bool selected, QWidget *parent)
        : QAbstractButton(parent), palette_(palette), selected_(selected) {
        setText(paletteTitle(palette));
        setAccessibleName(text());
        setObjectName(QStringLiteral("card.palette.") + rawValue(palette));
        setFixedSize(105, 28);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        if (selected_ || underMouse())
            rounded(p, QRectF(rect()), 6,
                    alpha(selected_ ? accent : palette().color(QPalette::WindowText), selected_ ? 0.12 : 0.05));
        paintPalettePreview(p, QRectF(4, 5, 24, 18), palette_);
        p.setFont(AppFonts::Points::body());
        p.setPen(palette().color(QPalette::WindowText));
        const int room = width() - 32 - (selected_ ? 16 : 4);
        p.drawText(QRectF(32, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(text(), Qt::ElideRight, room));
        if (selected_) symbol(p, QStringLiteral("checkmark"), QRectF(width() - 15, 9, 10, 10), accent);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

  private:
    CaptureCardPalette palette_;
    bool selected_;
};
} // namespace

CaptureCardPalettePicker::CaptureCardPalettePicker(CaptureCardPalette selected,
                                                   std::function<void(CaptureCardPalette)> select, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("card.palettePicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(5);
    column->addWidget(makeLabel(L10n::capture(CaptureUIKey::card_palette), AppFonts::Points::caption(), this,
                                {.tone = TextTone::secondary}));
    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    int index = 0;
    for (CaptureCardPalette palette : CardEnum<CaptureCardPalette>::allCases()) {
        auto *option = new PaletteOption(palette, palette == selected, this);
        connect(option, &QAbstractButton::clicked, this, [select, palette] { select(palette); });
        grid->addWidget(option, index / 2, index % 2);
        ++index;
    }
    column->addLayout(grid);
}

} // namespace tessaron
