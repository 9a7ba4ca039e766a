// OpenDocument tables and spreadsheets: run-length encoded rows and cells
// expanded under repeat budgets, typed values as cell text.
#include <charconv>
#include <cmath>

#include "tools/converter/src/formats/odf/odf.h"
#include "tools/converter/src/formats/sheet/sheet.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::odf::table {

using model::Block;
using model::Inline;

namespace {

constexpr std::uint64_t kMaxExpansion = 4000000;
constexpr std::uint64_t kMaxTextBytes = 67108864;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > ~0ULL - b ? ~0ULL : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > ~0ULL / b ? ~0ULL : a * b;
}

} // namespace

std::uint64_t count_attr(const Element &e, std::string_view local) {
    auto v = read_unsigned(e.attr(ns::TABLE, local));
    return !v || *v == 0 ? 1 : *v;
}

namespace {

std::uint32_t cell_span(const Element &e, std::string_view local) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count_attr(e, local), 0xFFFFFFFFULL));
}

std::optional<double> read_double(const std::string *s) {
    if (!s || s->empty()) return std::nullopt;
    std::string low = shared::ascii_lower(*s);
    std::string_view b = low;
    bool neg = false;
    if (b[0] == '+' || b[0] == '-') {
        neg = b[0] == '-';
        b.remove_prefix(1);
    }
    if (b == "inf" || b == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (b == "nan") return std::nan("");
    if (b.empty() || b[0] == '+' || b[0] == '-') return std::nullopt;
    double v = 0;
    auto r = std::from_chars(b.data(), b.data() + b.size(), v);
    if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || r.ptr != b.data() + b.size())
        return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) v = std::strtod(std::string(b).c_str(), nullptr);
    return neg ? -v : v;
}

std::uint64_t inline_bytes(const std::vector<Inline> &inl);
std::uint64_t block_bytes(const std::vector<Block> &blocks) {
    std::uint64_t n = 0;
    for (auto &b : blocks) {
        if (auto *h = b.as<Block::Heading>())
            n += inline_bytes(h->inlines);
        else if (auto *p = b.as<Block::Paragraph>())
            n += inline_bytes(p->inlines);
        else if (auto *l = b.as<model::List>())
            for (auto &it : l->items) n += block_bytes(it.blocks);
        else if (auto *t = b.as<model::Table>())
            for (auto &r : t->rows)
                for (auto &s : r)
                    if (auto *c = std::get_if<model::Cell>(&s)) n += block_bytes(c->blocks);
        if (auto *q = b.as<Block::Quote>())
            n += block_bytes(q->blocks);
        else if (auto *c = b.as<Block::Code>())
            n += c->text.size();
        else if (auto *m = b.as<Block::Math>())
            n += m->tex.size();
    }
    return n;
}
std::uint64_t inline_bytes(const std::vector<Inline> &inl) {
    std::uint64_t n = 0;
    for (auto &i : inl) {
        if (auto *t = i.as<Inline::Text>())
            n += t->text.size();
        else if (auto *l = i.as<Inline::Link>())
            n += l->target.value.size() + inline_bytes(l->children);
        else if (auto *im = i.as<Inline::Image>())
            n += im->alt.size();
        else if (auto *a = i.as<Inline::Anchor>())
            n += a->name.size();
        else if (auto *r = i.as<Inline::NoteRef>())
            n += r->id.size();
        else if (auto *m = i.as<Inline::Math>())
            n += m->tex.size();
        else if (i.as<Inline::LineBreak>())
            n += 1;
        else if (i.as<Inline::Checkbox>())
            n += 3;
    }
    return n;
}

} // namespace

std::optional<std::string> value_text(const Element &cell) {
    const std::string *type = cell.attr(ns::OFFICE, "value-type");
    if (!type) return std::nullopt;
    if (*type == "float") {
        if (auto v = read_double(cell.attr(ns::OFFICE, "value"))) return number_text(*v);
    } else if (*type == "percentage") {
        if (auto v = read_double(cell.attr(ns::OFFICE, "value"))) return number_text(*v * 100.0) + "%";
    } else if (*type == "currency") {
        if (auto v = read_double(cell.attr(ns::OFFICE, "value"))) {
            std::string s = number_text(*v);
            const std::string *cur = cell.attr(ns::OFFICE, "currency");
            if (cur && !cur->empty()) s += " " + *cur;
            return s;
        }
    } else if (*type == "date") {
        if (const std::string *d = cell.attr(ns::OFFICE, "date-value")) return *d;
    } else if (*type == "time") {
        if (const std::string *d = cell.attr(ns::OFFICE, "time-value")) return duration_text(*d);
    } else if (*type == "boolean") {
        if (const std::string *b = cell.attr(ns::OFFICE, "boolean-value"))
            return std::string(*b == "true" ? "TRUE" : "FALSE");
    } else if (*type == "string") {
        if (const std::string *s = cell.attr(ns::OFFICE, "string-value")) return *s;
    }
    return std::nullopt;
}

