#include "ocr/engines/runtime_preferences.h"

#include "core/notification_names.h"
#include "core/notification_center.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"
#include "ocr/engines/background_budget.h"
#include "platform/login_item.h"
#include "platform/settings_schema.h"
#include "platform/power_profiles.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cerrno>

namespace tessaron {

const QString &RuntimePreferences::experienceStatusChanged() {
    return core::Notifications::experienceStatusChanged();
}

RuntimePreferences::RuntimePreferences(platform::UserDefaults &defaults, BackgroundBudget &budget,
                                       platform::PowerProfiles &profiles, QObject *parent)
    : QObject(parent), defaults_(defaults), budget_(budget), profiles_(profiles) {
    opensWorkspace_ = platform::Settings::opensWorkspace.read(defaults_);
    constrained_ = BackgroundBudget::isConstrained();
    executable_ = QCoreApplication::applicationFilePath();
}

void RuntimePreferences::setOpensWorkspace(bool value) {
    platform::Settings::opensWorkspace.write(value, defaults_);
    opensWorkspace_ = value;
    emit changed();
}

void RuntimePreferences::readLoginStatus() {
    loginStatus_ = platform::LoginItem::isEnabled() ? LoginStatus::enabled : LoginStatus::notRegistered;
    emit changed();
}

void RuntimePreferences::activate() {
    readLoginStatus();
    if (observing_) return;
    observing_ = true;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) readLoginStatus();
        });
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
    }
    connect(&profiles_, &platform::PowerProfiles::activeProfileChanged, this, &RuntimePreferences::powerStateChanged);
    // Thermal zones send no change signal; look every half minute.
    thermalTimer_.setInterval(30000);
    connect(&thermalTimer_, &QTimer::timeout, this, &RuntimePreferences::powerStateChanged);
    thermalTimer_.start();
}

void RuntimePreferences::prepareForSleep(bool start) {
    if (start)
        willSleep();
    else
        didWake();
}

void RuntimePreferences::willSleep() {
    sleeping_ = true;
    emit changed();
    budget_.setSleeping(true);
}

void RuntimePreferences::didWake() {
    sleeping_ = false;
    constrained_ = BackgroundBudget::isConstrained();
    emit changed();
    budget_.setSleeping(false);
    core::NotificationCenter::defaultCenter().post(experienceStatusChanged());
}

void RuntimePreferences::powerStateChanged() {
    const bool now = BackgroundBudget::isConstrained();
    if (now != constrained_) {
        constrained_ = now;
        emit changed();
    }
    budget_.resumeWaiters();
}

void RuntimePreferences::setLoginItem(bool enabled) {
    if (enabled) {
        // A copy run from a temporary folder (an unpacked download) must be
        // installed before it can start at login.
        const QString program = QFileInfo(executable_).canonicalFilePath();
        const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
        if (program.isEmpty() || program.startsWith(temp + QLatin1Char('/'))) {
            message_ = L10n::settings(SettingsUIKey::experience_installFirst);
            emit changed();
            return;
        }
    }
    errno = 0;
    const bool ok = platform::LoginItem::setEnabled(enabled, executable_);
    const int error = errno ? errno : EIO;
    readLoginStatus();
    message_ = ok ? QString() : L10n::describe(posixError(error));
    emit changed();
}

RuntimeSettingsView::RuntimeSettingsView(RuntimePreferences &model, bool menuBarShowsName,
                                         std::function<void(bool)> setMenuBarShowsName, QWidget *parent)
    : QWidget(parent), model_(model), setMenuBarShowsName_(std::move(setMenuBarShowsName)) {
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(L10n::settings(SettingsUIKey::experience_runtime), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    auto row = [&](SettingsUIKey key) {
        auto *line = new QHBoxLayout;
        auto *label = new QLabel(L10n::settings(key), this);
        auto *toggle = new QCheckBox(this);
        toggle->setAccessibleName(label->text());
        line->addWidget(label, 1);
        line->addWidget(toggle);
        column->addLayout(line);
        return toggle;
    };
    login_ = row(SettingsUIKey::experience_login);
    workspace_ = row(SettingsUIKey::experience_openWorkspace);
    menuBarName_ = row(SettingsUIKey::menubar_showName);
    message_ = new QLabel(this);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setStyleSheet(QStringLiteral("color: orange; font-size: 10pt;"));
    message_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(message_);
    column->addStretch(1);
    menuBarName_->setChecked(menuBarShowsName);
    refresh();
    connect(login_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_.loginItemEnabled()) model_.setLoginItem(on);
    });
    connect(workspace_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_.opensWorkspace()) model_.setOpensWorkspace(on);
    });
    connect(menuBarName_, &QCheckBox::toggled, this, [this](bool on) {
        if (setMenuBarShowsName_) setMenuBarShowsName_(on);
    });
    connect(&model_, &RuntimePreferences::changed, this, &RuntimeSettingsView::refresh);
}

void RuntimeSettingsView::refresh() {
    const QSignalBlocker a(login_), b(workspace_);
    login_->setChecked(model_.loginItemEnabled());
    workspace_->setChecked(model_.opensWorkspace());
    message_->setText(model_.message());
    message_->setVisible(!model_.message().isEmpty());
}

} // namespace tessaron
