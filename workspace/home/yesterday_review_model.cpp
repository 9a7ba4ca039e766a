#include "workspace/home/yesterday_review_model.h"

#include "core/continuation.h"
#include "core/notification_center.h"
#include "core/serial_queue.h"
#include "knowledge/store/workspace_snapshot.h"
#include "library/store/library_store.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "workspace/home/workspace_home_types.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "ai/ai_key_store.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/user_defaults.h"
#include "platform/session_events.h"

#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

YesterdayReviewModel::YesterdayReviewModel(bool automaticDefault, platform::UserDefaults *defaults, AIClientSource ai,
                                           SessionEvents &session, RuntimePreferences &runtime,
                                           std::optional<QString> cacheURL, QObject *parent)
    : QObject(parent), session_(session), runtime_(runtime), defaults_(defaults), cacheURL_(std::move(cacheURL)) {
    record_ = YesterdayReviewCache::load(cacheURL_);
    configuration = [] { return recapConfiguration(); };
    clock = [] { return referenceNow(); };
    // An absent value gives the initializer's default.
    automaticEnabled_ = defaults_
                            ? platform::Settings::yesterdayReviewAutomatic.stored(*defaults_).value_or(automaticDefault)
                            : automaticDefault;
    loadImages = [] { return LibraryStore::ioQueue().sync([] { return LibraryStore::visibleEntries(); }); };
    makeClient = [ai] { return ai.current(); };
    complete = [](const KnowledgeReviewRequest &request, const AICancelCheck &cancel) {
        return request.client.complete(request.system, request.user, kAnswerTokens, cancel);
    };
    makeBackgroundClient = [ai] { return recapBackgroundClient(ai.defaults(), *ai.keys()); };
    provider = [] { return AIProvider::current(); };
    endpoint = [] {
        platform::UserDefaults &standard = platform::UserDefaults::standard();
        return recapEndpoint(AIProvider::current(standard), standard);
    };
    backgroundCloudAllowed = [] {
        return platform::Settings::backgroundCloud.read(platform::UserDefaults::standard());
    };
    sessionAvailable = [this] { return !session_.locked(); };
    machineResting = [this] { return runtime_.sleeping() || runtime_.constrained(); };
    deadline_.setSingleShot(true);
    scheduler_.setSingleShot(true);
    connect(&scheduler_, &QTimer::timeout, this, &YesterdayReviewModel::schedulePass);
}

YesterdayReviewModel::~YesterdayReviewModel() {
    if (analysisCancelled_) analysisCancelled_->store(true);
}

void YesterdayReviewModel::start(KnowledgeWorkspaceModel &workspace) {
    if (started_) return;
    started_ = true;
    workspace_ = &workspace;
    // A new workspace revision rescans without forcing; a library change
    // forces, since the library's entries are not part of the comparison.
    QPointer<KnowledgeWorkspaceModel> model(&workspace);
    auto revision = std::make_shared<qint64>(workspace.snapshot().revision);
    connect(&workspace, &KnowledgeWorkspaceModel::snapshotChanged, this, [this, model, revision] {
        if (!model || model->snapshot().revision == *revision) return;
        *revision = model->snapshot().revision;
        rescan(model->snapshot(), referenceNow(), false);
    });
    QPointer<YesterdayReviewModel> self(this);
    auto &center = core::NotificationCenter::defaultCenter();
    libraryObserver_ = std::make_unique<core::ObserverToken>(
        center, center.addObserver(kLibraryChangedNotification, [self, model](const QString &, const QVariantMap &) {
            core::runOnMainThread([self, model] {
                if (self && model) self->rescan(model->snapshot(), referenceNow(), true);
            });
        }));
    // Activation, wake and unlock: refresh the workspace, then rescan.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refreshThenRescan();
        });
    auto sleeping = std::make_shared<bool>(runtime_.sleeping());
    connect(&runtime_, &RuntimePreferences::changed, this, [this, sleeping] {
        const bool now = runtime_.sleeping();
        const bool woke = *sleeping && !now;
        *sleeping = now;
        if (woke) refreshThenRescan();
    });
    connect(&session_, &SessionEvents::lockedChanged, this, [this](bool locked) {
        if (locked)
            releaseUnsentAttempt();
        else
            refreshThenRescan();
    });
    // The schedule loop: its first pass at once.
    schedulePass();
}