namespace {

struct RowCell {
    bool covered = false;
    std::vector<Block> blocks;
    // Rows mode: the plain text of a cell read without its element (none: no blocks).
    std::optional<std::string> text;
    std::uint64_t repeat = 1, text_bytes = 0;
    std::uint32_t col_span = 1, row_span = 1;
    bool empty() const { return !covered && blocks.empty() && !text && col_span == 1 && row_span == 1; }
};

struct TableWalk {
    shared::GridBuilder grid{false};
    // Set when every cell of the table is plain text: cells go to these rows
    // instead of the grid.
    sheet::SheetRows *rows = nullptr;
    std::uint32_t col = 0;
    std::unordered_map<std::string, std::vector<Inline>> checkboxes;
    std::uint64_t repeat_expansion = 0, repeated_text_bytes = 0, pending_empty_rows = 0, declared_header_rows = 0,
                  rows_started = 0;

    Status expand(std::uint64_t n) {
        repeat_expansion = sat_add(repeat_expansion, n);
        if (repeat_expansion > kMaxExpansion)
            return ConvertError::resource_limit("max_expansion", "table repeat expansion exceeds the content budget");
        return ok_status();
    }
    void start_row() {
        if (rows)
            col = 0;
        else
            grid.start_row();
        ++rows_started;
    }
    Status place_empty(std::uint64_t n) {
        if (rows) {
            col = static_cast<std::uint32_t>(col + n); // bounded by the expansion budget
            return ok_status();
        }
        for (std::uint64_t k = 0; k < n; ++k) CONV_CHECK(grid.place({}, 0, 0));
        return ok_status();
    }
    Status place(const RowCell &rc) {
        if (rows) {
            rows->cells.push_back({static_cast<std::uint32_t>(rows_started - 1), col++, *rc.text});
            return ok_status();
        }
        return grid.place(rc.blocks, rc.col_span, rc.row_span);
    }
};

bool row_has_content(const Element &row) {
    for (const Element *c : row.child_elements()) {
        if (c->is(ns::TABLE, "covered-table-cell")) return true;
        if (c->is(ns::TABLE, "table-cell") &&
            (c->attr(ns::TABLE, "number-columns-spanned") || c->attr(ns::TABLE, "number-rows-spanned") ||
             c->attr(ns::OFFICE, "value-type") || !c->children.empty()))
            return true;
    }
    return false;
}

Result<RowCell> read_cell(TableWalk &w, const Element &c, text::Ctx &ctx, std::uint64_t C) {
    RowCell rc;
    rc.repeat = C;
    rc.col_span = cell_span(c, "number-columns-spanned");
    rc.row_span = cell_span(c, "number-rows-spanned");
    CONV_TRY(auto blocks, text::parse_container(c, ctx));
    bool empty = true;
    for (auto &b : blocks) {
        auto *p = b.as<Block::Paragraph>();
        if (!p || !model::inlines_are_empty(p->inlines)) empty = false;
    }
    if (empty) {
        blocks.clear();
        if (auto v = value_text(c)) blocks.push_back(model::paragraph({model::text_inline(*v)}));
    }
    if (!w.checkboxes.empty())
        for (const Element *ctl : c.children_named(ns::DRAW, "control")) {
            const std::string *id = ctl->attr(ns::DRAW, "control");
            if (!id) continue;
            auto it = w.checkboxes.find(*id);
            if (it == w.checkboxes.end()) continue;
            auto *p = blocks.empty() ? nullptr : blocks.back().as<Block::Paragraph>();
            if (p) {
                p->inlines.push_back(model::text_inline(" "));
                for (auto &i : it->second) p->inlines.push_back(i);
            } else {
                blocks.push_back(model::paragraph(it->second));
            }
        }
    rc.text_bytes = block_bytes(blocks);
    rc.blocks = std::move(blocks);
    return rc;
}

// The row's budgets, then its R copies into the grid (or the rows).
Status place_row(TableWalk &w, const std::vector<RowCell> &cells, std::uint64_t R) {
    CONV_CHECK(w.expand(R - 1));
    for (auto &rc : cells) {
        if (rc.covered) continue;
        w.repeated_text_bytes = sat_add(w.repeated_text_bytes, sat_mul(rc.text_bytes, sat_mul(R, rc.repeat) - 1));
        if (w.repeated_text_bytes > kMaxTextBytes)
            return ConvertError::resource_limit("max_expansion_text_bytes",
                                                "table repeat expansion duplicates more text than the budget");
    }
    for (std::uint64_t r = 0; r < R; ++r) {
        w.start_row();
        std::uint64_t E = 0;
        auto place_deferred = [&]() -> Status {
            if (E == 0) return ok_status();
            CONV_CHECK(w.expand(E));
            CONV_CHECK(w.place_empty(E));
            E = 0;
            return ok_status();
        };
        for (auto &rc : cells) {
            if (rc.empty()) {
                E = sat_add(E, rc.repeat);
                continue;
            }
            CONV_CHECK(place_deferred());
            if (rc.covered) {
                CONV_CHECK(w.expand(rc.repeat));
                for (std::uint64_t k = 0; k < rc.repeat; ++k) w.grid.covered();
                continue;
            }
            CONV_CHECK(w.expand(sat_mul(rc.repeat, rc.col_span)));
            for (std::uint64_t k = 0; k < rc.repeat; ++k) CONV_CHECK(w.place(rc));
        }
    }
    return ok_status();
}

// Empty rows are only counted until a row with content follows them.
Status defer_or_flush_empty_rows(TableWalk &w, bool content, std::uint64_t R) {
    if (!content) {
        w.pending_empty_rows = sat_add(w.pending_empty_rows, R);
        return ok_status();
    }
    if (w.pending_empty_rows > 0) {
        CONV_CHECK(w.expand(w.pending_empty_rows));
        for (std::uint64_t k = 0; k < w.pending_empty_rows; ++k) w.start_row();
        w.pending_empty_rows = 0;
    }
    return ok_status();
}

Status emit_row(TableWalk &w, const Element &row, text::Ctx &ctx, std::uint64_t R) {
    bool content = row_has_content(row);
    CONV_CHECK(defer_or_flush_empty_rows(w, content, R));
    if (!content) return ok_status();
    std::vector<RowCell> cells;
    for (const Element *c : row.child_elements()) {
        std::uint64_t C = count_attr(*c, "number-columns-repeated");
        if (c->is(ns::TABLE, "covered-table-cell")) {
            RowCell rc;
            rc.covered = true;
            rc.repeat = C;
            cells.push_back(std::move(rc));
        } else if (c->is(ns::TABLE, "table-cell")) {
            CONV_TRY(auto rc, read_cell(w, *c, ctx, C));
            cells.push_back(std::move(rc));
        }
    }
    return place_row(w, cells, R);
}

Status walk_rows(TableWalk &w, const Element &e, text::Ctx &ctx, bool top) {
    for (const Element *c : e.child_elements()) {
        if (c->is(ns::TABLE, "table-row")) {
            CONV_CHECK(emit_row(w, *c, ctx, count_attr(*c, "number-rows-repeated")));
        } else if (c->is(ns::TABLE, "table-rows") || c->is(ns::TABLE, "table-row-group")) {
            CONV_CHECK(walk_rows(w, *c, ctx, false));
        } else if (c->is(ns::TABLE, "table-header-rows")) {
            std::uint64_t before = w.rows_started;
            CONV_CHECK(walk_rows(w, *c, ctx, false));
            if (top && w.declared_header_rows == 0) w.declared_header_rows = w.rows_started - before;
        }
    }
    return ok_status();
}

void read_checkboxes(TableWalk &w, const Element &table) {
    for (const Element *forms : table.children_named(ns::OFFICE, "forms"))
        for (const Element *cb : forms->descendants(ns::FORM, "checkbox")) {
            const std::string *id = cb->attr_qualified(ns::XML, "id");
            if (!id) id = cb->attr(ns::FORM, "id");
            if (!id) continue;
            const std::string *st = cb->attr(ns::FORM, "current-state");
            if (!st) st = cb->attr(ns::FORM, "state");
            bool checked = false;
            if (st) {
                if (*st == "checked")
                    checked = true;
                else if (*st != "unchecked")
                    continue;
            }
            std::vector<Inline> inl;
            inl.push_back(Inline::Checkbox{checked});
            if (const std::string *label = cb->attr(ns::FORM, "label")) {
                std::string l = shared::clean_text(*label);
                if (!l.empty()) inl.push_back(model::text_inline(" " + l));
            }
            w.checkboxes[*id] = std::move(inl);
        }
}

} // namespace

