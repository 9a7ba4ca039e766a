#include "studio/documents/content_export.h"

#include "knowledge/markdown/math_content.h"
#include "knowledge/markdown/markdown_table.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/markdown/note_page_layout.h"
#include "knowledge/markdown/table_column_layout.h"
#include "knowledge/search/knowledge_content_labels.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/code_content.h"
#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_table_cells.h"
#include "studio/documents/article_share_styles.h"
#include "studio/documents/note_template.h"
#include "studio/documents/note_typography.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QtEndian>

#include <algorithm>

namespace tessaron::ContentExport {

namespace {

using K = KnowledgeUIKey;

const QByteArray pngSignature = QByteArray::fromHex("89504E470D0A1A0A");

QString shortestDecimal(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
    return text;
}

QString freshHex() {
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

const ContentAttachment *firstValid(const QList<ContentAttachment> &attachments, const QUuid &id) {
    for (const ContentAttachment &a : attachments)
        if (a.id == id && a.valid()) return &a;
    return nullptr;
}

bool isTrimSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedLine(const QString &line) {
    qsizetype start = 0, end = line.size();
    while (start < end && isTrimSpace(line[start])) ++start;
    while (end > start && isTrimSpace(line[end - 1])) --end;
    return line.mid(start, end - start);
}

QString imageTag(const ContentAttachment &a, const NoteImageReference &ref, bool inlinePicture) {
    QString tag = QStringLiteral("<img data-image-id=\"") + a.id.toString(QUuid::WithoutBraces).toUpper() +
                  QStringLiteral("\" class=\"") + (inlinePicture ? QStringLiteral("inline-") : QString()) +
                  (a.kind == ContentAttachment::Kind::sticker ? QStringLiteral("sticker") : QStringLiteral("photo")) +
                  QStringLiteral("\" alt=\"") + escapeHTML(ref.caption) + u'"';
    if (ref.width)
        tag += QStringLiteral(" style=\"width:") + QString::number(qint64(*ref.width)) +
               QStringLiteral("px;max-width:100%;height:auto\"");
    tag +=
        QStringLiteral(" src=\"data:image/png;base64,") + QString::fromLatin1(a.png.toBase64()) + QStringLiteral("\">");
    return tag;
}

// Inline rendering of one piece of text.
class InlineRenderer {
  public:
    InlineRenderer(const QList<ContentAttachment> &attachments) : attachments_(attachments) {}

    QString render(const QString &text) {
        QString marker = QStringLiteral("TOVIK") + freshHex();
        while (text.contains(marker)) marker += u'X';
        QStringList pieces;
        auto placeholder = [&](const QString &html) {
            const QString p = marker + u'N' + QString::number(pieces.size()) + QStringLiteral("END");
            pieces.append(html);
            return p;
        };

        // Backslash escapes outside code spans.
        static const QString escapable = QStringLiteral("\\`*_{}[]<>()#!|~&+-.=%$^");
        QString escaped;
        bool inCode = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'`') {
                inCode = !inCode;
                escaped += c;
            } else if (!inCode && c == u'\\' && i + 1 < text.size()) {
                const QChar next = text[i + 1];
                if (escapable.contains(next))
                    escaped += placeholder(escapeHTML(QString(next)));
                else
                    escaped += QString(c) + next;
                ++i;
            } else {
                escaped += c;
            }
        }

        // Code spans and inline pictures.
        const QStringList segments = escaped.split(u'`');
        QString joined;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const QString &segment = segments[i];
            const bool odd = i % 2 == 1;
            if (odd && i + 1 < segments.size()) {
                joined += placeholder(QStringLiteral("<code>") + escapeHTML(segment) + QStringLiteral("</code>"));
                continue;
            }
            const QString withPictures =
                NoteImageReference::replacing(segment, [&](const NoteImageReference &ref) -> std::optional<QString> {
                    const std::optional<QUuid> id = ref.assetID();
                    if (!id) return std::nullopt;
                    const ContentAttachment *a = firstValid(attachments_, *id);
                    return placeholder(a ? imageTag(*a, ref, true) : L10n::knowledge(K::export_imageMissingInlineHTML));
                });
            joined += (odd ? QStringLiteral("`") : QString()) + withPictures;
        }

