#pragma once

// A passage selected in another application, saved as a new studio work or
// appended to a work or a note the user picks from a searchable list. One
// model saves its passage at most once; every failure is shown in `error`.
// Main thread only. The studio comes later in the build: the application
// builds its part, `SelectionStudioHooks`, and every model is made with it.

#include "ai/ai_client.h"
#include "core/error.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/browser/knowledge_library_catalog.h"
#include "localization/localized_failure.h"
#include "selection/selected_passage.h"
#include "selection/selection_studio_hooks.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tessaron {

class AnalyticsOperation;
class KnowledgeWorkspaceModel;

// Raised when the note or work to be extended is being edited elsewhere.
class SelectionCaptureError : public Error, public LocalizedError {
  public:
    enum Case { editing = 1 };
    SelectionCaptureError();
    std::optional<QString> errorDescription() const override;
};

class SelectionCaptureModel : public QObject {
    Q_OBJECT
  public:
    struct Destination {
        std::optional<LibraryDraftVersion> work; // the version that now holds the passage
        std::optional<KnowledgeDraft> note;      // the note as it was listed
    };

    // Without a studio part, works are neither listed nor saved. A note
    // opened to be extended takes the settings of `ai`.
    SelectionCaptureModel(SelectedPassage passage, KnowledgeWorkspaceModel &workspace, SelectionStudioHooks studio,
                          AIClientSource ai, QObject *parent = nullptr);

    const SelectedPassage &passage() const { return passage_; }
    const QString &query() const { return query_; }
    void setQuery(const QString &query);
    const QList<KnowledgeLibraryItem> &items() const { return items_; }
    QList<KnowledgeLibraryItem> visibleItems() const;
    bool busy() const { return busy_; }
    const QString &error() const { return error_; }
    const std::optional<Destination> &saved() const { return saved_; }
    const QString &savedTitle() const { return savedTitle_; }

    // The candidates: the studio's works and the knowledge folder's notes.
    void load();
    // The passage as a new work.
    void collect();
    // The passage appended to that work or note.
    void append(const KnowledgeLibraryItem &item);

    // The work draft of a passage: title from its first line, body its quote.
    static std::pair<QString, QString> workDraft(const SelectedPassage &passage);

  signals:
    void changed();

  private:
    void begin();
    void fail(const std::exception_ptr &error);
    void appendToNote(const KnowledgeDraft &note, const QString &block);

    SelectedPassage passage_;
    KnowledgeWorkspaceModel &workspace_;
    AIClientSource ai_;
    const SelectionStudioHooks studio_;
    QString query_;
    QList<KnowledgeLibraryItem> items_;
    bool busy_ = false;
    QString error_;
    std::optional<Destination> saved_;
    QString savedTitle_;
    std::shared_ptr<AnalyticsOperation> operation_;
};

} // namespace tessaron
