#include "markdown/east_asian_breaks.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QByteArray>

#include <algorithm>
#include <utility>
#include <vector>

namespace tessaron::markdown {

bool isEastAsianWide(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x2E80, 0x2FFF}, {0x3000, 0x303E}, {0x3041, 0x312F},   {0x3190, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
        {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1B000, 0x1B2FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto &[first, last] : ranges)
        if (c >= first && c <= last) return true;
    return false;
}

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// The code point ending at `end` (exclusive) and starting at `at`.
char32_t pointBefore(const QString &text, qsizetype end) {
    if (end <= 0) return 0;
    const QChar last = text[end - 1];
    if (last.isLowSurrogate() && end >= 2 && text[end - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[end - 2], last);
    return last.unicode();
}

char32_t pointAt(const QString &text, qsizetype at) {
    if (at >= text.size()) return 0;
    const QChar first = text[at];
    if (first.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, text[at + 1]);
    return first.unicode();
}

struct Join {
    int line; // the 1-based line the break ends
    qsizetype from, to;
};

// Line ends with a wide character on both sides, as cmark counts lines
// (LF, CR LF and a lone CR each end one).
std::vector<Join> candidates(const QString &text) {
    std::vector<Join> joins;
    int line = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r') continue;
        const qsizetype breakStart = i;
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        const int ended = line++;
        qsizetype from = breakStart;
        while (from > 0 && isBlank(text[from - 1])) --from;
        // Two spaces before the end make a hard break.
        if (breakStart - from >= 2 && text[breakStart - 1] == u' ' && text[breakStart - 2] == u' ') continue;
        // A quote's markers continue its paragraph on the next line.
        qsizetype to = i + 1;
        while (to < text.size() && (isBlank(text[to]) || text[to] == u'>')) ++to;
        if (isEastAsianWide(pointBefore(text, from)) && isEastAsianWide(pointAt(text, to)))
            joins.push_back({ended, from, to});
    }
    return joins;
}

// The line spans [first, last] of every paragraph, in document order.
std::vector<std::pair<int, int>> paragraphLines(const QString &markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS);
    // Tables must be known: without them a table's rows read as a paragraph.
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    std::vector<std::pair<int, int>> spans;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH)
            spans.emplace_back(cmark_node_get_start_line(node), cmark_node_get_end_line(node));
    }
    cmark_iter_free(iter);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return spans;
}

} // namespace

QString withEastAsianSoftBreaksJoined(const QString &markdown) {
    const std::vector<Join> joins = candidates(markdown);
    if (joins.empty()) return markdown;
    std::vector<std::pair<int, int>> spans = paragraphLines(markdown);
    std::sort(spans.begin(), spans.end());
    QString out;
    qsizetype at = 0;
    size_t span = 0;
    for (const Join &join : joins) {
        while (span < spans.size() && spans[span].second <= join.line) ++span;
        // Paragraphs do not overlap: the first that ends after the line holds it, if any does.
        if (span == spans.size() || spans[span].first > join.line) continue;
        if (out.isEmpty()) out.reserve(markdown.size());
        out += QStringView(markdown).mid(at, join.from - at);
        at = join.to;
    }
    if (at == 0) return markdown;
    out += QStringView(markdown).mid(at);
    return out;
}

} // namespace tessaron::markdown
