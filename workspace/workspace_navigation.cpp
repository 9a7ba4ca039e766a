#include "workspace/workspace_navigation.h"

#include "workspace/knowledge_workspace_model.h"
#include "workspace/editor/note_editor_model.h"
#include "workspace/workspace_page_registry.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QPointer>

namespace tessaron {

namespace {
WorkspaceLeaveHooks &defaultHooks() {
    static WorkspaceLeaveHooks hooks;
    return hooks;
}
} // namespace

void WorkspaceNavigation::setDefaultLeaveHooks(WorkspaceLeaveHooks hooks) {
    defaultHooks() = std::move(hooks);
}

WorkspaceNavigation::WorkspaceNavigation(QObject *parent) : WorkspaceNavigation(defaultHooks(), parent) {}

WorkspaceNavigation::WorkspaceNavigation(WorkspaceLeaveHooks hooks, QObject *parent)
    : QObject(parent), hooks_(std::move(hooks)), timelineDay_(QDateTime::currentDateTimeUtc()) {}

WorkspaceNavigation::~WorkspaceNavigation() = default;

void WorkspaceNavigation::setSettingsTab(int tab) {
    settingsTab_ = tab;
    emit settingsTabChanged();
}

void WorkspaceNavigation::setTimelineDay(const QDateTime &day) {
    if (timelineDay_ == day) return;
    timelineDay_ = day;
    emit timelineDayChanged();
}

void WorkspaceNavigation::setMessage(const QString &message) {
    message_ = message;
    emit messageChanged();
}

void WorkspaceNavigation::setQuery(const QString &query) {
    query_ = query;
    emit queryChanged();
}

void WorkspaceNavigation::setProject(const QString &project) {
    project_ = project;
    emit projectChanged();
}

void WorkspaceNavigation::setReferenceIDs(const QList<QUuid> &ids) {
    if (ids == referenceIDs_) return;
    referenceIDs_ = ids;
    emit referenceIDsChanged();
}

void WorkspaceNavigation::setTransitioning(bool value) {
    transitioning_ = value;
    emit transitioningChanged();
}

void WorkspaceNavigation::setCanDiscard(bool value) {
    canDiscard_ = value;
    emit messageChanged();
}

void WorkspaceNavigation::setEditor(std::shared_ptr<CaptureNoteEditing> editor) {
    editor_ = std::move(editor);
    emit editorChanged();
}

std::optional<WorkspaceRoute> WorkspaceNavigation::route(WorkspacePage page) const {
    auto it = routes_.find(page);
    if (it == routes_.end()) return std::nullopt;
    return it->second;
}

KnowledgeBrowsingSession &WorkspaceNavigation::browser(WorkspacePage page) {
    std::unique_ptr<KnowledgeBrowsingSession> &slot = browsers_[page];
    if (!slot) slot = std::make_unique<KnowledgeBrowsingSession>();
    return *slot;
}

// Leave protocol ----------------------------------------------------------

void WorkspaceNavigation::finishLeave(const std::function<void(bool)> &done, bool result) {
    setTransitioning(false);
    if (done) done(result);
}

void WorkspaceNavigation::prepareToLeave(std::function<void(bool)> done) {
    if (transitioning_) {
        if (done) done(false);
        return;
    }
    setTransitioning(true);
    if (hooks_.chatSavePendingChanges) {
        QString status;
        if (!hooks_.chatSavePendingChanges(status)) {
            setMessage(status);
            finishLeave(done, false);
            return;
        }
    }
    if (!hooks_.studioFlush) {
        leaveAfterStudio(std::move(done));
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    hooks_.studioFlush([self, done = std::move(done)](bool ok, const QString &status) mutable {
        if (!self) return;
        if (!ok) {
            self->setMessage(status);
            self->finishLeave(done, false);
            return;
        }
        self->leaveAfterStudio(std::move(done));
    });
}

void WorkspaceNavigation::leaveAfterStudio(std::function<void(bool)> done) {
    QPointer<WorkspaceNavigation> self(this);
    closeNoteEditor([self, done = std::move(done)](bool closed) mutable {
        if (!self) return;
        if (!closed) {
            self->finishLeave(done, false);
            return;
        }
        self->leaveAfterNoteEditor(std::move(done));
    });
}

void WorkspaceNavigation::leaveAfterNoteEditor(std::function<void(bool)> done) {
    if (!editor_) {
        setMessage(QString());
        finishLeave(done, true);
        return;
    }
    if (editor_->saving() || editor_->analyzing()) {
        setMessage(L10n::shell(ShellUIKey::navigation_processing));
        finishLeave(done, false);
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    std::shared_ptr<CaptureNoteEditing> editor = editor_;
    editor->commitEdits([self, editor, done = std::move(done)](bool committed) mutable {
        if (!self) return;
        if (committed) {
            editor->cancelTasks();
            if (self->editor_ == editor) self->setEditor(nullptr);
            self->setMessage(QString());
            self->setCanDiscard(false);
            self->finishLeave(done, true);
            return;
        }
        self->setMessage(L10n::shell(ShellUIKey::navigation_unsavedPrefix) + editor->status());
        self->setCanDiscard(true);
        self->finishLeave(done, false);
    });
}

void WorkspaceNavigation::closeNoteEditor(std::function<void(bool)> done) {
    KnowledgeWorkspaceModel *model = knowledgeWorkspace_;
    auto close = [model] {
        ++model->noteOpenGeneration;
        model->noteEditor = nullptr;
    };
    if (!model) {
        done(true);
        return;
    }
    NoteEditorModel *editor = model->noteEditor;
    if (!editor) {
        close();
        done(true);
        return;
    }
    if (editor->saving) {
        setMessage(L10n::shell(ShellUIKey::navigation_saving));
        done(false);
        return;
    }
    if (editor->recoveryFailed) {
        setMessage(editor->status);
        done(false);
        return;
    }
    close();
    done(true);
}

// Page switch -------------------------------------------------------------

void WorkspaceNavigation::navigate(WorkspacePage requested, std::optional<QString> project) {
    const bool studio = requested == WorkspacePage::studio;
    const WorkspacePage target = studio ? WorkspacePage::archived : requested;
    if (studio) {
        knowledge_.filter = KnowledgeLibrarySession::Filter::all;
        knowledge_.writing = true;
        // No studio draft is open in this build, so no work is selected.
        knowledge_.selectedID.reset();
    }
    const WorkspaceRoute left{page_, query_, project_};
    routes_[page_] = left;
    if (target != page_) {
        history_.append(left);
        if (history_.size() > historyLimit) history_.removeFirst();
    }
    emit historyChanged();

    std::optional<WorkspaceRoute> remembered = route(requested);
    QString newQuery;
    QString newProject;
    if (!studio) {
        if (requested == WorkspacePage::search)
            newQuery = query_;
        else if (remembered)
            newQuery = remembered->query;
        if (project)
            newProject = *project;
        else if (remembered)
            newProject = remembered->project;
    }
    setQuery(newQuery);
    setProject(newProject);
    page_ = target;
    emit pageChanged();
}

void WorkspaceNavigation::requestNavigation(WorkspacePage page, std::optional<QString> project,
                                            std::function<void(bool)> done) {
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, page, project, done = std::move(done)](bool ok) {
        if (!self) return;
        if (ok) self->navigate(page, project);
        if (done) done(ok);
    });
}

// Capture-note editor -----------------------------------------------------

void WorkspaceNavigation::editDraft(std::shared_ptr<CaptureNoteEditing> editor) {
    const std::optional<QUuid> shown = editor_ ? editor_->draftID() : std::nullopt;
    const std::optional<QUuid> given = editor ? editor->draftID() : std::nullopt;
    if (shown == given) return;
    presentEditor(std::move(editor));
}

void WorkspaceNavigation::presentEditor(std::shared_ptr<CaptureNoteEditing> editor, std::function<void(bool)> done) {
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, editor = std::move(editor), done = std::move(done)](bool ok) mutable {
        if (!self) return;
        if (ok) self->setEditor(std::move(editor));
        if (done) done(ok);
    });
}