        QString html = escapeHTML(joined);
        static const QRegularExpression strong(QStringLiteral("\\*\\*([^*\\n]+)\\*\\*"));
        static const QRegularExpression em(QStringLiteral("(?<!\\*)\\*([^*\\n]+)\\*(?!\\*)"));
        static const QRegularExpression del(QStringLiteral("~~([^~\\n]+)~~"));
        html.replace(strong, QStringLiteral("<strong>\\1</strong>"));
        html.replace(em, QStringLiteral("<em>\\1</em>"));
        html.replace(del, QStringLiteral("<del>\\1</del>"));
        for (qsizetype i = 0; i < pieces.size(); ++i)
            html.replace(marker + u'N' + QString::number(i) + QStringLiteral("END"), pieces[i]);
        return withBreakOpportunities(html);
    }

  private:
    const QList<ContentAttachment> &attachments_;
};

class BlockRenderer {
  public:
    BlockRenderer(const QList<ContentAttachment> &attachments, const QHash<QString, QByteArray> &diagramPNGs)
        : attachments_(attachments), diagrams_(diagramPNGs), inline_(attachments) {}

    QStringList render(const QString &text) {
        QString normalized = MarkdownTable::normalizingBoundaries(text);
        normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        static const QRegularExpression numbered(QStringLiteral("^\\d+[.)] "));
        static const QRegularExpression heading(QStringLiteral("^(#{1,6}) "));
        for (const QString &line : normalized.split(u'\n')) {
            const QString trimmed = trimmedLine(line);
            if (fence_) {
                if (closesFence(trimmed)) {
                    codeBlock(true);
                    fence_.reset();
                } else {
                    code_.append(line);
                }
                continue;
            }
            if (const auto opening = MarkdownCodeFence::parse(trimmed)) {
                flushAll();
                fence_ = *opening;
                code_.clear();
                continue;
            }
            if (trimmed.isEmpty()) {
                flushAll();
                continue;
            }
            const QList<NoteImageReference> refs = NoteImageReference::matches(trimmed);
            if (!refs.isEmpty() && refs.first().token == trimmed && refs.first().assetID()) {
                flushAll();
                const NoteImageReference &ref = refs.first();
                const ContentAttachment *a = firstValid(attachments_, *ref.assetID());
                blocks_.append(a ? figure(*a, ref) : L10n::knowledge(K::export_imageMissingHTML));
                continue;
            }
            if (trimmed.startsWith(u'|') && trimmed.endsWith(u'|')) {
                flushParagraph();
                closeList();
                static const QRegularExpression delimiter(QStringLiteral("^[|\\-: ]+$"));
                if (delimiter.match(trimmed).hasMatch()) continue;
                QStringList cells;
                for (const QString &cell : markdown::TableCells::cells(trimmed)) cells.append(trimmedLine(cell));
                rows_.append(cells);
                continue;
            }
            flushTable();
            if (const auto m = heading.match(trimmed); m.hasMatch()) {
                flushParagraph();
                closeList();
                const int level = std::max(2, int(m.capturedLength(1)));
                blocks_.append(QStringLiteral("<h%1>").arg(level) + inline_.render(trimmed.mid(m.capturedLength())) +
                               QStringLiteral("</h%1>").arg(level));
            } else if (trimmed == u"---" || trimmed == u"***" || trimmed == u"___") {
                flushParagraph();
                closeList();
                blocks_.append(QStringLiteral("<hr>"));
            } else if (trimmed.startsWith(QStringLiteral("- ")) || trimmed.startsWith(QStringLiteral("* ")) ||
                       trimmed.startsWith(QStringLiteral("+ ")) || numbered.match(trimmed).hasMatch()) {
                flushParagraph();
                const bool bullet = !numbered.match(trimmed).hasMatch() || trimmed.startsWith(QStringLiteral("- ")) ||
                                    trimmed.startsWith(QStringLiteral("* ")) ||
                                    trimmed.startsWith(QStringLiteral("+ "));
                const QString tag = bullet ? QStringLiteral("ul") : QStringLiteral("ol");
                if (!list_.isEmpty() && list_ != tag) closeList();
                if (list_.isEmpty()) {
                    blocks_.append(u'<' + tag + u'>');
                    list_ = tag;
                }
                const QString item = bullet ? trimmed.mid(2) : trimmed.mid(numbered.match(trimmed).capturedLength());
                const bool open = item.startsWith(QStringLiteral("[ ] "));
                const bool ticked = item.startsWith(QStringLiteral("[x] "), Qt::CaseInsensitive);
                if (open || ticked)
                    blocks_.append(QStringLiteral("<li class=\"task\">") +
                                   (open ? QStringLiteral("\u2610") : QStringLiteral("\u2611")) + u' ' +
                                   inline_.render(item.mid(4)) + QStringLiteral("</li>"));
                else
                    blocks_.append(QStringLiteral("<li>") + inline_.render(item) + QStringLiteral("</li>"));
            } else if (trimmed.startsWith(QStringLiteral("> "))) {
                flushParagraph();
                closeList();
                blocks_.append(QStringLiteral("<blockquote>") + inline_.render(trimmed.mid(2)) +
                               QStringLiteral("</blockquote>"));
            } else {
                closeList();
                paragraph_.append(line);
            }
        }
        flushAll();
        if (fence_) codeBlock(false);
        return blocks_;
    }

