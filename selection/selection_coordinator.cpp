#include "selection/selection_coordinator.h"

#include "core/notification_center.h"
#include "platform/user_defaults.h"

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
    if (auto stored = platform::UserDefaults::standard().doubleValue(QString::fromLatin1(kPausedUntilKey))) {
        const QDateTime until = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*stored * 1000), Qt::UTC);
        if (until > QDateTime::currentDateTimeUtc()) pausedUntil_ = until;
    }
    schedule();
}

bool SelectionPreferences::isPaused() const {
    return untilRestart_ || (pausedUntil_ && *pausedUntil_ > QDateTime::currentDateTimeUtc());
}

void SelectionPreferences::pause(int seconds, bool untilRestart) {
    if (untilRestart) {
        untilRestart_ = true;
    } else {
        pausedUntil_ = QDateTime::currentDateTimeUtc().addSecs(seconds);
        platform::UserDefaults::standard().setDouble(QString::fromLatin1(kPausedUntilKey),
                                                     pausedUntil_->toMSecsSinceEpoch() / 1000.0);
    }
    schedule();
    core::NotificationCenter::defaultCenter().post(QStringLiteral("Tessaron.experienceStatusChanged"));
}

void SelectionPreferences::resume() {
    if (timer_) timer_->stop();
    pausedUntil_.reset();
    untilRestart_ = false;
    platform::UserDefaults::standard().remove(QString::fromLatin1(kPausedUntilKey));
    core::NotificationCenter::defaultCenter().post(QStringLiteral("Tessaron.experienceStatusChanged"));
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
