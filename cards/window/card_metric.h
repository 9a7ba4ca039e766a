#pragma once

// One timed card operation for usage analytics, begun from the card entry
// point through the client the card's model was made with. Without a client, or
// with analytics off, every call does nothing. Only the first finish counts;
// an operation dropped unfinished (its window went away before the result)
// ends as cancelled, so it never stays open in the client.

#include "analytics/analytics_event.h"

#include <exception>
#include <memory>

namespace tessaron {

class AnalyticsClient;
class AnalyticsOperation;

class CardMetric {
  public:
    // Begins `action` in `client` (none records nothing) and enters `stage` at once.
    static std::shared_ptr<CardMetric> begin(AnalyticsClient *client, AnalyticsAction action, AnalyticsStage stage);
    ~CardMetric();
    CardMetric(const CardMetric &) = delete;
    CardMetric &operator=(const CardMetric &) = delete;

    void finish(AnalyticsResult result, AnalyticsError error);
    // Finished with the classification of `error`; a code the classification
    // cannot place (`unknown`) becomes `unplaced`.
    void fail(const std::exception_ptr &error, AnalyticsError unplaced = AnalyticsError::unknown);

  private:
    explicit CardMetric(std::shared_ptr<AnalyticsOperation> operation);
    std::shared_ptr<AnalyticsOperation> operation_;
};

} // namespace tessaron
