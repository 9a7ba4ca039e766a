#include "analytics/analytics_client.h"

#include "analytics/analytics_files.h"
#include "analytics/analytics_operation.h"
#include "core/continuation.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/serial_queue.h"

#include <QCoreApplication>
#include <QPromise>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <ctime>
#include <limits>

namespace tessaron {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr qint64 kLongestMS = 86400000;
constexpr double kLongestDelay = 3600;
constexpr int kBatchLimit = 50;

QString newLowerUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}
QString lowerUuid(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

double analyticsSystemUptime() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---- state file

QByteArray AnalyticsClient::State::encoded() const {
    QJsonObject o;
    o.insert(QStringLiteral("enabled"), enabled);
    if (installation) o.insert(QStringLiteral("installation"), core::uuidString(*installation));
    QJsonArray events;
    for (const AnalyticsEvent &event : queue) events.append(event.toJson());
    o.insert(QStringLiteral("queue"), events);
    QJsonObject running;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) running.insert(it.key(), it.value().toJson());
    o.insert(QStringLiteral("pending"), running);
    o.insert(QStringLiteral("schema"), static_cast<double>(schema));
    if (consentVersion) o.insert(QStringLiteral("consentVersion"), static_cast<double>(*consentVersion));
    return core::encodeObject(o);
}

AnalyticsClient::State AnalyticsClient::State::decode(const QByteArray &data) {
    using core::JsonError;
    const QJsonObject o = core::parseObject(data);
    State s;
    s.enabled = core::requireBool(o, QStringLiteral("enabled"));
    if (auto text = core::optionalString(o, QStringLiteral("installation"))) {
        auto id = core::parseUuid(*text);
        if (!id) throw JsonError(JsonError::BadValue, QStringLiteral("key \"installation\" is not a UUID"));
        s.installation = *id;
    }
    for (const QJsonValue &value : core::requireArray(o, QStringLiteral("queue"))) {
        if (!value.isObject()) throw JsonError(JsonError::WrongType, QStringLiteral("queue entry is not an object"));
        s.queue.append(AnalyticsEvent::fromJson(value.toObject()));
    }
    const QJsonObject running = core::requireObject(o, QStringLiteral("pending"));
    for (auto it = running.constBegin(); it != running.constEnd(); ++it) {
        if (!it.value().isObject())
            throw JsonError(JsonError::WrongType, QStringLiteral("pending entry is not an object"));
        s.pending.insert(it.key(), AnalyticsEvent::fromJson(it.value().toObject()));
    }
    s.schema = core::requireInteger(o, QStringLiteral("schema"));
    s.consentVersion = core::optionalInteger(o, QStringLiteral("consentVersion"));
    return s;
}

std::optional<AnalyticsClient::State> AnalyticsClient::loadState(const QString &file) {
    try {
        State state = State::decode(core::readFileLimited(file, maximumStateBytes));
        if (state.schema != 1) return std::nullopt;
        return state;
    } catch (const Error &) {
        return std::nullopt;
    }
}

// ---- construction

AnalyticsClient::AnalyticsClient(QString file, AnalyticsMetadata metadata,
                                 std::shared_ptr<AnalyticsTransport> transport,
                                 std::shared_ptr<AnalyticsTransport> presenceTransport, Clock clock, Uptime uptime,
                                 Jitter jitter, QObject *parent)
    : QObject(parent), file_(std::move(file)), metadata_(std::move(metadata)), transport_(std::move(transport)),
      presenceTransport_(std::move(presenceTransport)), nextPresenceAt_(kMinusInfinity),
      disk_(std::make_unique<analytics_files::SerialWorker>("tessaron.analytics.persistence")),
      generation_(QUuid::createUuid()), retryAt_(kMinusInfinity), clock_(std::move(clock)), uptime_(std::move(uptime)),
      jitter_(std::move(jitter)), receiptsStore_(file_ + QStringLiteral(".deletion-receipts")) {
    const AnalyticsConsentStore consentStore(file_ + QStringLiteral(".consent"));
    saveConsent_ = [consentStore](bool enabled, const std::optional<QUuid> &installation) {
        consentStore.save(enabled, installation);
    };
    revokeConsent_ = [consentStore] { consentStore.revoke(); };

    const std::optional<State> loaded = loadState(file_);
    if (loaded) state_ = *loaded;

    if (const auto record = consentStore.load()) {
        consentDecision_ = record->enabled;
        if (state_.installation != record->installation) state_ = State{};
        state_.enabled = record->enabled;
        state_.installation = record->installation;
        state_.consentVersion = 4;
    } else {
        // A stored refusal of an older run stays; an older grant is asked again.
        if (loaded && !loaded->enabled) consentDecision_ = false;
        state_.enabled = false;
    }

    deletionReceipts_ = receiptsStore_.load(clock_());
    if (state_.installation) {
        try {
            ensureDeletionReceipt(*state_.installation);
        } catch (const Error &) {
            deletionReceiptPersistenceFailed_ = true;
        }
    }
    requestedConsent_ = state_.enabled;
    if (!state_.enabled) {
        state_.queue.clear();
        state_.pending.clear();
        state_.installation.reset();
    }
    pruneQueue();
    if (state_.enabled && transport_ && metadata_.valid()) {
        // Operations cut short by the last quit or crash become interrupted events.
        for (auto it = state_.pending.cbegin(); it != state_.pending.cend(); ++it) {
            AnalyticsEvent event = it.value();
            event.eventID = newLowerUuid();
            event.kind = QStringLiteral("finished");
            event.result = AnalyticsResult::interrupted;
            event.errorCode = AnalyticsError::none;
            event.durationMS = 0;
            event.occurredAt = now();
            state_.queue.append(event);
        }
        state_.pending.clear();
        pruneQueue();
        persistState();
    }
}

