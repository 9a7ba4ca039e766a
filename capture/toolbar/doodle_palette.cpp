#include "capture/toolbar/doodle_palette.h"

#include "capture/toolbar/snip_icons.h"
#include "capture/toolbar/snip_toolbar_button.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

DoodlePreview::DoodlePreview(DoodleSticker sticker, QColor color, QWidget *parent)
    : QWidget(parent), sticker_(sticker), color_(std::move(color)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DoodlePreview::setSticker(DoodleSticker sticker) {
    sticker_ = sticker;
    update();
}

void DoodlePreview::setColor(const QColor &color) {
    color_ = color;
    update();
}

void DoodlePreview::paint(QPainter &p, DoodleSticker sticker, const QColor &color, const QRectF &rect) {
    QPainterPath path = DoodleStickers::path(sticker);
    QTransform t;
    t.translate(rect.left(), rect.top());
    t.scale(rect.width() / 100, rect.height() / 100);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(rect.width() * 0.028, 1.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.strokePath(t.map(path), pen);
    p.restore();
}

void DoodlePreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paint(p, sticker_, color_, QRectF(rect()));
}

DoodlePalette::DoodlePalette(DoodleSticker selected, std::vector<DoodleSticker> common,
                             std::function<void(DoodleSticker)> select, std::function<void()> changed, QWidget *parent)
    : QWidget(parent), selected_(selected), common_(std::move(common)), select_(std::move(select)),
      changed_(std::move(changed)) {
    setFixedHeight(40);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(0);
    auto *strip = new QWidget;
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(5);
    for (auto sticker : common_) {
        SnipToolbarButton::Style style;
        style.selected = sticker == selected_;
        auto *button = new SnipToolbarButton(style, strip);
        button->setFixedSize(36, 36);
        button->setToolTip(DoodleStickers::title(sticker));
        button->setAccessibleName(L10n::capture(CaptureUIKey::sticker_label, {DoodleStickers::title(sticker)}));
        auto *preview = new DoodlePreview(sticker, style.selected ? snipAccent() : QColor(30, 30, 30), button);
        preview->setGeometry(4, 4, 28, 28);
        connect(button, &QToolButton::clicked, this, [this, sticker] { pick(sticker); });
        stripLayout->addWidget(button);
        rowButtons_.emplace_back(sticker, button);
    }
    scroll->setWidget(strip);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(40);
    row->addWidget(scroll, 1);

    allButton_ = new QToolButton(this);
    allButton_->setObjectName(QStringLiteral("snip.sticker.all"));
    allButton_->setAutoRaise(true);
    allButton_->setCheckable(true);
    allButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    allButton_->setIcon(SnipIcons::icon(QStringLiteral("square.grid.2x2"), QColor(40, 40, 40)));
    row->addWidget(allButton_);
    connect(allButton_, &QToolButton::toggled, this, [this](bool on) { setShowingAll(on); });
    refresh();
}

QString DoodlePalette::allButtonText() const {
    if (std::find(common_.begin(), common_.end(), selected_) != common_.end())
        return L10n::capture(CaptureUIKey::sticker_allCount, {QString::number(DoodleStickers::allCases().size())});
    return DoodleStickers::title(selected_);
}

void DoodlePalette::refresh() {
    allButton_->setText(allButtonText());
}

void DoodlePalette::setShowingAll(bool show) {
    if (!show) {
        if (grid_) grid_->hide();
        allButton_->setChecked(false);
        return;
    }
    if (!grid_) {
        grid_ = new QWidget(this, Qt::Popup);
        auto *column = new QVBoxLayout(grid_);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(10);
        auto *heading = new QLabel(L10n::capture(CaptureUIKey::sticker_title));
        QFont f = heading->font();
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        heading->setFont(f);
        column->addWidget(heading);
        auto *cells = new QGridLayout;
        cells->setSpacing(8);
        int i = 0;
        for (auto sticker : DoodleStickers::allCases()) {
            SnipToolbarButton::Style style;
            style.selected = sticker == selected_;
            auto *button = new SnipToolbarButton(style);
            button->setObjectName(QStringLiteral("snip.sticker.") + DoodleStickers::rawValue(sticker));
            button->setFixedSize(54, 50);
            button->setToolTip(DoodleStickers::title(sticker));
            button->setAccessibleName(L10n::capture(CaptureUIKey::sticker_label, {DoodleStickers::title(sticker)}));
            auto *preview = new DoodlePreview(sticker, QColor(30, 30, 30), button);
            preview->setGeometry(13, 4, 28, 28);
            auto *title = new QLabel(DoodleStickers::title(sticker), button);
            QFont tf = title->font();
            tf.setPixelSize(11);
            title->setFont(tf);
            title->setAlignment(Qt::AlignCenter);
            title->setGeometry(0, 32, 54, 16);
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
            connect(button, &QToolButton::clicked, this, [this, sticker] {
                pick(sticker);
                setShowingAll(false);
            });
            cells->addWidget(button, i / 5, i % 5);
            ++i;
        }
        column->addLayout(cells);
    }
    grid_->adjustSize();
    grid_->move(allButton_->mapToGlobal(QPoint(0, allButton_->height())));
    grid_->show();
}

void DoodlePalette::pick(DoodleSticker sticker) {
    selected_ = sticker;
    if (select_) select_(sticker);
    if (changed_) changed_();
    refresh();
}

} // namespace tessaron
