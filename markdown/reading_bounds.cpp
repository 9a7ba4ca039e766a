#include "markdown/reading_bounds.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/markdown_table_cells.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace tessaron::markdown {

namespace {

// Elements whose content can stand in their place: quotes hold blocks, as
// the element around them does; the marked runs hold inline text.
bool isUnwrappable(cmark_node *node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
        return true;
    default:
        break;
    }
    const char *type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, "strikethrough") == 0;
}

bool isElement(cmark_node *node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
        return false;
    default:
        return true;
    }
}

// Moves the children of `from` in front of `place`, in order; each is looked
// at again at the depth it now has.
void moveChildrenBefore(cmark_node *from, cmark_node *place, int depth,
                        std::vector<std::pair<cmark_node *, int>> &pending) {
    for (cmark_node *child = cmark_node_first_child(from); child;) {
        cmark_node *next = cmark_node_next(child);
        if (cmark_node_insert_before(place, child)) pending.push_back({child, depth});
        child = next;
    }
}

// A list's items sit one level below it: the list goes where they would
// pass the bound, their blocks taking its place.
void flattenNesting(cmark_node *document) {
    std::vector<std::pair<cmark_node *, int>> pending;
    for (cmark_node *child = cmark_node_first_child(document); child; child = cmark_node_next(child))
        pending.push_back({child, 1});
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (cmark_node_get_type(node) == CMARK_NODE_LIST && depth + 1 > maximumReadingNesting) {
            for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item))
                moveChildrenBefore(item, node, depth, pending);
            cmark_node_free(node);
            continue;
        }
        if (depth > maximumReadingNesting && isUnwrappable(node)) {
            moveChildrenBefore(node, node, depth, pending);
            cmark_node_free(node);
            continue;
        }
        for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            pending.push_back({child, depth + 1});
    }
}

std::vector<cmark_node *> nodesOf(cmark_node *document) {
    std::vector<cmark_node *> nodes;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;)
        if (event == CMARK_EVENT_ENTER) nodes.push_back(cmark_iter_get_node(iter));
    cmark_iter_free(iter);
    return nodes;
}

int itemCount(cmark_node *list) {
    int count = 0;
    for (cmark_node *item = cmark_node_first_child(list); item; item = cmark_node_next(item)) ++count;
    return count;
}

// Items past the limit move to new lists after it, numbered on.
void splitLongLists(cmark_node *document) {
    for (cmark_node *list : nodesOf(document)) {
        if (cmark_node_get_type(list) != CMARK_NODE_LIST || itemCount(list) <= maximumListItems) continue;
        cmark_node *item = cmark_node_first_child(list);
        for (int i = 0; i < maximumListItems; ++i) item = cmark_node_next(item);
        cmark_node *previous = list;
        int start = cmark_node_get_list_start(list) + maximumListItems;
        while (item) {
            cmark_node *part = cmark_node_new(CMARK_NODE_LIST);
            cmark_node_set_list_type(part, cmark_node_get_list_type(list));
            cmark_node_set_list_delim(part, cmark_node_get_list_delim(list));
            cmark_node_set_list_tight(part, cmark_node_get_list_tight(list));
            cmark_node_set_list_start(part, start);
            cmark_node_insert_after(previous, part);
            for (int i = 0; i < maximumListItems && item; ++i) {
                cmark_node *next = cmark_node_next(item);
                cmark_node_append_child(part, item);
                item = next;
            }
            previous = part;
            start += maximumListItems;
        }
    }
}

bool isTable(cmark_node *node) {
    const char *type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, "table") == 0;
}

int rowsPerTable(cmark_node *table) {
    return std::max(1, maximumTableCells / std::max(1, int(cmark_gfm_extensions_get_table_columns(table))));
}

// The characters of a cell, marks left out.
QByteArray plainText(cmark_node *cell) {
    QByteArray text;
    cmark_iter *iter = cmark_iter_new(cell);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER &&
            (cmark_node_get_type(node) == CMARK_NODE_TEXT || cmark_node_get_type(node) == CMARK_NODE_CODE))
            text += cmark_node_get_literal(node);
    }
    cmark_iter_free(iter);
    return text;
}

cmark_node *likeNode(cmark_node *node) {
    return cmark_node_new_with_ext(cmark_node_get_type(node), cmark_node_get_syntax_extension(node));
}

