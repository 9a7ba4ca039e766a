#include "app/page_content.h"
#include "app/workspace_window.h"
#include "app/chat_page.h"
#include "app/desktop_services.h"
#include "app/home_page.h"
#include "app/image_editor_integration.h"
#include "app/knowledge_pages.h"
#include "app/recording_integration.h"

#include "app/app_delegate.h"
#include "app/capture_receivers.h"
#include "app/card_windows.h"
#include "app/ocr_integration.h"
#include "app/screenshot_actions_integration.h"
#include "app/studio_integration.h"
#include "app/selection_integration.h"
#include "app/vault_page.h"
#include "app/share_page.h"
#include "core/continuation.h"
#include "platform/app_paths.h"
#include "platform/screen_source.h"
#include "platform/user_defaults.h"
#include "controls/feedback_hud.h"

#include "ai/ai_provider_kind.h"
#include "ai/ui/translation_settings_view.h"
#include "ai/ai_key_store.h"
#include "ai/ui/ai_connection_model.h"
#include "ai/ui/ai_connection_view.h"
#include "ai/ui/screenshot_action_window.h"
#include "analytics/analytics_consent_view.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/snip_session.h"
#include "cards/capture_card_controller.h"
#include "chat/attachments/chat_attachment_import.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_preparation_runs.h"
#include "image/image_editor_controller.h"
#include "image/window/image_project_browser.h"
#include "library/page/library_browsing_session.h"
#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "library/page/library_page_style.h"
#include "library/page/library_page_view.h"
#include "library/page/library_preview_window.h"
#include "share/local_share_model.h"
#include "library/store/library_store.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "ocr/results/result_panel.h"
#include "settings/ai/local_cli_settings_view.h"
#include "settings/analytics/analytics_settings_view.h"
#include "settings/language_settings_view.h"
#include "settings/capture_permissions.h"
#include "settings/pages/guide_settings_view.h"
#include "settings/pages/settings_view.h"
#include "settings/privacy_settings_view.h"
#include "settings/settings_blocks.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/onboarding/onboarding_window.h"
#include "settings/storage/storage_settings.h"
#include "settings/storage/storage_settings_view.h"
#include "settings/support/support_settings_view.h"
#include "tasks/task_log.h"
#include "settings/tasks/task_center.h"
#include "settings/update_service.h"
#include "settings/updates/active_work.h"
#include "settings/updates/update_settings_view.h"
#include "recording/recording_coordinator.h"
#include "selection/selection_coordinator.h"
#include "studio/workspace/content_studio_model.h"
#include "appearance/app_appearance.h"
#include "controls/app_notification.h"
#include "shortcuts/shortcut_settings_view.h"
#include "shortcuts/shortcut_store.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/vault_error.h"
#include "ocr/results/ocr_knowledge_import.h"
#include "settings/onboarding/first_run_practice_model.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "knowledge_pages/knowledge_settings_view.h"
#include "knowledge_pages/vault_connection.h"
#include "workspace/home/yesterday_review_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QFrame>
#include <QFuture>
#include <QPointer>
#include <QVBoxLayout>