  private:
    bool closesFence(const QString &trimmed) const {
        if (trimmed.size() < fence_->length) return false;
        for (QChar c : trimmed)
            if (c != fence_->marker) return false;
        return true;
    }

    void flushAll() {
        flushParagraph();
        closeList();
        flushTable();
    }

    void flushParagraph() {
        if (paragraph_.isEmpty()) return;
        QStringList rendered;
        for (const QString &line : std::as_const(paragraph_)) rendered.append(inline_.render(line));
        blocks_.append(QStringLiteral("<p>") + rendered.join(QStringLiteral("<br>")) + QStringLiteral("</p>"));
        paragraph_.clear();
    }

    void closeList() {
        if (list_.isEmpty()) return;
        blocks_.append(QStringLiteral("</") + list_ + u'>');
        list_.clear();
    }

    void flushTable() {
        if (rows_.isEmpty()) return;
        const QList<TableColumnLayout> columns = TableColumnLayout::columns(rows_);
        QStringList rows;
        for (const QStringList &row : std::as_const(rows_)) {
            QString tr = QStringLiteral("<tr>");
            for (qsizetype i = 0; i < row.size(); ++i) {
                const TableColumnLayout column = i < columns.size() ? columns[i] : TableColumnLayout{};
                tr += QStringLiteral("<td class=\"") +
                      (column.compact ? QStringLiteral("table-compact") : QStringLiteral("table-prose")) +
                      QStringLiteral("\" style=\"min-width:calc(") + shortestDecimal(column.minimumEm) +
                      QStringLiteral("em + 20px)\">") + inline_.render(row[i]) + QStringLiteral("</td>");
            }
            rows.append(tr + QStringLiteral("</tr>"));
        }
        blocks_.append(L10n::knowledge(
                           K::export_tableHTML,
                           {NotePageLayout::needsWideTable(rows_) ? QStringLiteral("true") : QStringLiteral("false")}) +
                       rows.join(u'\n') + QStringLiteral("</table></div>"));
        rows_.clear();
    }

