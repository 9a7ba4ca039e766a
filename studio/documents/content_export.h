#pragma once

// A draft as plain text and as one self-contained HTML document (pictures,
// diagrams and the handwriting font inline, no scripts). The Markdown form
// lives with the draft in the knowledge layer.

#include "import/article_share_style.h"
#include "knowledge/markdown/document_presentation.h"
#include "knowledge/store/content_draft.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace tessaron::ContentExport {

// The policy every exported page carries: nothing loads or runs but inline
// styles and data URLs.
inline const QString contentSecurityPolicy =
    QStringLiteral("default-src 'none'; img-src data:; font-src data:; style-src 'unsafe-inline'; base-uri 'none'; "
                   "form-action 'none'");

QString plainText(const ContentDraft &draft, bool includeSources);

// `diagramPNGs`: Mermaid source to PNG; `mathML`: "block:"/"inline:" +
// formula source to its typeset markup; `fontData`: the handwriting TrueType
// file; `mathStyleSheet`: the style sheet (fonts inline) that markup needs,
// since the web engine draws no MathML of its own.
QString html(const ContentDraft &draft, bool includeSources, const QHash<QString, QByteArray> &diagramPNGs,
             const QHash<QString, QString> &mathML, const std::optional<QByteArray> &fontData,
             std::optional<ArticleShareStyle> shareStyle, DocumentPresentation presentation,
             const QString &mathStyleSheet = {});

// The five-character HTML escape.
QString escapeHTML(QString text);
// `html` (text and tags) with a <wbr> between two characters of every run of
// more than `longest` characters that holds no space, never inside a tag, a
// character or an all-ASCII stretch (an entity, a placeholder). The web
// engine lays such a run out again for each line it wraps under
// `overflow-wrap:anywhere`: a line of combining marks or joined emoji took it
// minutes. The text a reader sees or copies is unchanged.
QString withBreakOpportunities(const QString &html, int longest = 200);
// The blocks of a Markdown text as HTML (the article's inside).
QString renderBlocks(const QString &markdown, const QList<ContentAttachment> &attachments,
                     const QHash<QString, QByteArray> &diagramPNGs, const QHash<QString, QString> &mathML,
                     std::optional<ArticleShareStyle> shareStyle);

} // namespace tessaron::ContentExport
