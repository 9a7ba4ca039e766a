#include "workspace/workspace_navigation.h"

#include "core/continuation.h"
#include "knowledge_pages/browser/knowledge_library_catalog.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/note_editor/note_editor_model.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QScopeGuard>
#include <QPointer>

#include <algorithm>

namespace tessaron {

namespace {
// The user text of the failure a finished future carries, or nothing.
std::optional<QString> failureText(QFuture<void> future) {
    try {
        future.waitForFinished();
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(std::runtime_error("unknown failure"));
    }
    return std::nullopt;
}

// Every item still in the snapshot with the same id, revision and content.
bool itemsCurrent(const QList<KnowledgeDraft> &items, const WorkspaceSnapshot &snapshot) {
    if (snapshot.drafts.isEmpty()) return false;
    for (const KnowledgeDraft &item : items) {
        const bool found = std::any_of(snapshot.drafts.begin(), snapshot.drafts.end(), [&](const KnowledgeDraft &d) {
            return d.id == item.id && d.revision == item.revision && d == item;
        });
        if (!found) return false;
    }
    return true;
}
} // namespace

bool refersToNote(const KnowledgeDraft &item, const QString &path) {
    if (item.state != KnowledgeDraft::State::archived || !item.notePath) return false;
    return QDir::cleanPath(QDir(QStringLiteral("/")).absoluteFilePath(*item.notePath)) == path;
}

WorkspaceNavigation::WorkspaceNavigation(WorkspacePageSet pages, WorkspaceLeaveHooks hooks, WorkspaceChatHooks chat,
                                         QObject *parent)
    : KnowledgeNavigation(parent), pages_(std::move(pages)), hooks_(std::move(hooks)), chat_(std::move(chat)),
      timelineDay_(QDateTime::currentDateTimeUtc()) {}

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
        if (model->noteEditor) model->setNoteEditor(nullptr);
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
    const WorkspacePageProvider *provider = pages_.provider(WorkspacePage::library);
    if (!provider || !provider->reveal) {
        if (done) done();
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, id, done = std::move(done)](bool ok) {
        if (self && ok) {
            // Revealed only after the leave: the library may have changed meanwhile.
            if (self->pages_.provider(WorkspacePage::library)->reveal(id))
                self->navigate(WorkspacePage::library);
            else
                self->setMessage(L10n::shell(ShellUIKey::navigation_sourceMissing));
        }
        if (done) done();
    });
}