AnalyticsClient::~AnalyticsClient() {
    if (sending_) sending_->cancelled = true;
    if (presenceSending_) presenceSending_->cancelled = true;
    writeSnapshot();
    disk_->waitForIdle();
}

QString AnalyticsClient::now() const {
    return core::toIso8601(clock_());
}

bool AnalyticsClient::configured() const {
    return transport_ && metadata_.valid();
}

std::optional<QString> AnalyticsClient::diagnosticCode() const {
    if (!state_.enabled || !configured() || !consentDecision_ || !state_.installation) return std::nullopt;
    return QStringLiteral("TR-") + state_.installation->toString(QUuid::Id128).toUpper();
}

QStringList AnalyticsClient::deletionDiagnosticCodes() const {
    QStringList codes;
    for (const auto &receipt : deletionReceipts_)
        codes.append(QStringLiteral("TR-") + receipt.installation.toString(QUuid::Id128).toUpper());
    return codes;
}

// ---- consent

bool AnalyticsClient::setEnabled(bool enabled) {
    if (enabled == state_.enabled && !(configured() && !consentDecision_) && !consentPersistenceFailed_) return true;
    if (enabled && !configured()) return false;
    requestedConsent_ = enabled;

    lastDelivery_.reset();
    lastDeliveryAt_.reset();
    lastRequestDiagnostic_.reset();
    lastPresenceDiagnostic_.reset();
    lastDeliveryIssue_.reset();
    lastSuccessfulDeliveryAt_.reset();
    lastPresenceDelivery_.reset();
    lastPresenceIssue_.reset();
    lastPresenceAt_.reset();
    lastSuccessfulPresenceAt_.reset();
    discardedCount_ = 0;

    generation_ = QUuid::createUuid();
    if (sending_) sending_->cancelled = true;
    sending_.reset();
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    if (presenceSending_) presenceSending_->cancelled = true;
    presenceSending_.reset();
    nextPresenceAt_ = kMinusInfinity;
    retryAt_ = kMinusInfinity;
    launched_ = false;
    failures_ = 0;
    batchLimit_ = kBatchLimit;

    state_ = State{};

    std::optional<QUuid> installation;
    bool failed = false;
    if (enabled) installation = QUuid::createUuid();
    try {
        if (installation) ensureDeletionReceipt(*installation);
        saveConsent_(enabled, installation);
    } catch (const Error &) {
        failed = true;
    }
    if (failed) {
        bool removalFailed = false;
        try {
            revokeConsent_();
        } catch (const Error &) {
            removalFailed = true;
        }
        consentRequiresQuitProtection_ = removalFailed;
        consentPersistenceFailed_ = true;
        if (enabled)
            consentDecision_.reset();
        else
            consentDecision_ = false;
    } else {
        consentPersistenceFailed_ = false;
        consentRequiresQuitProtection_ = false;
        consentDecision_ = enabled;
        state_.enabled = enabled;
        state_.installation = installation;
        state_.consentVersion = 4;
    }
    persistState();
    if (state_.enabled) start();
    return !consentPersistenceFailed_;
}

bool AnalyticsClient::retryConsentPersistence() {
    return setEnabled(requestedConsent_);
}

