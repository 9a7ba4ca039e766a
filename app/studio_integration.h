#pragma once

#include "capture/capture_hand_over.h"
#include "import/note_share_sheet.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "ocr/results/result_panel.h"
#include "studio/workspace/content_studio_view.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QImage;

namespace tessaron {

class ChatKnowledgeStudio;
class ContentStudioModel;

struct KnowledgeDraft;
struct KnowledgeLibraryServices;
struct WorkspaceLeaveHooks;

// At launch: the studio's drafts are loaded, and their changes reach the
// workspace window's pages.
void installStudio();
// The content studio in the knowledge library page, its drafts in the
// library's list, and the openers that start a blank draft or one from material.
void addStudioLibraryServices(KnowledgeLibraryServices &services);
// The application's studio model over "Corvane/content-drafts"; its
// formatting reports to the application's analytics.
ContentStudioModel &contentStudio();
// The studio's works offered by the chat's knowledge picker.
ChatKnowledgeStudio &chatKnowledgeStudio();
// What the studio page's view reaches: the knowledge folder, file choosers,
// the material picker, the preview window and the workspace's pages.
ContentStudioView::Services contentStudioServices();
// Reading views show the studio's pictures ("tovik-asset:" references).
NoteAssetLoader studioAssets();
// The note share sheet's preview: the loaded draft in the studio's full preview.
NoteShareSheet::Preview noteSharePreview();
// A new draft written from knowledge items, shown in the studio page.
void composeFromItems(const std::vector<KnowledgeDraft> &items);
// Captured pictures (1 to 16) as one knowledge item, then a new draft from it.
void composeFromImages(const std::vector<QImage> &images, const QString &source,
                       const std::optional<QString> &recognizedText = std::nullopt);
// The OCR result window's preview of recognised text.
ResultPanel::ContentPreview ocrContentPreview();
// The capture overlay's "write": the capture as material of a new draft.
CaptureReceiver captureDocumentReceiver();
// The studio side of where knowledge items were reused: the works, opening one, loading them again.
// The table's notifier is told when the drafts change.
void addStudioReferences(KnowledgeReferenceHooks &references);
// What leaving a workspace page asks of the studio.
void addStudioLeaveHooks(WorkspaceLeaveHooks &hooks);

} // namespace tessaron