void YesterdayReviewModel::refreshThenRescan() {
    QPointer<KnowledgeWorkspaceModel> model = workspace_;
    if (!model) return;
    QPointer<YesterdayReviewModel> self(this);
    // Whether the refresh worked or not, the review follows what the workspace holds.
    model->refresh(false) | core::then(this, [self, model] {
        if (self && model) self->rescan(model->snapshot(), referenceNow(), false);
    }) | core::onFailed(this, [self, model](const std::exception &) {
        if (self && model) self->rescan(model->snapshot(), referenceNow(), false);
    });
}

void YesterdayReviewModel::schedulePass() {
    QPointer<KnowledgeWorkspaceModel> model = workspace_;
    if (!model) return;
    if (automaticEnabled_ && !resting()) {
        QPointer<YesterdayReviewModel> self(this);
        // A failed refresh skips this pass.
        model->refresh(false) | core::then(this, [self, model] {
            if (self && model) self->rescan(model->snapshot(), referenceNow(), false);
        }) | core::onFailed(this, [](const std::exception &) {});
    }
    scheduler_.start(schedulePeriod);
}

bool YesterdayReviewModel::resting() const {
    return machineResting && machineResting();
}

void YesterdayReviewModel::setError(const QString &text) {
    error_ = text;
}

void YesterdayReviewModel::rescan(const WorkspaceSnapshot &snapshot, ReferenceDate now, bool force) {
    ++scanToken_;
    const YesterdayReview candidate = YesterdayReview::build(snapshot, cachedImages_, now);
    const bool unchanged = review_ && (*review_ == candidate || review_->fingerprint() == candidate.fingerprint());
    if (force || !unchanged) {
        ready_ = false;
        answer_.reset();
    }
    refreshing_ = true;
    emit changed();
    const quint64 token = scanToken_;
    QPointer<YesterdayReviewModel> self(this);
    auto load = loadImages;
    QtConcurrent::run([load] {
        return load ? load() : LibraryEntries{};
    }) | core::then(this, [self, token, snapshot, now](const LibraryEntries &images) {
        if (!self || self->scanToken_ != token) return;
        self->cachedImages_ = images;
        YesterdayReview review = YesterdayReview::build(snapshot, images, now);
        if (self->review_ && self->review_->fingerprint() != review.fingerprint()) self->answer_.reset();
        self->reconcile(review);
        self->review_ = std::move(review);
        self->refreshing_ = false;
        self->ready_ = true;
        // The kept answer is checked against today's material like a fresh reply.
        if (self->record_ && self->record_->answer) {
            try {
                self->answer_ = YesterdayReviewAnswer::parse(
                    QString::fromUtf8(encodeYesterdayReviewAnswer(*self->record_->answer)), *self->review_);
            } catch (const std::exception &) {
                self->answer_.reset();
                self->record_->answer.reset();
                self->saveRecord();
            }
        }
        if (self->record_ && self->record_->failed && self->error_.isEmpty())
            self->setError(L10n::shell(ShellUIKey::recap_autoFailed));
        // Both automatic attempts went to earlier material.
        if (!self->answer_ && self->record_ && !self->record_->failed && self->record_->attempts > 1 &&
            !self->record_->stopped && !self->review_->requestMaterials().empty())
            self->setError(L10n::shell(ShellUIKey::recap_changed));
        emit self->changed();
        self->startAutomaticIfDue();
    }) | core::onFailed(this, [self, token](const std::exception &error) {
        if (!self || self->scanToken_ != token) return;
        self->refreshing_ = false;
        self->setError(L10n::describe(error));
        emit self->changed();
    });
}