void AnalyticsClient::retryDeletionReceiptPersistence() {
    try {
        receiptsStore_.save(deletionReceipts_);
        deletionReceiptPersistenceFailed_ = false;
    } catch (const Error &) {
        deletionReceiptPersistenceFailed_ = true;
    }
}

void AnalyticsClient::ensureDeletionReceipt(const QUuid &installation) {
    const bool known = std::any_of(deletionReceipts_.cbegin(), deletionReceipts_.cend(),
                                   [&](const auto &receipt) { return receipt.installation == installation; });
    if (!known) deletionReceipts_.prepend({installation, clock_()});
    receiptsStore_.save(deletionReceipts_);
    deletionReceiptPersistenceFailed_ = false;
}

// ---- queue

void AnalyticsClient::pruneQueue() {
    const QString lower = core::toIso8601(clock_().addSecs(-604800));
    const QString upper = core::toIso8601(clock_().addSecs(600));
    // In place: the common case removes nothing and copies nothing.
    const auto stale = [&](const AnalyticsEvent &event) {
        return event.occurredAt < lower || event.occurredAt > upper;
    };
    if (std::any_of(state_.queue.cbegin(), state_.queue.cend(), stale))
        expiredQueueCount_ += static_cast<int>(state_.queue.removeIf(stale));
    if (state_.queue.size() > queueLimit) {
        const auto dropped = state_.queue.size() - queueLimit;
        state_.queue.remove(0, dropped);
        overflowQueueCount_ += static_cast<int>(dropped);
    }
    for (auto it = state_.pending.cbegin(); it != state_.pending.cend(); ++it) {
        if (it.value().occurredAt < lower) {
            state_.pending.removeIf([&](const auto &entry) { return entry.value().occurredAt < lower; });
            break;
        }
    }
}

void AnalyticsClient::persistState() {
    // One copy per turn of the main loop: a burst of changes is stored once,
    // with the state as it stands at the end of the burst.
    if (persistScheduled_) return;
    persistScheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { writeSnapshot(); }, Qt::QueuedConnection);
}

void AnalyticsClient::writeSnapshot() {
    if (!persistScheduled_) return;
    persistScheduled_ = false;
    const State snapshot = state_;
    const QString file = file_;
    const QUuid generation = generation_;
    const quint64 sequence = ++*latestWrite_;
    auto latest = latestWrite_;
    QPointer<AnalyticsClient> self(this);
    disk_->async([snapshot, file, generation, sequence, latest, self] {
        // A newer request is already queued and will store a newer state.
        if (latest->load() != sequence) return;
        try {
            analytics_files::writePrivateFile(file, snapshot.encoded());
        } catch (const Error &) {
            core::runOnMainThread([self, generation] {
                if (self && self->generation_ == generation) ++self->persistenceFailureCount_;
            });
        }
    });
}

void AnalyticsClient::drainPersistence() {
    writeSnapshot();
    disk_->waitForIdle();
}

QFuture<void> AnalyticsClient::waitForPersistence() {
    writeSnapshot();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> written = promise->future();
    promise->start();
    // Completed through the same main-thread channel as the failure reports,
    // so every report of an earlier write has arrived when this finishes.
    disk_->async([promise] { core::runOnMainThread([promise] { promise->finish(); }); });
    return written;
}

// ---- operations

std::shared_ptr<AnalyticsOperation> AnalyticsClient::begin(AnalyticsAction action, AnalyticsEntryPoint entry) {
    if (!state_.enabled || !configured() || needsConsent() || !state_.installation) return nullptr;
    pruneQueue();
    if (state_.pending.size() > pendingLimit - 1) return nullptr;
    AnalyticsEvent event;
    event.eventID = newLowerUuid();
    event.installationID = lowerUuid(*state_.installation);
    event.operationID = newLowerUuid();
    event.kind = QStringLiteral("started");
    event.feature = analyticsFeature(action);
    event.mode = analyticsMode(action);
    event.result = AnalyticsResult::success;
    event.errorCode = AnalyticsError::none;
    event.durationMS = 0;
    event.appVersion = metadata_.appVersion;
    event.buildNumber = metadata_.buildNumber;
    event.osMajor = metadata_.osMajor;
    event.architecture = metadata_.architecture;
    event.language = metadata_.language;
    event.environment = metadata_.environment;
    event.occurredAt = now();
    event.schemaVersion = 2;
    event.stage = AnalyticsStage::preparing;
    event.entryPoint = entry;
    event.stageDurationsMS = QMap<QString, qint64>{};
    state_.pending.insert(event.operationID, event);
    state_.queue.append(event);
    pruneQueue();
    persistState();
    return std::make_shared<AnalyticsOperation>(this, event, generation_, uptime_);
}

