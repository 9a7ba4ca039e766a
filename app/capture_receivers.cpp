#include "app/capture_receivers.h"
#include "app/knowledge_pages.h"
#include "app/page_content.h"
#include "app/workspace_window.h"
#include "app/chat_page.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_runtime_configuration.h"
#include "app/image_editor_integration.h"
#include "app/card_windows.h"
#include "app/ocr_integration.h"
#include "app/recording_integration.h"
#include "app/scrolling_integration.h"
#include "app/studio_integration.h"
#include "app/vault_page.h"
#include "app/share_page.h"

#include "capture/privacy/privacy_scan.h"
#include "app/app_delegate.h"
#include "app/menu_gone_gate.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/snip_session.h"
#include "chat/chat_model.h"
#include "image/image_editor_controller.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge/store/workspace_snapshot.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "library/pins/pin_window_stack.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/results/result_panel.h"
#include "platform/screen_source.h"
#include "platform/user_defaults.h"
#include "shortcuts/shortcut_store.h"
#include "settings/capture_permissions.h"
#include "controls/feedback_hud.h"
#include "share/local_share_model.h"
#include "vault/session/private_vault_session.h"
#include "controls/workspace_page.h"
#include "workspace/workspace_window_controller.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <optional>
#include <utility>

namespace tessaron {

namespace {
std::optional<quint64> g_captureFromWorkspace;
// A pinned image's menu: Ask AI, Recognize Text and Add to Knowledge work as
// they do from the overlay, and what the pins do reaches the day's records.
// Edit opens the image in a new image editor window.
PinWindowServices makePinServices() {
    // One save queue for the application: saved images are written one at a time.
    static auto *saves = new ImageSaveQueue();
    PinWindowServices pins{screenSource(), shortcutStore(), libraryStore(), *saves};
    pins.editImage = [](const QImage &image) {
        ImageEditorController::openImageEditor(imageEditorServices(), image, std::nullopt, {},
                                               L10n::image(ImageUIKey::pin_screen));
    };
    pins.askAI = [](const QImage &image) {
        chatModel().askAboutImage(image);
        workspaceWindow().show(WorkspacePage::chat);
    };
    pins.recognizeText = [](const QImage &image) { recognizeText(image, OcrResultSource::pinnedImage); };
    pins.collectCapture = [](const QImage &image) {
        knowledgeWorkspace().beginCollecting(image, referenceNow(), L10n::image(ImageUIKey::pin_screen));
        QTimer::singleShot(0, [] { FeedbackHUD::show(L10n::knowledge(KnowledgeUIKey::capture_collecting)); });
    };
    pins.recordActivity = [](const QString &kind, const QString &title) {
        if (const std::optional<ActivityEvent::Kind> known = activityKind(kind))
            knowledgeWorkspace().record(*known, title);
    };
    return pins;
}
} // namespace

platform::ScreenSource &screenSource() {
    static const std::unique_ptr<platform::ScreenSource> source = platform::makeScreenSource();
    return *source;
}

CapturePermissions &capturePermissions() {
    static CapturePermissions *permissions = new CapturePermissions(screenSource());
    return *permissions;
}

DelayedCapture &delayedCapture() {
    // A click on a window takes what the screen showed when the countdown ended.
    static DelayedCapture *delayed =
        new DelayedCapture([] { SnipSession::start(captureServices(), SnipMode::screenshot(), true, true); });
    return *delayed;
}

ShortcutStore &shortcutStore() {
    static auto *store = new ShortcutStore(platform::UserDefaults::standard());
    return *store;
}

const PinServices &pinServices() {
    static const PinServices pins = std::make_shared<const PinWindowServices>(makePinServices());
    return pins;
}

void noteCaptureFromWorkspace(quint64 generation) {
    g_captureFromWorkspace = generation;
}

void returnToWorkspaceAfter(quint64 generation) {
    if (std::exchange(g_captureFromWorkspace, std::nullopt) != generation) return;
    if (workspaceWindow().hasWindow()) workspaceWindow().show();
}

namespace {
void workspaceBack(const QList<QPointer<QWidget>> &shownBefore) {
    // A scrolling capture the selection led to hides the program's windows
    // itself, and gives back the ones it hid: the workspace comes after it.
    if (ScrollingSession *scrolling = ScrollingSession::active()) {
        QObject::connect(scrolling, &QObject::destroyed, qApp,
                         [shownBefore] { QTimer::singleShot(0, qApp, [shownBefore] { workspaceBack(shownBefore); }); });
        return;
    }
    if (!workspaceWindow().hasWindow()) return;
    QWidget *workspace = workspaceWindow().window();
    if (workspace->isVisible()) return;
    workspace->show();
    workspace->raise();
    workspace->activateWindow();
    // What the capture opened (the editor, a card, the text it read) stays in front.
    QWidget *front = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget == workspace || !widget->isVisible() || widget->isMinimized()) continue;
        if (widget->windowType() != Qt::Window && widget->windowType() != Qt::Dialog) continue;
        if (widget->windowFlags() & (Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint)) continue;
        const bool before = std::any_of(shownBefore.cbegin(), shownBefore.cend(),
                                        [widget](const QPointer<QWidget> &w) { return w == widget; });
        if (before) continue;
        widget->raise();
        front = widget;
    }
    if (front) front->activateWindow();
}
} // namespace

