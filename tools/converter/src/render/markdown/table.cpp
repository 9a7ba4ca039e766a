#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::render::markdown {

using model::Block;

namespace {

void cell_block_text(const Block &b, const Ctx &ctx, std::vector<std::string> &out) {
    if (auto *p = b.as<Block::Paragraph>()) {
        std::string r = render_inlines_mode(p->inlines, InlineMode::Cell, false, ctx);
        if (!shared::is_blank(r)) out.push_back(std::move(r));
    } else if (auto *h = b.as<Block::Heading>()) {
        std::string r = render_inlines_mode(h->inlines, InlineMode::Cell, false, ctx);
        std::string_view t = shared::trim_ws(r);
        if (!t.empty()) out.push_back("**" + std::string(t) + "**");
    } else if (auto *l = b.as<model::List>()) {
        for (std::size_t i = 0; i < l->items.size(); ++i) {
            const auto &item = l->items[i];
            std::vector<std::string> texts;
            for (const auto &k : item.blocks) cell_block_text(k, ctx, texts);
            if (texts.empty()) continue;
            std::string marker;
            if (item.label)
                marker = escape_marker_label(*item.label, InlineMode::Cell) + " ";
            else if (l->kind == model::MarkerKind::Bullet)
                marker = "\xE2\x80\xA2 ";
            else {
                std::uint64_t n = l->start > ~0ULL - i ? ~0ULL : l->start + i;
                marker = shared::marker_label(l->kind, n) + " ";
            }
            std::string joined;
            for (std::size_t k = 0; k < texts.size(); ++k) {
                if (k) joined += ' ';
                joined += texts[k];
            }
            out.push_back(marker + joined);
        }
    } else if (auto *t = b.as<model::Table>()) {
        for (const auto &row : t->rows) {
            std::vector<std::string> texts;
            bool any = false;
            for (const auto &slot : row) {
                std::string s;
                if (auto *c = std::get_if<model::Cell>(&slot))
                    s = render_cell(*c, ctx);
                else if (auto *x = std::get_if<model::TextCell>(&slot))
                    s = render_text_cell(x->text, ctx);
                if (!s.empty()) any = true;
                texts.push_back(std::move(s));
            }
            if (!any) continue;
            std::string joined;
            for (std::size_t k = 0; k < texts.size(); ++k) {
                if (k) joined += " / ";
                joined += texts[k];
            }
            out.push_back(std::move(joined));
        }
    } else if (auto *q = b.as<Block::Quote>()) {
        for (const auto &k : q->blocks) cell_block_text(k, ctx, out);
    } else if (auto *c = b.as<Block::Code>()) {
        std::string_view t = shared::trim_ws(c->text);
        if (!t.empty()) {
            std::string s;
            push_code_span(t, InlineMode::Cell, s);
            out.push_back(std::move(s));
        }
    } else if (auto *m = b.as<Block::Math>()) {
        if (!shared::is_blank(m->tex)) {
            std::string s;
            push_math_span(m->tex, InlineMode::Cell, s);
            out.push_back(std::move(s));
        }
    }
}

} // namespace

namespace {

// Cell texts joined with <br>, each line trimmed, blank lines dropped.
std::string join_cell_texts(const std::vector<std::string> &texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += "<br>";
        joined += texts[i];
    }
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t e = joined.find('\n', start);
        std::string_view piece = shared::trim_ws(
            std::string_view(joined).substr(start, e == std::string::npos ? std::string::npos : e - start));
        if (!piece.empty()) {
            if (!out.empty()) out += "<br>";
            out += piece;
        }
        if (e == std::string::npos) break;
        start = e + 1;
    }
    return out;
}

} // namespace

std::string render_cell(const model::Cell &cell, const Ctx &ctx) {
    std::vector<std::string> texts;
    for (const auto &b : cell.blocks) cell_block_text(b, ctx, texts);
    return join_cell_texts(texts);
}

