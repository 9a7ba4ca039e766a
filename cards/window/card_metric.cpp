#include "cards/window/card_metric.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "core/continuation.h"

#include <QCoreApplication>
#include <QThread>

namespace tessaron {

std::shared_ptr<CardMetric> CardMetric::begin(AnalyticsClient *client, AnalyticsAction action, AnalyticsStage stage) {
    std::shared_ptr<AnalyticsOperation> operation;
    if (client) operation = client->begin(action, AnalyticsEntryPoint::card);
    if (operation) operation->advance(stage);
    return std::shared_ptr<CardMetric>(new CardMetric(std::move(operation)));
}

CardMetric::CardMetric(std::shared_ptr<AnalyticsOperation> operation) : operation_(std::move(operation)) {}

CardMetric::~CardMetric() {
    if (!operation_ || operation_->finished()) return;
    // The client lives on the main thread; the last holder of a run may not.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [operation = operation_] { operation->finish(AnalyticsResult::cancelled, AnalyticsError::none); },
            Qt::QueuedConnection);
        return;
    }
    operation_->finish(AnalyticsResult::cancelled, AnalyticsError::none);
}

void CardMetric::finish(AnalyticsResult result, AnalyticsError error) {
    if (operation_) operation_->finish(result, error);
}

void CardMetric::fail(const std::exception_ptr &error, AnalyticsError unplaced) {
    if (!operation_ || operation_->finished()) return;
    auto [result, code] = classifyAnalyticsFailure(core::unwrappedException(error));
    if (code == AnalyticsError::unknown) code = unplaced;
    operation_->finish(result, code);
}

} // namespace tessaron
