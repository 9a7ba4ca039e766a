#include "settings/settings_blocks.h"

#include "platform/settings_schema.h"
#include "appearance/theme.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessaron {

namespace SettingsStyle {

QColor panel() {
    return WorkspaceTheme::current(ThemeColor::surface);
}
QColor hairline() {
    return WorkspaceTheme::current(ThemeColor::hairline);
}
QColor secondaryText() {
    return WorkspaceTheme::current(ThemeColor::secondaryText);
}

} // namespace SettingsStyle

namespace {

// The group's rounded box: panel fill, a 1-point hairline drawn inside its edge.
class GroupBox : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, SettingsStyle::panel());
        p.setPen(QPen(SettingsStyle::hairline(), 1));
        p.drawPath(path);
    }
};

} // namespace

namespace {

// One filter for the application: it sees the polish and the wheel of every
// widget, and acts only on controls inside a settings page.
class PageWheelGuard : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::Show) return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !takesWheel(widget) || !onPage(widget)) return false;
        if (type != QEvent::Wheel) {
            // A wheel turn over it would otherwise give it the focus first.
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget->hasFocus()) return false;
        // Ignored and filtered: the wheel goes on to the parents, up to the page's scroll area.
        event->ignore();
        return true;
    }

  private:
    static bool takesWheel(const QWidget *widget) {
        if (qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)) return true;
        return qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget);
    }
    static bool onPage(const QWidget *widget) {
        for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
            if (w->property(SettingsPageColumn::wheelScrollsProperty).toBool()) return true;
        return false;
    }
};

void guardPageWheel() {
    static PageWheelGuard *guard = [] {
        auto *filter = new PageWheelGuard(qApp);
        qApp->installEventFilter(filter);
        return filter;
    }();
    (void)guard;
}

} // namespace

SettingsPageColumn::SettingsPageColumn(QWidget *parent) : QWidget(parent) {
    setProperty(wheelScrollsProperty, true);
    guardPageWheel();
    auto *frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    column_ = new QWidget(this);
    column_->setObjectName(QStringLiteral("settings.page.column"));
    column_->setMaximumWidth(maximumWidth);
    frame->addWidget(column_, 1);
    frame->addStretch(0);
    content_ = new QVBoxLayout(column_);
    content_->setContentsMargins(14, 14, 14, 14);
    content_->setSpacing(12);
}

SettingsPageColumn *SettingsPageColumn::around(QWidget *content) {
    auto *page = new SettingsPageColumn();
    content->setParent(page->column());
    page->content()->addWidget(content);
    return page;
}

SettingsGroup::SettingsGroup(const QString &title, bool showsTitle, QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    heading_ = makeLabel(title, AppFonts::emphasis(), this, {.tone = TextTone::secondary});
    heading_->setContentsMargins(2, 0, 0, 0);
    heading_->setVisible(showsTitle);
    column->addWidget(heading_);
    box_ = new GroupBox(this);
    content_ = new QVBoxLayout(box_);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    column->addWidget(box_);
    footer_ = makeLabel(QString(), AppFonts::caption(), this,
                        {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    footer_->setContentsMargins(2, 0, 2, 0);
    footer_->hide();
    column->addWidget(footer_);
}

void SettingsGroup::addRow(QWidget *row) {
    row->setParent(box_);
    content_->addWidget(row);
}

void SettingsGroup::setFooter(const QString &text) {
    footer_->setText(text);
    footer_->setVisible(!text.isEmpty());
}

SettingsRow::SettingsRow(const QString &title, const QString &detail, QWidget *control, QWidget *parent)
    : QWidget(parent), control_(control) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->setContentsMargins(0, 0, 0, 0);
    title_ = makeLabel(title, AppFonts::body(), this, {.wraps = true});
    texts->addWidget(title_);
    detail_ =
        makeLabel(detail, AppFonts::caption(), this, {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    detail_->setVisible(!detail.isEmpty());
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    if (control_) {
        control_->setParent(this);
        row->addWidget(control_, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(22 + 16);
}

SettingsDivider::SettingsDivider(QWidget *parent, int inset, double opacity, bool bothSides)
    : QWidget(parent), inset_(inset), opacity_(opacity), bothSides_(bothSides) {
    setFixedHeight(1);
}

void SettingsDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setOpacity(opacity_);
    QColor line = palette().color(QPalette::Mid);
    const int length = width() - inset_ - (bothSides_ ? inset_ : 0);
    const int start = layoutDirection() == Qt::RightToLeft ? width() - inset_ - length : inset_;
    p.fillRect(QRect(start, 0, std::max(0, length), 1), line);
}

SettingsDetailRow::SettingsDetailRow(const QString &title, const QString &detail, QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(makeLabel(title, AppFonts::body(), this, {.wraps = true}));
    detail_ =
        makeLabel(detail, AppFonts::caption(), this, {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    detail_->setVisible(!detail.isEmpty());
    column->addWidget(detail_);
}

SettingsToggleRow::SettingsToggleRow(const QString &title, const QString &detail,
                                     const platform::Setting<bool> &setting, QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new SettingsDetailRow(title, detail, this), 1);
    toggle_ = new QCheckBox(this);
    toggle_->setAccessibleName(title);
    toggle_->setAccessibleDescription(detail);
    toggle_->setChecked(setting.read());
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    // `clicked`, not `toggled`: only the user's change is written.
    QObject::connect(toggle_, &QCheckBox::clicked, this, [this, setting](bool on) {
        setting.write(on);
        if (changed_) changed_(on);
    });
}

bool SettingsToggleRow::isOn() const {
    return toggle_->isChecked();
}

} // namespace tessaron