namespace {

// Printable ASCII that no rule of a table cell escapes: in a cell no
// character starts a line, so only these need the full escaper. One dollar
// sign alone has no partner to close a formula and stays as it is.
bool plain_cell_text(std::string_view text) {
    bool dollar = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return false;
        switch (c) {
        case '$':
            if (dollar) return false;
            dollar = true;
            break;
        case '\\':
        case '`':
        case '[':
        case ']':
        case '*':
        case '_':
        case '~':
        case '!':
        case '<':
        case '|':
        case '&':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace

std::string render_text_cell(const std::string &text, const Ctx &ctx) {
    if (text.empty()) return {};
    if (plain_cell_text(text)) return std::string(shared::trim_ws(text));
    // One inline reused for every cell: large sheets render without an allocation per cell.
    thread_local std::vector<model::Inline> one{model::text_inline({})};
    std::get<model::Inline::Text>(one[0].v).text = text;
    std::string r = render_inlines_mode(one, InlineMode::Cell, false, ctx);
    if (shared::is_blank(r)) return {};
    if (r.find('\n') == std::string::npos) {
        std::string_view t = shared::trim_ws(r);
        return t.size() == r.size() ? r : std::string(t);
    }
    return join_cell_texts({std::move(r)});
}

std::optional<std::string> render_table(const model::Table &table, const Ctx &ctx) {
    if (table.rows.empty()) return std::nullopt;
    std::size_t width = 0;
    for (const auto &r : table.rows) width = std::max(width, r.size());
    // Every cell's text goes into one buffer and the grid keeps only where
    // it lies: a large sheet renders without a string per cell.
    struct RC {
        std::size_t begin = 0, size = 0;
        bool covered = false;
        bool occupied() const { return covered || size > 0; }
    };
    std::string texts;
    std::size_t plain_bytes = 0;
    for (const auto &row : table.rows)
        for (const auto &slot : row)
            if (auto *x = std::get_if<model::TextCell>(&slot)) plain_bytes += x->text.size();
    texts.reserve(plain_bytes);
    std::vector<RC> grid(table.rows.size() * width);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const auto &row = table.rows[r];
        for (std::size_t i = 0; i < row.size(); ++i) {
            RC &cell = grid[r * width + i];
            const auto &slot = row[i];
            cell.begin = texts.size();
            if (std::holds_alternative<model::Covered>(slot)) {
                cell.covered = true;
            } else if (auto *x = std::get_if<model::TextCell>(&slot)) {
                if (plain_cell_text(x->text))
                    texts += shared::trim_ws(x->text);
                else
                    texts += render_text_cell(x->text, ctx);
            } else {
                texts += render_cell(std::get<model::Cell>(slot), ctx);
            }
            cell.size = texts.size() - cell.begin;
        }
    }
    auto row_occupied = [&](std::size_t r) {
        for (std::size_t i = 0; i < width; ++i)
            if (grid[r * width + i].occupied()) return true;
        return false;
    };
    std::size_t nrows = table.rows.size();
    while (nrows > 1 && !row_occupied(nrows - 1)) --nrows;
    std::size_t cols = 0;
    for (std::size_t r = 0; r < nrows; ++r)
        for (std::size_t i = 0; i < width; ++i)
            if (grid[r * width + i].occupied()) cols = std::max(cols, i + 1);
    if (cols == 0) return std::nullopt;
    auto text_of = [&](std::size_t r, std::size_t i) {
        const RC &cell = grid[r * width + i];
        return std::string_view(texts).substr(cell.begin, cell.size);
    };
    std::size_t first_body = table.header_rows > 0 ? 1 : 0;
    std::size_t size = 2 + 6 * cols + 3 * cols * (nrows + 1) + 2 * nrows;
    for (std::size_t r = 0; r < nrows; ++r)
        for (std::size_t i = 0; i < cols; ++i) size += grid[r * width + i].size;
    std::string out;
    out.reserve(size);
    out += '|';
    for (std::size_t i = 0; i < cols; ++i) {
        out += ' ';
        if (first_body) out += text_of(0, i);
        out += " |";
    }
    out += "\n|";
    for (std::size_t i = 0; i < cols; ++i) out += " --- |";
    for (std::size_t r = first_body; r < nrows; ++r) {
        out += "\n|";
        for (std::size_t i = 0; i < cols; ++i) {
            out += ' ';
            out += text_of(r, i);
            out += " |";
        }
    }
    return out;
}

} // namespace converter::render::markdown
