#pragma once

// The review of yesterday's material: rebuilt from the knowledge workspace and
// the screenshot library on request, and summarised by the AI only after the
// user has seen the exact request (prepareAnalysis, then runAnalysis).

#include "workspace/home/yesterday_review.h"
#include "workspace/home/yesterday_review_cache.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

class KnowledgeWorkspaceModel;
namespace platform {
class UserDefaults;
}
namespace core {
class ObserverToken;
}

class YesterdayReviewModel : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTimeoutSeconds = 100;
    static constexpr int kAnswerTokens = 900;
    static constexpr double kRetryDelaySeconds = 900;

    // `cacheURL`: the file the answer is kept in across launches (none: kept in memory only).
    YesterdayReviewModel(bool automaticDefault, platform::UserDefaults *defaults,
                         std::optional<QString> cacheURL = std::nullopt, QObject *parent = nullptr);
    ~YesterdayReviewModel() override;
    static YesterdayReviewModel &shared();
    // Once at launch; later calls do nothing.
    void start(KnowledgeWorkspaceModel &workspace);

    bool ready() const { return ready_; }
    const std::optional<YesterdayReview> &review() const { return review_; }
    const std::optional<YesterdayReviewAnswer> &answer() const { return answer_; }
    bool refreshing() const { return refreshing_; }
    bool analyzing() const { return analyzing_; }
    const QString &error() const { return error_; }
    bool automaticEnabled() const { return automaticEnabled_; }
    // The text shown after a failed save of the cache record; empty otherwise.
    const QString &cacheWarning() const { return cacheWarning_; }
    const std::optional<YesterdayReviewCache> &record() const { return record_; }

    // Rebuilds the review of the day before `now`; unless forced, an unchanged
    // review keeps its answer. The new review is published once the library's
    // entries have been read.
    void rescan(const WorkspaceSnapshot &snapshot, ReferenceDate now, bool force = false);
    void setAutomatic(bool enabled);
    // The review is no longer shown.
    void reviewDidDisappear();
    void stopAnalysis();
    // The user's stop (the card's and the task center's): the analysis ends
    // and automatic analysis stays off for this record.
    void stopReview();
    // Writes the record; false (with the cache warning set) when that failed.
    bool saveRecord();

    // The request the analysis would send, for the user to confirm; none (with
    // `error` set) when there is nothing to send.
    std::optional<KnowledgeReviewRequest> prepareAnalysis();
    // Sends a confirmed request; the answer is kept only for the review it was built from.
    void runAnalysis(const KnowledgeReviewRequest &request);

    // Replaceable services (tests pass their own).
    std::function<LibraryEntries()> loadImages;
    std::function<AIClientSnapshot()> makeClient;
    std::function<QString(const KnowledgeReviewRequest &, const AICancelCheck &)> complete;
    std::function<QString()> configuration;
    std::function<ReferenceDate()> clock;

  signals:
    void changed();

  private:
    void setError(const QString &text);
    void reconcile(const YesterdayReview &review);
    void markFailed();

    bool ready_ = false;
    std::optional<YesterdayReview> review_;
    std::optional<YesterdayReviewAnswer> answer_;
    bool refreshing_ = false;
    bool analyzing_ = false;
    QString error_;
    bool automaticEnabled_ = false;
    QString cacheWarning_;
    platform::UserDefaults *defaults_ = nullptr;
    std::optional<QString> cacheURL_;
    std::optional<YesterdayReviewCache> record_;
    quint64 scanToken_ = 0;
    quint64 token_ = 0;
    std::shared_ptr<std::atomic<bool>> analysisCancelled_;
    bool started_ = false;
    LibraryEntries cachedImages_;
    std::unique_ptr<core::ObserverToken> libraryObserver_;
};

} // namespace tessaron
