#include "appearance/app_appearance.h"

#include "appearance/deferred_icon.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace tessaron {

AppAppearance::AppAppearance(platform::UserDefaults &defaults,
                             std::function<void(std::optional<Appearance>)> applyAppearance, QObject *parent)
    : QObject(parent), defaults_(defaults), applyAppearance_(std::move(applyAppearance)) {
    mode_ = platform::Settings::appearanceMode.read(defaults_) == QStringLiteral("dark") ? Mode::dark : Mode::system;
}

QString AppAppearance::rawValue(Mode mode) {
    return mode == Mode::dark ? QStringLiteral("dark") : QStringLiteral("system");
}

void AppAppearance::apply() {
    if (applyAppearance_) applyAppearance_(mode_ == Mode::dark ? std::optional(Appearance::dark) : std::nullopt);
}

void AppAppearance::setMode(Mode mode) {
    mode_ = mode;
    emit modeChanged();
    platform::Settings::appearanceMode.write(rawValue(mode), defaults_);
    apply();
}

AppearanceSettingsView::AppearanceSettingsView(AppAppearance &appearance, QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout();
    row->addWidget(new QLabel(L10n::settings(SettingsUIKey::appearance_title), this));
    auto *picker = new QComboBox(this);
    picker->setObjectName(QStringLiteral("appearance.mode"));
    picker->addItem(L10n::settings(SettingsUIKey::appearance_system),
                    AppAppearance::rawValue(AppAppearance::Mode::system));
    picker->addItem(L10n::settings(SettingsUIKey::appearance_dark), AppAppearance::rawValue(AppAppearance::Mode::dark));
    picker->setCurrentIndex(appearance.mode() == AppAppearance::Mode::dark ? 1 : 0);
    row->addWidget(picker);
    row->addStretch(1);
    column->addLayout(row);
    auto *detail = new QLabel(L10n::settings(SettingsUIKey::appearance_detail), this);
    detail->setWordWrap(true);
    detail->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail);
    connect(picker, &QComboBox::activated, this, [&appearance, picker](int index) {
        appearance.setMode(picker->itemData(index).toString() == QLatin1String("dark") ? AppAppearance::Mode::dark
                                                                                       : AppAppearance::Mode::system);
    });
    connect(&appearance, &AppAppearance::modeChanged, picker,
            [&appearance, picker] { picker->setCurrentIndex(appearance.mode() == AppAppearance::Mode::dark ? 1 : 0); });
}

namespace {
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x30), base(0x1f, 0x21, 0x23), text(0xe6, 0xe6, 0xe6);
    // Placeholder and detail text stay readable on the darker surfaces (4.5:1 on 0x34383B).
    const QColor disabledText(0xa0, 0xa0, 0xa0);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3d, 0x41));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x35, 0x38, 0x3b));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x45, 0x48, 0x4c));
    p.setColor(QPalette::Midlight, QColor(0x3a, 0x3d, 0x41));
    p.setColor(QPalette::Mid, QColor(0x25, 0x27, 0x29));
    p.setColor(QPalette::Dark, QColor(0x18, 0x19, 0x1b));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0x6a));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x75, 0xbd, 0xb3));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}
bool g_dark = false;

} // namespace

namespace {
// Hears the application object's palette change, which comes after the new
// palette is in place, and tells every follower.
class AppearanceNotifier : public QObject {
    Q_OBJECT
  public:
    static AppearanceNotifier &shared() {
        static auto *notifier = [] {
            auto *made = new AppearanceNotifier(qApp);
            qApp->installEventFilter(made);
            return made;
        }();
        return *notifier;
    }

  signals:
    void changed();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) emit changed();
        return false;
    }

  private:
    using QObject::QObject;
};
} // namespace

void followAppearance(QObject *owner, std::function<void()> apply) {
    apply();
    if (!qApp) return;
    QObject::connect(&AppearanceNotifier::shared(), &AppearanceNotifier::changed, owner, std::move(apply));
}

namespace {

// Fusion, except that the arrows of an overflowing menu bar or toolbar are
// read when one is drawn: the style reads them as it makes every bar, and
// the first picture read by name loads every image plugin Qt has, before the
// first window's first frame.
class ApplicationStyle : public QProxyStyle {
  public:
    ApplicationStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override {
        if (which != SP_ToolBarHorizontalExtensionButton && which != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(which, option, widget);
        const Qt::LayoutDirection direction = option   ? option->direction
                                              : widget ? widget->layoutDirection()
                                                       : QGuiApplication::layoutDirection();
        QPointer<QStyle> base(baseStyle());
        return deferredIcon([base, which, direction] {
            QStyleOption read;
            read.direction = direction;
            return base ? base->standardIcon(which, &read) : QIcon();
        });
    }
};

} // namespace

void applyApplicationAppearance(std::optional<AppAppearance::Appearance> appearance) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    if (!dynamic_cast<ApplicationStyle *>(QApplication::style())) QApplication::setStyle(new ApplicationStyle);
    g_dark = appearance.has_value();
    // Widgets under a style sheet keep the palette they were polished with,
    // so they are polished again around the switch; unpolished first, so
    // what follows the switch (a label's tone) is what they keep.
    QList<QPointer<QWidget>> styled;
    for (QWidget *w : QApplication::allWidgets())
        if (w->testAttribute(Qt::WA_StyleSheet)) styled << w;
    for (const QPointer<QWidget> &w : styled) w->style()->unpolish(w);
    QApplication::setPalette(g_dark ? darkPalette() : QApplication::style()->standardPalette());
    for (const QPointer<QWidget> &w : styled)
        if (w) w->style()->polish(w);
}

bool applicationIsDark() {
    if (g_dark) return true;
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace tessaron

#include "app_appearance.moc"
