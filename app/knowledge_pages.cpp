#include "app/knowledge_pages.h"

#include "app/card_windows.h"
#include "app/image_editor_integration.h"
#include "app/note_import_integration.h"
#include "app/studio_integration.h"

#include "cards/web/capture_card_web_entry.h"

#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_registry.h"

namespace tessaron {

void installKnowledgePages() {
    KnowledgeLibraryServices &services = KnowledgeLibraryServices::shared();
    services.importNotes = [](QWidget *parent) { openNoteImportSheet(parent); };
    services.importFiles = [](QWidget *parent, const QStringList &paths) { openNoteImportSheet(parent, paths); };
    services.webCard = [](QWidget *parent) { presentCaptureCardWebSheet(cardWindows(), parent); };

    WorkspacePageProvider library;
    library.make = [](WorkspaceNavigation &navigation) -> QWidget * {
        KnowledgeWorkspaceModel *model = navigation.knowledgeWorkspace();
        return new KnowledgeLibraryView(model ? *model : KnowledgeWorkspaceModel::shared(), navigation, studioAssets(),
                                        materialPreview());
    };
    WorkspacePageRegistry::install(WorkspacePage::archived, std::move(library));
}

} // namespace tessaron
