#pragma once

// One AI text review of one knowledge item: organise or summarise its text
// (with its images where the model takes them), keep the answer as editable
// Markdown, and write it back into the item or as a new note. A newer run or
// a stop supersedes an older one, and the item must be unchanged in the store
// or on disk before and after the AI call. Main thread only.

#include "ai/ai_client.h"
#include "ai/vision_question.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge/store/knowledge_workspace_store.h"

#include <QFuture>
#include <QObject>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

class KnowledgeWorkspaceModel;
class VaultConnection;

class KnowledgeTextReviewModel : public QObject {
    Q_OBJECT
  public:
    // Sends one request (blocking, off the main thread); polls `cancelled`.
    using Completion = std::function<QString(const AIClientSnapshot &client, const QString &system, const QString &user,
                                             const std::vector<ContentAttachment> &images, bool allowUnverifiedVision,
                                             const AICancelCheck &cancelled)>;

    KnowledgeTextReviewModel(const KnowledgeDraft &draft, KnowledgeTextAction action,
                             KnowledgeWorkspaceModel &workspace, VaultConnection &connection, const AIClientSource &ai,
                             QObject *parent = nullptr);
    ~KnowledgeTextReviewModel() override;

    static constexpr int inputLimit = 24'000;

    const QUuid &id() const { return id_; }
    const KnowledgeDraft &draft() const { return draft_; }
    KnowledgeTextAction action() const { return action_; }
    const AIClientSnapshot &client() const { return client_; }
    void setClient(const AIClientSnapshot &client) { client_ = client; } // tests
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    const QString &output() const { return output_; }
    void setOutput(const QString &output);
    bool includeImages() const { return includeImages_; }
    void setIncludeImages(bool on);
    bool allowUnverifiedVision() const { return allowUnverifiedVision_; }
    void setAllowUnverifiedVision(bool on);
    bool busy() const { return busy_; }
    bool saving() const { return saving_; }
    const QString &status() const { return status_; }
    bool hasResult() const { return hasResult_; }
    bool adopted() const { return adopted_; }
    bool started() const { return started_; }
    void markStarted() { started_ = true; }

    std::optional<QString> inputProblem() const;
    VisionSupport imageSupport() const;
    int imagesToSend() const; // imageCount clamped to 1...16
    bool isSavedNote() const { return draft_.notePath.has_value(); }
    bool canStart() const;
    bool canApply() const;

    // Starts a run when canStart(); the future ends with the run.
    std::optional<QFuture<void>> start();
    void cancel();
    QFuture<bool> adopt();
    QFuture<std::optional<QString>> saveAsNote(); // the new note's path

    // The system and user texts of a request.
    static std::pair<QString, QString> prompt(KnowledgeTextAction action, const QString &text, bool includeImages);
    // A saved note as it is on disk now; WorkspaceError::conflict when it changed.
    static NoteDocument verifyNote(const KnowledgeDraft &draft, const QString &root);

  signals:
    void changed();

  private:
    void endRun(const QUuid &generation, std::optional<QString> answer, std::exception_ptr error);
    QString failureText(const std::exception_ptr &error) const;
    static QString writeNote(const QString &root, const KnowledgeDraft &draft, const QString &answer, bool asNewNote,
                             const QUuid &id);

    QUuid id_ = QUuid::createUuid();
    KnowledgeDraft draft_;
    KnowledgeTextAction action_;
    AIClientSnapshot client_;
    KnowledgeWorkspaceModel &workspace_;
    VaultConnection &connection_;
    QString output_;
    bool includeImages_ = false, allowUnverifiedVision_ = false;
    bool busy_ = false, saving_ = false, hasResult_ = false, adopted_ = false, started_ = false;
    QString status_;
    QUuid generation_ = QUuid::createUuid();
    std::shared_ptr<std::atomic<bool>> running_; // the run's cancellation
    Completion completion_;
};

} // namespace tessaron
