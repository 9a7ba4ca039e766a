#pragma once

// The studio editor's diagram control: opens the diagram composer over the
// studio window, seeded with the Markdown selected in the editor, and hands
// the finished diagram back for the caret of the draft it was opened on. A
// diagram made for one draft never lands in another one or in an old version.

#include "ai/ai_client.h"

#include <QPointer>
#include <QToolButton>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaron {

class DiagramComposer;
class MermaidRenderer;
class StudioEditorHistory;

class StudioDiagramButton : public QToolButton {
    Q_OBJECT
  public:
    struct Services {
        // The id of the open draft, none without one.
        std::function<std::optional<QUuid>()> currentDraft;
        std::function<bool()> viewingOldVersion;
        // Inserts text at the editor's caret (ignored while busy or without a draft).
        std::function<void(const QString &text)> insert;
    };

    // `ai`: where the diagram composer takes the provider settings;
    // `renderer`: what draws its preview.
    StudioDiagramButton(StudioEditorHistory &history, Services services, AIClientSource ai, MermaidRenderer &renderer,
                        QWidget *parent = nullptr);
    ~StudioDiagramButton() override;

    // The composer while it is shown.
    DiagramComposer *composer() const;
    const QString &diagramSeed() const { return diagramSeed_; }
    const std::optional<QUuid> &diagramDocumentID() const { return diagramDocumentID_; }

    void openComposer();
    // The composer's insert action: into the same draft, then the sheet closes.
    void insertDiagram(const QString &markdown);
    void closeComposer();

  private:
    StudioEditorHistory &history_;
    Services services_;
    AIClientSource ai_;
    MermaidRenderer &renderer_;
    QString diagramSeed_;
    std::optional<QUuid> diagramDocumentID_;
    QPointer<DiagramComposer> sheet_;
};

} // namespace tessaron
