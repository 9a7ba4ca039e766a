#include "studio/draft_editor/studio_diagram_button.h"

#include "knowledge_pages/blocks/diagram_composer.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown_editor/studio_editor_history.h"
#include "markdown_editor/studio_text_view.h"
#include "appearance/symbol_icon.h"

namespace tessaron {

namespace {
using K = KnowledgeUIKey;
}

StudioDiagramButton::StudioDiagramButton(StudioEditorHistory &history, Services services, AIClientSource ai,
                                         MermaidRenderer &renderer, QWidget *parent)
    : QToolButton(parent), history_(history), services_(std::move(services)), ai_(std::move(ai)), renderer_(renderer) {
    setObjectName(QStringLiteral("studio.diagram"));
    // The catalogues read "Preview" for the diagram control's own key, beside the Preview button.
    setText(L10n::knowledge(K::shared_knowledge_diagram_insert));
    setIcon(symbolIcon(QStringLiteral("chart.xyaxis.line"), palette().color(QPalette::ButtonText)));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setToolTip(L10n::knowledge(K::studio_diagramHint));
    connect(this, &QToolButton::clicked, this, &StudioDiagramButton::openComposer);
}

StudioDiagramButton::~StudioDiagramButton() {
    if (sheet_) delete sheet_.data();
}

DiagramComposer *StudioDiagramButton::composer() const {
    return sheet_;
}

void StudioDiagramButton::openComposer() {
    if (sheet_) return;
    diagramSeed_ = history_.selectedMarkdown();
    diagramDocumentID_ = services_.currentDraft ? services_.currentDraft() : std::nullopt;
    QPointer<StudioDiagramButton> self(this);
    sheet_ = new DiagramComposer(
        diagramSeed_,
        [self](const QString &markdown) {
            if (self) self->insertDiagram(markdown);
        },
        [self] {
            if (self) self->closeComposer();
        },
        ai_, renderer_, window());
    sheet_->open();
}

void StudioDiagramButton::insertDiagram(const QString &markdown) {
    const std::optional<QUuid> current = services_.currentDraft ? services_.currentDraft() : std::nullopt;
    const bool oldVersion = services_.viewingOldVersion && services_.viewingOldVersion();
    if (current == diagramDocumentID_ && !oldVersion && services_.insert) services_.insert(markdown);
    closeComposer();
}

void StudioDiagramButton::closeComposer() {
    if (!sheet_) return;
    DiagramComposer *sheet = sheet_;
    sheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

} // namespace tessaron