void WorkspaceNavigation::discardEditor() {
    if (!canDiscard_ || transitioning_) return;
    if (editor_ && (editor_->saving() || editor_->analyzing())) return;
    if (editor_) editor_->cancelTasks();
    setEditor(nullptr);
    setMessage(QString());
    setCanDiscard(false);
}

// Openers -----------------------------------------------------------------

void WorkspaceNavigation::openPicture(const QUuid &id, std::function<void()> done) {
    const WorkspacePageProvider *provider = WorkspacePageRegistry::provider(WorkspacePage::library);
    if (!provider || !provider->reveal) {
        if (done) done();
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, id, done = std::move(done)](bool ok) {
        if (self && ok) {
            // Looked up again after the leave: the library may have changed meanwhile.
            const WorkspacePageProvider *p = WorkspacePageRegistry::provider(WorkspacePage::library);
            if (p && p->reveal && p->reveal(id))
                self->navigate(WorkspacePage::library);
            else
                self->setMessage(L10n::shell(ShellUIKey::navigation_sourceMissing));
        }
        if (done) done();
    });
}

void WorkspaceNavigation::openQuery(WorkspacePage page, std::function<void()> done) {
    if ((page != WorkspacePage::library && page != WorkspacePage::search) ||
        !WorkspacePageRegistry::isAvailable(page)) {
        if (done) done();
        return;
    }
    const QString typed = query_;
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, page, typed, done = std::move(done)](bool ok) {
        if (self && ok) {
            self->navigate(page);
            self->setQuery(typed);
            self->setProject(QString());
            if (page == WorkspacePage::library) {
                const WorkspacePageProvider *p = WorkspacePageRegistry::provider(WorkspacePage::library);
                if (p && p->showQuery) p->showQuery(typed);
            } else {
                KnowledgeBrowsingSession &session = self->browser(WorkspacePage::search);
                session.kind = KnowledgeBrowsingSession::Kind::all;
                session.selectedID.reset();
                session.readingTrail.clear();
            }
        }
        if (done) done();
    });
}

void WorkspaceNavigation::openTimeline(const QDateTime &day, std::function<void()> done) {
    if (!WorkspacePageRegistry::isAvailable(WorkspacePage::timeline)) {
        if (done) done();
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, day, done = std::move(done)](bool ok) {
        if (self && ok) {
            self->setTimelineDay(day);
            self->navigate(WorkspacePage::timeline);
        }
        if (done) done();
    });
}

} // namespace tessaron
