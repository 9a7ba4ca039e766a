#include "appearance/shared_view_styles.h"

#include "appearance/app_appearance.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

QColor workspacePanelFill() {
    return applicationIsDark() ? QColor(0x34, 0x38, 0x3B) : QApplication::palette().color(QPalette::Base);
}

QColor workspacePanelBorder() {
    if (applicationIsDark()) return QColor::fromRgbF(1, 1, 1, 0.10f);
    QColor label = QApplication::palette().color(QPalette::WindowText);
    label.setAlphaF(0.06f);
    return label;
}

namespace SelectionEdges {

const std::vector<SelectionEdge> &allCases() {
    static const std::vector<SelectionEdge> all = {SelectionEdge::tl, SelectionEdge::t,  SelectionEdge::tr,
                                                   SelectionEdge::r,  SelectionEdge::br, SelectionEdge::b,
                                                   SelectionEdge::bl, SelectionEdge::l};
    return all;
}

QRectF resize(SelectionEdge e, const QRectF &rect, const QPointF &point, const QRectF &bounds) {
    const double cx = std::clamp(point.x(), bounds.left(), bounds.right());
    const double cy = std::clamp(point.y(), bounds.top(), bounds.bottom());
    double minX = rect.left(), maxX = rect.right(), minY = rect.top(), maxY = rect.bottom();
    const bool left = e == SelectionEdge::tl || e == SelectionEdge::l || e == SelectionEdge::bl;
    const bool right = e == SelectionEdge::tr || e == SelectionEdge::r || e == SelectionEdge::br;
    const bool top = e == SelectionEdge::tl || e == SelectionEdge::t || e == SelectionEdge::tr;
    const bool bottom = e == SelectionEdge::bl || e == SelectionEdge::b || e == SelectionEdge::br;
    if (left) minX = std::min(cx, maxX - 2);
    if (right) maxX = std::max(cx, minX + 2);
    if (top) minY = std::min(cy, maxY - 2);
    if (bottom) maxY = std::max(cy, minY + 2);
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY)).intersected(bounds);
}

} // namespace SelectionEdges

FullRowDisclosure::FullRowDisclosure(const QString &label, QWidget *content, double horizontalInset,
                                     double minimumHeight, QWidget *parent)
    : QWidget(parent), row_(new QPushButton(this)), content_(content) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    row_->setFlat(true);
    row_->setCheckable(true);
    row_->setAccessibleName(label);
    row_->setMinimumHeight(static_cast<int>(minimumHeight));
    row_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding-left: %1px; }")
                            .arg(static_cast<int>(horizontalInset)));
    row_->setText(QStringLiteral("\u203A  ") + label);
    column->addWidget(row_);
    if (content_) {
        content_->setParent(this);
        column->addWidget(content_);
        content_->setVisible(false);
    }
    connect(row_, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void FullRowDisclosure::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    row_->setChecked(expanded);
    // The arrow follows the state, however it was changed.
    row_->setText((expanded ? QStringLiteral("\u2304  ") : QStringLiteral("\u203A  ")) + row_->accessibleName());
    if (content_) content_->setVisible(expanded);
    emit expandedChanged(expanded);
}

InlineUndoBar::InlineUndoBar(const QString &title, std::function<void()> undo, std::function<void()> dismiss,
                             QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_TrashIcon).pixmap(14, 14));
    row->addWidget(icon);
    auto *label = new QLabel(title, this);
    label->setWordWrap(true);
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    row->addWidget(label, 1);
    row->addSpacing(8);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(40);
    progress_->setMaximumHeight(10);
    progress_->setTextVisible(false);
    progress_->setVisible(false);
    row->addWidget(progress_);
    undoButton_ = new QPushButton(L10n::shell(ShellUIKey::interaction_undo), this);
    row->addWidget(undoButton_);
    dismissButton_ = new QToolButton(this);
    dismissButton_->setText(QStringLiteral("\u2715"));
    dismissButton_->setAutoRaise(true);
    dismissButton_->setAccessibleName(L10n::shell(ShellUIKey::interaction_dismiss));
    row->addWidget(dismissButton_);
    QFont f = font();
    f.setPointSizeF(12);
    setFont(f);
    connect(undoButton_, &QPushButton::clicked, this, [undo] {
        if (undo) undo();
    });
    connect(dismissButton_, &QToolButton::clicked, this, [dismiss] {
        if (dismiss) dismiss();
    });
}

void InlineUndoBar::setBusy(bool busy) {
    busy_ = busy;
    progress_->setVisible(busy);
    undoButton_->setEnabled(!busy);
    dismissButton_->setEnabled(!busy);
}

void InlineUndoBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor fill = WorkspaceTheme::current(ThemeColor::accent);
    fill.setAlphaF(0.07f);
    p.fillRect(rect(), fill);
}

HomePanelSurface::HomePanelSurface(QWidget *parent) : QWidget(parent) {}

void HomePanelSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
    QPainterPath path;
    path.addRoundedRect(r, 11, 11);
    p.fillPath(path.translated(0, 2), QColor::fromRgbF(0, 0, 0, 0.025f));
    p.fillPath(path, workspacePanelFill());
    p.setPen(QPen(workspacePanelBorder(), 1));
    p.drawPath(path);
}

HomeRowButton::HomeRowButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {
    setFlat(true);
    setFont(AppFonts::Points::body());
}

double HomeRowButton::fillOpacity(bool pressed, bool hovering) {
    return pressed ? 0.12 : hovering ? 0.07 : 0.018;
}

void HomeRowButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = WorkspaceTheme::current(ThemeColor::accent);
    fill.setAlphaF(static_cast<float>(fillOpacity(isDown(), hovering_)));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, fill);
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(rect().adjusted(5, 0, -5, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void HomeRowButton::enterEvent(QEnterEvent *event) {
    hovering_ = true;
    update();
    QPushButton::enterEvent(event);
}

void HomeRowButton::leaveEvent(QEvent *event) {
    hovering_ = false;
    update();
    QPushButton::leaveEvent(event);
}

HomeSectionTitle::HomeSectionTitle(const QString &title, const QString &symbol, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *badge = new QLabel(this);
    badge->setFixedSize(22, 22);
    badge->setAlignment(Qt::AlignCenter);
    QColor accent = WorkspaceTheme::current(ThemeColor::accent), tint = accent;
    tint.setAlphaF(0.08f);
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 7px;")
                             .arg(tint.name(QColor::HexArgb), accent.name()));
    badge->setText(symbol.left(1).toUpper());
    badge->setAccessibleName(QString());
    row->addWidget(badge);
    auto *label = new QLabel(title, this);
    label->setFont(AppFonts::Points::heading());
    row->addWidget(label, 1);
}

} // namespace tessaron