namespace tessaron {

LibraryStore &libraryStore() {
    // Kept to the end: queued library work and the quit gate reach it.
    static auto *library = new LibraryStore(LibraryStore::libraryDirectory(), ocrProvider(), aiKeyStore());
    return *library;
}

LibraryPreviewController &libraryPreview() {
    static LibraryPreviewController *preview = new LibraryPreviewController();
    return *preview;
}

namespace {
QWidget *settingsPage(int page) {
    return new SettingsView(page, capturePermissions(), selectionPreferences(), settingsViewServices());
}
// One for the application: a combine loads one set of images at a time.
LibraryCombineLoader &combineLoader() {
    static auto *loader = new LibraryCombineLoader();
    return *loader;
}
// The workspace's one library session, so query, filters and selection survive page changes.
LibraryBrowsingSession &librarySession() {
    static LibraryBrowsingSession *session = new LibraryBrowsingSession();
    return *session;
}

void addLibraryPage(WorkspacePageSet &pages) {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * {
        LibraryPageView::Options options;
        options.session = &librarySession();
        return new LibraryPageView(libraryStore(), combineLoader(), libraryPageServices(), libraryPreview(), options);
    };
    provider.reveal = [](const QUuid &id) {
        // An entry on its way into the vault no longer counts.
        for (const LibraryEntry &entry : libraryStore().visibleSnapshot())
            if (entry.id == id && !entry.vaultTransferID) {
                librarySession().reveal(id);
                return true;
            }
        return false;
    };
    provider.showQuery = [](const QString &query) { librarySession().searchFor(query); };
    pages.add(WorkspacePage::library, std::move(provider));
}
// What counts as work an update relaunch, a backup or a restore must not interrupt.
const std::vector<ActiveWorkProbe> &activeWorkProbes() {
    static const std::vector<ActiveWorkProbe> probes{
        [] { return onboardingWindow().isVisible(); },
        [] { return firstRunPractice().isActive(); },
        [] { return ScreenshotActionWindow::hasPendingWork(); },
        [] { return SnipSession::active() != nullptr; },
        [] { return ScrollingSession::active() != nullptr; },
        [] { return recordingCoordinator().isRecording(); },
        [] { return localShare().isActive(); },
        [] { return PinWindowStack::savesInProgress() > 0; },
        [] { return activeVideoExportCount() > 0; },
        [] {
            const KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
            return knowledge.collecting > 0 || knowledge.managingCaptures ||
                   (knowledge.noteEditor &&
                    (knowledge.noteEditor->saving || knowledge.noteEditor->hasUnsavedChanges() ||
                     knowledge.noteEditor->recoveryFailed));
        },
        [] { return cardWindows().hasUnsavedWork(); },
        [] { return contentStudio().busy() || contentStudio().hasUnsavedChanges(); },
        [] { return chatModel().busy() || chatModel().savingDraft(); },
        // Images of a conversation being imported or recognised (the runs exist only once used).
        [] {
            const auto *runs = chatModel().findChild<ChatPreparationRuns *>(QString(), Qt::FindDirectChildrenOnly);
            return runs && runs->runCount() > 0;
        },
        [] { return yesterdayReview().analyzing(); },
        [] { return ocrResultPanel().recognitionState() == ResultPanel::RecognitionState::recognizing; },
        // Screenshots still being recognised or tagged.
        [] {
            for (const LibraryEntry &entry : libraryStore().loadedVisibleEntries()) {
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
    };
    return probes;
}
// Where the task center's rows lead.
TaskCenterServices taskCenterServices() {
    TaskCenterServices center;
    center.openPicture = [](const QUuid &id) {
        knowledgeWorkspace().start();
        workspaceWindow().show();
        workspaceWindow().navigation().openPicture(id);
    };
    center.openNote = [](const QString &path) {
        knowledgeWorkspace().start();
        workspaceWindow().show();
        knowledgeWorkspace().openNote(path, false);
    };
    center.showChat = [] { workspaceWindow().show(WorkspacePage::chat); };
    center.openCard = [](const QUuid &id) { cardWindows().open(id); };
    center.statusCards = [] {
        std::vector<TaskStatusCard> cards;
        auto open = [](WorkspacePage page) { return [page] { workspaceWindow().show(page); }; };
        const QString openText = L10n::settings(SettingsUIKey::experience_open);
        const QString cancelText = L10n::capture(CaptureUIKey::ocr_cancelAction);
        ChatModel &chat = chatModel();
        if (chat.busy())
            cards.push_back({L10n::settings(SettingsUIKey::experience_chat),
                             chat.status(),
                             {{openText, open(WorkspacePage::chat)}, {cancelText, [] { chatModel().stopReply(); }}}});
        YesterdayReviewModel &recap = yesterdayReview();
        if (recap.analyzing() || !recap.error().isEmpty()) {
            TaskStatusCard card{L10n::settings(SettingsUIKey::experience_recap),
                                recap.error().isEmpty() ? L10n::settings(SettingsUIKey::experience_running)
                                                        : recap.error(),
                                {{openText, open(WorkspacePage::home)}}};
            // A new analysis is confirmed on the home page, where its request is shown.
            if (recap.analyzing())
                card.buttons.push_back({cancelText, [] { yesterdayReview().stopReview(); }});
            else
                card.buttons.push_back({L10n::ai(AIUIKey::action_retry), open(WorkspacePage::home)});
            cards.push_back(std::move(card));
        }
        if (knowledgeWorkspace().collecting > 0 || activeVideoExportCount() > 0 || recordingCoordinator().isRecording())
            cards.push_back({L10n::settings(SettingsUIKey::experience_running),
                             L10n::settings(SettingsUIKey::experience_workContinues),
                             {{openText, [] {
                                   const bool videos =
                                       recordingCoordinator().isRecording() || activeVideoExportCount() > 0;
                                   workspaceWindow().show(videos ? WorkspacePage::videos : WorkspacePage::inbox);
                               }}}});
        return cards;
    };
    center.openSource = [](ExperienceTasks &log, const ExperienceTasks::Source &source) {
        switch (source.kind) {
        case ExperienceTasks::Source::Kind::note: {
            KnowledgeWorkspaceModel &model = knowledgeWorkspace();
            QPointer<ExperienceTasks> tasks(&log);
            model.refresh(false) | core::then(&model, [tasks, id = source.id](QFuture<void> refreshed) {
                KnowledgeWorkspaceModel &model = knowledgeWorkspace();
                try {
                    refreshed.waitForFinished();
                } catch (const std::exception &error) {
                    if (tasks) tasks->setStorageError(L10n::describe(error));
                    return;
                }
                for (const KnowledgeDraft &draft : model.snapshot().drafts) {
                    if (draft.notePath && NoteDocument::stableID(*draft.notePath) == id) {
                        workspaceWindow().show();
                        model.openNote(*draft.notePath, false);
                        return;
                    }
                }
                if (tasks) tasks->setStorageError(L10n::describe(NoteDocumentError(NoteDocumentError::unavailable)));
            });
            break;
        }
        case ExperienceTasks::Source::Kind::chat:
            workspaceWindow().show(WorkspacePage::chat);
            chatModel().select(source.id);
            break;
        case ExperienceTasks::Source::Kind::card:
            try {
                cardWindows().open(source.id);
            } catch (const std::exception &error) {
                workspaceWindow().navigation().setMessage(L10n::describe(error));
            }
            break;
        }
    };
    return center;
}

} // namespace

SettingsViewServices settingsViewServices() {
    SettingsViewServices services;
    services.showShortcuts = [] {
        WorkspaceWindowController &window = workspaceWindow();
        window.navigation().setSettingsTab(6);
        window.show(WorkspacePage::settings);
    };
    services.openFolder = [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    services.makeInterfaceRows = [](QWidget *parent) -> QWidget * {
        auto *rows = new QWidget(parent);
        auto *column = new QVBoxLayout(rows);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *appearance = new QWidget(rows);
        auto *padding = new QVBoxLayout(appearance);
        padding->setContentsMargins(12, 8, 12, 8);
        padding->addWidget(new AppearanceSettingsView(appAppearance(), appearance));
        column->addWidget(appearance);
        column->addWidget(SettingsDivider::row(rows));
        column->addWidget(new LanguageSettingsView(
            [] {
                if (AppDelegate *delegate = AppDelegate::current()) delegate->requestRelaunch();
            },
            rows));
        return rows;
    };
    services.makeRuntimeSection = [](QWidget *parent) -> QWidget * {
        return new RuntimeSettingsView(runtimePreferences(), menuBarShowsName(), setMenuBarShowsName, parent);
    };
    services.makeTranslationSection = [](QWidget *parent) -> QWidget * { return new TranslationSettingsView(parent); };
    services.makeUpdateSection = [](QWidget *parent) -> QWidget * {
        return new UpdateSettingsView(true, applicationUpdates(), parent);
    };
    return services;
}

bool applicationHasActiveWork() {
    return hasActiveWork(experienceTasks(), activeWorkProbes());
}

StorageSettings &storageSettings() {
    // The storage page reaches the knowledge folder connection and the vault page.
    StorageSettingsServices storage;
    storage.hasActiveWork = applicationHasActiveWork;
    storage.knowledgeLocation = [] { return vaultConnection().location(); };
    storage.accessibleKnowledgeRoot = [] { return vaultConnection().accessibleRoot(); };
    storage.connectKnowledgeFolder = [](const QString &folder) { vaultConnection().connect(folder); };
    storage.refreshKnowledgeWorkspace = [] { knowledgeWorkspace().refresh(false); };
    storage.chooseKnowledgeFolder = [] { vaultConnection().choose(); };
    storage.showVault = [] { workspaceWindow().show(WorkspacePage::vault); };
    // One for the application: a backup or restore goes on while its page is closed.
    static StorageSettings *settings = new StorageSettings(platform::applicationSupportPath(QStringLiteral("Corvane")),
                                                           experienceTasks(), std::move(storage));
    return *settings;
}

BackgroundReviewServices backgroundReviewServices() {
    BackgroundReviewServices review;
    review.model = &yesterdayReview();
    review.automaticEnabled = [] { return yesterdayReview().automaticEnabled(); };
    review.setAutomaticEnabled = [](bool on) { yesterdayReview().setAutomatic(on); };
    review.analyzing = [] { return yesterdayReview().analyzing(); };
    review.error = [] { return yesterdayReview().error(); };
    review.hasAnswer = [] { return yesterdayReview().answer().has_value(); };
    return review;
}

void showAISettings() {
    workspaceWindow().show(WorkspacePage::ai);
}

QString experienceTasksPath() {
    return platform::applicationSupportPath(QStringLiteral("Corvane/experience/tasks.json"));
}

ExperienceTasks &experienceTasks() {
    // Kept to the end: work still running at exit finishes its entry.
    static auto *log = new ExperienceTasks(experienceTasksPath());
    return *log;
}

ExperienceCenter &taskCenter() {
    // One window for the application, kept to the end as the tray reaches it.
    static ExperienceCenter *center = new ExperienceCenter(experienceTasks(), libraryStore(), taskCenterServices());
    return *center;
}

void installTaskResumers() {
    ExperienceTasks &tasks = experienceTasks();
    tasks.resumers.insert(QStringLiteral("storage"), [](const ExperienceTasks::Entry &entry) {
        if (entry.resume) storageSettings().resume(*entry.resume);
    });
    tasks.resumers.insert(QStringLiteral("video-export"), [](const ExperienceTasks::Entry &entry) {
        if (!entry.resume) return;
        const QJsonObject &resume = *entry.resume;
        const QUuid project = QUuid::fromString(resume.value(QStringLiteral("project")).toString());
        const QString destination = resume.value(QStringLiteral("destination")).toString();
        if (project.isNull() || destination.isEmpty()) return;
        recordingCoordinator().exportAgain({project, destination, resume.value(QStringLiteral("gif")).toBool()});
        workspaceWindow().show(WorkspacePage::videos);
    });
    // An import of pictures, a recognition or a summary of a chat's references, in its conversation.
    const ExperienceTasks::Resumer chatRun = [](const ExperienceTasks::Entry &entry) {
        if (!entry.resume) return;
        workspaceWindow().show(WorkspacePage::chat);
        ChatPreparationRuns::of(chatModel()).resumeRun(*entry.resume);
    };
    tasks.resumers.insert(QStringLiteral("chat-prepare"), chatRun);
    tasks.resumers.insert(QStringLiteral("chat-summary"), chatRun);
    tasks.resumers.insert(QStringLiteral("chat-import"), [](const ExperienceTasks::Entry &entry) {
        if (!entry.resume) return;
        workspaceWindow().show(WorkspacePage::chat);
        ChatAttachmentImport::resume(chatModel(), *entry.resume, chatDocumentPreparer());
    });
}

void offerInterruptedTasks() {
    ExperienceTasks &tasks = experienceTasks();
    QStringList lines;
    for (const ExperienceTasks::Entry &entry : tasks.resumable()) {
        if (entry.offered) continue;
        const QString what = TaskTexts::subject(entry.kind, entry.subject.value_or(QString()));
        lines << QStringLiteral("\u2022 ") + TaskTexts::title(entry.kind) +
                     (what.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + what);
    }
    if (lines.isEmpty()) return;
    tasks.markOffered();
    const QString title = L10n::settings(SettingsUIKey::experience_interruptedTitle);
    auto *box = new QMessageBox(QMessageBox::Information, title, title);
    box->setObjectName(QStringLiteral("tasks.interruptedNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(L10n::settings(SettingsUIKey::experience_interruptedDetail) + u'\n' + lines.join(u'\n'));
    QPushButton *show = box->addButton(L10n::settings(SettingsUIKey::experience_showTasks), QMessageBox::AcceptRole);
    box->addButton(L10n::settings(SettingsUIKey::onboarding_later), QMessageBox::RejectRole);
    box->setDefaultButton(show);
    QObject::connect(show, &QPushButton::clicked, [] { taskCenter().show(); });
    box->show();
}

namespace {

// Where onboarding and the practice lead, and the practice's real capture sessions.
FirstRunServices firstRunServices() {
    FirstRunServices firstRun;
    // The practice saves its text as a knowledge note and shows it on the knowledge library page.
    firstRun.persist = [](const QUuid &importID, const QString &markdown) {
        KnowledgeWorkspaceModel &model = knowledgeWorkspace();
        model.start();
        return KnowledgeDocumentImporter::open(KnowledgeDocumentImport{importID, markdown, {}}, model,
                                               workspaceWindow().navigation()) |
               core::then(&model, [] { return workspaceWindow().navigation().knowledge().selectedID; });
    };
    firstRun.openWorkspaceHome = [] { workspaceWindow().show(WorkspacePage::home); };
    firstRun.openAISettings = [] { workspaceWindow().show(WorkspacePage::ai); };
    firstRun.startCapture = [](std::function<void(const QImage &, bool)> deliver, std::function<void()> ended) {
        SnipSession::startPractice(captureServices(), {[deliver](const QImage &image, SnipFinishAction action) {
                                                           deliver(image, action == SnipFinishAction::ocr);
                                                       },
                                                       std::move(ended)});
    };
    firstRun.captureSessionOpen = [] { return SnipSession::active() != nullptr; };
    firstRun.screenCaptureAllowed = [] { return CapturePermissions::screenCaptureAllowed(screenSource()); };
    firstRun.openNote = [](const QString &id) {
        WorkspaceWindowController &window = workspaceWindow();
        window.navigation().knowledge().selectedID = id;
        window.show(WorkspacePage::archived);
    };
    // Card windows are part of this application.
    firstRun.cardsAvailable = true;
    return firstRun;
}

} // namespace

FirstRunPracticeController &firstRunPractice() {
    // One practice for the application, kept to the end as the capture shortcuts ask it.
    static auto *progress = new FirstRunPracticeProgress(platform::UserDefaults::standard());
    static auto *practice =
        new FirstRunPracticeController(firstRunServices(), cardWindows(), *progress, shortcutStore(), ocrProvider());
    return *practice;
}

std::shared_ptr<AIKeyStore> aiKeyStore() {
    // The application's one store, shared by every feature that reads a key.
    static const std::shared_ptr<AIKeyStore> store = makeSecretServiceKeyStore();
    return store;
}

AIClientSource aiClientSource() {
    return AIClientSource(platform::UserDefaults::standard(), aiKeyStore());
}

OnboardingWindowController &onboardingWindow() {
    static OnboardingWindowController *onboarding =
        new OnboardingWindowController(platform::UserDefaults::standard(), firstRunPractice(), capturePermissions(),
                                       runtimePreferences(), aiKeyStore());
    return *onboarding;
}

AnalyticsConsentViewParts analyticsConsentParts() {
    AnalyticsConsentViewParts parts;
    parts.makePersistenceNotice = [](bool requiresQuitProtection, QWidget *parent) -> QWidget * {
        return new AnalyticsPersistenceNotice(requiresQuitProtection, nullptr, parent);
    };
    parts.makePrivacyLink = [](QWidget *parent) -> QWidget * { return new AnalyticsPrivacyLink(parent); };
    return parts;
}

WorkspaceWindowServices workspaceWindowServices() {
    WorkspaceWindowServices services;
    services.startCapture = [] { startCaptureFromWorkspace(); };
    services.makeConsentView = [] { return new AnalyticsConsentView(analyticsConsentParts()); };
    services.makeUpdateSection = [] { return new UpdateSettingsView(false, applicationUpdates()); };
    services.showTaskCenter = [] { taskCenter().show(); };
    services.makeNoteEditorView = noteEditorView();
    return services;
}

SupportServices supportServices() {
    SupportServices support;
    support.showPermissions = [] { workspaceWindow().show(WorkspacePage::privacy); };
    support.showAI = [] { workspaceWindow().show(WorkspacePage::ai); };
    support.showSharing = [] { workspaceWindow().show(WorkspacePage::sharing); };
    return support;
}

GuideServices guideServices() {
    GuideServices guide;
    guide.showPractice = [] { firstRunPractice().show(); };
    guide.showOnboarding = [] { onboardingWindow().show(); };
    guide.showWalkthrough = [] { onboardingWindow().showWalkthrough(); };
    guide.showShortcuts = [] {
        WorkspaceWindowController &window = workspaceWindow();
        window.navigation().setSettingsTab(6);
        window.show(WorkspacePage::settings);
    };
    guide.makeSupportView = [](QWidget *parent) -> QWidget * {
        return new SupportSettingsView(supportServices(), capturePermissions(), runtimePreferences(), experienceTasks(),
                                       parent);
    };
    return guide;
}

LibraryPageServices libraryPageServices() {
    // The library's Share action hands the chosen entries to the local share page.
    LibraryPageServices library;
    library.share = [](const LibraryEntries &entries) {
        if (localShare().share(QList<LibraryEntry>(entries.begin(), entries.end())))
            workspaceWindow().show(WorkspacePage::sharing);
    };
    library.transferToVault = [](const LibraryEntry &entry) { presentVaultTransfer(entry); };
    // Discuss: the screenshot with its recognised text goes into the chat, which is shown.
    library.chat = [](const LibraryEntry &entry) {
        ChatPreparationRuns::of(chatModel()).askAboutLibraryEntry(entry, libraryStore().directory());
        workspaceWindow().show(WorkspacePage::chat);
    };
    // Collect: the screenshot becomes a knowledge item once, linked from the
    // entry; an entry already linked to a present item keeps that item.
    // "Create" then opens a new studio draft written from the item.
    library.composes = true;
    library.collectImage = [](const QImage &image, const LibraryEntry &given, bool compose) {
        LibraryEntry entry = given;
        for (const LibraryEntry &current : libraryStore().visibleSnapshot())
            if (current.id == given.id) entry = current;
        KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
        const QString linked = L10n::capture(CaptureUIKey::collect_linked);
        if (entry.knowledgeID) {
            for (const KnowledgeDraft &item : knowledge.snapshot().drafts) {
                if (item.id != *entry.knowledgeID) continue;
                if (compose) return composeFromItems({item});
                return FeedbackHUD::show(linked);
            }
        }
        KnowledgeWorkspaceModel::CollectOptions options;
        options.title = entry.displayTitle();
        options.notice = linked;
        options.failureTitle = L10n::capture(CaptureUIKey::collect_failed);
        options.collected = [entry, compose](const KnowledgeDraft &item) {
            libraryStore().update(entry, [id = item.id](LibraryEntry &e) { e.knowledgeID = id; });
            if (compose) composeFromItems({item});
        };
        knowledge.beginCollecting(image, referenceNow(), L10n::capture(CaptureUIKey::collect_gallerySource),
                                  entry.ocr.isEmpty() ? std::nullopt : std::optional<QString>(entry.ocr), std::nullopt,
                                  {}, std::nullopt, options);
    };
    // Write: the selected screenshots as one knowledge item and a new draft from it.
    library.composeFromImages = [](const std::vector<QImage> &images, const QString &source) {
        composeFromImages(images, source);
    };
    // Edit: the screenshot's latest saved image project, else a new editor on its image.
    library.openInEditor = [](const LibraryEntry &entry) {
        ImageEditorController::openLibraryEntry(imageEditorServices(), entry);
    };
    library.openProjects = [] { ImageProjectBrowser::present(imageEditorServices()); };
    library.openCollage = [](const LibraryCombineLoader::Loaded &images) {
        return ImageEditorController::openCombined(imageEditorServices(), images, CollageMode::layout);
    };
    library.openKnowledgeItem = [](const QUuid &id) {
        workspaceWindow().navigation().openNote(id, knowledgeWorkspace());
    };
    library.screenshotActions = &openLibraryScreenshotActions;
    library.pins = pinServices();
    return library;
}

void addPageContent(WorkspacePageSet &pages) {
    addLibraryPage(pages);
    // Settings pages, by the raw value of their tab.
    pages.addSettingsPane(SettingsPage::general, [] { return settingsPage(int(SettingsPage::general)); });
    pages.addSettingsPane(SettingsPage::capture, [] { return settingsPage(int(SettingsPage::capture)); });
    pages.addSettingsPane(SettingsPage::shortcuts, [] {
        // The commands a desktop's keyboard settings may bind: those this build
        // runs; where its shortcut portal holds the keys, what it bound.
        QPointer<AppDelegate> delegate = AppDelegate::current();
        return SettingsPageColumn::around(new ShortcutSettingsView(
            shortcutStore(), &AppDelegate::isBuilt,
            [delegate]() -> std::optional<std::vector<ShortcutSettingsView::DesktopBinding>> {
                return delegate ? delegate->desktopBoundShortcuts() : std::nullopt;
            },
            screenSource().offers(platform::ScreenCapability::desktopShortcuts)));
    });
    pages.addSettingsPane(SettingsPage::privacy, [] {
        return SettingsPageColumn::around(new PrivacySettingsView(screenSource(), capturePermissions(), [] {
            if (AppDelegate *delegate = AppDelegate::current()) delegate->resumePendingCapture();
        }));
    });
    pages.addSettingsPane(SettingsPage::knowledge, [] {
        auto *pane = new QWidget();
        auto *column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(18);
        column->addWidget(new StorageSettingsView(storageSettings(), taskCenter(), pane));
        column->addWidget(new KnowledgeSettingsView(vaultConnection(), knowledgeWorkspace(), pane));
        return SettingsPageColumn::around(pane);
    });
    pages.addSettingsPane(SettingsPage::assistant, [] {
        // The connection model outlives the pane, so leaving and coming back keeps its fields.
        static AIConnectionModel *model = new AIConnectionModel(AIProvider::current(), aiKeyStore());
        auto *pane = new QWidget();
        auto *column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(18);
        column->addWidget(new AIConnectionView(model, pane));
        // The agent list, shown while the local agents are the provider.
        auto *agents = new LocalCLISettingsView(model, false, pane);
        agents->setVisible(model->provider() == AIProviderKind::localCLI);
        QObject::connect(model, &AIConnectionModel::changed, agents,
                         [agents] { agents->setVisible(model->provider() == AIProviderKind::localCLI); });
        column->addWidget(agents);
        column->addWidget(new BackgroundProcessingView(taskCenter(), libraryStore(), backgroundReviewServices(),
                                                       runtimePreferences(), pane));
        return SettingsPageColumn::around(pane);
    });
    pages.addSettingsPane(SettingsPage::guide, [] {
        return SettingsPageColumn::around(new GuideSettingsView(shortcutStore(), guideServices()));
    });
}

} // namespace tessaron