void AnalyticsClient::updatePending(const AnalyticsEvent &event, const QUuid &generation) {
    if (!state_.enabled || generation != generation_ || !state_.pending.contains(event.operationID)) return;
    state_.pending.insert(event.operationID, event);
    persistState();
}

void AnalyticsClient::recordFinish(const AnalyticsEvent &event, const QUuid &generation, AnalyticsResult result,
                                   AnalyticsError error, double elapsed) {
    if (!state_.enabled || !configured() || needsConsent() || generation != generation_) return;
    if (state_.pending.remove(event.operationID) == 0) return;
    AnalyticsError code = AnalyticsError::none;
    if (result == AnalyticsResult::failure) code = error == AnalyticsError::none ? AnalyticsError::unknown : error;
    AnalyticsEvent finished = event;
    finished.eventID = newLowerUuid();
    finished.kind = QStringLiteral("finished");
    finished.result = result;
    finished.errorCode = code;
    finished.durationMS =
        std::isfinite(elapsed)
            ? static_cast<qint64>(std::trunc(std::clamp(elapsed * 1000.0, 0.0, static_cast<double>(kLongestMS))))
            : 0;
    finished.occurredAt = now();
    state_.queue.append(finished);
    pruneQueue();
    persistState();
}

// ---- delivery

bool AnalyticsClient::deliveryLoopRunning() const {
    return timer_ != nullptr;
}

void AnalyticsClient::start() {
    if (!configured() || !state_.enabled || !consentDecision_) return;
    if (!launched_) {
        launched_ = true;
        recordLaunch();
    }
    sendPresenceIfDue();
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(deliveryPeriodMilliseconds);
    timer_->setTimerType(Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, [this] {
        flush();
        sendPresenceIfDue();
    });
    timer_->start();
    flush();
}

void AnalyticsClient::recordLaunch() {
    if (!state_.installation) return;
    AnalyticsEvent event;
    event.eventID = newLowerUuid();
    event.operationID = newLowerUuid();
    event.installationID = lowerUuid(*state_.installation);
    event.kind = QStringLiteral("app_opened");
    event.feature = QStringLiteral("app");
    event.mode = QStringLiteral("launch");
    event.result = AnalyticsResult::success;
    event.errorCode = AnalyticsError::none;
    event.durationMS = 0;
    event.appVersion = metadata_.appVersion;
    event.buildNumber = metadata_.buildNumber;
    event.osMajor = metadata_.osMajor;
    event.architecture = metadata_.architecture;
    event.language = metadata_.language;
    event.environment = metadata_.environment;
    event.occurredAt = now();
    event.schemaVersion = 2;
    event.stage = AnalyticsStage::preparing;
    event.entryPoint = AnalyticsEntryPoint::unspecified;
    event.stageDurationsMS = QMap<QString, qint64>{};
    state_.queue.append(event);
    pruneQueue();
    persistState();
}

void AnalyticsClient::flush() {
    if (!state_.enabled || !configured() || !consentDecision_ || sending_ || uptime_() < retryAt_) return;
    pruneQueue();
    if (state_.queue.isEmpty()) {
        persistState();
        return;
    }
    const int count = std::min(static_cast<int>(state_.queue.size()), batchLimit_);
    QJsonArray events;
    QSet<QString> ids;
    for (int i = 0; i < count; ++i) {
        events.append(state_.queue.at(i).toJson());
        ids.insert(state_.queue.at(i).eventID);
    }
    QJsonObject batch;
    batch.insert(QStringLiteral("events"), events);
    const QByteArray body = QJsonDocument(batch).toJson(QJsonDocument::Compact);

    auto task = std::make_shared<TaskHandle>();
    sending_ = task;
    const QUuid generation = generation_;
    auto transport = transport_;
    QMetaObject::invokeMethod(
        this,
        [this, task, transport, body, generation, ids, count] {
            if (task->cancelled) return;
            whenDelivered(transport->sendDetailed(body),
                          [task, generation, ids, count](AnalyticsClient *client, const AnalyticsAttempt &a) {
                              client->handleDelivery(a, generation, ids, count, task);
                          });
        },
        Qt::QueuedConnection);
}

