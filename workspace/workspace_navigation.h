#pragma once

// The one state object of the workspace window: the page shown, its query and
// project filter, what every page remembers, the capture-note editor shown
// over the pages, a transient message, and the leave protocol that saves or
// refuses pending work before the page changes.

#include "workspace/workspace_page.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tessaron {

class KnowledgeWorkspaceModel;

// What one page remembers when the user leaves it.
struct WorkspaceRoute {
    WorkspacePage page = WorkspacePage::home;
    QString query;
    QString project; // empty: no project filter
    friend bool operator==(const WorkspaceRoute &, const WorkspaceRoute &) = default;
};

// Browsing state of one page that lists knowledge items.
struct KnowledgeBrowsingSession {
    enum class Kind { all, text, image };
    Kind kind = Kind::all;
    std::optional<QUuid> selectedID;
    QList<QUuid> readingTrail;
};

// State of the knowledge library page.
struct KnowledgeLibrarySession {
    enum class Filter { all, drafts, archived };
    Filter filter = Filter::all;
    std::optional<QString> selectedID; // "work:" or "note:" followed by a UUID
    bool writing = false;
    bool showsList = true;   // the article list column is shown
    bool newestFirst = true; // without a query: newest first, else by title
};

// The editor of one captured item, shown over the workspace pages.
class CaptureNoteEditing {
  public:
    virtual ~CaptureNoteEditing() = default;
    virtual std::optional<QUuid> draftID() const = 0;
    virtual bool saving() const = 0;
    virtual bool analyzing() const = 0;
    virtual QString status() const = 0;
    // Writes the edits into the item; calls back with false (reason in status()) on failure.
    virtual void commitEdits(std::function<void(bool)> done) = 0;
    // Stops its preparation and analysis.
    virtual void cancelTasks() = 0;
};

// How the navigation reaches the chat and the studio, which come later in the
// build order; the application installs them. Absent hooks have nothing pending.
struct WorkspaceLeaveHooks {
    // Writes the chat's pending changes now; false, with the chat's status, when it must not be left.
    std::function<bool(QString &status)> chatSavePendingChanges;
    // Saves the studio's current draft; calls back with the outcome and the studio's status.
    std::function<void(std::function<void(bool ok, QString status)>)> studioFlush;
    // Whether the studio holds unsaved changes or is busy (checked when the window closes).
    std::function<bool()> studioNeedsSaving;
};

class WorkspaceNavigation : public QObject {
    Q_OBJECT
  public:
    static constexpr int historyLimit = 40;

    explicit WorkspaceNavigation(QObject *parent = nullptr);
    WorkspaceNavigation(WorkspaceLeaveHooks hooks, QObject *parent = nullptr);
    ~WorkspaceNavigation() override;

    // Hooks every navigation model made afterwards starts with.
    static void setDefaultLeaveHooks(WorkspaceLeaveHooks hooks);
    const WorkspaceLeaveHooks &leaveHooks() const { return hooks_; }

    WorkspacePage page() const { return page_; }
    QDateTime timelineDay() const { return timelineDay_; }
    void setTimelineDay(const QDateTime &day);
    int settingsTab() const { return settingsTab_; }
    void setSettingsTab(int tab);
    KnowledgeLibrarySession &knowledge() { return knowledge_; }
    KnowledgeWorkspaceModel *knowledgeWorkspace() const { return knowledgeWorkspace_; }
    void setKnowledgeWorkspace(KnowledgeWorkspaceModel *model) { knowledgeWorkspace_ = model; }
    const std::shared_ptr<CaptureNoteEditing> &editor() const { return editor_; }
    bool transitioning() const { return transitioning_; }
    QString message() const { return message_; }
    void setMessage(const QString &message);
    bool canDiscard() const { return canDiscard_; }
    QString query() const { return query_; }
    void setQuery(const QString &query);
    QString project() const { return project_; }
    void setProject(const QString &project);
    // The knowledge items chosen as references for writing and the AI, in the order added.
    const QList<QUuid> &referenceIDs() const { return referenceIDs_; }
    void setReferenceIDs(const QList<QUuid> &ids);
    const QList<WorkspaceRoute> &history() const { return history_; }
    std::optional<WorkspaceRoute> route(WorkspacePage page) const;
    // The page's browsing session, made with its defaults on first use.
    KnowledgeBrowsingSession &browser(WorkspacePage page);

    // The leave protocol: saves the chat, flushes the studio, closes the note
    // editor and commits the capture-note editor; calls back whether the page
    // may be left. Refused at once while another leave runs.
    void prepareToLeave(std::function<void(bool)> done);
    // Switches the page at once, without the leave protocol.
    void navigate(WorkspacePage page, std::optional<QString> project = std::nullopt);
    // Runs the leave protocol, then navigates when it allowed the move.
    void requestNavigation(WorkspacePage page, std::optional<QString> project = std::nullopt,
                           std::function<void(bool)> done = {});
    // Saves and closes the knowledge workspace's note editor; true when closed or absent.
    void closeNoteEditor(std::function<void(bool)> done);

    // Shows that capture-note editor unless the one shown edits the same item.
    void editDraft(std::shared_ptr<CaptureNoteEditing> editor);
    void presentEditor(std::shared_ptr<CaptureNoteEditing> editor, std::function<void(bool)> done = {});
    // Drops the capture-note editor after a failed save, when allowed.
    void discardEditor();

    // Openers. A page whose area is not part of this build is refused.
    void openPicture(const QUuid &id, std::function<void()> done = {});
    void openQuery(WorkspacePage page, std::function<void()> done = {});
    void openTimeline(const QDateTime &day, std::function<void()> done = {});

  signals:
    void pageChanged();
    void timelineDayChanged();
    void queryChanged();
    void projectChanged();
    void referenceIDsChanged();
    void messageChanged(); // also when canDiscard changes
    void editorChanged();
    void transitioningChanged();
    void settingsTabChanged();
    void historyChanged();

  private:
    void setTransitioning(bool value);
    void setCanDiscard(bool value);
    void setEditor(std::shared_ptr<CaptureNoteEditing> editor);
    void finishLeave(const std::function<void(bool)> &done, bool result);
    void leaveAfterStudio(std::function<void(bool)> done);
    void leaveAfterNoteEditor(std::function<void(bool)> done);

    WorkspaceLeaveHooks hooks_;
    WorkspacePage page_ = WorkspacePage::home;
    QDateTime timelineDay_;
    int settingsTab_ = 0;
    KnowledgeLibrarySession knowledge_;
    KnowledgeWorkspaceModel *knowledgeWorkspace_ = nullptr;
    std::shared_ptr<CaptureNoteEditing> editor_;
    bool transitioning_ = false;
    QString message_;
    bool canDiscard_ = false;
    QString query_;
    QString project_;
    QList<QUuid> referenceIDs_;
    QList<WorkspaceRoute> history_;
    std::map<WorkspacePage, WorkspaceRoute> routes_;
    std::map<WorkspacePage, std::unique_ptr<KnowledgeBrowsingSession>> browsers_;
};

} // namespace tessaron
