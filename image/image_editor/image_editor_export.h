#pragma once

// What leaves one image editor: the finished picture rendered off the main
// thread and handed on (copied, saved to the gallery, collected, asked about
// in a chat, pinned), the full-size PNG through a chosen file, and a step
// guide as an HTML page or as a knowledge note. Reads the document of its
// editor model and reports through the model's status and busy flag.

#include "image/document/image_document.h"
#include "library/pins/pin_services.h"
#include "ocr/results/ocr_knowledge_import.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>

#include <functional>
#include <optional>
#include <utility>

namespace tessaron {

class ChatModel;
class ImageEditorModel;
class KnowledgeWorkspaceModel;

class ImageEditorExport : public QObject {
    Q_OBJECT
  public:
    // `pins`: what the picture's copy and pin report to.
    ImageEditorExport(ImageEditorModel &model, PinServices pins);
    const PinServices &pins() const { return pins_; }

    // The picture's pixel size at native scale, and whether it fits in memory.
    struct Measure {
        QSize size;
        bool fits = false;
    };
    static Measure measure(const ImageDocument &document, const QHash<QUuid, QImage> &images);
    // The largest scale at which the picture stays under the in-memory
    // limits once its sides are taken up to whole pixels.
    static double reducedScale(const ImageDocument &document, const QHash<QUuid, QImage> &images);

    enum class OutputKind { copy = 0, savePNG = 1, saveToGallery = 2, collect = 3, chat = 4, pin = 5 };
    // The collected picture's source: the pieces' sources joined with " · ".
    static QString collectedSource(const ImageDocument &document);
    // Renders the finished picture off the main thread and hands it on.
    void startOutput(OutputKind kind);
    // The full-size PNG through a file chosen by `chooseDestination`.
    void saveSourcePNG();
    // Asks where to save a PNG for a title and answers with the path (empty: cancelled).
    std::function<void(const QString &title, std::function<void(const QString &)> chosen)> chooseDestination;
    // Shown when the full-size PNG cannot be written (the window installs an alert).
    std::function<void(const QString &title, const QString &message)> presentError;

    // Step guides: the HTML page to a file from `chooseGuideDestination`, or
    // the Markdown note with its step images to the knowledge folder (the
    // same note again while the guide is unchanged).
    void exportGuide(bool toKnowledge);
    std::function<void(std::function<void(const QString &path)> chosen)> chooseGuideDestination;
    // Where knowledge exports go: saves the note and shows it on the knowledge
    // library page; without one the export fails as with no knowledge folder.
    std::function<QFuture<void>(const KnowledgeDocumentImport &)> importGuide;
    // Brings the workspace window forward: on the chat page once a picture
    // went to the chat, on its current page once a guide's note was saved.
    std::function<void()> showChat;
    std::function<void()> showWorkspace;
    // The chat a picture is asked about in; the editor's window hands its own.
    ChatModel *chat = nullptr;
    // The knowledge inbox pictures and note regions are collected into; without
    // one a collection fails as with no knowledge folder.
    KnowledgeWorkspaceModel *knowledge = nullptr;
    const std::optional<std::pair<ImageDocument, KnowledgeDocumentImport>> &guideImport() const { return guideImport_; }

  private:
    QFuture<void> importToKnowledge(const KnowledgeDocumentImport &document);

    ImageEditorModel &model_;
    PinServices pins_;
    std::optional<std::pair<ImageDocument, KnowledgeDocumentImport>> guideImport_;
    // An output asked for while the editor was busy (a save in flight): it
    // runs when the editor is free, instead of being dropped.
    std::optional<OutputKind> waiting_;
};

} // namespace tessaron
