#include "app/selection_integration.h"
#include "app/workspace_window.h"
#include "app/card_windows.h"
#include "app/chat_page.h"
#include "app/desktop_services.h"
#include "app/page_content.h"
#include "app/recording_integration.h"

#include "app/studio_integration.h"

#include "capture/scrolling/scrolling_session.h"
#include "capture/snip_session.h"
#include "core/continuation.h"
#include "core/json_coding.h"
#include "platform/user_defaults.h"
#include "knowledge/store/content_draft_error.h"
#include "recording/recording_coordinator.h"
#include "recording/window/recording_control_windows.h"
#include "selection/selection_capture_model.h"
#include "selection/selection_coordinator.h"
#include "selection/selection_panel.h"
#include "app/capture_receivers.h"
#include "settings/capture_permissions.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_draft_store.h"
#include "studio/documents/content_work.h"
#include "studio/workspace/content_studio_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace tessaron {

namespace {

LibraryDraftVersion versionOf(const ContentDraft &draft) {
    LibraryDraftVersion v;
    v.id = draft.id;
    v.workID = draft.workID;
    v.updatedAt = draft.updatedAt;
    v.title = draft.title;
    v.body = draft.body;
    return v;
}

template <typename T> QFuture<T> refused(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

} // namespace

SelectionStudioHooks selectionStudioHooks() {
    SelectionStudioHooks hooks;
    hooks.listDrafts = [] {
        return contentStudio().store().list().then([](const QList<ContentDraft> &drafts) {
            QList<LibraryDraftVersion> versions;
            for (const ContentDraft &draft : drafts) versions.append(versionOf(draft));
            return versions;
        });
    };
    hooks.saveNewWork = [](const QString &title, const QString &body) {
        ContentDraft draft = ContentDrafts::make(NoteTemplate::knowledgeCard, {}, ContentDrafts::now());
        draft.title = title;
        draft.body = body;
        return contentStudio().store().save(draft).then([](const ContentDraft &stored) { return versionOf(stored); });
    };
    hooks.append = [](const QString &markdown, const LibraryDraftVersion &latest) -> QFuture<LibraryDraftVersion> {
        ContentStudioModel &studio = contentStudio();
        const QUuid work = latest.workID.value_or(latest.id);
        // The studio's own unsaved edits of this work come first.
        if (studio.busy() || (studio.current() && studio.current()->resolvedWorkID() == work &&
                              (studio.hasUnsavedChanges() || studio.autosavePending())))
            return refused<LibraryDraftVersion>(std::make_exception_ptr(SelectionCaptureError()));
        const QUuid latestID = latest.id;
        ContentDraftStore *store = &studio.store();
        return studio.store()
            .list()
            .then([markdown, work, latestID, store](const QList<ContentDraft> &drafts) {
                for (const ContentWork &group : ContentWork::grouped(drafts, QString())) {
                    if (group.id != work) continue;
                    // Someone saved a newer version since the list was shown.
                    if (group.latest().id != latestID) throw ContentDraftError(ContentDraftError::conflict);
                    ContentDraft draft = group.latest();
                    if (!draft.body.isEmpty()) draft.body += QStringLiteral("\n\n---\n\n");
                    draft.body += markdown;
                    return store->save(draft);
                }
                throw ContentDraftError(ContentDraftError::conflict);
            })
            .unwrap()
            .then([](const ContentDraft &stored) { return versionOf(stored); });
    };
    hooks.reload = [] { contentStudio().reload(); };
    hooks.openWork = [](const LibraryDraftVersion &version) {
        WorkspaceNavigation &navigation = workspaceWindow().navigation();
        navigation.navigate(WorkspacePage::studio);
        navigation.knowledge().selectedID =
            QStringLiteral("work:") + core::uuidString(version.workID.value_or(version.id));
        navigation.knowledge().writing = true;
        emit navigation.pageChanged();
    };
    return hooks;
}

namespace {
QDeadlineTimer &noticeHeldUntil() {
    static QDeadlineTimer until(0);
    return until;
}
} // namespace

void holdSelectionNotice(int milliseconds) {
    noticeHeldUntil() = QDeadlineTimer(milliseconds);
}

void releaseSelectionNotice() {
    noticeHeldUntil() = QDeadlineTimer(0);
}

bool selectionNoticeShowing() {
    const SelectionPanel *notice = selectionCoordinator().accessibilityNotice();
    return notice && notice->isVisible();
}

SelectionHooks selectionHooks() {
    SelectionHooks hooks;
    hooks.monitorPermission = [](std::function<void(bool)> changed) {
        CapturePermissions &permissions = capturePermissions();
        std::shared_ptr<QObject> token = permissions.startMonitoring();
        auto last = std::make_shared<bool>(permissions.snapshot().accessibility);
        QObject::connect(&permissions, &CapturePermissions::snapshotChanged, token.get(),
                         [&permissions, changed, last] {
                             const bool now = permissions.snapshot().accessibility;
                             if (now == *last) return; // only changes of this permission
                             *last = now;
                             changed(now);
                         });
        changed(*last);
        return token;
    };
    hooks.overlayActive = [] { return SnipSession::active() != nullptr; };
    hooks.requestAccessibility = [] { return capturePermissions().requestAccessibility(); };
    hooks.screenBusy = [] {
        // Notices take turns in the corner: the shortcut notice of a launch goes first.
        if (!noticeHeldUntil().hasExpired()) return true;
        const RecordingCoordinator &recorder = recordingCoordinator();
        if (SnipSession::active() || ScrollingSession::active() || recorder.isRecording() || recorder.busy())
            return true;
        if (const RecordingControlWindows *windows = recorder.windows();
            windows && (windows->hasPanel() || windows->hasCountdown()))
            return true;
        for (const QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->objectName() == QLatin1String("Tessaron.RecordingTargetChooser"))
                return true;
        return false;
    };
    hooks.openAISettings = &showAISettings;
    return hooks;
}

SelectionPreferences &selectionPreferences() {
    static auto *preferences = new SelectionPreferences(platform::UserDefaults::standard());
    return *preferences;
}

SelectionCoordinator &selectionCoordinator() {
    static SelectionCoordinator *coordinator = new SelectionCoordinator(
        SelectionSources::platformSources(accessibilityBridge(),
                                          [] { return capturePermissions().snapshot().accessibility; }),
        selectionHooks(), selectionStudioHooks(), cardWindows(), workspaceWindow(), chatModel(), selectionPreferences(),
        aiClientSource());
    return *coordinator;
}

} // namespace tessaron
