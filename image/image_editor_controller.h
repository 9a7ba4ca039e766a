#pragma once

// The open image editor windows: one controller per window and model, kept
// in one ordered list from opening until the window closes; opening captures,
// library screenshots and saved projects; the unsaved-work checks before
// quitting.

#include "ai/ai_key_store.h"
#include "capture/capture_hand_over.h"
#include "capture/snip_session.h"
#include "image/document/image_document.h"
#include "ocr/results/ocr_knowledge_import.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tessaron {

class ChatModel;
class ImageDocumentStore;
class ImageEditorModel;
class KnowledgeWorkspaceModel;
class ImageEditorWindow;
class ShortcutStore;
class ScheduledOcrProvider;
struct LibraryEntry;

class ImageEditorController : public QObject {
    Q_OBJECT
  public:
    // What the editor asks of areas built after it; app/ builds it.
    struct Services {
        // The chat that "Ask AI" and a note's question start a conversation in.
        ChatModel &chat;
        // The application's countdown, cancelled when a further capture is asked for.
        DelayedCapture &delayed;
        // Where projects are saved, listed and read back.
        ImageDocumentStore &store;
        // The knowledge inbox the editor collects pictures and note regions into.
        KnowledgeWorkspaceModel &knowledge;
        // The user's chords: the canvas's keys and the toolbar's tooltips.
        ShortcutStore &shortcuts;
        // What reads the text of a step guide's steps.
        ScheduledOcrProvider &ocr;
        std::function<bool()> recordingRunning;
        // Opens the capture overlay for a further image.
        std::function<void(SnipSession::EditorCaptureHooks)> startCapture;
        // The tools sheet's way to the AI settings page.
        std::function<void()> openAISettings;
        // The workspace window brought forward on the chat page, and on its
        // current page with the knowledge workspace started.
        std::function<void()> showChat;
        std::function<void()> showWorkspace;
        // Saves a step guide as a note and shows it on the knowledge library page.
        std::function<QFuture<void>(const KnowledgeDocumentImport &)> importToKnowledge;
        // What the editor's pins, copies and saves report to.
        PinServices pins;
        // The text reader of the canvas's privacy scan.
        PrivacyBandReader readPrivacyBands;
        // Where the step-guide captions and the tools' translation read the provider's key.
        std::shared_ptr<AIKeyStore> keys;
    };

    // Takes the model; the window is made but not shown.
    ImageEditorController(ImageEditorModel *model, Services services);
    ~ImageEditorController() override;

    ImageEditorModel *model() const { return model_; }
    const Services &services() const { return services_; }
    QWidget *window() const;
    // Shows the window, makes it key and brings it to the front.
    void present();

    // Creates a controller for the model, lists it and shows its window.
    static ImageEditorController *open(const Services &services, ImageEditorModel *model);
    static const std::vector<ImageEditorController *> &openEditors();

    // A new one-piece editor for an image (4...48,000 pixels a side, at most
    // 64,000,000 pixels; otherwise a feedback message and nothing opens).
    static ImageEditorController *openImageEditor(const Services &services, const QImage &image,
                                                  std::optional<QSizeF> logicalSize,
                                                  const std::vector<PaintSnapshot> &annotations,
                                                  const QString &sourceText,
                                                  std::optional<QUuid> libraryEntryID = std::nullopt);
    // Several images (image, source text) as one document of stacked pieces,
    // or composed in a collage mode (its defaults applied); false when
    // nothing opened.
    static bool openCombined(const Services &services, const std::vector<std::pair<QImage, QString>> &images,
                             std::optional<CollageMode> mode = std::nullopt);
    // What the capture overlay's editor action hands over: the selection
    // without its annotations burnt in, and the items, editable.
    static CaptureReceiver captureReceiver(Services services);
    // The saved project in its window, brought forward when already open.
    static void loadAndShowProject(const Services &services, const QUuid &id);
    // A library screenshot: its latest saved project, else its image.
    static void openLibraryEntry(const Services &services, const LibraryEntry &entry);
    // The entry's image read from the library folder within the editor's
    // pixel budget; a file name that is not a plain name inside the folder
    // fails as invalid.
    static QFuture<QImage> loadLibraryImage(const LibraryEntry &entry);

    // Hides the editor and starts a capture whose selection becomes a new
    // piece; the editor comes back when the capture ends, however it ends.
    static void captureAdditionalImage(const Services &services, QPointer<ImageEditorModel> model,
                                       QPointer<ImageEditorController> controller);

    static bool hasUnsavedChanges();
    // Asks about unsaved editors; answers whether quitting may go on.
    static QFuture<bool> confirmQuit();

    // The close request of the window: true when it may close now.
    bool shouldClose();
    void windowClosed();

  private:
    ImageEditorModel *model_;
    Services services_;
    QPointer<ImageEditorWindow> window_;
    bool allowedClose_ = false;
    friend class ImageEditorWindow;
};

} // namespace tessaron
