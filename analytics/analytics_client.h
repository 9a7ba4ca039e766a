#pragma once

// The one object through which the application records usage analytics:
// consent, installation identity, the persisted upload queue, running
// operations, delivery with backoff and presence records. Main thread only;
// the state file is written from copies on its own serial queue.

#include "analytics/analytics_event.h"
#include "analytics/analytics_transport.h"
#include "analytics/analytics_consent_store.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tessaron {
namespace analytics_files {
class SerialWorker;
}

class AnalyticsOperation;

class AnalyticsClient : public QObject {
    Q_OBJECT
  public:
    static constexpr int queueLimit = 1000;
    static constexpr int pendingLimit = 100;
    static constexpr qint64 maximumStateBytes = 2000000;
    static constexpr int deliveryPeriodMilliseconds = 60000;

    struct State {
        bool enabled = false;
        std::optional<QUuid> installation;
        QList<AnalyticsEvent> queue;           // oldest first
        QMap<QString, AnalyticsEvent> pending; // operation identifier -> latest snapshot
        qint64 schema = 1;
        std::optional<qint64> consentVersion;

        QByteArray encoded() const;
        static State decode(const QByteArray &data); // throws core::JsonError
    };

    using Clock = std::function<QDateTime()>;
    using Uptime = std::function<double()>;
    using Jitter = std::function<double()>;

    AnalyticsClient(QString file, AnalyticsMetadata metadata, std::shared_ptr<AnalyticsTransport> transport,
                    std::shared_ptr<AnalyticsTransport> presenceTransport, Clock clock, Uptime uptime, Jitter jitter,
                    QObject *parent = nullptr);
    ~AnalyticsClient() override;

    // The state file read by the client's initializer: nothing when absent,
    // too large, a symbolic link, malformed or of another schema.
    static std::optional<State> loadState(const QString &file);

    // ---- consent
    bool setEnabled(bool enabled);
    bool retryConsentPersistence();
    void retryDeletionReceiptPersistence();

    bool enabled() const { return state_.enabled; }
    bool configured() const;
    bool needsConsent() const { return configured() && !consentDecision_; }
    std::optional<bool> recordedConsent() const { return consentDecision_; }
    int queuedCount() const { return static_cast<int>(state_.queue.size()); }
    std::optional<QString> diagnosticCode() const;
    QStringList deletionDiagnosticCodes() const;

    // ---- what the settings and diagnostics views show
    const std::optional<HTTPRequestDiagnostic> &lastRequestDiagnostic() const { return lastRequestDiagnostic_; }
    const std::optional<HTTPRequestDiagnostic> &lastPresenceDiagnostic() const { return lastPresenceDiagnostic_; }
    bool deletionReceiptPersistenceFailed() const { return deletionReceiptPersistenceFailed_; }
    std::optional<AnalyticsDelivery> lastDelivery() const { return lastDelivery_; }
    std::optional<QDateTime> lastDeliveryAt() const { return lastDeliveryAt_; }
    std::optional<AnalyticsDeliveryIssue> lastDeliveryIssue() const { return lastDeliveryIssue_; }
    std::optional<QDateTime> lastSuccessfulDeliveryAt() const { return lastSuccessfulDeliveryAt_; }
    std::optional<AnalyticsDelivery> lastPresenceDelivery() const { return lastPresenceDelivery_; }
    std::optional<AnalyticsDeliveryIssue> lastPresenceIssue() const { return lastPresenceIssue_; }
    std::optional<QDateTime> lastPresenceAt() const { return lastPresenceAt_; }
    std::optional<QDateTime> lastSuccessfulPresenceAt() const { return lastSuccessfulPresenceAt_; }
    int discardedCount() const { return discardedCount_; }
    int expiredQueueCount() const { return expiredQueueCount_; }
    int overflowQueueCount() const { return overflowQueueCount_; }
    int persistenceFailureCount() const { return persistenceFailureCount_; }
    bool consentPersistenceFailed() const { return consentPersistenceFailed_; }
    bool consentRequiresQuitProtection() const { return consentRequiresQuitProtection_; }

    // ---- operations
    // Nothing while analytics is off, unconfigured, undecided or 100 operations run.
    std::shared_ptr<AnalyticsOperation> begin(AnalyticsAction action, AnalyticsEntryPoint entry);

    // ---- delivery
    void start();
    void flush();
    void sendPresenceIfDue();
    void setPresenceSuspended(bool suspended);