void YesterdayReviewModel::setAutomatic(bool enabled) {
    automaticEnabled_ = enabled;
    if (defaults_) platform::Settings::yesterdayReviewAutomatic.write(enabled, *defaults_);
    if (!enabled) stopAnalysis();
    if (enabled) {
        if (record_) record_->stopped = false;
        saveRecord();
    }
    emit changed();
    if (enabled) startAutomaticIfDue();
}

QString YesterdayReviewModel::automaticStatus() const {
    if (!automaticEnabled_ || answer_ || analyzing_ || !record_ || !review_ || review_->requestMaterials().empty())
        return {};
    if (record_->stopped) return L10n::shell(ShellUIKey::recap_paused);
    if (sessionAvailable && !sessionAvailable()) return L10n::shell(ShellUIKey::recap_unlock);
    if (keyringWaiting_) return L10n::shell(ShellUIKey::recap_waiting);
    const ReferenceDate now = clock ? clock() : referenceNow();
    if (record_->attempts == 1 && record_->retryAfter > now && cacheWarning_.isEmpty())
        return L10n::shell(ShellUIKey::recap_waiting);
    return {};
}

void YesterdayReviewModel::startAutomaticIfDue() {
    if (resting() || !automaticEnabled_ || !ready_ || refreshing_ || analyzing_ || answer_) return;
    if (!review_ || review_->requestMaterials().empty() || !record_ || record_->stopped || record_->attempts > 1)
        return;
    if (record_->retryAfter > (clock ? clock() : referenceNow())) return;
    if (sessionAvailable && !sessionAvailable()) return;
    const AIProviderKind kind = provider ? provider() : AIProviderKind::off;
    if (recapSendsAway(kind, endpoint ? endpoint() : QString()) &&
        !(backgroundCloudAllowed && backgroundCloudAllowed()))
        return;
    if (kind == AIProviderKind::off) {
        setError(L10n::shell(ShellUIKey::recap_configure));
        emit changed();
        return;
    }
    analyze(true);
}

void YesterdayReviewModel::reconcile(const YesterdayReview &review) {
    const QString current = configuration ? configuration() : QString();
    const QString fingerprint = review.fingerprint();
    if (!record_ || record_->day != review.day || record_->configuration != current) {
        stopAnalysis();
        answer_.reset();
        error_.clear();
        record_ = YesterdayReviewCache::fresh(review, current);
        keyringWaiting_ = false;
        saveRecord();
    } else if (record_->fingerprint != fingerprint) {
        stopAnalysis();
        answer_.reset();
        error_.clear();
        record_->fingerprint = fingerprint;
        record_->answer.reset();
        record_->failed = false;
        saveRecord();
    }
}

bool YesterdayReviewModel::saveRecord() {
    try {
        if (record_) record_->save(cacheURL_);
    } catch (const std::exception &) {
        cacheWarning_ = L10n::shell(ShellUIKey::recap_cacheFailed);
        emit changed();
        return false;
    }
    if (!cacheWarning_.isEmpty()) {
        cacheWarning_.clear();
        emit changed();
    }
    return true;
}

void YesterdayReviewModel::markFailed() {
    if (record_) record_->failed = true;
    saveRecord();
}

void YesterdayReviewModel::stopReview() {
    stopAnalysis();
    if (record_) {
        record_->stopped = true;
        record_->failed = false;
    }
    error_.clear();
    saveRecord();
    emit changed();
}

void YesterdayReviewModel::reviewDidDisappear() {
    ready_ = false;
    if (!automaticEnabled_) {
        ++scanToken_;
        refreshing_ = false;
        stopAnalysis();
    }
    emit changed();
}

void YesterdayReviewModel::stopAnalysis() {
    ++token_;
    if (analysisCancelled_) analysisCancelled_->store(true);
    analysisCancelled_.reset();
    deadline_.stop();
    deadline_.disconnect();
    if (analyzing_) {
        analyzing_ = false;
        emit changed();
    }
}

