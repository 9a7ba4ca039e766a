#include "selection/selection_coordinator.h"

#include "core/notification_names.h"
#include "core/notification_center.h"
#include "platform/user_defaults.h"

#include <QJsonObject>
#include <QTimer>

namespace tessaron {

SelectionCoordinator &SelectionCoordinator::shared() {
    static SelectionCoordinator *instance = new SelectionCoordinator();
    return *instance;
}

SelectionPreferences &SelectionPreferences::shared() {
    static SelectionPreferences *instance = new SelectionPreferences();
    return *instance;
}

namespace {
platform::UserDefaults &defaults() {
    return platform::UserDefaults::standard();
}
} // namespace

SelectionPreferences::SelectionPreferences() {
    if (auto stored = defaults().doubleValue(QString::fromLatin1(kPausedUntilKey))) {
        const QDateTime until = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*stored * 1000), Qt::UTC);
        if (until > QDateTime::currentDateTimeUtc()) pausedUntil_ = until;
    }
    // Only the exact raw string picks the Option trigger.
    if (defaults().stringValue(QString::fromLatin1(kTriggerKey)) == QStringLiteral("option"))
        trigger_ = Trigger::option;
    // A map with any value that is not a string counts as none.
    if (auto stored = defaults().jsonValue(QString::fromLatin1(kExcludedKey)); stored && stored->isObject()) {
        const QJsonObject object = stored->toObject();
        std::map<QString, QString> names;
        bool valid = true;
        for (auto it = object.begin(); it != object.end() && valid; ++it) {
            valid = it.value().isString();
            names[it.key()] = it.value().toString();
        }
        if (valid) excluded_ = std::move(names);
    }
    schedule();
}

bool SelectionPreferences::isPaused() const {
    return untilRestart_ || (pausedUntil_ && *pausedUntil_ > QDateTime::currentDateTimeUtc());
}

void SelectionPreferences::pause(int seconds, bool untilRestart) {
    if (untilRestart) {
        untilRestart_ = true;
        if (timer_) timer_->stop();
        pausedUntil_.reset();
        defaults().remove(QString::fromLatin1(kPausedUntilKey));
    } else {
        untilRestart_ = false;
        pausedUntil_ = QDateTime::currentDateTimeUtc().addSecs(seconds);
        platform::UserDefaults::standard().setDouble(QString::fromLatin1(kPausedUntilKey),
                                                     pausedUntil_->toMSecsSinceEpoch() / 1000.0);
    }
    schedule();
    core::NotificationCenter::defaultCenter().post(core::Notifications::experienceStatusChanged());
}

void SelectionPreferences::resume() {
    if (timer_) timer_->stop();
    pausedUntil_.reset();
    untilRestart_ = false;
    platform::UserDefaults::standard().remove(QString::fromLatin1(kPausedUntilKey));
    core::NotificationCenter::defaultCenter().post(core::Notifications::experienceStatusChanged());
}

void SelectionPreferences::setTrigger(Trigger trigger) {
    trigger_ = trigger;
    defaults().setString(QString::fromLatin1(kTriggerKey),
                         trigger == Trigger::option ? QStringLiteral("option") : QStringLiteral("automatic"));
}

void SelectionPreferences::exclude(const QString &bundleIdentifier, const QString &name) {
    if (bundleIdentifier.isEmpty()) return;
    excluded_[bundleIdentifier] = name;
    storeExcluded();
}

void SelectionPreferences::include(const QString &bundleIdentifier) {
    excluded_.erase(bundleIdentifier);
    storeExcluded();
}

void SelectionPreferences::storeExcluded() {
    QJsonObject object;
    for (const auto &[identifier, name] : excluded_) object.insert(identifier, name);
    defaults().setJson(QString::fromLatin1(kExcludedKey), object);
}

bool SelectionPreferences::allows(const std::optional<QString> &bundleIdentifier, quint64 modifiers) const {
    if (isPaused()) return false;
    if (bundleIdentifier && excluded_.count(*bundleIdentifier)) return false;
    if (trigger_ == Trigger::option) return (modifiers & kOptionModifier) != 0;
    return true;
}

void SelectionPreferences::schedule() {
    if (!pausedUntil_) return;
    if (!timer_) {
        timer_ = new QTimer();
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, [this] { resume(); });
    }
    timer_->start(static_cast<int>(std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(*pausedUntil_))));
}

} // namespace tessaron
