// The application's real launch, headless, with fresh folders: every hook and
// service table the windows read, and every service a free or static setter
// installs, is checked afterwards. A field or setter may stay empty only when
// the area behind it is not built yet; the allow-list names that area and
// shrinks as the areas land.

#include "imaging/material_image_source.h"
#include "tasks/task_log.h"
#include "app/chat_page.h"
#include "chat/runs/chat_preparation_runs.h"
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/capture_receivers.h"
#include "app/card_windows.h"
#include "app/home_page.h"
#include "app/knowledge_pages.h"
#include "app/note_editor_integration.h"
#include "app/image_editor_integration.h"
#include "image/preview/material_image_preview.h"
#include "imaging/image_encoding.h"
#include "app/ocr_integration.h"
#include "shortcuts/shortcut_store.h"
#include "app/scrolling_integration.h"
#include "app/studio_integration.h"
#include "app/selection_integration.h"
#include "app/page_content.h"
#include "app/vault_page.h"
#include "app/workspace_window.h"
#include "app/tests/hook_fields.h"
#include "app/desktop_services.h"
#include "appearance/app_appearance.h"
#include "graph_views/graph_motion_power.h"
#include "tests/support/private_portal_bus.h"
#include "platform/screen_source.h"

#include "analytics/analytics_consent_view.h"
#include "cards/capture_card_controller.h"
#include "cards/document/capture_card_store.h"
#include "capture/snip_session.h"
#include "chat/chat_model.h"
#include "image/document/image_document_store.h"
#include "image/image_editor_controller.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/capture_card_view.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "ocr/engines/runtime_preferences.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "library/page/library_page_view.h"
#include "library/page/library_preview_window.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "selection/selection_capture_model.h"
#include "selection/selection_coordinator.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/pages/guide_settings_view.h"
#include "settings/pages/settings_view.h"
#include "settings/storage/storage_settings.h"
#include "settings/support/support_settings_view.h"
#include "settings/tasks/task_center.h"
#include "vault/capture/private_capture.h"
#include "vault/transfer/vault_transfer_sheet.h"
#include "workspace/home/workspace_home_assets.h"
#include "workspace/home/workspace_recent_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QMainWindow>
#include <QMenuBar>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

using namespace tessaron;
using tessaron::testing::fieldCount;
using tessaron::testing::fieldsSet;