void WorkspaceNavigation::openQuery(WorkspacePage page, std::function<void()> done) {
    if ((page != WorkspacePage::library && page != WorkspacePage::search) || !pages_.isAvailable(page)) {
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
                const WorkspacePageProvider *p = self->pages_.provider(WorkspacePage::library);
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
    if (!pages_.isAvailable(WorkspacePage::timeline)) {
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

void WorkspaceNavigation::openNote(const QUuid &id, KnowledgeWorkspaceModel &knowledge, std::function<void()> done) {
    openNote([id](const KnowledgeDraft &item) { return item.id == id; }, knowledge, std::move(done));
}

void WorkspaceNavigation::openNote(std::function<bool(const KnowledgeDraft &)> test, KnowledgeWorkspaceModel &knowledge,
                                   std::function<void()> done) {
    QPointer<WorkspaceNavigation> self(this);
    QPointer<KnowledgeWorkspaceModel> model(&knowledge);
    prepareToLeave([self, model, test = std::move(test), done = std::move(done)](bool ok) mutable {
        if (!self || !model || !ok) {
            if (done) done();
            return;
        }
        model->refresh(false) | core::then(self.get(), [self, model, test, done](QFuture<void> refreshed) {
            auto finish = qScopeGuard([&done] {
                if (done) done();
            });
            if (!self || !model) return;
            if (std::optional<QString> failure = failureText(refreshed)) {
                self->setMessage(*failure);
                return;
            }
            // Looked up only now: the items may have changed during the leave and the refresh.
            const QList<KnowledgeDraft> &items = model->snapshot().drafts;
            auto it = std::find_if(items.begin(), items.end(), test);
            if (it == items.end()) {
                self->setMessage(L10n::shell(ShellUIKey::navigation_sourceMissing));
                return;
            }
            const KnowledgeDraft item = *it;
            WorkspacePage target = WorkspacePage::inbox;
            if (item.state == KnowledgeDraft::State::archived) {
                target = WorkspacePage::archived;
                self->selectInLibrary(item, *model);
            } else if (item.state == KnowledgeDraft::State::skipped) {
                target = WorkspacePage::skipped;
            }
            // The session is set before the switch, so the page shows the item as it appears.
            KnowledgeBrowsingSession &session = self->browser(target);
            session.kind = KnowledgeBrowsingSession::Kind::all;
            session.selectedID = item.id;
            session.readingTrail.clear();
            self->navigate(target);
            self->setQuery(QString());
            self->setProject(QString());
        });
    });
}

void WorkspaceNavigation::selectInLibrary(const KnowledgeDraft &item, KnowledgeWorkspaceModel &knowledge) {
    const QList<LibraryWork> works = hooks_.studioDrafts ? groupedWorks(hooks_.studioDrafts()) : QList<LibraryWork>();
    const QList<KnowledgeLibraryItem> articles =
        KnowledgeLibraryCatalog::makeArticles(works, knowledge.snapshot().drafts);
    knowledge_.filter = KnowledgeLibrarySession::Filter::all;
    knowledge_.selectedID.reset();
    for (const KnowledgeLibraryItem &article : articles) {
        if (article.note && article.note->id == item.id) {
            knowledge_.selectedID = article.id;
            break;
        }
    }
    knowledge_.writing = false;
}

void WorkspaceNavigation::newNote(KnowledgeWorkspaceModel &knowledge, std::function<void()> done) {
    QPointer<WorkspaceNavigation> self(this);
    QPointer<KnowledgeWorkspaceModel> model(&knowledge);
    prepareToLeave([self, model, done = std::move(done)](bool ok) mutable {
        if (!self || !model || !ok) {
            if (done) done();
            return;
        }
        model->newNote() | core::then(self.get(), [self, done](QFuture<void> created) {
            auto finish = qScopeGuard([&done] {
                if (done) done();
            });
            if (!self) return;
            if (std::optional<QString> failure = failureText(created)) {
                self->setMessage(*failure);
                return;
            }
            self->knowledge_.filter = KnowledgeLibrarySession::Filter::all;
            self->knowledge_.writing = false;
            self->navigate(WorkspacePage::archived);
            self->setQuery(QString());
            self->setProject(QString());
        });
    });
}

void WorkspaceNavigation::openConversation(const QUuid &id, std::function<void()> done) {
    if (!chat_.selectConversation || !pages_.isAvailable(WorkspacePage::chat)) {
        if (done) done();
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, id, done = std::move(done)](bool ok) {
        // A conversation that is gone, or that the chat would not select, changes nothing.
        if (self && ok && self->chat_.selectConversation && self->chat_.selectConversation(id))
            self->navigate(WorkspacePage::chat);
        if (done) done();
    });
}

void WorkspaceNavigation::discuss(const KnowledgeDraft &item, std::function<void()> done) {
    if (!chat_.discuss || !pages_.isAvailable(WorkspacePage::chat)) {
        if (done) done();
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    prepareToLeave([self, item, done = std::move(done)](bool ok) {
        if (self && ok && self->chat_.discuss) {
            QString status;
            if (self->chat_.discuss({item}, L10n::shell(ShellUIKey::chat_discussPrompt), status))
                self->navigate(WorkspacePage::chat);
            else
                self->setMessage(status);
        }
        if (done) done();
    });
}

void WorkspaceNavigation::discuss(const QList<KnowledgeDraft> &items, const QString &prompt,
                                  KnowledgeWorkspaceModel &knowledge, std::function<void()> done) {
    if (!chat_.discuss || !pages_.isAvailable(WorkspacePage::chat)) {
        if (done) done();
        return;
    }
    QPointer<WorkspaceNavigation> self(this);
    QPointer<KnowledgeWorkspaceModel> model(&knowledge);
    prepareToLeave([self, model, items, prompt, done = std::move(done)](bool ok) mutable {
        if (!self || !model || !ok) {
            if (done) done();
            return;
        }
        model->refresh(false) | core::then(self.get(), [self, model, items, prompt, done](QFuture<void> refreshed) {
            auto finish = qScopeGuard([&done] {
                if (done) done();
            });
            if (!self || !model) return;
            if (std::optional<QString> failure = failureText(refreshed)) {
                self->setMessage(*failure);
                return;
            }
            if (!itemsCurrent(items, model->snapshot())) {
                self->setMessage(L10n::shell(ShellUIKey::navigation_sourcesChanged));
                return;
            }
            QString status;
            if (self->chat_.discuss && self->chat_.discuss(items, prompt, status))
                self->navigate(WorkspacePage::chat);
            else
                self->setMessage(status);
        });
    });
}

} // namespace tessaron
