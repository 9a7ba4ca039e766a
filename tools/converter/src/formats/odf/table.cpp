// OpenDocument tables and spreadsheets: run-length encoded rows and cells
// expanded under repeat budgets, typed values as cell text.
#include <charconv>
#include <cmath>

#include "tools/converter/src/formats/odf/odf.h"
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

std::uint64_t count_attr(const Element &e, std::string_view local) {
    auto v = read_unsigned(e.attr(ns::TABLE, local));
    return !v || *v == 0 ? 1 : *v;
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

struct RowCell {
    bool covered = false;
    std::vector<Block> blocks;
    std::uint64_t repeat = 1, text_bytes = 0;
    std::uint32_t col_span = 1, row_span = 1;
};

struct TableWalk {
    shared::GridBuilder grid{false};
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
        grid.start_row();
        ++rows_started;
    }
};

Status emit_row(TableWalk &w, const Element &row, text::Ctx &ctx, std::uint64_t R) {
    bool content = false;
    for (const Element *c : row.child_elements()) {
        if (c->is(ns::TABLE, "covered-table-cell"))
            content = true;
        else if (c->is(ns::TABLE, "table-cell") &&
                 (c->attr(ns::TABLE, "number-columns-spanned") || c->attr(ns::TABLE, "number-rows-spanned") ||
                  c->attr(ns::OFFICE, "value-type") || !c->children.empty()))
            content = true;
        if (content) break;
    }
    if (!content) {
        w.pending_empty_rows = sat_add(w.pending_empty_rows, R);
        return ok_status();
    }
    if (w.pending_empty_rows > 0) {
        CONV_CHECK(w.expand(w.pending_empty_rows));
        for (std::uint64_t k = 0; k < w.pending_empty_rows; ++k) w.start_row();
        w.pending_empty_rows = 0;
    }
    std::vector<RowCell> cells;
    for (const Element *c : row.child_elements()) {
        std::uint64_t C = count_attr(*c, "number-columns-repeated");
        if (c->is(ns::TABLE, "covered-table-cell")) {
            RowCell rc;
            rc.covered = true;
            rc.repeat = C;
            cells.push_back(std::move(rc));
        } else if (c->is(ns::TABLE, "table-cell")) {
            RowCell rc;
            rc.repeat = C;
            rc.col_span = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(count_attr(*c, "number-columns-spanned"), 0xFFFFFFFFULL));
            rc.row_span = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(count_attr(*c, "number-rows-spanned"), 0xFFFFFFFFULL));
            CONV_TRY(auto blocks, text::parse_container(*c, ctx));
            bool empty = true;
            for (auto &b : blocks) {
                auto *p = b.as<Block::Paragraph>();
                if (!p || !model::inlines_are_empty(p->inlines)) empty = false;
            }
            if (empty) {
                blocks.clear();
                if (auto v = value_text(*c)) blocks.push_back(model::paragraph({model::text_inline(*v)}));
            }
            if (!w.checkboxes.empty())
                for (const Element *ctl : c->children_named(ns::DRAW, "control")) {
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
            cells.push_back(std::move(rc));
        }
    }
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
            for (std::uint64_t k = 0; k < E; ++k) CONV_CHECK(w.grid.place({}, 0, 0));
            E = 0;
            return ok_status();
        };
        for (auto &rc : cells) {
            if (!rc.covered && rc.blocks.empty() && rc.col_span == 1 && rc.row_span == 1) {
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
            for (std::uint64_t k = 0; k < rc.repeat; ++k) CONV_CHECK(w.grid.place(rc.blocks, rc.col_span, rc.row_span));
        }
    }
    return ok_status();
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

} // namespace converter::formats::odf::table
