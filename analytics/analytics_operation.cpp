#include "analytics/analytics_operation.h"

#include "analytics/analytics_client.h"

#include <algorithm>
#include <cmath>

namespace tessaron {
namespace {

constexpr double kLongest = 86400000;

} // namespace

AnalyticsOperation::AnalyticsOperation(AnalyticsClient *client, AnalyticsEvent event, QUuid generation, Uptime uptime)
    : client_(client), event_(std::move(event)), generation_(generation),
      readUptime_(uptime ? std::move(uptime) : &analyticsSystemUptime), uptime_(readUptime_()), stageUptime_(uptime_) {}

void AnalyticsOperation::closeStage() {
    if (!event_.stage) return;
    const double now = readUptime_();
    const auto elapsed = static_cast<qint64>(std::trunc(std::clamp((now - stageUptime_) * 1000.0, 0.0, kLongest)));
    if (event_.stageDurationsMS) {
        const QString key = rawValue(*event_.stage);
        const qint64 total =
            std::min<qint64>(event_.stageDurationsMS->value(key, 0) + elapsed, static_cast<qint64>(kLongest));
        event_.stageDurationsMS->insert(key, total);
    }
    stageUptime_ = now;
}

void AnalyticsOperation::advance(AnalyticsStage stage) {
    if (finished_) return;
    if (event_.stage && *event_.stage == stage) return;
    closeStage();
    event_.stage = stage;
    if (client_) client_->updatePending(event_, generation_);
}

void AnalyticsOperation::finish(AnalyticsResult result, AnalyticsError error) {
    if (finished_) return;
    closeStage();
    finished_ = true;
    if (!client_) return;
    client_->recordFinish(event_, generation_, result, error, readUptime_() - uptime_);
}

} // namespace tessaron
