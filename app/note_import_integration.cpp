#include "app/note_import_integration.h"
#include "app/ocr_integration.h"
#include "app/page_content.h"
#include "app/knowledge_pages.h"
#include "app/workspace_window.h"

#include "app/studio_integration.h"
#include "analytics/analytics_runtime_configuration.h"
#include "core/continuation.h"
#include "import/interrupted_imports.h"
#include "import/note_import_model.h"
#include "import/note_import_view.h"
#include "import/note_share_loader.h"
#include "import/note_share_sheet.h"
#include "import/obsidian_vault_registry.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "tasks/task_log.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <memory>
#include <QDateTime>
#include <QFuture>
#include <QPointer>

namespace tessaron {

NoteImportHost makeNoteImportHost(KnowledgeWorkspaceModel &workspace, WorkspaceNavigation &navigation) {
    QPointer<KnowledgeWorkspaceModel> model(&workspace);
    QPointer<WorkspaceNavigation> nav(&navigation);
    NoteImportHost host;
    host.knowledgeRoot = [model]() -> QString {
        if (!model || !model->connection()) throw VaultError(VaultError::unavailable);
        return model->connection()->accessibleRoot();
    };
    host.refresh = [model](std::function<void(std::exception_ptr)> done) {
        if (!model) return done(std::make_exception_ptr(VaultError(VaultError::unavailable)));
        model->refresh(false) | core::then(model.data(), [done](QFuture<void> refreshed) {
            try {
                refreshed.waitForFinished();
                done(nullptr);
            } catch (...) {
                done(std::current_exception());
            }
        });
    };
    host.showLibrary = [] { workspaceWindow().show(WorkspacePage::archived); };
    host.showImported = [nav](std::optional<QString> noteID) {
        if (!nav) return;
        nav->setQuery(QString());
        nav->setProject(QString());
        KnowledgeLibrarySession &library = nav->knowledge();
        library.filter = KnowledgeLibrarySession::Filter::all;
        if (noteID) {
            library.selectedID = *noteID;
            library.writing = false;
        }
    };
    return host;
}

void openNoteImportSheet(QWidget *parent) {
    openNoteImport(parent, makeNoteImportHost(knowledgeWorkspace(), workspaceWindow().navigation()), &appAnalytics(),
                   experienceTasks(), ocrProvider());
}

void openNoteImportSheet(QWidget *parent, const QStringList &paths) {
    openNoteImport(parent, paths, makeNoteImportHost(knowledgeWorkspace(), workspaceWindow().navigation()),
                   &appAnalytics(), experienceTasks(), ocrProvider());
}

void resumeInterruptedImports() {
    NoteImportModel::sweepStalePreviews();
    const QString path = InterruptedImports::pathBeside(experienceTasks().path());
    std::vector<InterruptedImports::Record> records = InterruptedImports::take(path);
    QStringList files;
    ExperienceTasks &tasks = experienceTasks();
    for (const InterruptedImports::Record &record : records) {
        for (const QString &file : record.files)
            if (!files.contains(file)) files << file;
        // The cut-short run's row in the task center opens its documents
        // again (those imported since are marked as already there).
        if (!record.task.isNull() && tasks.entry(record.task) && !tasks.openers.contains(record.task))
            tasks.openers.insert(record.task, [left = record.files] {
                workspaceWindow().show();
                openNoteImportSheet(workspaceWindow().window(), left.mid(0, NoteImportModel::maximumFiles));
            });
    }
    if (files.isEmpty()) return;
    // One sheet holds as many files as one import does; the rest wait for the next start.
    if (files.size() > NoteImportModel::maximumFiles) {
        InterruptedImports::keep(path, {QUuid::createUuid(), files.mid(NoteImportModel::maximumFiles)});
        files = files.mid(0, NoteImportModel::maximumFiles);
    }
    workspaceWindow().show();
    openNoteImport(workspaceWindow().window(), files,
                   makeNoteImportHost(knowledgeWorkspace(), workspaceWindow().navigation()), &appAnalytics(),
                   experienceTasks(), ocrProvider(), L10n::knowledge(KnowledgeUIKey::import_resumed));
}

void openNoteShareSheet(const KnowledgeDraft &item) {
    KnowledgeWorkspaceModel *model = &knowledgeWorkspace();
    std::optional<QString> root;
    try {
        if (model->connection()) root = model->connection()->accessibleRoot();
    } catch (const std::exception &) {
    }
    // Shared rather than copied into the loader: GCC's optimiser warned of
    // uninitialised optional members when the whole draft was moved along.
    auto draft = std::make_shared<const KnowledgeDraft>(item);
    auto load = [model, draft, root](const std::atomic_bool &) {
        const auto image = [model](const QUuid &id, int index) {
            return model->withStore([id, index](KnowledgeWorkspaceStore &store) { return store.image(id, index); })
                .result();
        };
        return NoteShareLoader::load(*draft, image, root);
    };
    auto *sheet = new NoteShareSheet(std::move(load), noteSharePreview(), {}, std::nullopt, workspaceWindow().window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
}

void openNoteInObsidian(const QString &notePath, QWidget *parent) {
    ObsidianConnection connection;
    connection.location = vaultConnection().location();
    connection.connect = [](const QString &folder) { vaultConnection().connect(folder); };
    openInObsidian(notePath, connection, parent);
}

} // namespace tessaron