    void codeBlock(bool diagramsAllowed) {
        const QString source = code_.join(u'\n');
        const QString language = markdown::CodeContent::language(fence_->language);
        if (language == u"mermaid") {
            const auto png = diagrams_.constFind(source);
            if (diagramsAllowed && png != diagrams_.constEnd() && png->startsWith(pngSignature)) {
                QString figure = L10n::knowledge(K::export_diagramHTML, {QString::fromLatin1(png->toBase64())});
                // Diagrams are drawn at twice their size: shown at their own size (never
                // wider than the column), a small flowchart's text stays near body size.
                if (png->size() >= 24) {
                    const auto *header = reinterpret_cast<const uchar *>(png->constData());
                    const quint32 pixels = qFromBigEndian<quint32>(header + 16);
                    if (pixels >= 2 && pixels <= 32'000)
                        figure.replace(QStringLiteral("<img "),
                                       QStringLiteral("<img width=\"%1\" ").arg((pixels + 1) / 2));
                }
                blocks_.append(figure);
                code_.clear();
                return;
            }
            blocks_.append(L10n::knowledge(K::export_diagramMissingHTML));
        }
        blocks_.append(QStringLiteral("<pre><code>") +
                       markdown::CodeContent::highlightedHTML(source, fence_->language) +
                       QStringLiteral("</code></pre>"));
        code_.clear();
    }

    QString figure(const ContentAttachment &a, const NoteImageReference &ref) {
        const bool sticker = a.kind == ContentAttachment::Kind::sticker;
        QString html =
            sticker ? QStringLiteral("<figure class=\"sticker\">") : QStringLiteral("<figure class=\"photo\">");
        html += imageTag(a, ref, false);
        if (!sticker && !ref.caption.isEmpty())
            html += QStringLiteral("<figcaption>") + escapeHTML(ref.caption) + QStringLiteral("</figcaption>");
        return html + QStringLiteral("</figure>");
    }

    const QList<ContentAttachment> &attachments_;
    const QHash<QString, QByteArray> &diagrams_;
    InlineRenderer inline_;
    std::optional<MarkdownCodeFence> fence_;
    QStringList code_;
    QStringList paragraph_;
    QString list_;
    QList<QStringList> rows_;
    QStringList blocks_;
};

QStringList grouped(QStringList blocks, ArticleShareStyle style) {
    if (ArticleShareStyles::groupsImages(style)) {
        QStringList out;
        QStringList run;
        auto flushRun = [&] {
            if (run.size() >= 2)
                out.append(QStringLiteral("<div class=\"share-gallery\">") + run.join(u'\n') +
                           QStringLiteral("</div>"));
            else
                out.append(run);
            run.clear();
        };
        for (const QString &block : std::as_const(blocks)) {
            if (block.startsWith(QStringLiteral("<figure class=\"photo\">"))) {
                run.append(block);
            } else {
                flushRun();
                out.append(block);
            }
        }
        flushRun();
        blocks = out;
    }
    QStringList out;
    QStringList group;
    bool intro = true;
    auto flushGroup = [&] {
        if (!group.isEmpty())
            out.append((intro ? QStringLiteral("<section class=\"share-intro\">")
                              : QStringLiteral("<section class=\"share-section\">")) +
                       group.join(u'\n') + QStringLiteral("</section>"));
        group.clear();
    };
    for (const QString &block : std::as_const(blocks)) {
        if (block.startsWith(QStringLiteral("<h2>"))) {
            flushGroup();
            intro = false;
        }
        group.append(block);
    }
    flushGroup();
    return out;
}

QString baseSheet(const QString &paper, const QString &ink, const QString &text, const QString &family,
                  const QString &size) {
    QStringList r;
    r << QStringLiteral("*{box-sizing:border-box}")
      << QStringLiteral("body{margin:0;background:") + paper + QStringLiteral(";color:") + text +
             QStringLiteral(";font-family:") + family + QStringLiteral(";font-size:") + size +
             QStringLiteral("px;line-height:1.7;overflow-wrap:anywhere}")
      << QStringLiteral("article{max-width:760px;margin:auto;padding:30px 32px 40px}")
      << QStringLiteral("header{border-bottom:1px solid #dfdfd9;margin-bottom:20px;padding-bottom:18px}")
      << QStringLiteral(".eyebrow{font:11px -apple-system,BlinkMacSystemFont,sans-serif;letter-spacing:1px;color:") +
             ink + QStringLiteral(";margin-bottom:12px}")
      << QStringLiteral("h1{font-family:inherit;font-size:1.6em;line-height:1.45;font-weight:600;margin:0;letter-"
                        "spacing:0}")
      << QStringLiteral("h2{font-size:1.3em;line-height:1.5;margin:24px 0 10px;color:") + ink + u'}'
      << QStringLiteral("h3{font-size:1.15em;line-height:1.5;margin:20px 0 8px}")
      << QStringLiteral("h4,h5,h6{font-size:1em;margin:18px 0 8px}") << QStringLiteral("p{margin:0 0 12px}")
      << QStringLiteral("strong{font-weight:700}") << QStringLiteral("ul,ol{padding-left:26px;margin:10px 0 16px}")
      << QStringLiteral("li{margin:4px 0}") << QStringLiteral("li.task{list-style:none;margin-left:-24px}")
      << QStringLiteral("blockquote{margin:18px 0;padding:10px 16px;border-left:3px solid ") + ink +
             QStringLiteral(";background:#8888880a;color:#60615e}")
      << QStringLiteral("pre{white-space:pre;overflow-wrap:normal;overflow-x:auto;tab-size:4;background:#f1f2ef;"
                        "padding:18px;border-radius:8px;font-size:13px;line-height:1.65}")
      << QStringLiteral("code{font-family:Menlo,monospace;font-size:.82em;background:#88888810;padding:2px 4px;"
                        "border-radius:3px}")
      << QStringLiteral("pre code{padding:0;background:none}") << QStringLiteral(".syntax-keyword{color:#8051ad}")
      << QStringLiteral(".syntax-string{color:#36734a}") << QStringLiteral(".syntax-comment{color:#747b83}")
      << QStringLiteral(".syntax-number{color:#a95d1b}")
      << QStringLiteral(".math-block{overflow-x:auto;padding:18px 8px;margin:16px 0;font-size:1.2em}")
      << QStringLiteral("math{font-family:STIX Two Math,STIXGeneral,serif}")
      << QStringLiteral("hr{border:0;border-top:1px solid #deded8;margin:30px 0}")
      << QStringLiteral(".note-table{max-width:100%;overflow-x:auto;margin:20px 0;overscroll-behavior-x:contain}")
      << QStringLiteral(".note-table::-webkit-scrollbar{height:8px}")
      << QStringLiteral(".note-table::-webkit-scrollbar-track{background:#88888812;border-radius:4px}")
      << QStringLiteral(".note-table::-webkit-scrollbar-thumb{background:#88888866;border:2px solid "
                        "transparent;background-clip:padding-box;border-radius:4px}")
      << QStringLiteral(".note-table:focus{outline:none}")
      << QStringLiteral(".note-table:focus-visible{outline:1px solid #718b82;outline-offset:3px}")
      << QStringLiteral("table{border-collapse:collapse;width:100%;font-size:1em;overflow-wrap:normal;word-break:"
                        "normal}")
      << QStringLiteral("td{border:1px solid #deded8;padding:8px 10px;vertical-align:top;line-height:1.65}")
      << QStringLiteral("td.table-compact{white-space:nowrap}")
      << QStringLiteral("td.table-prose{overflow-wrap:anywhere}")
      << QStringLiteral("@media print{.note-table{overflow:visible}table{break-inside:auto}}")
      << QStringLiteral("tr:first-child{font-weight:600;background:#8888880a}")
      << QStringLiteral("figure.diagram{padding:16px;background:#fff;border:1px solid #dfe7e1;border-radius:12px;"
                        "overflow-x:auto}")
      << QStringLiteral("figure.diagram img{margin:auto;border-radius:0}") << QStringLiteral("figure{margin:22px 0}")
      << QStringLiteral("figure img{display:block;max-width:100%;height:auto;border-radius:8px}")
      << QStringLiteral("figcaption{font:12px/1.6 -apple-system,sans-serif;color:#777;margin-top:9px}")
      << QStringLiteral("img.inline-sticker{width:64px;height:64px;object-fit:contain;vertical-align:middle;margin:0 "
                        "6px}")
      << QStringLiteral("img.inline-photo{max-width:100%;height:auto;vertical-align:middle;border-radius:8px}")
      << QStringLiteral("figure.sticker{margin:16px 0}")
      << QStringLiteral("figure.sticker img{width:64px;height:64px;object-fit:contain}")
      << QStringLiteral(".missing{font-size:13px;color:#8a6357;border:1px dashed #d4c6b9;padding:12px}")
      << QStringLiteral("body[data-template=\"xiaohongshu\"] h2{font-family:-apple-system,'PingFang "
                        "SC',sans-serif;font-size:1.25em;border-bottom:2px solid #dcb6a7;padding-bottom:7px}")
      << QStringLiteral("body[data-template=\"knowledgeCard\"] article{border-top:6px solid ") + ink + u'}'
      << QStringLiteral("body[data-template=\"cornell\"] h2{border-left:3px solid ") + ink +
             QStringLiteral(";padding-left:14px}")
      << QStringLiteral("body[data-template=\"feishu\"] h2,body[data-template=\"sop\"] h2{font-family:-apple-system,"
                        "'PingFang SC',sans-serif;border-left:4px solid ") +
             ink + QStringLiteral(";padding-left:12px}")
      << QStringLiteral("body[data-template=\"decision\"] h2,body[data-template=\"weekly\"] h2{border-bottom:1px "
                        "solid #d9cfc7;padding-bottom:8px}")
      << QStringLiteral("body[data-template=\"xArticle\"] h1{font-size:1.75em}")
      << QStringLiteral("body[data-template=\"meeting\"] h2{font-size:1.25em;background:#eef3f1;padding:8px 12px}")
      << QStringLiteral("@media(max-width:500px){article{padding:28px 24px 40px}h1,body[data-template=\"xArticle\"] "
                        "h1{font-size:1.5em}}")
      << QStringLiteral("@media print{article{padding:24px}h2,h3,figure{break-inside:avoid}h2,h3{break-after:avoid}}");
    return r.join(u'\n') + u'\n';
}

} // namespace