// The header row again, as plain text.
cmark_node *headerCopy(cmark_node *header) {
    cmark_node *row = likeNode(header);
    cmark_gfm_extensions_set_table_row_is_header(row, 1);
    for (cmark_node *cell = cmark_node_first_child(header); cell; cell = cmark_node_next(cell)) {
        cmark_node *copy = likeNode(cell);
        cmark_node *text = cmark_node_new(CMARK_NODE_TEXT);
        cmark_node_set_literal(text, plainText(cell).constData());
        cmark_node_append_child(copy, text);
        cmark_node_append_child(row, copy);
    }
    return row;
}

// Rows past the bound move to new tables after it, each under a copy of the header.
void splitLongTables(cmark_node *document) {
    for (cmark_node *table : nodesOf(document)) {
        if (!isTable(table)) continue;
        const int rows = rowsPerTable(table);
        cmark_node *header = cmark_node_first_child(table);
        if (!header) continue;
        const bool hasHeader = cmark_gfm_extensions_get_table_row_is_header(header);
        cmark_node *row = hasHeader ? cmark_node_next(header) : header;
        for (int i = 0; i < rows && row; ++i) row = cmark_node_next(row);
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
        cmark_node *previous = table;
        while (row) {
            cmark_node *part = likeNode(table);
            cmark_gfm_extensions_set_table_columns(part, columns);
            cmark_gfm_extensions_set_table_alignments(part, columns, cmark_gfm_extensions_get_table_alignments(table));
            if (hasHeader) cmark_node_append_child(part, headerCopy(header));
            for (int i = 0; i < rows && row; ++i) {
                cmark_node *next = cmark_node_next(row);
                cmark_node_append_child(part, row);
                row = next;
            }
            cmark_node_insert_after(previous, part);
            previous = part;
        }
    }
}

// A cell's characters for a plain grid: line breaks as spaces, marks left out.
QString gridText(cmark_node *cell) {
    QByteArray text;
    cmark_iter *iter = cmark_iter_new(cell);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node *node = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
            text += cmark_node_get_literal(node);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            text += ' ';
            break;
        case CMARK_NODE_HTML_INLINE: {
            const QByteArray html = QByteArray(cmark_node_get_literal(node)).trimmed().toLower();
            text += html.startsWith("<br") ? QByteArray(" ") : html;
            break;
        }
        default:
            break;
        }
    }
    cmark_iter_free(iter);
    return QString::fromUtf8(text);
}

// A table of more columns than a view shows becomes a code block holding its
// plain grid: one line a row, read sideways.
void gridWideTables(cmark_node *document) {
    std::vector<cmark_node *> wide;
    for (cmark_node *node : nodesOf(document))
        if (isTable(node) && cmark_gfm_extensions_get_table_columns(node) > TableCells::maximumReadingColumns)
            wide.push_back(node);
    // Freed only once found: the walk above holds their rows and cells.
    for (cmark_node *table : wide) {
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
        QList<QStringList> rows;
        bool hasHeader = false;
        for (cmark_node *row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
            if (row == cmark_node_first_child(table)) hasHeader = cmark_gfm_extensions_get_table_row_is_header(row);
            QStringList cells;
            for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
                cells.append(gridText(cell));
            rows.append(cells);
        }
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
        const QByteArray aligned =
            alignments ? QByteArray(reinterpret_cast<const char *>(alignments), columns) : QByteArray();
        cmark_node *code = cmark_node_new(CMARK_NODE_CODE_BLOCK);
        // Plain text: not coloured as code, and fenced, so kept as written.
        cmark_node_set_fenced(code, 1, 3, 0, '`');
        cmark_node_set_fence_info(code, "text");
        cmark_node_set_literal(code, TableCells::plainGrid(rows, aligned, hasHeader).toUtf8().constData());
        cmark_node_insert_before(table, code);
        cmark_node_free(table);
    }
}

int bodyRows(cmark_node *table) {
    int count = 0;
    for (cmark_node *row = cmark_node_first_child(table); row; row = cmark_node_next(row))
        count += !cmark_gfm_extensions_get_table_row_is_header(row);
    return count;
}

bool isInline(cmark_node *node) {
    return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE;
}

// A block that holds inline text: a paragraph, a heading, a table cell.
bool holdsInlines(cmark_node *node) {
    cmark_node *first = cmark_node_first_child(node);
    return !isInline(node) && first && isInline(first);
}