void AnalyticsClient::whenDelivered(QFuture<AnalyticsAttempt> attempt,
                                    std::function<void(AnalyticsClient *, const AnalyticsAttempt &)> handle) {
    // A transport may finish its future after this client is gone (or never).
    attempt | core::then(this, [this, handle = std::move(handle)](const AnalyticsAttempt &a) { handle(this, a); });
}

void AnalyticsClient::removeSent(const QSet<QString> &sentIDs) {
    state_.queue.removeIf([&](const AnalyticsEvent &event) { return sentIDs.contains(event.eventID); });
}

void AnalyticsClient::handleDelivery(const AnalyticsAttempt &attempt, const QUuid &generation,
                                     const QSet<QString> &sentIDs, int batchCount,
                                     const std::shared_ptr<TaskHandle> &task) {
    if (task->cancelled || generation != generation_ || !state_.enabled) return;
    sending_.reset();
    lastDelivery_ = attempt.delivery;
    lastDeliveryAt_ = clock_();
    lastDeliveryIssue_ = attempt.issue;
    lastRequestDiagnostic_ = attempt.diagnostic;

    auto afterRemoval = [this] {
        failures_ = 0;
        persistState();
        if (!state_.queue.isEmpty())
            flush();
        else
            batchLimit_ = kBatchLimit;
    };
    switch (attempt.delivery) {
    case AnalyticsDelivery::accepted:
        lastSuccessfulDeliveryAt_ = clock_();
        removeSent(sentIDs);
        afterRemoval();
        break;
    case AnalyticsDelivery::retry: {
        failures_ = std::min(failures_ + 1, 7);
        double factor = jitter_ ? jitter_() : 1.0;
        if (std::isnan(factor)) factor = 0.8;
        factor = std::clamp(factor, 0.8, 1.2);
        const double backoff = std::min(30.0 * std::pow(2.0, failures_) * factor, kLongestDelay);
        const double server = attempt.retryAfter ? std::clamp(*attempt.retryAfter, 0.0, kLongestDelay) : 0.0;
        retryAt_ = uptime_() + std::max(backoff, server);
        break;
    }
    case AnalyticsDelivery::discard:
        if (batchCount < 2) {
            discardedCount_ += batchCount;
            removeSent(sentIDs);
            afterRemoval();
        } else {
            // Isolate the refused event: one per request until the queue empties.
            batchLimit_ = 1;
            flush();
        }
        break;
    }
}

void AnalyticsClient::sendPresenceIfDue() {
    if (!state_.enabled || !configured() || !consentDecision_ || presenceSuspended_ || presenceSending_ ||
        uptime_() < nextPresenceAt_ || !state_.installation || !presenceTransport_)
        return;
    AnalyticsPresence presence;
    presence.installationID = lowerUuid(*state_.installation);
    presence.sentAt = now();
    presence.metadata = metadata_;
    const QByteArray body = presence.encoded();
    nextPresenceAt_ = uptime_() + 300;

    auto task = std::make_shared<TaskHandle>();
    presenceSending_ = task;
    const QUuid generation = generation_;
    auto transport = presenceTransport_;
    QMetaObject::invokeMethod(
        this,
        [this, task, transport, body, generation] {
            if (task->cancelled) return;
            whenDelivered(transport->sendDetailed(body),
                          [task, generation](AnalyticsClient *client, const AnalyticsAttempt &a) {
                              client->handlePresence(a, generation, task);
                          });
        },
        Qt::QueuedConnection);
}

void AnalyticsClient::handlePresence(const AnalyticsAttempt &attempt, const QUuid &generation,
                                     const std::shared_ptr<TaskHandle> &task) {
    if (task->cancelled || generation != generation_) return;
    presenceSending_.reset();
    lastPresenceAt_ = clock_();
    lastPresenceDelivery_ = attempt.delivery;
    lastPresenceIssue_ = attempt.issue;
    lastPresenceDiagnostic_ = attempt.diagnostic;
    if (attempt.delivery == AnalyticsDelivery::accepted) lastSuccessfulPresenceAt_ = clock_();
    if (attempt.retryAfter)
        nextPresenceAt_ = std::max(nextPresenceAt_, uptime_() + std::clamp(*attempt.retryAfter, 0.0, kLongestDelay));
}

void AnalyticsClient::setPresenceSuspended(bool suspended) {
    if (suspended == presenceSuspended_) return;
    presenceSuspended_ = suspended;
    if (presenceSending_) presenceSending_->cancelled = true;
    presenceSending_.reset();
    if (!suspended) {
        nextPresenceAt_ = kMinusInfinity;
        sendPresenceIfDue();
    }
}

} // namespace tessaron

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_analytics_client.cpp"