namespace {

// Fields and setters left empty because the area that fills them is not built
// yet (a setter by its registered name, "Class::setThing").
const std::map<std::string, std::string> &notBuilt() {
    static const std::map<std::string, std::string> list = {};
    return list;
}

struct Table {
    std::string name;
    std::vector<std::string> fields; // in declaration order
    std::vector<bool> set;
    std::size_t counted;
};

template <typename T> Table table(std::string name, std::vector<std::string> fields, const T &installed) {
    return {std::move(name), std::move(fields), fieldsSet(installed), fieldCount<T>()};
}

std::vector<Table> tablesAfterLaunch() {
    KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
    WorkspaceNavigation &navigation = workspaceWindow().navigation();
    return {
        table("WorkspaceWindowServices",
              {"startCapture", "showTaskCenter", "makeConsentView", "makeUpdateSection", "makeNoteEditorView"},
              workspaceWindow().services()),
        table("WorkspaceLeaveHooks", {"chatSavePendingChanges", "studioFlush", "studioNeedsSaving", "studioDrafts"},
              navigation.leaveHooks()),
        table("WorkspaceChatHooks", {"selectConversation", "discuss"}, navigation.chatHooks()),
        table("HomeCardServices", {"load", "untitled"}, homeCardServices()),
        table("CaptureCardModelServices", {"share", "analytics", "showPage", "keys", "library", "ocr"},
              cardWindows().modelServices()),
        table("CaptureCardViewHooks", {"webSheet", "showPractice"}, cardWindows().viewHooks()),
        table("WorkspaceHomeServices",
              {"openBlankCard", "openCard", "cardFromPicture", "cardFromNote", "webCard", "importDocuments", "graph",
               "screenshotActions", "textReview", "recognizeText", "pins"},
              workspaceHomeServices()),
        table("LibraryPageServices",
              {"chat", "openInEditor", "collectImage", "composes", "composeFromImages", "openCollage", "share",
               "transferToVault", "openProjects", "openKnowledgeItem", "screenshotActions", "pins"},
              libraryPageServices()),
        table("PinWindowServices",
              {"screen", "shortcuts", "library", "saves", "editImage", "askAI", "recognizeText", "collectCapture",
               "recordActivity"},
              *pinServices()),
        table("PrivateCaptureHooks",
              {"hideWorkspace", "showVaultPage", "recordingRunning", "feedback", "openOverlay", "cancelOverlay",
               "prepareToLeave"},
              privateCaptureHooks()),
        table("VaultTransferHooks", {"stopSharing", "hasLinkedProject", "showVaultPage", "closePreview"},
              vaultTransferHooks()),
        table("TaskCenterServices", {"openPicture", "openNote", "showChat", "statusCards", "openSource", "openCard"},
              taskCenter().services()),
        table("StorageSettingsServices",
              {"knowledgeLocation", "accessibleKnowledgeRoot", "connectKnowledgeFolder", "refreshKnowledgeWorkspace",
               "chooseKnowledgeFolder", "chooseFolder", "hasActiveWork", "reveal", "open", "clearWebCache",
               "showVault"},
              storageSettings().services()),
        table("SupportServices", {"showPermissions", "showAI", "showSharing"}, supportServices()),
        table("BackgroundReviewServices",
              {"model", "automaticEnabled", "setAutomaticEnabled", "analyzing", "error", "hasAnswer"},
              backgroundReviewServices()),
        table("FirstRunServices",
              {"openWorkspaceHome", "openAISettings", "openNote", "startCapture", "captureSessionOpen",
               "screenCaptureAllowed", "persist", "cardsAvailable"},
              firstRunPractice().services()),
        table("SettingsViewServices",
              {"showShortcuts", "openFolder", "makeRuntimeSection", "makeTranslationSection", "makeUpdateSection",
               "makeInterfaceRows"},
              settingsViewServices()),
        table("GuideServices",
              {"showPractice", "showOnboarding", "showWalkthrough", "showShortcuts", "makeSupportView"},
              guideServices()),
        table("ContentStudioView::Services",
              {"knowledgeRoot", "published", "chooseExportPath", "chooseImage", "chooseMaterial", "preview",
               "openSource", "configureAI", "publishedNoteIntact"},
              contentStudioServices()),
        table("ImageEditorController::Services",
              {"chat", "delayed", "store", "knowledge", "shortcuts", "ocr", "recordingRunning", "startCapture",
               "openAISettings", "showChat", "showWorkspace", "importToKnowledge", "pins", "readPrivacyBands", "keys"},
              imageEditorServices()),
        table("SnipSession::Services",
              {"screen", "delayed", "shortcuts", "recognize", "prepareRecognize", "share", "card", "editor", "ask",
               "scrolling", "recording", "knowledge", "createDocument", "vault", "beginOperation", "pins",
               "readPrivacyBands", "openWatermarkEditor"},
              captureServices()),
        table("ScrollingSession::Services", {"screen", "beginOperation", "showResult", "reselect"},
              scrollingServices()),
        table("ScrollingResultWindow::Services", {"openEditor", "collect", "pins"}, scrollingResultServices()),
        table("ResultPanel::Services", {"recognize", "workspace", "preview", "derivedTitle", "openAISettings", "keys"},
              ocrResultServices()),
        table("KnowledgeLibraryServices",
              {"drafts", "draftsRevision", "busy", "flush", "open", "makeStudioView", "makeNoteEditorView",
               "deleteArticles", "canUndoDeletion", "undoDeletion", "dismissUndo", "deletionBusy", "showTrash",
               "importNotes", "importFiles", "createBlankArticle", "createFromMaterial", "webCard"},
              knowledgeLibraryServices()),
        table("KnowledgePageServices",
              {"composeFromKnowledge", "writeFromReferences", "discussReferences", "textReview", "makeCard",
               "sharePreview", "openInObsidian", "keys"},
              knowledgePageServices()),
        table("CaptureNoteViewHooks",
              {"makeCard", "composeFromKnowledge", "showPreview", "openImageProject", "revealFile"},
              captureNoteHooks()),
        table("KnowledgeReferenceHooks",
              {"conversations", "works", "openConversation", "openWork", "reloadWorks", "notifier"},
              knowledgeReferences()),
        table("NoteEditorHooks", {"open", "create", "formattingEntry", "enqueueFormatting"},
              knowledge.noteEditorHooks()),
        table("KnowledgePresentationHooks", {"editCapture", "prepareToLeave", "showLibrary", "notice", "alert"},
              knowledge.presentationHooks()),
        table("SelectionHooks",
              {"monitorPermission", "overlayActive", "requestAccessibility", "screenBusy", "openAISettings"},
              selectionHooks()),
        table("SelectionStudioHooks", {"listDrafts", "saveNewWork", "append", "reload", "openWork"},
              selectionStudioHooks()),
        table("AnalyticsConsentViewParts", {"makePersistenceNotice", "makePrivacyLink"}, analyticsConsentParts()),
    };
}

} // namespace