bool isMarkedRun(cmark_node *node) {
    return isInline(node) && isElement(node);
}

// The node after `node` in document order within `block`, its children skipped.
cmark_node *nextOutside(cmark_node *node, cmark_node *block) {
    for (; node && node != block; node = cmark_node_parent(node))
        if (cmark_node *next = cmark_node_next(node)) return next;
    return nullptr;
}

qsizetype markedRunsOf(cmark_node *block) {
    qsizetype runs = 0;
    cmark_iter *iter = cmark_iter_new(block);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;)
        if (event == CMARK_EVENT_ENTER && isMarkedRun(cmark_iter_get_node(iter))) ++runs;
    cmark_iter_free(iter);
    return runs;
}

// Runs of a block past the bound become their text: a code span or raw
// HTML its characters, a marked run its content (looked at in turn).
void plainExtraRuns(cmark_node *document) {
    for (cmark_node *block : nodesOf(document)) {
        if (!holdsInlines(block) || markedRunsOf(block) <= maximumInlineRuns) continue;
        int runs = 0;
        for (cmark_node *node = cmark_node_first_child(block); node;) {
            if (!isMarkedRun(node) || ++runs <= maximumInlineRuns) {
                cmark_node *child = cmark_node_first_child(node);
                node = child ? child : nextOutside(node, block);
                continue;
            }
            cmark_node *next = nextOutside(node, block);
            const cmark_node_type type = cmark_node_get_type(node);
            if (type == CMARK_NODE_CODE || type == CMARK_NODE_HTML_INLINE) {
                cmark_node *text = cmark_node_new(CMARK_NODE_TEXT);
                cmark_node_set_literal(text, cmark_node_get_literal(node));
                cmark_node_insert_before(node, text);
            } else if (cmark_node *first = cmark_node_first_child(node)) {
                for (cmark_node *child = first; child;) {
                    cmark_node *after = cmark_node_next(child);
                    cmark_node_insert_before(node, child);
                    child = after;
                }
                next = first;
            }
            cmark_node_free(node);
            node = next;
        }
    }
}

// Whether the document keeps within every bound as it is, judged as the
// changes above would judge it.
bool isWithinBounds(cmark_node *document) {
    qsizetype elements = 0;
    std::vector<std::pair<cmark_node *, int>> pending;
    for (cmark_node *child = cmark_node_first_child(document); child; child = cmark_node_next(child))
        pending.push_back({child, 1});
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (isElement(node) && ++elements > maximumReadingElements) return false;
        if (cmark_node_get_type(node) == CMARK_NODE_LIST &&
            (depth + 1 > maximumReadingNesting || itemCount(node) > maximumListItems))
            return false;
        if (depth > maximumReadingNesting && isUnwrappable(node)) return false;
        if (holdsInlines(node) && markedRunsOf(node) > maximumInlineRuns) return false;
        if (isTable(node) && (bodyRows(node) > rowsPerTable(node) ||
                              cmark_gfm_extensions_get_table_columns(node) > TableCells::maximumReadingColumns))
            return false;
        for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            pending.push_back({child, depth + 1});
    }
    return true;
}

cmark_node *parse(const QByteArray &utf8) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return document;
}

} // namespace

bool boundForReading(cmark_node *document) {
    flattenNesting(document);
    splitLongLists(document);
    gridWideTables(document);
    plainExtraRuns(document);
    splitLongTables(document);
    qsizetype elements = 0;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;)
        if (event == CMARK_EVENT_ENTER && isElement(cmark_iter_get_node(iter))) ++elements;
    cmark_iter_free(iter);
    return elements <= maximumReadingElements;
}

QString readableMarkdown(const QString &markdown) {
    cmark_node *document = parse(markdown.toUtf8());
    if (isWithinBounds(document)) {
        cmark_node_free(document);
        return markdown;
    }
    QString result;
    if (boundForReading(document)) {
        char *written = cmark_render_commonmark(document, CMARK_OPT_DEFAULT, 0);
        result = QString::fromUtf8(written);
        std::free(written);
    } else {
        result = L10n::knowledge(KnowledgeUIKey::note_tooLargeToShow);
    }
    cmark_node_free(document);
    return result;
}

} // namespace tessaron::markdown
