#include "workspace/home/workspace_controls.h"

#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/desktop_motion.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tessaron {

namespace {
bool isDark(const QWidget *widget) {
    return WorkspaceTheme::appearanceOf(widget->palette()) == ThemeAppearance::dark;
}

void setSecondary(QWidget *widget) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, WorkspaceTheme::current(ThemeColor::secondaryText));
    widget->setPalette(pal);
}
} // namespace

// Input surface -------------------------------------------------------------

WorkspaceInputSurface::WorkspaceInputSurface(QWidget *input, QWidget *parent) : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(input);
    setAttribute(Qt::WA_Hover);
    shown_ = borderOpacity(false, false, isDark(this));
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(120);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        shown_ = value.toDouble();
        update();
    });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { setStates(now && (now == this || isAncestorOf(now)), hovered_); });
}

double WorkspaceInputSurface::borderOpacity(bool focused, bool hovered, bool dark) {
    if (focused) return dark ? 0.28 : 0.22;
    if (hovered) return dark ? 0.24 : 0.18;
    return dark ? 0.20 : 0.14;
}

bool WorkspaceInputSurface::reduceMotion() {
    return !animationsAllowed();
}

void WorkspaceInputSurface::setStates(bool focused, bool hovered) {
    if (focused == focused_ && hovered == hovered_) return;
    focused_ = focused;
    hovered_ = hovered;
    const double target = borderOpacity(focused_, hovered_, isDark(this));
    animation_->stop();
    if (reduceMotion()) {
        shown_ = target;
        update();
        return;
    }
    animation_->setStartValue(shown_);
    animation_->setEndValue(target);
    animation_->start();
}

void WorkspaceInputSurface::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    setStates(focused_, true);
}

void WorkspaceInputSurface::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    setStates(focused_, false);
}

void WorkspaceInputSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(box, 9, 9);
    p.fillPath(shape, palette().color(QPalette::Base));
    // Settle on the right column when the appearance changed while idle.
    const double target = borderOpacity(focused_, hovered_, isDark(this));
    if (animation_->state() != QAbstractAnimation::Running) shown_ = target;
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(float(shown_));
    p.setPen(QPen(line, 0.5));
    p.drawPath(shape);
}

// Search field --------------------------------------------------------------

WorkspaceSearchField::WorkspaceSearchField(const QString &prompt, const QString &identifier, QWidget *parent)
    : QWidget(parent) {
    auto *content = new QWidget();
    content->setFont(AppFonts::body());
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(9, 0, 9, 0);
    row->setSpacing(7);
    magnifier_ = new QLabel(content);
    magnifier_->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 13,
                                       WorkspaceTheme::current(ThemeColor::secondaryText), devicePixelRatioF()));
    magnifier_->installEventFilter(this);
    row->addWidget(magnifier_);
    edit_ = new QLineEdit(content);
    edit_->setObjectName(identifier);
    edit_->setFrame(false);
    edit_->setPlaceholderText(prompt);
    edit_->setAccessibleName(prompt);
    edit_->setFont(AppFonts::body());
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(pal);
    row->addWidget(edit_, 1);
    clear_ = new QToolButton(content);
    clear_->setAutoRaise(true);
    clear_->setIcon(
        symbolIcon(QStringLiteral("xmark.circle.fill"), WorkspaceTheme::current(ThemeColor::secondaryText), 13));
    const QString clearText = L10n::capture(CaptureUIKey::input_clear, {prompt});
    clear_->setToolTip(clearText);
    clear_->setAccessibleName(clearText);
    clear_->setVisible(false);
    clear_->setCursor(Qt::ArrowCursor);
    row->addWidget(clear_);
    connect(clear_, &QToolButton::clicked, this, &WorkspaceSearchField::clear);
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString &text) {
        clear_->setVisible(!text.isEmpty());
        emit textChanged(text);
    });

    surface_ = new WorkspaceInputSurface(content, this);
    surface_->setFixedHeight(32);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface_);
}

QString WorkspaceSearchField::text() const {
    return edit_->text();
}

void WorkspaceSearchField::setText(const QString &text) {
    if (edit_->text() != text) edit_->setText(text);
}

void WorkspaceSearchField::clear() {
    edit_->clear();
    edit_->setFocus(Qt::OtherFocusReason);
}

bool WorkspaceSearchField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == magnifier_ && event->type() == QEvent::MouseButtonPress) {
        edit_->setFocus(Qt::MouseFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Empty state ---------------------------------------------------------------

WorkspaceEmptyState::WorkspaceEmptyState(const QString &title, const QString &systemImage,
                                         const std::optional<QString> &description, QWidget *parent)
    : QWidget(parent), symbol_(systemImage) {
    setObjectName(QStringLiteral("workspace.emptyState"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(10);
    outer->addStretch();
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAccessibleName(QString());
    outer->addWidget(icon_);
    title_ = new QLabel(title, this);
    title_->setFont(AppFonts::emphasis());
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->setTextFormat(Qt::PlainText);
    outer->addWidget(title_);
    if (description) {
        description_ = new QLabel(*description, this);
        description_->setFont(AppFonts::caption());
        description_->setAlignment(Qt::AlignCenter);
        description_->setWordWrap(true);
        outer->addWidget(description_);
    }
    outer->addStretch();
    refreshColors();
}

void WorkspaceEmptyState::refreshColors() {
    QColor tertiary = palette().color(QPalette::WindowText);
    tertiary.setAlphaF(0.35f);
    icon_->setPixmap(symbolPixmap(symbol_, 28, tertiary, devicePixelRatioF()));
    if (description_) setSecondary(description_);
}

void WorkspaceEmptyState::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) refreshColors();
}

} // namespace tessaron
