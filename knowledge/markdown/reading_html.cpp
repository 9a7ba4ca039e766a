#include "knowledge/markdown/reading_html.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/code_content.h"
#include "markdown/east_asian_breaks.h"
#include "markdown/reading_bounds.h"

#include <QList>
#include <QRegularExpression>
#include <QUuid>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessaron {

namespace {

// Qt's text document has no form controls: task boxes become ballot characters.
QString withTaskBoxes(QString html) {
    static const QRegularExpression checked(QStringLiteral(R"(<input type="checkbox" checked="" disabled="" ?/?>)"));
    static const QRegularExpression open(QStringLiteral(R"(<input type="checkbox" disabled="" ?/?>)"));
    html.replace(checked, QStringLiteral("\u2611"));
    html.replace(open, QStringLiteral("\u2610"));
    return html;
}

// A list of task items only shows its boxes, not bullets or numbers beside
// them as well; `taskLists` holds, per list in document order, whether it is one.
QString withoutTaskBullets(const QString &html, const QList<bool> &taskLists) {
    if (!taskLists.contains(true)) return html;
    static const QRegularExpression listTag(QStringLiteral(R"(<(ul|ol)([ >]))"));
    QString out;
    qsizetype at = 0;
    qsizetype list = 0;
    for (auto it = listTag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const bool task = taskLists.value(list++);
        if (!task) continue;
        out += QStringView(html).mid(at, m.capturedEnd(1) - at);
        out += QStringLiteral(" style=\"list-style-type:none\"");
        at = m.capturedEnd(1);
    }
    out += QStringView(html).mid(at);
    return out;
}

bool isTaskList(cmark_node *list) {
    cmark_node *item = cmark_node_first_child(list);
    if (!item) return false;
    for (; item; item = cmark_node_next(item))
        if (std::strcmp(cmark_node_get_type_string(item), "tasklist") != 0) return false;
    return true;
}

// Qt's rich text ignores <del>, and draws a table without rules or padding
// unless the table element itself asks for them.
QString inQtTerms(QString html) {
    html.replace(QStringLiteral("<del>"), QStringLiteral("<s>"));
    html.replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
    html.replace(QStringLiteral("<table>"),
                 QStringLiteral("<table class=\"reading\" border=\"1\" cellspacing=\"0\" cellpadding=\"6\">"));
    return html;
}

// Raw HTML is never passed on as markup, but its characters are the note's
// own: a block is shown as a paragraph of its lines as written, an inline tag
// as its text, a line-break tag as a line break.
void htmlAsText(cmark_node *document) {
    std::vector<cmark_node *> raw;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE))
            raw.push_back(node);
    }
    cmark_iter_free(iter);
    static const QRegularExpression lineBreak(QStringLiteral(R"(^<br\s*/?>$)"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (cmark_node *node : raw) {
        const QByteArray literal = cmark_node_get_literal(node);
        cmark_node *shown = nullptr;
        if (cmark_node_get_type(node) == CMARK_NODE_HTML_INLINE) {
            if (lineBreak.match(QString::fromUtf8(literal).trimmed()).hasMatch()) {
                shown = cmark_node_new(CMARK_NODE_LINEBREAK);
            } else {
                shown = cmark_node_new(CMARK_NODE_TEXT);
                cmark_node_set_literal(shown, literal.constData());
            }
        } else {
            shown = cmark_node_new(CMARK_NODE_PARAGRAPH);
            QByteArray text = literal;
            while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
            const QList<QByteArray> lines = text.split('\n');
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0) cmark_node_append_child(shown, cmark_node_new(CMARK_NODE_LINEBREAK));
                cmark_node *line = cmark_node_new(CMARK_NODE_TEXT);
                QByteArray content = lines[i];
                if (content.endsWith('\r')) content.chop(1);
                cmark_node_set_literal(line, content.constData());
                cmark_node_append_child(shown, line);
            }
        }
        if (cmark_node_insert_before(node, shown))
            cmark_node_free(node);
        else
            cmark_node_free(shown);
    }
}

struct CodeBlock {
    QString language;
    QString text;
};

} // namespace

QString readingHtml(const QString &markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    // The default options are the safe ones: raw HTML is never written as
    // markup (it is shown as text, below) and javascript:, vbscript:, file:
    // and most data: targets are emptied.
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_GITHUB_PRE_LANG;
    cmark_parser *parser = cmark_parser_new(options);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    const QByteArray utf8 = markdown::withEastAsianSoftBreaksJoined(markdown).toUtf8();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    if (!markdown::boundForReading(document)) {
        cmark_node_free(document);
        cmark_parser_free(parser);
        return QStringLiteral("<p>") + L10n::knowledge(KnowledgeUIKey::note_tooLargeToShow).toHtmlEscaped() +
               QStringLiteral("</p>");
    }

    htmlAsText(document);

    // Code blocks leave the parser's rendering as markers and come back
    // coloured: the parser writes no markup inside them.
    const QString marker = QStringLiteral("TESSARONCODE") + QUuid::createUuid().toString(QUuid::Id128);
    QList<CodeBlock> code;
    QList<bool> taskLists;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_LIST) taskLists << isTaskList(node);
        if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK) continue;
        const char *info = cmark_node_get_fence_info(node);
        QString language = QString::fromUtf8(info ? info : "").trimmed();
        language = language.section(u' ', 0, 0);
        code.append({language, QString::fromUtf8(cmark_node_get_literal(node))});
        cmark_node_set_literal(node, (marker + QString::number(code.size() - 1) + u'E').toUtf8().constData());
    }
    cmark_iter_free(iter);

    char *html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    QString out = QString::fromUtf8(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);

    out = inQtTerms(withTaskBoxes(withoutTaskBullets(out, taskLists)));
    if (code.isEmpty()) return out;
    static const QRegularExpression block(
        QStringLiteral(R"(<pre(?: lang="[^"]*")?><code>(TESSARONCODE[0-9a-f]{32})(\d+)E</code></pre>)"));
    QString result;
    qsizetype at = 0;
    for (auto it = block.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        result += QStringView(out).mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        const int index = m.captured(2).toInt();
        if (m.captured(1) != marker || index >= code.size()) {
            result += m.captured(0);
            continue;
        }
        QString text = code[index].text;
        if (text.endsWith(u'\n')) text.chop(1);
        result += QStringLiteral("<pre class=\"code\">") +
                  markdown::CodeContent::highlightedHTML(text, code[index].language) + QStringLiteral("</pre>");
    }
    result += QStringView(out).mid(at);
    return result;
}

QString readingStyleSheet(bool dark) {
    const QString keyword = dark ? QStringLiteral("#c792ea") : QStringLiteral("#8051ad");
    const QString string = dark ? QStringLiteral("#9ccc9c") : QStringLiteral("#36734a");
    const QString comment = dark ? QStringLiteral("#8b949e") : QStringLiteral("#747b83");
    const QString number = dark ? QStringLiteral("#f0a868") : QStringLiteral("#a95d1b");
    const QString shade = dark ? QStringLiteral("#2b2d30") : QStringLiteral("#f1f2ef");
    const QString rule = dark ? QStringLiteral("#55585c") : QStringLiteral("#c9cbc6");
    return QStringLiteral("pre.code{background-color:%5;font-family:monospace}"
                          ".syntax-keyword{color:%1}.syntax-string{color:%2}.syntax-comment{color:%3}"
                          ".syntax-number{color:%4}"
                          "table.reading{border-style:solid;border-color:%6;border-collapse:collapse}"
                          "th,td{border-style:solid;border-color:%6}")
        .arg(keyword, string, comment, number, shade, rule);
}

} // namespace tessaron