QString escapeHTML(QString text) {
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"))
        .replace(u'"', QStringLiteral("&quot;"))
        .replace(u'\'', QStringLiteral("&#39;"));
}

QString withBreakOpportunities(const QString &html, int longest) {
    // Most lines have spaces: nothing to look at.
    qsizetype run = 0;
    bool anyLong = false;
    for (const QChar c : html) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longest) {
            anyLong = true;
            break;
        }
    }
    if (!anyLong) return html;
    QString out;
    out.reserve(html.size() + html.size() / longest * 5 + 16);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, html);
    qsizetype i = 0, characters = 0, tag = -1;
    // Between two ASCII code units of the text (tags aside) nothing is cut:
    // an entity, a placeholder of the page or an ASCII word stays whole.
    bool afterASCII = true;
    while (i < html.size()) {
        const QChar c = html[i];
        if (c == u'<') {
            const qsizetype close = html.indexOf(u'>', i);
            const qsizetype end = close < 0 ? html.size() : close + 1;
            out += QStringView(html).mid(i, end - i);
            i = end;
            continue;
        }
        if (c.isSpace()) {
            characters = 0;
            afterASCII = c.unicode() < 0x80;
            out += c;
            ++i;
            continue;
        }
        graphemes.setPosition(i);
        qsizetype next = graphemes.toNextBoundary();
        if (next <= i) next = i + 1;
        // A tag inside a cluster (a mark after </strong>) ends the cluster there.
        if (tag >= 0 && tag <= i) tag = -1;
        if (tag < 0) tag = html.indexOf(u'<', i + 1);
        if (tag < 0) tag = html.size();
        next = std::min(next, tag);
        if (characters >= longest && !(afterASCII && c.unicode() < 0x80)) {
            out += QStringLiteral("<wbr>");
            characters = 0;
        }
        afterASCII = html[next - 1].unicode() < 0x80;
        out += QStringView(html).mid(i, next - i);
        ++characters;
        i = next;
    }
    return out;
}