std::string number_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string duration_text(std::string_view in) {
    double total = 0;
    std::string buf;
    bool neg = false, time = false;
    auto num = [&] {
        double v = 0;
        auto r = std::from_chars(buf.data(), buf.data() + buf.size(), v);
        if (r.ec != std::errc() || r.ptr != buf.data() + buf.size()) v = 0;
        return v;
    };
    for (char c : in) {
        if ((c >= '0' && c <= '9') || c == '.') {
            buf.push_back(c);
            continue;
        }
        if (c == '-') {
            if (total == 0 && buf.empty())
                neg = true;
            else
                buf.clear();
        } else if (c == 'P') {
        } else if (c == 'T') {
            buf.clear();
            time = true;
        } else if (!time && (c == 'W' || c == 'D')) {
            total += num() * (c == 'W' ? 604800 : 86400);
            buf.clear();
        } else if (!time && (c == 'Y' || c == 'M')) {
            if (!buf.empty() && num() != 0) return std::string(in);
            buf.clear();
        } else if (time && (c == 'H' || c == 'M' || c == 'S')) {
            total += num() * (c == 'H' ? 3600 : c == 'M' ? 60 : 1);
            buf.clear();
        } else {
            buf.clear();
        }
    }
    double ms = std::round(total * 1000);
    if (!(ms >= 0 && ms < 1e18)) return std::string(in);
    auto m = static_cast<std::uint64_t>(ms);
    char out[64];
    std::uint64_t h = m / 3600000, mi = m / 60000 % 60, sms = m % 60000;
    std::string s = neg ? "-" : "";
    s += std::to_string(h) + ":";
    std::snprintf(out, sizeof out, "%02llu:", static_cast<unsigned long long>(mi));
    s += out;
    if (sms % 1000 == 0)
        std::snprintf(out, sizeof out, "%02llu", static_cast<unsigned long long>(sms / 1000));
    else
        std::snprintf(out, sizeof out, "%06.3f", static_cast<double>(sms) / 1000.0);
    return s + out;
}

