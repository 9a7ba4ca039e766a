#include "app/page_content.h"

#include "app/app_delegate.h"
#include "app/vault_page.h"

#include "ai/ai_provider_kind.h"
#include "ai/ui/ai_connection_model.h"
#include "ai/ui/ai_connection_view.h"
#include "analytics/analytics_consent_view.h"
#include "capture/scrolling_session.h"
#include "capture/snip_session.h"
#include "cards/capture_card_controller.h"
#include "chat/chat_model.h"
#include "image/image_editor_controller.h"
#include "library/page/library_browsing_session.h"
#include "library/pin_window_stack.h"
#include "library/page/library_page_view.h"
#include "share/local_share_model.h"
#include "library/store/library_store.h"
#include "ocr/engines/runtime_preferences.h"
#include "ocr/results/result_panel.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/storage/storage_settings.h"
#include "settings/storage/storage_settings_view.h"
#include "settings/support/support_settings_view.h"
#include "settings/update_service.h"
#include "settings/updates/active_work.h"
#include "recording/recording_coordinator.h"
#include "selection/selection_coordinator.h"
#include "studio/content_studio_model.h"
#include "ui/app_appearance.h"
#include "ui/app_notification.h"
#include "ui/shortcut_settings_view.h"
#include "workspace/editor/note_editor_model.h"
#include "workspace/knowledge_workspace_model.h"
#include "workspace/workspace_page_registry.h"
#include "workspace/workspace_window_controller.h"

#include <QFrame>
#include <QVBoxLayout>

namespace tessaron {

namespace {
QWidget *generalPane() {
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new AppearanceSettingsView(AppAppearance::shared(), content));
    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    column->addWidget(
        new RuntimeSettingsView(RuntimePreferences::shared(), menuBarShowsName(), setMenuBarShowsName, content));
    return content;
}
// The workspace's one library session, so query, filters and selection survive page changes.
LibraryBrowsingSession &librarySession() {
    static LibraryBrowsingSession *session = new LibraryBrowsingSession();
    return *session;
}

void installLibraryPage() {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * {
        LibraryPageView::Options options;
        options.session = &librarySession();
        return new LibraryPageView(options);
    };
    provider.reveal = [](const QUuid &id) {
        // An entry on its way into the vault no longer counts.
        for (const LibraryEntry &entry : LibraryStore::shared().visibleSnapshot())
            if (entry.id == id && !entry.vaultTransferID) {
                librarySession().reveal(id);
                return true;
            }
        return false;
    };
    provider.showQuery = [](const QString &query) { librarySession().searchFor(query); };
    WorkspacePageRegistry::install(WorkspacePage::library, std::move(provider));
}
// What counts as work an update relaunch, a backup or a restore must not interrupt.
void installActiveWorkProbes() {
    setActiveWorkProbes({
        [] { return !ScreenshotActionController::canTerminate(); },
        [] { return SnipSession::active() != nullptr; },
        [] { return ScrollingSession::active() != nullptr; },
        [] { return RecordingCoordinator::shared().isRecording(); },
        [] { return LocalShareModel::shared().isActive(); },
        [] { return PinWindowStack::savesInProgress() > 0; },
        [] { return activeVideoExportCount() > 0; },
        [] {
            const KnowledgeWorkspaceModel &knowledge = KnowledgeWorkspaceModel::shared();
            return knowledge.collecting > 0 || knowledge.managingCaptures ||
                   (knowledge.noteEditor && (knowledge.noteEditor->saving || knowledge.noteEditor->recoveryFailed));
        },
        [] { return !CaptureCardController::shouldTerminate(); },
        [] { return ContentStudioModel::shared().busy() || ContentStudioModel::shared().hasUnsavedChanges(); },
        [] { return ChatModel::shared().busy() || ChatModel::shared().savingDraft(); },
        [] { return ResultPanel::shared().recognitionState() == ResultPanel::RecognitionState::recognizing; },
        // Screenshots still being recognised or tagged.
        [] {
            for (const LibraryEntry &entry : LibraryStore::loadedVisibleEntries()) {
                if (entry.processing == LibraryProcessing::waiting ||
                    entry.processing == LibraryProcessing::recognizing)
                    return true;
                if (entry.tagProcessing == LibraryTagStatus::waiting ||
                    entry.tagProcessing == LibraryTagStatus::running)
                    return true;
            }
            return false;
        },
        [] { return ImageEditorController::hasUnsavedChanges(); },
    });
}
} // namespace

void installPageContent() {
    installLibraryPage();
    // The library's Share action hands the chosen entries to the local share page.
    LibraryPageServices library;
    library.share = [](const LibraryEntries &entries) {
        LocalShareModel::share(QList<LibraryEntry>(entries.begin(), entries.end()));
    };
    library.transferToVault = [](const LibraryEntry &entry) { presentVaultTransfer(entry); };
    setLibraryPageServices(std::move(library));
    using namespace WorkspacePageRegistry;
    // Settings pages, by the raw value of their tab.
    installSettingsPane(0, generalPane);
    installSettingsPane(6, [] { return new ShortcutSettingsView(); });
    installSettingsPane(1, [] { return new AnalyticsConsentView(); });
    installSettingsPane(4, [] { return new StorageSettingsView(StorageSettings::shared()); });
    installSettingsPane(2, [] {
        // The connection model outlives the pane, so leaving and coming back keeps its fields.
        static AIConnectionModel *model = new AIConnectionModel(AIProvider::current());
        auto *pane = new QWidget();
        auto *column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(18);
        column->addWidget(new AIConnectionView(model, pane));
        column->addWidget(new BackgroundProcessingView(pane));
        return pane;
    });
    installSettingsPane(3, [] { return new SupportSettingsView(); });
    SupportServices &support = SupportServices::shared();
    support.showPermissions = [] { WorkspaceWindowController::shared().show(WorkspacePage::privacy); };
    support.showAI = [] { WorkspaceWindowController::shared().show(WorkspacePage::ai); };
    support.showSharing = [] { WorkspaceWindowController::shared().show(WorkspacePage::sharing); };

    installActiveWorkProbes();

    // Where onboarding and the practice lead, and the practice's real capture sessions.
    FirstRunServices &firstRun = FirstRunServices::shared();
    firstRun.openWorkspaceHome = [] { WorkspaceWindowController::shared().show(WorkspacePage::home); };
    firstRun.startCapture = [](std::function<void(const QImage &, bool)> deliver, std::function<void()> ended) {
        SnipSession::startPractice({[deliver](const QImage &image, SnipFinishAction action) {
                                        deliver(image, action == SnipFinishAction::ocr);
                                    },
                                    std::move(ended)});
    };
    firstRun.captureSessionOpen = [] { return SnipSession::active() != nullptr; };

    WorkspaceWindowServices &services = WorkspaceWindowServices::shared();
    services.startCapture = [] {
        if (AppDelegate *delegate = AppDelegate::current()) delegate->startSnip();
    };
    services.makeConsentView = [] { return new AnalyticsConsentView(); };
    services.showTaskCenter = [] { ExperienceCenter::shared().show(); };
}

} // namespace tessaron