QString renderBlocks(const QString &markdown, const QList<ContentAttachment> &attachments,
                     const QHash<QString, QByteArray> &diagramPNGs, const QHash<QString, QString> &mathML,
                     std::optional<ArticleShareStyle> shareStyle) {
    // Formulas with markup are set aside behind placeholders the walk leaves alone.
    const QString marker = QStringLiteral("TOVIKMATH") + freshHex();
    QString text = markdown;
    struct Formula {
        QString placeholder;
        QString markup;
        bool display;
    };
    QList<Formula> formulas;
    const QList<MathContent::Expression> expressions = MathContent::expressions(text);
    for (qsizetype i = expressions.size() - 1; i >= 0; --i) {
        const MathContent::Expression &e = expressions[i];
        const auto markup = mathML.constFind(e.key());
        if (markup == mathML.constEnd()) continue;
        const QString placeholder = marker + u'N' + QString::number(i) + QStringLiteral("END");
        text.replace(e.location, e.length, placeholder);
        formulas.append({placeholder, *markup, e.display});
    }

    QStringList blocks = BlockRenderer(attachments, diagramPNGs).render(text);
    if (shareStyle && ArticleShareStyles::groupsSections(*shareStyle)) blocks = grouped(blocks, *shareStyle);
    QString html = blocks.join(u'\n');
    for (const Formula &f : std::as_const(formulas)) {
        if (f.display)
            html.replace(QStringLiteral("<p>") + f.placeholder + QStringLiteral("</p>"),
                         QStringLiteral("<div class=\"math-block\">") + f.markup + QStringLiteral("</div>"));
        html.replace(f.placeholder, f.markup);
    }
    return html;
}