TEST(Composition, EveryHookOfABuiltAreaIsInstalledAtLaunch) {
    AppDelegate *delegate = launchInterface({QStringLiteral("tessaron")});
    ASSERT_NE(delegate, nullptr);
    QCoreApplication::processEvents();

    std::vector<std::string> unset, stale;
    for (const Table &t : tablesAfterLaunch()) {
        // A field added to a table must be named here, so the check sees it.
        if (t.fields.size() != t.counted) {
            ADD_FAILURE() << t.name << " has " << t.counted << " fields, this test names " << t.fields.size();
            continue;
        }
        for (std::size_t i = 0; i < t.fields.size(); ++i) {
            const std::string field = t.name + "." + t.fields[i];
            const bool allowed = notBuilt().count(field) > 0;
            if (!t.set[i] && !allowed) unset.push_back(field);
            if (t.set[i] && allowed) stale.push_back(field + " (" + notBuilt().at(field) + ")");
        }
    }
    EXPECT_TRUE(unset.empty()) << "empty after launch: " << ::testing::PrintToString(unset);
    EXPECT_TRUE(stale.empty()) << "installed now, drop from the allow-list: " << ::testing::PrintToString(stale);
    // Every page is the application's own (the studio shows as the knowledge library's writing mode).
    const WorkspacePageSet &pages = workspaceWindow().navigation().pages();
    for (WorkspacePage page : WorkspacePages::allCases()) {
        if (page == WorkspacePage::studio) continue;
        EXPECT_TRUE(pages.isAvailable(page)) << WorkspacePages::caseName(page).toStdString();
    }
    for (SettingsPage pane :
         {SettingsPage::general, SettingsPage::privacy, SettingsPage::assistant, SettingsPage::guide,
          SettingsPage::knowledge, SettingsPage::capture, SettingsPage::shortcuts})
        EXPECT_TRUE(pages.settingsPane(pane)) << int(pane);
    // The application's workspace window has the main menu as its menu bar.
    EXPECT_FALSE(workspaceWindow().window()->menuBar()->actions().isEmpty());
    // The chat's long work is listed in the application's task log, where the task center looks.
    EXPECT_EQ(ChatPreparationRuns::of(chatModel()).activities().get(), &experienceTasks());
    // OCR runs are listed there too, and wait behind the budget that follows the machine's sleep.
    ScheduledOcrProvider &ocr = ocrProvider();
    EXPECT_EQ(&ocr.log(), &experienceTasks());
    runtimePreferences().willSleep();
    EXPECT_TRUE(ocr.budget().sleeping());
    runtimePreferences().didWake();
    EXPECT_FALSE(ocr.budget().sleeping());

    delegate->applicationWillTerminate();
    delete delegate;
}

