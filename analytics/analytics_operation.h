#pragma once

// One timed user operation: a "started" event at begin, stages with their
// durations, and one "finished" event with result and error code.

#include "analytics/analytics_event.h"

#include <QPointer>
#include <QUuid>

#include <functional>

namespace tessaron {

class AnalyticsClient;

class AnalyticsOperation {
  public:
    // The system uptime in seconds the stage clock reads.
    using Uptime = std::function<double()>;

    AnalyticsOperation(AnalyticsClient *client, AnalyticsEvent event, QUuid generation, Uptime uptime);

    // Closes the running stage and enters `stage`; re-entering the running stage does nothing.
    void advance(AnalyticsStage stage);
    // Only the first call counts.
    void finish(AnalyticsResult result, AnalyticsError error);

    const AnalyticsEvent &event() const { return event_; }
    bool finished() const { return finished_; }

  private:
    void closeStage();

    QPointer<AnalyticsClient> client_; // never keeps the client alive
    AnalyticsEvent event_;
    QUuid generation_;
    Uptime readUptime_;
    double uptime_;
    double stageUptime_;
    bool finished_ = false;
};

} // namespace tessaron
