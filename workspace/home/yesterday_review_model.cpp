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

YesterdayReviewModel::YesterdayReviewModel(bool automaticDefault, platform::UserDefaults *defaults, QObject *parent)
    : QObject(parent), defaults_(defaults) {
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
    static YesterdayReviewModel *instance = new YesterdayReviewModel(false, &platform::UserDefaults::standard());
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
        self->review_ = std::move(review);
        self->refreshing_ = false;
        self->ready_ = true;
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
    }) | core::then(this,
                    [self, token, cancelled](const std::pair<std::optional<YesterdayReviewAnswer>, QString> &outcome) {
                        if (!self || self->token_ != token || cancelled->load()) return;
                        self->analyzing_ = false;
                        self->analysisCancelled_.reset();
                        if (outcome.first)
                            self->answer_ = outcome.first;
                        else if (outcome.second.isEmpty())
                            self->setError(L10n::shell(ShellUIKey::recap_timeout));
                        else
                            self->setError(L10n::shell(ShellUIKey::recap_failed) + outcome.second);
                        emit self->changed();
                    });
}

} // namespace tessaron
