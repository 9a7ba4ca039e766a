#include "app/home_page.h"

#include "app/capture_receivers.h"
#include "app/card_windows.h"
#include "app/desktop_services.h"
#include "app/image_editor_integration.h"
#include "app/page_content.h"
#include "app/rich_renderers.h"
#include "app/knowledge_pages.h"
#include "app/note_import_integration.h"
#include "app/ocr_integration.h"
#include "app/screenshot_actions_integration.h"
#include "app/studio_integration.h"

#include "cards/document/capture_card_store.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/web/capture_card_web_entry.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/user_defaults.h"
#include "workspace/home/workspace_home_assets.h"
#include "graph_views/workspace_graph_sheet.h"
#include "graph_views/workspace_knowledge_graph.h"
#include "knowledge/store/workspace_snapshot.h"

#include "workspace/home/workspace_projects_view.h"
#include "workspace/home/workspace_recent_view.h"
#include "workspace/home/workspace_records_view.h"
#include "workspace/home/yesterday_review_cache.h"
#include "workspace/home/yesterday_review_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/knowledge/note_editor_services.h"

#include <QPointer>
#include <QWidget>

namespace tessaron {

namespace {
KnowledgeWorkspaceModel &modelOf(WorkspaceNavigation &navigation) {
    KnowledgeWorkspaceModel *model = navigation.knowledgeWorkspace();
    return model ? *model : knowledgeWorkspace();
}

void addRecords(WorkspacePageSet &pages, WorkspacePage page) {
    WorkspacePageProvider provider;
    provider.make = [page](WorkspaceNavigation &navigation) -> QWidget * {
        return new WorkspaceRecordsView(modelOf(navigation), navigation, page, studioAssets(), richRenderers(),
                                        materialPreview(), knowledgePageServices(), knowledgeReferences());
    };
    pages.add(page, std::move(provider));
}
} // namespace

YesterdayReviewModel &yesterdayReview() {
    platform::UserDefaults &standard = platform::UserDefaults::standard();
    static YesterdayReviewModel *review =
        new YesterdayReviewModel(false, &standard, libraryStore(), aiClientSource(), sessionEvents(),
                                 runtimePreferences(), YesterdayReviewCache::defaultPath());
    return *review;
}

WorkspaceHomeServices workspaceHomeServices() {
    WorkspaceHomeServices services;
    addHomeCardActions(services);
    services.screenshotActions = &openHomeScreenshotActions;
    services.textReview = [](QWidget *parent, const KnowledgeDraft &draft, const QString &action) {
        openTextReview(knowledgeWorkspace(), draft,
                       action == QStringLiteral("summarize") ? KnowledgeTextAction::summarize
                                                             : KnowledgeTextAction::organize,
                       parent, studioAssets(), aiClientSource());
    };
    services.importDocuments = [](QWidget *parent) { openNoteImportSheet(parent); };
    services.recognizeText = [](const QImage &image) { recognizeText(image, OcrResultSource::workspaceHome); };
    services.webCard = [](QWidget *parent) { presentCaptureCardWebSheet(cardWindows(), parent); };
    services.graph = [](QWidget *parent, std::function<void(const QUuid &)> open) {
        KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
        auto index = std::make_shared<const KnowledgeSearchIndex>(knowledge.searchIndex());
        auto holder = std::make_shared<QPointer<WorkspaceGraphSheet>>();
        // Opening a note leaves the sheet for the note.
        auto openNote = [holder, open](const QUuid &id) {
            if (*holder) (*holder)->accept();
            if (open) open(id);
        };
        auto *sheet =
            new WorkspaceGraphSheet(runtimePreferences(), graphMotionPower(), knowledge.snapshot().drafts, index,
                                    QString(), std::nullopt, {}, openNote, parent ? parent->window() : nullptr);
        *holder = sheet;
        // The scan's bound is the workspace's to know: the sheet's count follows it.
        sheet->page()->setLibraryLimited(knowledge.isLibraryLimited());
        QObject::connect(&knowledge, &KnowledgeWorkspaceModel::libraryStateChanged, sheet->page(),
                         [page = sheet->page(), &knowledge] { page->setLibraryLimited(knowledge.isLibraryLimited()); });
        QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->resize(760, 760);
        sheet->open();
    };
    services.pins = pinServices();
    return services;
}

HomeCardServices homeCardServices() {
    // Recent cards: read through the card store, previewed by the card layout.
    HomeCardServices cards;
    cards.load = [](const QUuid &id, const QString &directory) {
        const CaptureCardDocument document = CaptureCardStore{directory}.loadCardDocument(id);
        HomeCardDocument home;
        home.id = document.id;
        home.title = document.title;
        home.updatedAt = document.updatedAt;
        home.hasContent = !document.body.trimmed().isEmpty() || document.knowledge || document.sourcePNG ||
                          (document.summarySource && !document.summarySource->trimmed().isEmpty());
        home.renderFirstPage = [document](int maxPixels) {
            return CaptureCardLayout(document).renderPage(0, double(maxPixels));
        };
        return home;
    };
    cards.untitled = L10n::capture(CaptureUIKey::card_knowledgeMode);
    return cards;
}

void addHomePages(WorkspacePageSet &pages) {
    WorkspacePageProvider home;
    home.make = [](WorkspaceNavigation &navigation) -> QWidget * {
        return new WorkspaceHomeView(libraryStore(), modelOf(navigation), navigation, yesterdayReview(),
                                     workspaceHomeServices(), homeCardServices());
    };
    pages.add(WorkspacePage::home, std::move(home));

    WorkspacePageProvider projects;
    projects.make = [](WorkspaceNavigation &navigation) -> QWidget * {
        return new WorkspaceProjectsView(modelOf(navigation), navigation);
    };
    pages.add(WorkspacePage::projects, std::move(projects));

    // The day's records, and the knowledge browser on the capture and search pages.
    for (WorkspacePage page :
         {WorkspacePage::timeline, WorkspacePage::inbox, WorkspacePage::skipped, WorkspacePage::search})
        addRecords(pages, page);
}

} // namespace tessaron