Result<std::vector<Block>> parse_table(const Element &table, text::Ctx &ctx) {
    TableWalk w;
    read_checkboxes(w, table);
    CONV_CHECK(walk_rows(w, table, ctx, true));
    std::uint64_t declared = w.declared_header_rows;
    model::Table t = std::move(w.grid).finish();
    std::vector<Block> out;
    if (t.rows.empty()) return out;
    t.header_rows = shared::resolve_header_rows(t, declared);
    out.emplace_back(std::move(t));
    return out;
}

Result<std::vector<Block>> parse_spreadsheet(const Element &sheet, text::Ctx &ctx) {
    auto tables = sheet.children_named(ns::TABLE, "table");
    std::vector<Block> out;
    for (const Element *t : tables) {
        CONV_TRY(auto blocks, parse_table(*t, ctx));
        if (blocks.empty()) continue;
        if (tables.size() >= 2) {
            Block::Heading h;
            h.level = 2;
            const std::string *name = t->attr(ns::TABLE, "name");
            h.inlines.push_back(model::text_inline(name ? *name : std::string()));
            out.emplace_back(std::move(h));
        }
        for (auto &b : blocks) out.push_back(std::move(b));
    }
    return out;
}

namespace {

struct ParagraphStyle {
    std::optional<StyleDelta> delta;
    Result<StyleDelta> get(text::Ctx &ctx) {
        if (delta) return *delta;
        CONV_TRY(StyleDelta d, ctx.styles.delta("paragraph", std::string()));
        delta = d;
        return d;
    }
};

bool styled(const StyleDelta &d) {
    return d.bold.value_or(false) || d.italic.value_or(false) || d.strike.value_or(false) || d.code.value_or(false);
}

// A sheet whose cells are all plain text, one position each, goes into rows.
bool plain_sheet(const stream::Sheet &sheet, text::Ctx &ctx, ParagraphStyle &para) {
    bool paragraph_text = false;
    for (const auto &row : sheet.rows)
        for (const auto &c : row.cells) {
            if (c.covered || c.element || c.col_span != 1 || c.row_span != 1) return false;
            paragraph_text = paragraph_text || c.from_paragraph;
        }
    if (!paragraph_text) return true;
    auto d = para.get(ctx);
    return d.ok() && !styled(d.value());
}

Result<RowCell> streamed_cell(TableWalk &w, stream::Cell &c, text::Ctx &ctx, ParagraphStyle &para) {
    if (c.element) return read_cell(w, *c.element, ctx, c.repeat);
    RowCell rc;
    rc.repeat = c.repeat;
    if (c.covered) {
        rc.covered = true;
        return rc;
    }
    rc.col_span = c.col_span;
    rc.row_span = c.row_span;
    StyleDelta d;
    if (c.paragraph) {
        CONV_TRY(StyleDelta pd, para.get(ctx));
        d = pd;
    }
    if (!c.text) return rc;
    rc.text_bytes = c.text->size();
    if (w.rows) {
        rc.text = std::move(c.text);
    } else if (c.from_paragraph) {
        rc.blocks.push_back(
            model::paragraph({model::text_inline(std::move(*c.text), d.bold.value_or(false), d.italic.value_or(false),
                                                 d.strike.value_or(false), d.code.value_or(false))}));
    } else {
        rc.blocks.push_back(model::paragraph({model::text_inline(std::move(*c.text))}));
    }
    return rc;
}

Status append_streamed_table(std::vector<Block> &out, stream::Sheet &sheet, text::Ctx &ctx, bool headed) {
    TableWalk w;
    read_checkboxes(w, sheet.table);
    ParagraphStyle para;
    sheet::SheetRows rows;
#ifdef CONVERTER_HAS_SHEET
    if (plain_sheet(sheet, ctx, para)) w.rows = &rows;
#endif
    struct Open {
        bool header, top;
        std::uint64_t before;
    };
    std::vector<Open> open;
    std::size_t next = 0;
    std::vector<RowCell> cells;
    for (const auto &step : sheet.steps) {
        if (step.kind == stream::Step::Kind::Enter) {
            open.push_back({step.header, step.top, w.rows_started});
            continue;
        }
        if (step.kind == stream::Step::Kind::Leave) {
            Open o = open.back();
            open.pop_back();
            if (o.header && o.top && w.declared_header_rows == 0) w.declared_header_rows = w.rows_started - o.before;
            continue;
        }
        stream::Row &row = sheet.rows[next++];
        CONV_CHECK(defer_or_flush_empty_rows(w, row.content, row.repeat));
        if (!row.content) continue;
        cells.clear();
        for (auto &c : row.cells) {
            CONV_TRY(auto rc, streamed_cell(w, c, ctx, para));
            cells.push_back(std::move(rc));
        }
        std::vector<stream::Cell>().swap(row.cells); // read once: freed as the sheet is placed
        CONV_CHECK(place_row(w, cells, row.repeat));
    }
    const std::string *name = sheet.table.attr(ns::TABLE, "name");
#ifdef CONVERTER_HAS_SHEET
    if (w.rows) {
        rows.placed = true;
        rows.declared_header_rows = w.declared_header_rows;
        std::uint64_t budget = 0;
        return sheet::append_sheet(out, name ? *name : std::string(), headed, std::move(rows), budget);
    }
#endif
    std::uint64_t declared = w.declared_header_rows;
    model::Table t = std::move(w.grid).finish();
    if (t.rows.empty()) return ok_status();
    t.header_rows = shared::resolve_header_rows(t, declared);
    if (headed) {
        Block::Heading h;
        h.level = 2;
        h.inlines.push_back(model::text_inline(name ? *name : std::string()));
        out.emplace_back(std::move(h));
    }
    out.emplace_back(std::move(t));
    return ok_status();
}

} // namespace

Result<std::vector<Block>> parse_spreadsheet(std::vector<stream::Sheet> sheets, text::Ctx &ctx) {
    std::vector<Block> out;
    for (auto &sheet : sheets) {
        CONV_CHECK(append_streamed_table(out, sheet, ctx, sheets.size() >= 2));
        sheet = stream::Sheet{};
    }
    return out;
}

} // namespace converter::formats::odf::table