// The picture preview the application hands to chat, knowledge and studio
// views opens the large preview sheet on the picture asked for.
TEST(Composition, ThePicturePreviewOpensTheLargePreviewSheet) {
    AppDelegate *delegate = launchInterface({QStringLiteral("tessaron")});
    ASSERT_NE(delegate, nullptr);
    QImage picture(30, 20, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    std::vector<MaterialImageSource> items(2);
    items[0].title = QStringLiteral("First");
    items[0].data = encodePNG(picture);
    items[1].title = QStringLiteral("Second");
    items[1].data = encodePNG(picture);
    const MaterialImagePreviewOpener preview = materialPreview();
    ASSERT_TRUE(preview);
    preview(items, 1, nullptr);
    MaterialImagePreview *sheet = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<MaterialImagePreview *>(w)) sheet = m;
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->index(), 1);
    sheet->close();
    QCoreApplication::processEvents();

    delegate->applicationWillTerminate();
    delete delegate;
}

TEST(Composition, TheHomePageShowsAStoredCardWithItsDrawnPreview) {
    AppDelegate *delegate = launchInterface({QStringLiteral("tessaron")});
    ASSERT_NE(delegate, nullptr);
    CaptureCardDocument document;
    document.title = QStringLiteral("Stored card");
    document.body = QStringLiteral("A body that the home page previews.");
    // A knowledge card as a summary leaves it: illustrated, long, on paper.
    CaptureCardDocument knowledge;
    knowledge.title = QStringLiteral("Knowledge card");
    knowledge.mode = CaptureCardMode::knowledge;
    knowledge.series = CaptureCardSeries::illustrated;
    knowledge.format = CaptureCardFormat::long_;
    knowledge.palette = CaptureCardPalette::paper;
    CaptureCardKnowledge summary;
    summary.summary = QStringLiteral("An overview of the capture.");
    summary.points.push_back({QStringLiteral("A grounded point."), QStringLiteral("grounded point")});
    knowledge.knowledge = summary;
    const CaptureCardStore store{CaptureCardStore::defaultDirectory()};
    store.saveCardDocument(document);
    store.saveCardDocument(knowledge);
    ASSERT_EQ(CaptureCardStore::defaultDirectory(), WorkspaceHomeAssets::defaultCardDirectory());

    WorkspaceHomeAssets::Sources sources;
    sources.entries = [] { return LibraryEntries{}; };
    sources.cards = homeCardServices();
    std::atomic<bool> cancelled{false};
    const auto result =
        WorkspaceHomeAssets::load({}, {}, true, {}, WorkspaceHomeAssets::defaultCardDirectory(), sources, cancelled);
    ASSERT_EQ(result.cards.size(), 2u);
    auto card = [&](const QString &title) {
        for (const auto &c : result.cards)
            if (c.title == title) return c;
        return decltype(result.cards)::value_type{};
    };
    EXPECT_EQ(card(QStringLiteral("Stored card")).thumbnail.size(), QSize(360, 480));
    // Its page is as long as its content, drawn within the same 480 pixels.
    const QImage long_ = card(QStringLiteral("Knowledge card")).thumbnail;
    EXPECT_EQ(std::max(long_.width(), long_.height()), 480);
    EXPECT_FALSE(result.cardPreviewIssue);
    store.deleteCardDocument(document.id);
    store.deleteCardDocument(knowledge.id);
    QCoreApplication::processEvents();

    delegate->applicationWillTerminate();
    delete delegate;
}

