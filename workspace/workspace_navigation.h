#pragma once

// The one state object of the workspace window: the page shown, its query and
// project filter, what every page remembers, the capture-note editor shown
// over the pages, a transient message, and the leave protocol that saves or
// refuses pending work before the page changes.

#include "knowledge_pages/browser/knowledge_library_catalog.h"
#include "knowledge_pages/knowledge_navigation.h"
#include "controls/workspace_page.h"
#include "workspace/workspace_page_set.h"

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

class QWidget;

namespace tessaron {

class KnowledgeWorkspaceModel;
struct KnowledgeDraft;

// What one page remembers when the user leaves it.
struct WorkspaceRoute {
    WorkspacePage page = WorkspacePage::home;
    QString query;
    QString project; // empty: no project filter
    friend bool operator==(const WorkspaceRoute &, const WorkspaceRoute &) = default;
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
    // The editor's view for the window's editor host; `close` asks to leave it.
    virtual QWidget *makeView(QWidget *parent, std::function<void()> close) {
        (void)parent;
        (void)close;
        return nullptr;
    }
};

// How the navigation reaches the chat and the studio, which come later in the
// build order; the application hands them to its navigation. Absent hooks
// have nothing pending.
struct WorkspaceLeaveHooks {
    // Writes the chat's pending changes now; false, with the chat's status, when it must not be left.
    std::function<bool(QString &status)> chatSavePendingChanges;
    // Saves the studio's current draft; calls back with the outcome and the studio's status.
    std::function<void(std::function<void(bool ok, QString status)>)> studioFlush;
    // Whether the studio holds unsaved changes or is busy (checked when the window closes).
    std::function<bool()> studioNeedsSaving;
    // Every studio draft version, to find the library article a note belongs to.
    std::function<QList<LibraryDraftVersion>()> studioDrafts;
};

// How the openers reach the chat, which comes later in the build order; the
// application hands them to its navigation. Without them the chat openers do
// nothing.
struct WorkspaceChatHooks {
    // Makes the conversation current; true when the chat now shows it.
    std::function<bool(const QUuid &conversation)> selectConversation;
    // Opens a new conversation about one to three items with the prompt; false
    // with the reason (the items cannot be referenced, or the chat's status).
    std::function<bool(const QList<KnowledgeDraft> &items, const QString &prompt, QString &status)> discuss;
};

// The test callers holding a note file's path give `openNote`: an archived
// item whose note file is that (cleaned, absolute) path.
bool refersToNote(const KnowledgeDraft &item, const QString &path);

class WorkspaceNavigation : public KnowledgeNavigation {
    Q_OBJECT
  public:
    static constexpr int historyLimit = 40;

    // `pages`: what the window shows and the openers may reach; fixed for the navigation's life.
    WorkspaceNavigation(WorkspacePageSet pages, WorkspaceLeaveHooks hooks, WorkspaceChatHooks chat = {},
                        QObject *parent = nullptr);
    ~WorkspaceNavigation() override;

    const WorkspacePageSet &pages() const { return pages_; }
    const WorkspaceLeaveHooks &leaveHooks() const { return hooks_; }
    const WorkspaceChatHooks &chatHooks() const { return chat_; }

    WorkspacePage page() const override { return page_; }
    QDateTime timelineDay() const { return timelineDay_; }
    void setTimelineDay(const QDateTime &day);
    int settingsTab() const { return settingsTab_; }
    void setSettingsTab(int tab);
    KnowledgeLibrarySession &knowledge() override { return knowledge_; }
    KnowledgeWorkspaceModel *knowledgeWorkspace() const { return knowledgeWorkspace_; }
    void setKnowledgeWorkspace(KnowledgeWorkspaceModel *model) override { knowledgeWorkspace_ = model; }
    const std::shared_ptr<CaptureNoteEditing> &editor() const { return editor_; }
    bool transitioning() const { return transitioning_; }
    QString message() const { return message_; }
    void setMessage(const QString &message) override;
    bool canDiscard() const { return canDiscard_; }
    QString query() const override { return query_; }
    void setQuery(const QString &query) override;
    QString project() const override { return project_; }
    void setProject(const QString &project) override;
    const QList<QUuid> &referenceIDs() const override { return referenceIDs_; }
    void setReferenceIDs(const QList<QUuid> &ids) override;
    const QList<WorkspaceRoute> &history() const { return history_; }
    std::optional<WorkspaceRoute> route(WorkspacePage page) const;
    KnowledgeBrowsingSession &browser(WorkspacePage page) override;

    // The leave protocol: saves the chat, flushes the studio, closes the note
    // editor and commits the capture-note editor; calls back whether the page
    // may be left. Refused at once while another leave runs.
    void prepareToLeave(std::function<void(bool)> done) override;
    // Switches the page at once, without the leave protocol.
    void navigate(WorkspacePage page, std::optional<QString> project = std::nullopt) override;
    // Runs the leave protocol, then navigates when it allowed the move.
    void requestNavigation(WorkspacePage page, std::optional<QString> project = std::nullopt,
                           std::function<void(bool)> done = {}) override;
    // Saves and closes the knowledge workspace's note editor; true when closed or absent.
    void closeNoteEditor(std::function<void(bool)> done) override;

    // Shows that capture-note editor unless the one shown edits the same item.
    void editDraft(std::shared_ptr<CaptureNoteEditing> editor);
    void presentEditor(std::shared_ptr<CaptureNoteEditing> editor, std::function<void(bool)> done = {});
    // Drops the capture-note editor after a failed save, when allowed.
    void discardEditor();

    // Openers. A page whose area is not part of this build is refused.
    void openPicture(const QUuid &id, std::function<void()> done = {});
    void openQuery(WorkspacePage page, std::function<void()> done = {});
    void openTimeline(const QDateTime &day, std::function<void()> done = {});
    // The item's page (inbox, skipped or the knowledge library) with the item
    // selected, after a refresh of the knowledge workspace.
    void openNote(const QUuid &id, KnowledgeWorkspaceModel &knowledge, std::function<void()> done = {});
    void openNote(std::function<bool(const KnowledgeDraft &)> test, KnowledgeWorkspaceModel &knowledge,
                  std::function<void()> done = {});
    // Selects the item's article in the knowledge library session, without switching pages.
    void selectInLibrary(const KnowledgeDraft &item, KnowledgeWorkspaceModel &knowledge);
    // A new, not yet written note in the note editor of the knowledge library.
    void newNote(KnowledgeWorkspaceModel &knowledge, std::function<void()> done = {});
    // The chat page with that conversation, when it exists.
    void openConversation(const QUuid &id, std::function<void()> done = {});
    // The chat page with a new conversation about one item and the default question.
    void discuss(const KnowledgeDraft &item, std::function<void()> done = {});
    // The same about items chosen earlier, asked only while they are unchanged after a refresh.
    void discuss(const QList<KnowledgeDraft> &items, const QString &prompt, KnowledgeWorkspaceModel &knowledge,
                 std::function<void()> done = {});

  signals:
    void timelineDayChanged();
    void messageChanged(); // also when canDiscard changes
    void editorChanged();
    void settingsTabChanged();
    void historyChanged();

  private:
    void setTransitioning(bool value);
    void setCanDiscard(bool value);
    void setEditor(std::shared_ptr<CaptureNoteEditing> editor);
    void finishLeave(const std::function<void(bool)> &done, bool result);
    void leaveAfterStudio(std::function<void(bool)> done);
    void leaveAfterNoteEditor(std::function<void(bool)> done);

    const WorkspacePageSet pages_;
    WorkspaceLeaveHooks hooks_;
    WorkspaceChatHooks chat_;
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
