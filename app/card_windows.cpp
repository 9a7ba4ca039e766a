#include "app/card_windows.h"
#include "app/ocr_integration.h"
#include "app/page_content.h"
#include "app/workspace_window.h"
#include "app/share_page.h"

#include "analytics/analytics_runtime_configuration.h"
#include "capture/snip_session.h"
#include "cards/capture_card_controller.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/capture_card_view.h"
#include "cards/web/capture_card_web_entry.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "share/local_share_model.h"
#include "workspace/home/workspace_recent_view.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

namespace {

CaptureCardTextInput noteInput(const KnowledgeDraft &draft) {
    CaptureCardTextInput input;
    input.text = draft.text;
    input.title = draft.title;
    input.source = draft.title;
    input.kind = CaptureCardInputKind::note;
    input.markdown = true;
    return input;
}

} // namespace

void openNoteEditorCard(const NoteCardRequest &request, QWidget *parent) {
    CaptureCardTextInput input;
    input.text = request.text;
    input.title = request.title;
    input.source = request.source;
    input.kind = request.selection ? CaptureCardInputKind::selection : CaptureCardInputKind::note;
    input.markdown = true;
    cardWindows().presentCard(input, parent);
}

CaptureReceiver captureCardReceiver() {
    return [](const CaptureHandOver &handOver) { cardWindows().open(handOver.image); };
}

void addHomeCardActions(WorkspaceHomeServices &home) {
    home.openBlankCard = [] { cardWindows().openBlank(); };
    home.openCard = [](const QUuid &id) { cardWindows().open(id); };
    home.cardFromPicture = [](const QImage &image) { cardWindows().open(image); };
    home.cardFromNote = [](const KnowledgeDraft &draft) { cardWindows().open(noteInput(draft), false); };
}

void openCaptureNoteCard(const QString &text, const QString &title) {
    CaptureCardTextInput input;
    input.text = text;
    input.title = title;
    input.source = title;
    input.kind = CaptureCardInputKind::note;
    input.markdown = true;
    cardWindows().presentCard(input);
}

CaptureCardController &cardWindows() {
    // Kept to the end: captures, pages and the quit gate reach it.
    static CaptureCardController *controller = [] {
        CaptureCardModelServices services;
        services.keys = aiKeyStore();
        services.library = &libraryStore();
        services.ocr = &ocrProvider();
        // Pages of a card replace the local share's items.
        services.share = [](const std::vector<CaptureCardShareItem> &items) -> std::optional<QString> {
            QList<ShareSource> sources;
            for (const CaptureCardShareItem &item : items) {
                ShareSource source = ShareSource::fromBytes(item.name, item.png, SharePreview::png);
                source.id = item.id;
                sources.append(source);
            }
            LocalShareModel &share = localShare();
            if (share.setSources(sources, false)) return std::nullopt;
            return share.status();
        };
        services.analytics = &appAnalytics();
        services.showPage = [](WorkspacePage page) { workspaceWindow().show(page); };
        CaptureCardViewHooks hooks;
        hooks.showPractice = [] { firstRunPractice().show(); };
        hooks.webSheet = [](CaptureCardModel &model, QWidget *window) {
            presentCaptureCardWebSheet(cardWindows(), model, window);
        };
        return new CaptureCardController(std::move(services), std::move(hooks));
    }();
    return *controller;
}

void openKnowledgeItemCard(const KnowledgeDraft &draft) {
    cardWindows().presentCard(noteInput(draft));
}

} // namespace tessaron
