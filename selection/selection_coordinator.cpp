#include "selection/selection_coordinator.h"

#include "core/notification_names.h"
#include "core/notification_center.h"
#include "platform/settings_schema.h"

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

SelectionPreferences::SelectionPreferences() {
    if (auto stored = platform::Settings::selectionPausedUntil.stored()) {
        const QDateTime until = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*stored * 1000), Qt::UTC);
        if (until > QDateTime::currentDateTimeUtc()) pausedUntil_ = until;
    }
    // Only the exact raw string picks the Option trigger.
    if (platform::Settings::selectionTrigger.stored() == QStringLiteral("option")) trigger_ = Trigger::option;
    // A map with any value that is not a string counts as none.
    if (auto stored = platform::Settings::selectionExcluded.stored(); stored && stored->isObject()) {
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
        platform::Settings::selectionPausedUntil.remove();
    } else {
        untilRestart_ = false;
        pausedUntil_ = QDateTime::currentDateTimeUtc().addSecs(seconds);
        platform::Settings::selectionPausedUntil.write(pausedUntil_->toMSecsSinceEpoch() / 1000.0);
    }
    schedule();
    core::NotificationCenter::defaultCenter().post(core::Notifications::experienceStatusChanged());
}

void SelectionPreferences::resume() {
    if (timer_) timer_->stop();
    pausedUntil_.reset();
    untilRestart_ = false;
    platform::Settings::selectionPausedUntil.remove();
    core::NotificationCenter::defaultCenter().post(core::Notifications::experienceStatusChanged());
}

void SelectionPreferences::setTrigger(Trigger trigger) {
    trigger_ = trigger;
    platform::Settings::selectionTrigger.write(trigger == Trigger::option ? QStringLiteral("option")
                                                                          : QStringLiteral("automatic"));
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
    platform::Settings::selectionExcluded.write(object);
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