QString plainText(const ContentDraft &draft, bool includeSources) {
    QSet<QUuid> ids;
    for (const ContentAttachment &a : draft.media()) ids.insert(a.id);
    const QString body =
        NoteImageReference::replacing(draft.body, [&](const NoteImageReference &ref) -> std::optional<QString> {
            const std::optional<QUuid> id = ref.assetID();
            if (!id || !ids.contains(*id)) return std::nullopt;
            return ref.caption.isEmpty() ? L10n::knowledge(K::export_imagePlaceholder)
                                         : L10n::knowledge(K::export_imageCaption, {ref.caption});
        });
    static const QRegularExpression heading(QStringLiteral("^#{1,6} "));
    QStringList lines = (body + sourcesSection(draft, includeSources)).split(u'\n');
    for (QString &line : lines)
        if (const auto m = heading.match(line); m.hasMatch()) line = line.mid(m.capturedLength());
    return draft.title + QStringLiteral("\n\n") + lines.join(u'\n');
}

QString html(const ContentDraft &draft, bool includeSources, const QHash<QString, QByteArray> &diagramPNGs,
             const QHash<QString, QString> &mathML, const std::optional<QByteArray> &fontData,
             std::optional<ArticleShareStyle> shareStyle, DocumentPresentation presentation,
             const QString &mathStyleSheet) {
    NoteTypeface typeface = draft.resolvedTypeface();
    if (shareStyle) typeface = ArticleShareStyles::typeface(*shareStyle, typeface);
    QString family = NoteTypefaceStyle::cssFamily(typeface);
    QString fontFace;
    if (typeface == NoteTypeface::lorvaniteRegular || typeface == NoteTypeface::lorvanite) {
        if (fontData && !fontData->isEmpty() && fontData->size() <= 16'000'000)
            fontFace =
                QStringLiteral("@font-face{font-family:'TessaronNoteHandwriting';src:url(data:font/ttf;base64,") +
                QString::fromLatin1(fontData->toBase64()) +
                QStringLiteral(") format('truetype');font-weight:100 900;font-style:normal;font-display:block}");
        else
            family = NoteTypefaceStyle::cssFamily(NoteTypeface::song);
    }
    const QString size = shortestDecimal(draft.resolvedFontSize());
    const QString text = NoteInkStyle::hex(draft.resolvedInk());
    const QString paper = NoteTemplates::paper(draft.noteTemplate);
    const QString ink = NoteTemplates::ink(draft.noteTemplate);
    const QString body = renderBlocks(draft.body + sourcesSection(draft, includeSources), draft.media(), diagramPNGs,
                                      mathML, shareStyle);
    const QString language = KnowledgeContentLanguage::identifier(draft.body.left(10'000));
    const bool transcript = !shareStyle && presentation == DocumentPresentation::transcription;
    const QString title = escapeHTML(draft.title);

    QString out;
    out += QStringLiteral("<!doctype html><html lang=\"") + language +
           QStringLiteral("\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                          "content=\"width=device-width,initial-scale=1\">\n");
    out += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") + contentSecurityPolicy +
           QStringLiteral("\">");
    out += QStringLiteral("<title>") + title + QStringLiteral("</title>\n<style>\n");
    out += fontFace;
    out += u'\n' + baseSheet(paper, ink, text, family, size);
    out += (shareStyle ? ArticleShareStyles::css(*shareStyle) : QString()) + u'\n';
    out += NotePageLayout::css() + u'\n';
    // The formulas' sheet before the transcript's, which comes last to win.
    if (!mathML.isEmpty() && !mathStyleSheet.isEmpty()) out += mathStyleSheet + u'\n';
    if (transcript) out += documentPresentationCSS(DocumentPresentation::transcription);
    out +=
        QStringLiteral("\n</style></head><body data-template=\"") + NoteTemplates::rawValue(draft.noteTemplate) + u'"';
    if (shareStyle) out += QStringLiteral(" data-share=\"") + ArticleShareStyles::rawValue(*shareStyle) + u'"';
    out += QStringLiteral("><article>\n");
    if (!transcript)
        out += QStringLiteral("<header><div class=\"eyebrow\">") +
               escapeHTML(NoteTemplates::title(draft.noteTemplate)) + QStringLiteral("</div><h1>") + title +
               QStringLiteral("</h1></header>");
    out += u'\n' + body + QStringLiteral("\n</article></body></html>");
    return out;
}

} // namespace tessaron::ContentExport
