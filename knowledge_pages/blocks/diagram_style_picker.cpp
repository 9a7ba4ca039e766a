#include "knowledge_pages/blocks/diagram_style_picker.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

constexpr std::array<DiagramStyle, 3> styles{DiagramStyle::clarity, DiagramStyle::pastel, DiagramStyle::ink};
constexpr int sampleHeight = 36;

QString title(DiagramStyle style) {
    switch (style) {
    case DiagramStyle::clarity:
        return L10n::knowledge(K::diagram_styleClarity);
    case DiagramStyle::pastel:
        return L10n::knowledge(K::diagram_stylePastel);
    case DiagramStyle::ink:
        return L10n::knowledge(K::diagram_styleInk);
    }
    return {};
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QFont points(double size) {
    return AppFonts::points(size);
}

} // namespace

DiagramStyleTile::DiagramStyleTile(DiagramStyle style, QWidget *parent) : QAbstractButton(parent), style_(style) {
    setObjectName(QStringLiteral("diagram.style.") + rawValue(style));
    setCheckable(true);
    setAutoExclusive(false);
    setText(title(style));
    setAccessibleName(title(style));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(points(12));
    setCursor(Qt::PointingHandCursor);
}

QSize DiagramStyleTile::sizeHint() const {
    const QFontMetrics metrics(font());
    return {std::max(metrics.horizontalAdvance(text()) + 16, 60), 8 + sampleHeight + 7 + metrics.height() + 8};
}

std::array<QColor, 3> DiagramStyleTile::colors() const {
    switch (style_) {
    case DiagramStyle::clarity:
        return {QColor::fromRgbF(0.32f, 0.55f, 0.46f), QColor::fromRgbF(0.39f, 0.55f, 0.75f),
                QColor::fromRgbF(0.69f, 0.51f, 0.69f)};
    case DiagramStyle::pastel:
        return {QColor::fromRgbF(0.55f, 0.47f, 0.65f), QColor::fromRgbF(0.43f, 0.61f, 0.63f),
                QColor::fromRgbF(0.74f, 0.55f, 0.61f)};
    case DiagramStyle::ink:
        break;
    }
    // Ink follows the appearance: the secondary text colour of the palette.
    const QColor secondary =
        WorkspaceTheme::color(ThemeColor::secondaryText, WorkspaceTheme::appearanceOf(palette()), palette());
    return {secondary, secondary, secondary};
}

void DiagramStyleTile::drawSample(QPainter &p, QSizeF size) const {
    const std::array<QColor, 3> c = colors();
    const double w = size.width(), m = size.height() / 2;
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath node;
    node.addRoundedRect(QRectF(3, m - 7, 22, 14), 4, 4);
    p.fillPath(node, c[0]);
    for (int i = 0; i < 3; ++i) {
        const double y = 13.0 * i + 5;
        QPainterPath curve(QPointF(25, m));
        curve.cubicTo(QPointF(34, m), QPointF(34, y), QPointF(w - 22, y));
        p.strokePath(curve, QPen(c[i], 1.2));
        QPainterPath target;
        target.addRoundedRect(QRectF(w - 22, y - 4, 20, 8), 3, 3);
        p.fillPath(target, withAlpha(c[i], targetOpacity()));
    }
}

void DiagramStyleTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const QColor primary = palette().color(QPalette::WindowText);
    const bool selected = isChecked();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 9, 9);
    p.fillPath(shape, selected ? withAlpha(accent, 0.07) : withAlpha(primary, 0.025));
    p.strokePath(shape, QPen(selected ? withAlpha(accent, 0.6) : withAlpha(primary, 0.08), 1));
    const QRectF content = QRectF(rect()).adjusted(8, 8, -8, -8);
    p.save();
    p.translate(content.topLeft());
    drawSample(p, QSizeF(content.width(), sampleHeight));
    p.restore();
    p.setPen(primary);
    p.setFont(font());
    p.drawText(
        QRectF(content.left(), content.top() + sampleHeight + 7, content.width(), content.height() - sampleHeight - 7),
        Qt::AlignHCenter | Qt::AlignTop, text());
}

DiagramStylePicker::DiagramStylePicker(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("diagram.stylePicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *label = new QLabel(L10n::knowledge(K::diagram_style), this);
    label->setFont(points(12));
    column->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    for (std::size_t i = 0; i < styles.size(); ++i) {
        auto *tile = new DiagramStyleTile(styles[i], this);
        tiles_[i] = tile;
        row->addWidget(tile, 1);
        // A tile stays as the selection says; clicking asks for its style.
        connect(tile, &QAbstractButton::clicked, this, [this, tile] {
            tile->setChecked(tile->style() == selection_);
            emit chosen(tile->style());
        });
    }
    column->addLayout(row);
    auto *hint = makeLabel(L10n::knowledge(K::diagram_styleHint), points(10), this,
                           {.tone = TextTone::secondary, .wraps = true});
    column->addWidget(hint);
    setSelection(DiagramStyle::clarity);
}

void DiagramStylePicker::setSelection(DiagramStyle style) {
    selection_ = style;
    for (DiagramStyleTile *tile : tiles_) tile->setChecked(tile->style() == style);
}

DiagramStyleTile *DiagramStylePicker::tile(DiagramStyle style) const {
    for (DiagramStyleTile *tile : tiles_)
        if (tile->style() == style) return tile;
    return nullptr;
}

} // namespace tessaron