void giveWorkspaceBackAfterCapture() {
    QList<QPointer<QWidget>> before;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) before << widget;
    SnipSession::whenEnded([before] { workspaceBack(before); });
}

void startCaptureFromWorkspace() {
    // Mapped windows under the workspace draw their part again only after it
    // is gone: a screen frozen at once shows an empty rectangle there.
    QTimer::singleShot(MenuGoneGate::settleMs, qApp, [] {
        AppDelegate *delegate = AppDelegate::current();
        const quint64 before = SnipSession::generation();
        if (delegate) delegate->startSnip();
        const quint64 generation = SnipSession::generation();
        const bool started = generation != before && (SnipSession::active() || SnipSession::preparing());
        if (started) noteCaptureFromWorkspace(generation);
        // Back once the capture has ended, whichever way; at once when none
        // started (a recording runs, no access).
        giveWorkspaceBackAfterCapture();
    });
}

SnipSession::Services captureServices() {
    SnipSession::Services services{screenSource(), delayedCapture(), shortcutStore()};
    services.recognize = captureRecognizer();
    services.prepareRecognize = &prepareRecognizeText;
    // Share: the overlay waits for the share item; the sharing page follows.
    services.share = [](const CaptureHandOver &handOver, std::function<void(bool)> done) {
        localShare().shareCapture(handOver.image, [done](bool shared) {
            done(shared);
            if (shared) workspaceWindow().show(WorkspacePage::sharing);
        });
    };
    services.card = captureCardReceiver();
    services.editor = ImageEditorController::captureReceiver(imageEditorServices());
    // Ask: a new chat about the annotated capture, shown on the chat page.
    services.ask = [](const CaptureHandOver &handOver) {
        chatModel().askAboutImage(handOver.image);
        workspaceWindow().show(WorkspacePage::chat);
    };
    services.scrolling = captureScrollingReceiver();
    services.recording = captureRecordingReceiver();
    services.knowledge = captureCollector();
    services.createDocument = captureDocumentReceiver();
    // Vault: kept in memory only until the vault is unlocked, then stored in
    // its current folder; a locked vault opens its page to be unlocked.
    services.vault = [](const CaptureHandOver &handOver) {
        vault::PrivateVaultSession &session = privateVault();
        session.holdPendingCapture(handOver.image);
        if (session.unlocked())
            session.savePendingCapture();
        else
            workspaceWindow().show(WorkspacePage::vault);
    };
    services.beginOperation = [](AnalyticsAction action, AnalyticsEntryPoint entry) {
        return appAnalytics().begin(action, entry);
    };
    services.pins = pinServices();
    services.readPrivacyBands = standardPrivacyBandReader();
    services.openWatermarkEditor = watermarkEditor();
    return services;
}

} // namespace tessaron
