#include "capture/toolbar/note_ink_swatches.h"

#include "capture/toolbar/snip_icons.h"
#include "capture/toolbar/snip_toolbar_button.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

QString NoteInkSwatches::helpText(NoteInk ink) {
    return NoteInks::title(ink) + QStringLiteral(" · ") + NoteInks::hex(ink).toUpper();
}

NoteInkSwatches::NoteInkSwatches(std::optional<NoteInk> selection, bool includesDefault,
                                 std::function<void(NoteInk)> select, QWidget *parent)
    : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new QLabel(L10n::shell(ShellUIKey::ink_title)));
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    for (auto ink : NoteInks::allCases()) {
        if (ink == NoteInk::automatic && !includesDefault) continue;
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("ink.") + NoteInks::rawValue(ink));
        button->setAutoRaise(true);
        button->setFixedWidth(36);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        QPixmap dot(46, 46);
        dot.fill(Qt::transparent);
        {
            QPainter p(&dot);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(NoteInks::baseColor(ink));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(0, 0, 46, 46));
            if (selection == ink)
                SnipIcons::icon(QStringLiteral("checkmark"), Qt::white).paint(&p, QRect(13, 13, 20, 20));
        }
        dot.setDevicePixelRatio(2);
        button->setIcon(QIcon(dot));
        button->setIconSize(QSize(23, 23));
        button->setText(NoteInks::title(ink));
        button->setToolTip(helpText(ink));
        button->setAccessibleName(L10n::shell(ShellUIKey::ink_prefix) + NoteInks::title(ink));
        if (selection == ink) button->setStyleSheet(QStringLiteral("color:%1;").arg(snipAccent().name()));
        connect(button, &QToolButton::clicked, this, [select, ink] {
            if (select) select(ink);
        });
        row->addWidget(button);
        ++count_;
    }
    column->addLayout(row);
}

ScreenshotInkButton::ScreenshotInkButton(QColor color, std::function<void(const QColor &)> setColor,
                                         std::function<void(const QColor &)> changed, QWidget *parent)
    : QWidget(parent), color_(std::move(color)), setColor_(std::move(setColor)), changed_(std::move(changed)) {
    setObjectName(QStringLiteral("snip.inkButton"));
    setFixedSize(36, 21);
    setCursor(Qt::PointingHandCursor);
    setToolTip(L10n::shell(ShellUIKey::ink_paletteHint));
    setAccessibleName(L10n::shell(ShellUIKey::ink_palette));
}

void ScreenshotInkButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ink = NoteInks::matching(color_);
    const QColor fill = NoteInks::baseColor(ink.value_or(NoteInk::black));
    if (ink) {
        p.setPen(QPen(snipAccent(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
    p.setPen(QPen(QColor(0, 0, 0, 46), 0.5));
    p.setBrush(fill);
    p.drawEllipse(QRectF(4, 3, 15, 15));
    SnipIcons::icon(QStringLiteral("chevron.down"), QColor(60, 60, 60)).paint(&p, QRect(22, 6, 9, 9));
}

void ScreenshotInkButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) setPresented(!presented());
}

bool ScreenshotInkButton::presented() const {
    return popover_ && popover_->isVisible();
}

void ScreenshotInkButton::setPresented(bool show) {
    if (!show) {
        if (popover_) popover_->hide();
        return;
    }
    delete popover_;
    popover_ = new QWidget(this, Qt::Popup);
    auto *layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(new NoteInkSwatches(NoteInks::matching(color_).value_or(NoteInk::black), false,
                                          [this](NoteInk ink) { pick(ink); }));
    popover_->adjustSize();
    popover_->move(mapToGlobal(QPoint(0, -popover_->height())));
    popover_->show();
}

void ScreenshotInkButton::pick(NoteInk ink) {
    color_ = NoteInks::baseColor(ink);
    if (setColor_) setColor_(color_);
    if (changed_) changed_(color_);
    if (popover_) popover_->hide();
    update();
}

} // namespace tessaron