    // Finishes (on the main thread) once every write requested before the call is done.
    QFuture<void> waitForPersistence();
    // Blocks until every requested write is done (at quit).
    void drainPersistence();

    // Read-only views for the settings and for tests.
    const State &state() const { return state_; }
    const QString &file() const { return file_; }
    const AnalyticsMetadata &metadata() const { return metadata_; }
    bool presenceSuspended() const { return presenceSuspended_; }
    int batchLimit() const { return batchLimit_; }
    int failures() const { return failures_; }
    double retryAt() const { return retryAt_; }
    double nextPresenceAt() const { return nextPresenceAt_; }
    bool uploading() const { return static_cast<bool>(sending_); }
    bool presenceSending() const { return static_cast<bool>(presenceSending_); }
    bool deliveryLoopRunning() const;

    // Client-side steps of an operation.
    void updatePending(const AnalyticsEvent &event, const QUuid &generation);
    void recordFinish(const AnalyticsEvent &event, const QUuid &generation, AnalyticsResult result,
                      AnalyticsError error, double elapsed);

    void pruneQueue();
    void ensureDeletionReceipt(const QUuid &installation); // throws core::FileError
    void persistState();

  private:
    struct TaskHandle {
        bool cancelled = false;
    };

    void recordLaunch();
    void handleDelivery(const AnalyticsAttempt &attempt, const QUuid &generation, const QSet<QString> &sentIDs,
                        int batchCount, const std::shared_ptr<TaskHandle> &task);
    void handlePresence(const AnalyticsAttempt &attempt, const QUuid &generation,
                        const std::shared_ptr<TaskHandle> &task);
    void whenDelivered(QFuture<AnalyticsAttempt> attempt,
                       std::function<void(AnalyticsClient *, const AnalyticsAttempt &)> handle);
    void removeSent(const QSet<QString> &sentIDs);
    void writeSnapshot();
    QString now() const;

    std::optional<HTTPRequestDiagnostic> lastRequestDiagnostic_;
    std::optional<HTTPRequestDiagnostic> lastPresenceDiagnostic_;
    bool deletionReceiptPersistenceFailed_ = false;
    QList<AnalyticsDeletionReceipts::Receipt> deletionReceipts_;
    std::optional<AnalyticsDelivery> lastDelivery_;
    std::optional<QDateTime> lastDeliveryAt_;
    std::optional<AnalyticsDeliveryIssue> lastDeliveryIssue_;
    std::optional<QDateTime> lastSuccessfulDeliveryAt_;
    std::optional<AnalyticsDelivery> lastPresenceDelivery_;
    std::optional<AnalyticsDeliveryIssue> lastPresenceIssue_;
    std::optional<QDateTime> lastPresenceAt_;
    std::optional<QDateTime> lastSuccessfulPresenceAt_;
    int discardedCount_ = 0;
    int expiredQueueCount_ = 0;
    int overflowQueueCount_ = 0;
    int persistenceFailureCount_ = 0;
    bool consentPersistenceFailed_ = false;
    bool consentRequiresQuitProtection_ = false;
    std::optional<bool> consentDecision_;
    bool requestedConsent_ = false;
    std::function<void(bool, const std::optional<QUuid> &)> saveConsent_;
    std::function<void()> revokeConsent_;
    State state_;
    QString file_;
    AnalyticsMetadata metadata_;
    std::shared_ptr<AnalyticsTransport> transport_;
    std::shared_ptr<AnalyticsTransport> presenceTransport_;
    std::shared_ptr<TaskHandle> presenceSending_;
    bool presenceSuspended_ = false;
    double nextPresenceAt_;
    bool launched_ = false;
    std::unique_ptr<analytics_files::SerialWorker> disk_; // "tessaron.analytics.persistence"
    bool persistScheduled_ = false;
    std::shared_ptr<std::atomic<quint64>> latestWrite_ = std::make_shared<std::atomic<quint64>>(0);
    QUuid generation_;
    std::shared_ptr<TaskHandle> sending_;
    QTimer *timer_ = nullptr;
    double retryAt_;
    int failures_ = 0;
    int batchLimit_ = 50;
    Clock clock_;
    Uptime uptime_;
    Jitter jitter_;
    AnalyticsDeletionReceipts receiptsStore_;
};

// The process's monotonic uptime in seconds (does not count suspend).
double analyticsSystemUptime();

} // namespace tessaron
