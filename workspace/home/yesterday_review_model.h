#pragma once

// The review of yesterday's material: rebuilt from the knowledge workspace and
// the screenshot library on request, and summarised by the AI. An analysis the
// user starts sends only after the user has seen the exact request
// (prepareAnalysis, then runAnalysis). With automatic reviews on, the model
// starts at most two analyses a day by itself, through a client whose key
// read never prompts, only while the screen is unlocked and, for material that
// would leave the machine, only with the user's consent to background AI.

#include "workspace/home/yesterday_review.h"
#include "workspace/home/yesterday_review_cache.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

class KnowledgeWorkspaceModel;
class RuntimePreferences;
class SessionEvents;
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

    // `cacheURL`: the file the answer is kept in across launches (none: kept in
    // memory only); `ai`: the provider settings and key of an analysis;
    // `session` and `runtime`: the lock, sleep and power state it waits for.
    YesterdayReviewModel(bool automaticDefault, platform::UserDefaults *defaults, AIClientSource ai,
                         SessionEvents &session, RuntimePreferences &runtime,
                         std::optional<QString> cacheURL = std::nullopt, QObject *parent = nullptr);
    ~YesterdayReviewModel() override;
    // Once at launch; later calls do nothing. Installs the rescans on workspace
    // and library changes, activation, wake and unlock, the release of an
    // unsent automatic attempt on screen lock, and the 60-second schedule loop.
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
    // The hint of the automatic review ("paused", "unlock", "waiting"); empty when none.
    QString automaticStatus() const;
    // One analysis; `automatic` runs through the background client and its conditions.
    void analyze(bool automatic);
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
    // Run off the main thread: it may wait on the keyring.
    std::function<AIClientSnapshot()> makeBackgroundClient;
    std::function<AIProviderKind()> provider;
    // The saved provider's address (an Ollama server elsewhere counts as cloud).
    std::function<QString()> endpoint;
    std::function<bool()> backgroundCloudAllowed;
    std::function<bool()> sessionAvailable;
    // The machine sleeps or is constrained (low power, heat): nothing runs unattended.
    std::function<bool()> machineResting;
    std::chrono::milliseconds timeout{std::chrono::seconds(kTimeoutSeconds)};
    std::chrono::milliseconds schedulePeriod{std::chrono::seconds(60)};

  public:
    // The screen locked: an automatic attempt whose request is not sent yet is given back.
    void releaseUnsentAttempt();
    void startAutomaticIfDue();

  signals:
    void changed();

  private:
    void setError(const QString &text);
    void reconcile(const YesterdayReview &review);
    void markFailed();
    void begin(bool automatic, std::optional<KnowledgeReviewRequest> confirmed);
    void withClient(quint64 token, const YesterdayReview &review, bool automatic, const AIClientSnapshot &client,
                    std::optional<KnowledgeReviewRequest> confirmed);
    void send(quint64 token, const YesterdayReview &review, bool automatic, const KnowledgeReviewRequest &request);
    // Runs `next` once no scan is running, if the analysis `token` is still
    // current and the published review still has `fingerprint`.
    void whenSettled(quint64 token, const QString &fingerprint, std::function<void()> next);
    void fail(quint64 token, bool automatic, const std::exception_ptr &error);
    void finish(quint64 token);
    void withdrawAttempt();
    void schedulePass();
    void refreshThenRescan();
    bool resting() const;

    SessionEvents &session_;
    RuntimePreferences &runtime_;
    QPointer<KnowledgeWorkspaceModel> workspace_;
    QTimer scheduler_;
    QTimer deadline_;
    bool requestSent_ = false;
    // The last automatic run found the keyring locked and waits for it.
    bool keyringWaiting_ = false;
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
