#pragma once

// The one path from a draft to its self-contained HTML page, for every view
// and file made from it (preview, PNG, PDF, both HTML exports, old versions):
// its Mermaid diagrams drawn by the diagram renderer (light, at most 20,
// 32 MB of pictures), its formulas typeset by the formula renderer and, for handwriting looks, the bundled font
// embedded. What could not be embedded is counted, never thrown. Main thread.

#include "import/article_share_style.h"
#include "knowledge/markdown/document_presentation.h"
#include "knowledge/store/content_draft.h"
#include "knowledge_pages/blocks/rich_renderers.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

namespace tessaron::StudioHTMLExport {

inline constexpr int diagramLimit = 20;
inline constexpr qint64 diagramBytesLimit = 32'000'000;

struct Page {
    QString html;
    int omitted = 0;      // diagrams and formulas shown as their source
    bool typeset = false; // a diagram or formula is drawn in it
};

// Cancelling the future stops before the next diagram; it then delivers nothing.
// `renderers` outlive the render.
QFuture<Page> render(const RichRenderers &renderers, const ContentDraft &draft, bool includeSources,
                     std::optional<ArticleShareStyle> shareStyle = std::nullopt,
                     DocumentPresentation presentation = DocumentPresentation::article);

// The bundled font file a page of this draft embeds; none for the other looks
// or when it is not shipped.
std::optional<QByteArray> fontData(const ContentDraft &draft, std::optional<ArticleShareStyle> shareStyle,
                                   DocumentPresentation presentation);

} // namespace tessaron::StudioHTMLExport
