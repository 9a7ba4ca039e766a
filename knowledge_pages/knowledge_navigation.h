#pragma once

// What the knowledge pages read and change of the window's navigation: the
// page shown, its query and project filter, the chosen references, what the
// knowledge pages remember, and the leave protocol. The workspace window's
// navigation provides it; the pages see only this, so they build before the
// window shell.

#include "controls/workspace_page.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaron {

class KnowledgeWorkspaceModel;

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

class KnowledgeNavigation : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual WorkspacePage page() const = 0;
    virtual QString query() const = 0;
    virtual void setQuery(const QString &query) = 0;
    virtual QString project() const = 0;
    virtual void setProject(const QString &project) = 0;
    // The knowledge items chosen as references for writing and the AI, in the order added.
    virtual const QList<QUuid> &referenceIDs() const = 0;
    virtual void setReferenceIDs(const QList<QUuid> &ids) = 0;
    // A transient message of the window.
    virtual void setMessage(const QString &message) = 0;
    virtual KnowledgeLibrarySession &knowledge() = 0;
    // The page's browsing session, made with its defaults on first use.
    virtual KnowledgeBrowsingSession &browser(WorkspacePage page) = 0;
    virtual void setKnowledgeWorkspace(KnowledgeWorkspaceModel *model) = 0;

    // Saves or refuses pending work; calls back whether the page may be left.
    virtual void prepareToLeave(std::function<void(bool)> done) = 0;
    // Switches the page at once, without the leave protocol.
    virtual void navigate(WorkspacePage page, std::optional<QString> project = std::nullopt) = 0;
    // Runs the leave protocol, then navigates when it allowed the move.
    virtual void requestNavigation(WorkspacePage page, std::optional<QString> project = std::nullopt,
                                   std::function<void(bool)> done = {}) = 0;
    // Saves and closes the knowledge workspace's note editor; true when closed or absent.
    virtual void closeNoteEditor(std::function<void(bool)> done) = 0;

  signals:
    void pageChanged();
    void queryChanged();
    void projectChanged();
    void referenceIDsChanged();
};

} // namespace tessaron
