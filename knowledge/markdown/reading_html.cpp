#include "knowledge/markdown/reading_html.h"

#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>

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

} // namespace

QString readingHtml(const QString &markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    // The default options are the safe ones: raw HTML is left out and
    // javascript:, vbscript:, file: and most data: targets are emptied.
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_GITHUB_PRE_LANG;
    cmark_parser *parser = cmark_parser_new(options);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    char *html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    const QString out = QString::fromUtf8(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return withTaskBoxes(out);
}

} // namespace tessaron
