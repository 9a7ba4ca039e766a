#include "workspace/knowledge/knowledge_document_import.h"

#include "core/continuation.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QMainWindow>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

template <typename T> QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

template <typename T> std::exception_ptr failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImportUnsaved &) {
        return L10n::knowledge(KnowledgeUIKey::ocr_unsaved);
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(std::runtime_error("unknown failure"));
    }
}

} // namespace

QFuture<QString> KnowledgeDocumentImporter::save(const KnowledgeDocumentImport &document,
                                                 KnowledgeWorkspaceModel &workspace) {
    VaultConnection *connection = workspace.connection();
    if (!connection) return failed<QString>(std::make_exception_ptr(VaultError(VaultError::unavailable)));
    QString root;
    try {
        root = connection->accessibleRoot();
    } catch (...) {
        return failed<QString>(std::current_exception());
    }
    return QtConcurrent::run([document, root] {
        return VaultWriter().saveDocument(document.id, document.markdown, document.attachments, root).noteURL;
    });
}

QFuture<void> KnowledgeDocumentImporter::open(const KnowledgeDocumentImport &document,
                                              KnowledgeWorkspaceModel &workspace, WorkspaceNavigation &navigation) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto fail = [promise](std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    };
    navigation.setKnowledgeWorkspace(&workspace);
    QPointer<KnowledgeWorkspaceModel> model(&workspace);
    QPointer<WorkspaceNavigation> nav(&navigation);
    navigation.prepareToLeave([=](bool mayLeave) {
        if (!model || !nav) return fail(std::make_exception_ptr(ImportUnsaved()));
        if (!mayLeave) return fail(std::make_exception_ptr(ImportUnsaved()));
        save(document, *model) | core::then(model.data(), [=](QFuture<QString> saved) {
            if (std::exception_ptr error = failureOf(saved)) return fail(error);
            const QString path = saved.result();
            model->refresh(false) | core::then(model.data(), [=](QFuture<void> refreshed) {
                if (std::exception_ptr error = failureOf(refreshed)) return fail(error);
                if (!nav) return fail(std::make_exception_ptr(ImportUnsaved()));
                nav->navigate(WorkspacePage::archived);
                nav->setQuery(QString());
                nav->setProject(QString());
                KnowledgeLibrarySession &library = nav->knowledge();
                library.filter = KnowledgeLibrarySession::Filter::all;
                library.writing = false;
                library.selectedID.reset();
                for (const KnowledgeDraft &draft : model->snapshot().drafts) {
                    if (draft.notePath && *draft.notePath == path) {
                        library.selectedID =
                            QStringLiteral("note:") + draft.id.toString(QUuid::WithoutBraces).toUpper();
                        break;
                    }
                }
                model->openNote(path, false);
                promise->finish();
            });
        });
    });
    return promise->future();
}

namespace {

class WorkspaceForOcr : public OcrKnowledgeWorkspace {
  public:
    explicit WorkspaceForOcr(WorkspaceWindowController &window) : window_(window) {}

    void saveImportedDocument(const KnowledgeDocumentImport &document,
                              std::function<void(std::optional<QString>, QString)> done) override {
        KnowledgeWorkspaceModel &model = window_.knowledge();
        KnowledgeDocumentImporter::save(document, model) | core::then(&model, [done](QFuture<QString> saved) {
            if (std::exception_ptr error = failureOf(saved)) return done(std::nullopt, describe(error));
            done(saved.result(), QString());
        });
    }
    void importDocument(const KnowledgeDocumentImport &document,
                        std::function<void(std::optional<QString>)> done) override {
        KnowledgeWorkspaceModel &model = window_.knowledge();
        showWorkspace();
        KnowledgeDocumentImporter::open(document, model, window_.navigation()) |
            core::then(&model, [done](QFuture<void> opened) {
                if (std::exception_ptr error = failureOf(opened)) return done(describe(error));
                done(std::nullopt);
            });
    }
    void openNote(const QString &path) override {
        showWorkspace();
        window_.knowledge().openNote(path, false);
    }
    void showWorkspace() override {
        window_.knowledge().start();
        window_.show();
    }
    void recordRecognized(const QString &title) override {
        window_.knowledge().record(ActivityEvent::Kind::recognized, title);
    }

  private:
    WorkspaceWindowController &window_;
};

} // namespace

std::shared_ptr<OcrKnowledgeWorkspace> makeOcrKnowledgeWorkspace(WorkspaceWindowController &window) {
    return std::make_shared<WorkspaceForOcr>(window);
}

} // namespace tessaron
