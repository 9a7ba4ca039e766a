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
#include "knowledge/ui/knowledge_workspace_model.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

YesterdayReviewModel::YesterdayReviewModel(bool automaticDefault, platform::UserDefaults *defaults,
                                           std::optional<QString> cacheURL, QObject *parent)
    : QObject(parent), defaults_(defaults), cacheURL_(std::move(cacheURL)) {
    record_ = YesterdayReviewCache::load(cacheURL_);
    configuration = [] { return recapConfiguration(); };
    clock = [] { return referenceNow(); };
    // An absent value gives the initializer's default.
    automaticEnabled_ = defaults_
                            ? platform::Settings::yesterdayReviewAutomatic.stored(*defaults_).value_or(automaticDefault)
                            : automaticDefault;
    loadImages = [] { return LibraryStore::ioQueue().sync([] { return LibraryStore::visibleEntries(); }); };
    makeClient = [] { return AIClientSnapshot::current(); };
    complete = [](const KnowledgeReviewRequest &request, const AICancelCheck &cancel) {
        return request.client.complete(request.system, request.user, kAnswerTokens, cancel);
    };
}

YesterdayReviewModel::~YesterdayReviewModel() {
    if (analysisCancelled_) analysisCancelled_->store(true);
}

YesterdayReviewModel &YesterdayReviewModel::shared() {
    static YesterdayReviewModel *instance =
        new YesterdayReviewModel(false, &platform::UserDefaults::standard(), YesterdayReviewCache::defaultPath());
    return *instance;
}

void YesterdayReviewModel::start(KnowledgeWorkspaceModel &workspace) {
    if (started_) return;
    started_ = true;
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
        emit self->changed();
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
}

void YesterdayReviewModel::reconcile(const YesterdayReview &review) {
    const QString current = configuration ? configuration() : QString();
    const QString fingerprint = review.fingerprint();
    if (!record_ || record_->day != review.day || record_->configuration != current) {
        stopAnalysis();
        answer_.reset();
        error_.clear();
        record_ = YesterdayReviewCache::fresh(review, current);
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
    if (!ready_ || !review_ || refreshing_ || analyzing_) return;
    // Only an answer to the material now shown is kept.
    if (request.fingerprint != review_->fingerprint()) return;
    stopAnalysis();
    const quint64 token = token_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    analysisCancelled_ = cancelled;
    analyzing_ = true;
    setError(QString());
    if (record_) {
        ++record_->attempts;
        record_->retryAfter = (clock ? clock() : referenceNow()) + kRetryDelaySeconds;
        record_->stopped = false;
        record_->failed = false;
    }
    // A failed save shows the cache warning; the analysis the user asked for still runs.
    saveRecord();
    emit changed();
    const YesterdayReview review = *review_;
    auto send = complete;
    QPointer<YesterdayReviewModel> self(this);
    QtConcurrent::run([send, request, cancelled, review] {
        const QDeadlineTimer deadline{std::chrono::seconds(kTimeoutSeconds)};
        bool timedOut = false;
        const AICancelCheck check = [&] {
            if (deadline.hasExpired()) timedOut = true;
            return cancelled->load() || timedOut;
        };
        try {
            const QString reply = send(request, check);
            if (timedOut) return std::pair<std::optional<YesterdayReviewAnswer>, QString>{std::nullopt, {}};
            return std::pair<std::optional<YesterdayReviewAnswer>, QString>{YesterdayReviewAnswer::parse(reply, review),
                                                                            QString()};
        } catch (const std::exception &error) {
            if (timedOut) return std::pair<std::optional<YesterdayReviewAnswer>, QString>{std::nullopt, {}};
            return std::pair<std::optional<YesterdayReviewAnswer>, QString>{std::nullopt, L10n::describe(error)};
        }
    }) | core::then(this, [self, token,
                           cancelled](const std::pair<std::optional<YesterdayReviewAnswer>, QString> &outcome) {
        if (!self || self->token_ != token || cancelled->load()) return;
        self->analyzing_ = false;
        self->analysisCancelled_.reset();
        if (outcome.first) {
            self->answer_ = outcome.first;
            if (self->record_) {
                self->record_->answer = outcome.first;
                self->record_->failed = false;
            }
            self->saveRecord();
        } else {
            self->setError(outcome.second.isEmpty() ? L10n::shell(ShellUIKey::recap_timeout)
                                                    : L10n::shell(ShellUIKey::recap_failed) + outcome.second);
            self->markFailed();
        }
        emit self->changed();
    });
}

} // namespace tessaron