std::optional<KnowledgeReviewRequest> YesterdayReviewModel::prepareAnalysis() {
    if (!ready_ || !review_ || refreshing_ || analyzing_) return std::nullopt;
    try {
        return makeRecapRequest(*review_, makeClient ? makeClient() : AIClientSnapshot());
    } catch (const std::exception &error) {
        setError(L10n::describe(error));
        emit changed();
        return std::nullopt;
    }
}

void YesterdayReviewModel::runAnalysis(const KnowledgeReviewRequest &request) {
    // Only an answer to the material now shown is kept.
    if (review_ && request.fingerprint != review_->fingerprint()) return;
    begin(false, request);
}

void YesterdayReviewModel::analyze(bool automatic) {
    begin(automatic, std::nullopt);
}

void YesterdayReviewModel::begin(bool automatic, std::optional<KnowledgeReviewRequest> confirmed) {
    if (!ready_ || refreshing_ || analyzing_ || !review_ || review_->requestMaterials().empty()) return;
    stopAnalysis();
    const quint64 token = token_;
    analysisCancelled_ = std::make_shared<std::atomic<bool>>(false);
    analyzing_ = true;
    requestSent_ = false;
    setError(QString());
    if (record_) {
        ++record_->attempts;
        record_->retryAfter = (clock ? clock() : referenceNow()) + kRetryDelaySeconds;
        record_->stopped = false;
        record_->failed = false;
    }
    // A failed save keeps an unattended run from starting (its attempts could
    // not be counted); the analysis the user asked for still runs, with the warning.
    if (!saveRecord() && automatic) {
        stopAnalysis();
        emit changed();
        return;
    }
    emit changed();
    connect(&deadline_, &QTimer::timeout, this, [this, token] {
        if (token_ != token) return;
        stopAnalysis();
        setError(L10n::shell(ShellUIKey::recap_timeout));
        markFailed();
        emit changed();
    });
    deadline_.start(timeout);
    const YesterdayReview review = *review_;
    if (!automatic) {
        withClient(token, review, false,
                   confirmed ? confirmed->client : (makeClient ? makeClient() : AIClientSnapshot()), confirmed);
        return;
    }
    if (resting()) {
        withdrawAttempt();
        return;
    }
    struct Outcome {
        std::optional<AIClientSnapshot> client;
        std::exception_ptr error;
    };
    auto make = makeBackgroundClient;
    QPointer<YesterdayReviewModel> self(this);
    QtConcurrent::run([make] {
        Outcome outcome;
        try {
            if (!make) throw AIError(AIError::notConfigured);
            outcome.client = make();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }) | core::then(this, [self, token, review](const Outcome &outcome) {
        if (!self || self->token_ != token) return;
        if (outcome.client) {
            self->keyringWaiting_ = false;
            self->withClient(token, review, true, *outcome.client, std::nullopt);
            return;
        }
        try {
            std::rethrow_exception(outcome.error);
        } catch (const AIKeyStoreError &error) {
            if (error.kind() == AIKeyStoreError::unavailable) {
                // A locked keyring: the attempt goes back and a later pass tries again.
                self->keyringWaiting_ = true;
                self->withdrawAttempt();
                return;
            }
        } catch (...) {
            // Any other failure is reported as it stands, just below.
        }
        self->fail(token, true, outcome.error);
    });
}

void YesterdayReviewModel::whenSettled(quint64 token, const QString &fingerprint, std::function<void()> next) {
    if (token_ != token) return;
    if (refreshing_) {
        QPointer<YesterdayReviewModel> self(this);
        QTimer::singleShot(20, this, [self, token, fingerprint, next] {
            if (self) self->whenSettled(token, fingerprint, next);
        });
        return;
    }
    if (!review_ || review_->fingerprint() != fingerprint) return;
    next();
}

void YesterdayReviewModel::withClient(quint64 token, const YesterdayReview &review, bool automatic,
                                      const AIClientSnapshot &client, std::optional<KnowledgeReviewRequest> confirmed) {
    QPointer<YesterdayReviewModel> self(this);
    whenSettled(token, review.fingerprint(), [self, token, review, automatic, client, confirmed] {
        if (!self) return;
        if (client.provider == AIProviderKind::off) {
            self->fail(token, automatic, std::make_exception_ptr(AIError(AIError::notConfigured)));
            return;
        }
        KnowledgeReviewRequest request;
        try {
            request = confirmed ? *confirmed : makeRecapRequest(review, client);
        } catch (...) {
            self->fail(token, automatic, std::current_exception());
            return;
        }
        if (automatic) {
            const QString where = client.remote ? client.remote->base : (self->endpoint ? self->endpoint() : QString());
            if (!self->automaticEnabled_ || (recapSendsAway(client.provider, where) &&
                                             !(self->backgroundCloudAllowed && self->backgroundCloudAllowed()))) {
                self->withdrawAttempt();
                return;
            }
            if (self->sessionAvailable && !self->sessionAvailable()) {
                self->releaseUnsentAttempt();
                return;
            }
        }
        self->send(token, review, automatic, request);
    });
}

void YesterdayReviewModel::send(quint64 token, const YesterdayReview &review, bool automatic,
                                const KnowledgeReviewRequest &request) {
    requestSent_ = true;
    auto cancelled = analysisCancelled_;
    auto complete = this->complete;
    struct Outcome {
        QString reply;
        std::exception_ptr error;
    };
    QPointer<YesterdayReviewModel> self(this);
    QtConcurrent::run([complete, request, cancelled] {
        Outcome outcome;
        try {
            if (!complete) throw AIError(AIError::notConfigured);
            outcome.reply = complete(request, [cancelled] { return cancelled && cancelled->load(); });
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }) | core::then(this, [self, token, review, automatic, cancelled](const Outcome &outcome) {
        if (!self || self->token_ != token || (cancelled && cancelled->load())) return;
        if (outcome.error) {
            self->fail(token, automatic, outcome.error);
            return;
        }
        const QString reply = outcome.reply;
        self->whenSettled(token, review.fingerprint(), [self, token, review, automatic, reply] {
            if (!self) return;
            try {
                YesterdayReviewAnswer answer = YesterdayReviewAnswer::parse(reply, review);
                self->answer_ = answer;
                if (self->record_) {
                    self->record_->answer = std::move(answer);
                    self->record_->failed = false;
                }
                self->saveRecord();
            } catch (...) {
                self->fail(token, automatic, std::current_exception());
                return;
            }
            self->finish(token);
        });
    });
}

void YesterdayReviewModel::fail(quint64 token, bool automatic, const std::exception_ptr &error) {
    if (token_ != token) return;
    if (automatic) {
        setError(L10n::shell(ShellUIKey::recap_autoFailed));
    } else {
        QString described;
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception &e) {
            described = L10n::describe(e);
        } catch (...) {
            // Nothing to describe: the general sentence stands alone.
        }
        setError(L10n::shell(ShellUIKey::recap_failed) + described);
    }
    markFailed();
    finish(token);
}

void YesterdayReviewModel::finish(quint64 token) {
    if (token_ == token) {
        analyzing_ = false;
        analysisCancelled_.reset();
        deadline_.stop();
        deadline_.disconnect();
    }
    emit changed();
}

void YesterdayReviewModel::withdrawAttempt() {
    if (record_) {
        record_->attempts = std::max<qint64>(0, record_->attempts - 1);
        record_->retryAfter = YesterdayReviewCache::kDistantPast;
    }
    saveRecord();
    stopAnalysis();
    emit changed();
}

void YesterdayReviewModel::releaseUnsentAttempt() {
    if (!analyzing_ || requestSent_) return;
    if (record_) record_->attempts = std::max<qint64>(0, record_->attempts - 1);
    stopAnalysis();
    if (record_) {
        record_->retryAfter = YesterdayReviewCache::kDistantPast;
        record_->failed = false;
    }
    error_.clear();
    saveRecord();
    emit changed();
}

} // namespace tessaron