namespace {

// A settings portal that prefers dark and has animations off, or one that
// takes every Read and never answers it; anything else is an error.
class DarkDesktop : public QDBusVirtualObject {
  public:
    explicit DarkDesktop(bool silent = false) : silent_(silent) {}
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        const QVariantList a = message.arguments();
        auto twice = [](const QVariant &v) {
            return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(v))));
        };
        if (message.member() == QLatin1String("Read") && silent_) return true;
        if (message.member() == QLatin1String("Read") && a.size() == 2) {
            const QString key = a[0].toString() + u'/' + a[1].toString();
            if (key == QLatin1String("org.freedesktop.appearance/color-scheme"))
                return connection.send(message.createReply(twice(uint(1))));
            if (key == QLatin1String("org.gnome.desktop.interface/enable-animations"))
                return connection.send(message.createReply(twice(false)));
        }
        return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                        QStringLiteral("not here")));
    }
    QString introspect(const QString &) const override { return {}; }

  private:
    bool silent_;
};

void sendColorScheme(const QString &connection, uint scheme) {
    QDBusMessage changed =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
    QDBusConnection(connection).send(changed);
}

// How light the shown window draws itself, on average (0 to 255).
double drawnLightness() {
    QWidget *window = workspaceWindow().hasWindow() ? workspaceWindow().window() : nullptr;
    if (!window) return -1;
    const QImage image = window->grab().toImage();
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7, ++count) sum += image.pixelColor(x, y).lightness();
    return count ? sum / count : -1;
}

} // namespace

// The one reader of the desktop's settings reaches everything that follows
// them: a desktop that prefers dark and no animation gives the launched
// application a dark palette, no interface effects and a still graph, once
// its portal has answered (the launch does not wait for it); a later switch
// to light draws the shown window light again.
TEST(Composition, TheDesktopsSettingsReachTheAppearanceTheEffectsAndTheGraph) {
    // Before anything in this process reaches the session bus.
    const tessaron::testing::PrivatePortalBus desktop(QStringLiteral("dark-desktop"),
                                                      [] { return std::make_unique<DarkDesktop>(); });
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << qPrintable(desktop.skipReason());
    ASSERT_TRUE(desktop.portalReady());

    AppDelegate *delegate = launchInterface({QStringLiteral("tessaron"), QStringLiteral("--workspace")});
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(appAppearance().mode(), AppAppearance::Mode::system);
    ASSERT_TRUE(QTest::qWaitFor([] { return applicationIsDark(); }, 10000))
        << "the system's appearance is the desktop's dark";
    EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::isEffectEnabled(Qt::UI_General); }, 10000))
        << "the desktop turned animations off";
    EXPECT_TRUE(graphMotionPower().reduceMotion());
    const double dark = drawnLightness();
    ASSERT_GE(dark, 0) << "the workspace window is shown";

    sendColorScheme(QStringLiteral("dark-desktop"), 2);
    ASSERT_TRUE(QTest::qWaitFor([] { return !applicationIsDark(); }, 10000));
    EXPECT_GT(drawnLightness(), dark + 60) << "the window is drawn in the light palette";
    delegate->applicationWillTerminate();
    delete delegate;
}

// A portal that never answers holds up neither the launch nor its window;
// the application draws in the default appearance and still follows a
// switch the desktop announces.
TEST(Composition, APortalThatNeverAnswersLeavesALivingApplicationThatFollowsItsChanges) {
    const tessaron::testing::PrivatePortalBus desktop(QStringLiteral("silent-desktop"),
                                                      [] { return std::make_unique<DarkDesktop>(true); });
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << qPrintable(desktop.skipReason());
    ASSERT_TRUE(desktop.portalReady());

    AppDelegate *delegate = launchInterface({QStringLiteral("tessaron"), QStringLiteral("--workspace")});
    ASSERT_NE(delegate, nullptr);
    EXPECT_FALSE(applicationIsDark());
    EXPECT_TRUE(QApplication::isEffectEnabled(Qt::UI_General)) << "no switch heard: animations run";
    const double light = drawnLightness();
    ASSERT_GE(light, 0) << "the workspace window is shown";

    sendColorScheme(QStringLiteral("silent-desktop"), 1);
    ASSERT_TRUE(QTest::qWaitFor([] { return applicationIsDark(); }, 10000));
    EXPECT_LT(drawnLightness(), light - 60) << "the window is drawn in the dark palette";
    delegate->applicationWillTerminate();
    delete delegate;
}
