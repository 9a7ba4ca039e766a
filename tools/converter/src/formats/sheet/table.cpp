// A worksheet to at most one table: hidden rows and columns dropped, the grid
// cut to the visible content, merges turned into spans, under a grid budget
// counted across the workbook.
#include <algorithm>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <limits>
#include <unordered_set>

#include "tools/converter/src/formats/sheet/sheet.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/relationships.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::sheet {

using model::Block;
using model::Inline;

namespace {

bool contains(const std::vector<std::uint32_t> &sorted, std::uint32_t v) {
    return std::binary_search(sorted.begin(), sorted.end(), v);
}

// First index >= start not in the sorted hidden list.
std::uint64_t first_visible(const std::vector<std::uint32_t> &hidden, std::uint32_t start) {
    std::uint64_t g = start;
    auto it = std::lower_bound(hidden.begin(), hidden.end(), start);
    while (it != hidden.end() && *it == g) {
        ++g;
        ++it;
    }
    return g;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return a > ~0ULL - b ? ~0ULL : a + b;
}

// Number of entries of the ascending list below v.
std::size_t count_below(const std::vector<std::uint32_t> &list, std::uint64_t v) {
    return static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), v) - list.begin());
}
std::size_t count_not_above(const std::vector<std::uint32_t> &list, std::uint64_t v) {
    return static_cast<std::size_t>(std::upper_bound(list.begin(), list.end(), v) - list.begin());
}

// Hidden column ranges as one ascending list of indices.
std::vector<std::uint32_t> hidden_column_list(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::uint32_t> hcols;
    std::uint64_t next_free = 0;
    for (auto &[first, last] : pairs) {
        std::uint64_t start = std::max<std::uint64_t>(first, next_free);
        for (std::uint64_t c = start; c <= last; ++c) hcols.push_back(static_cast<std::uint32_t>(c));
        next_free = std::max<std::uint64_t>(next_free, static_cast<std::uint64_t>(last) + 1);
    }
    return hcols;
}

} // namespace

namespace xlsx {

Result<std::optional<model::Table>> build_table(SheetContent content, std::uint64_t &budget) {
    std::vector<std::uint32_t> hrows(content.hidden_rows.begin(), content.hidden_rows.end());
    std::vector<std::uint32_t> hcols = hidden_column_list(content.hidden_columns);

    std::unordered_map<Pos, std::vector<Inline>, PosHash> contents;
    for (auto &[pos, boxes] : content.checkboxes) {
        if (pos.first > kMaxRow || pos.second > kMaxCol) continue;
        std::optional<std::string> text;
        auto it = content.cells.find(pos);
        if (it != content.cells.end()) {
            text = std::move(it->second);
            content.cells.erase(it);
        }
        contents[pos] = controls::cell_inlines(text, boxes);
    }
    for (auto &[pos, text] : content.cells) {
        std::vector<Inline> v;
        v.push_back(model::text_inline(std::move(text)));
        contents[pos] = std::move(v);
    }
    content.cells.clear();

    std::vector<Merge> merges;
    for (auto &m : content.merges) {
        std::uint64_t g = first_visible(hrows, m.first_row), l = first_visible(hcols, m.first_col);
        if (g > m.last_row || l > m.last_col) continue;
        Pos anchor{m.first_row, m.first_col}, to{static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(l)};
        if (anchor != to) {
            auto it = contents.find(anchor);
            if (it != contents.end()) {
                auto v = std::move(it->second);
                contents.erase(it);
                contents[to] = std::move(v);
            }
        }
        merges.push_back(m);
    }

    bool any = false;
    std::uint32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    for (auto &[pos, _] : contents) {
        if (contains(hrows, pos.first) || contains(hcols, pos.second)) continue;
        if (!any) {
            r0 = r1 = pos.first;
            c0 = c1 = pos.second;
            any = true;
        } else {
            r0 = std::min(r0, pos.first), r1 = std::max(r1, pos.first);
            c0 = std::min(c0, pos.second), c1 = std::max(c1, pos.second);
        }
    }
    if (!any) return std::optional<model::Table>();
    std::vector<Merge> kept;
    for (auto &m : merges)
        if (!(m.last_row < r0 || m.first_row > r1 || m.last_col < c0 || m.first_col > c1)) kept.push_back(m);
    for (auto &m : kept) {
        r0 = std::min(r0, m.first_row), r1 = std::max(r1, m.last_row);
        c0 = std::min(c0, m.first_col), c1 = std::max(c1, m.last_col);
    }
    // Visible index lists; the extent is bounded by the sheet size, and the
    // budget check below stops oversized grids before they are materialised.
    std::uint64_t nrows = 0, ncols = 0;
    nrows = (static_cast<std::uint64_t>(r1) - r0 + 1) - (count_not_above(hrows, r1) - count_below(hrows, r0));
    ncols = (static_cast<std::uint64_t>(c1) - c0 + 1) - (count_not_above(hcols, c1) - count_below(hcols, c0));
    if (nrows == 0 || ncols == 0) return std::optional<model::Table>();
    std::uint64_t slots = nrows * ncols;
    budget = add_sat(budget, slots);
    if (budget > kMaxGridSlots)
        return ConvertError::resource_limit("max_grid_slots",
                                            "workbook extent covers " + std::to_string(budget) + " grid positions");
    std::vector<std::uint32_t> vrows, vcols;
    vrows.reserve(nrows);
    vcols.reserve(ncols);
    for (std::uint64_t r = r0; r <= r1; ++r)
        if (!contains(hrows, static_cast<std::uint32_t>(r))) vrows.push_back(static_cast<std::uint32_t>(r));
    for (std::uint64_t c = c0; c <= c1; ++c)
        if (!contains(hcols, static_cast<std::uint32_t>(c))) vcols.push_back(static_cast<std::uint32_t>(c));

    std::unordered_map<Pos, std::pair<std::uint32_t, std::uint32_t>, PosHash> anchors;
    std::unordered_set<Pos, PosHash> covered;
    std::uint64_t expansion = 0;
    for (auto &m : kept) {
        std::size_t t = count_below(vrows, m.first_row), w = count_not_above(vrows, m.last_row);
        std::size_t q = count_below(vcols, m.first_col), a = count_not_above(vcols, m.last_col);
        if (w <= t || a <= q) continue;
        std::uint64_t area = static_cast<std::uint64_t>(w - t) * (a - q);
        if (area < 2) continue;
        expansion = add_sat(expansion, area - 1);
        if (expansion > shared::kMaxExpansion)
            return ConvertError::resource_limit("max_expansion", "merge region expansion exceeds the content budget");
        anchors[{static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(q)}] = {static_cast<std::uint32_t>(a - q),
                                                                                   static_cast<std::uint32_t>(w - t)};
        for (std::size_t o = t; o < w; ++o)
            for (std::size_t j = q; j < a; ++j)
                if (o != t || j != q) covered.insert({static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(j)});
    }

    shared::GridBuilder grid(true);
    for (std::size_t o = 0; o < vrows.size(); ++o) {
        grid.start_row();
        for (std::size_t j = 0; j < vcols.size(); ++j) {
            Pos vp{static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(j)};
            Pos sp{vrows[o], vcols[j]};
            if (covered.count(vp)) {
                grid.covered();
                contents.erase(sp);
                continue;
            }
            std::vector<Block> blocks;
            auto it = contents.find(sp);
            if (it != contents.end()) {
                blocks.push_back(model::paragraph(std::move(it->second)));
                contents.erase(it);
            }
            std::uint32_t cs = 1, rs = 1;
            auto an = anchors.find(vp);
            if (an != anchors.end()) {
                cs = std::max<std::uint32_t>(1, an->second.first);
                rs = std::max<std::uint32_t>(1, an->second.second);
            }
            CONV_CHECK(grid.place(std::move(blocks), cs, rs));
        }
    }
    model::Table table = std::move(grid).finish();
    if (table.rows.empty()) return std::optional<model::Table>();
    table.header_rows = shared::resolve_header_rows(table, 0);
    return std::optional<model::Table>(std::move(table));
}

} // namespace xlsx

namespace {

// A sheet without merges or controls: plain text cells straight into rows,
// the same table build_table gives, without a block, an inline or a hash
// map entry per cell.
Result<std::optional<model::Table>> text_table(SheetRows sheet, std::uint64_t &budget) {
    std::vector<std::uint32_t> hrows = std::move(sheet.hidden_rows);
    std::sort(hrows.begin(), hrows.end());
    hrows.erase(std::unique(hrows.begin(), hrows.end()), hrows.end());
    std::vector<std::uint32_t> hcols = hidden_column_list(std::move(sheet.hidden_columns));

    auto &cells = sheet.cells;
    auto before = [](const SheetCell &a, const SheetCell &b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    if (!std::is_sorted(cells.begin(), cells.end(), before)) std::stable_sort(cells.begin(), cells.end(), before);
    // Of cells at one position the last one written stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].col == cells[i].col)
            cells[kept - 1] = std::move(cells[i]);
        else if (kept != i)
            cells[kept++] = std::move(cells[i]);
        else
            ++kept;
    }
    cells.resize(kept);

    bool any = false;
    std::uint32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    for (const auto &c : cells) {
        if (contains(hrows, c.row) || contains(hcols, c.col)) continue;
        if (!any) {
            r0 = r1 = c.row;
            c0 = c1 = c.col;
            any = true;
        } else {
            r0 = std::min(r0, c.row), r1 = std::max(r1, c.row);
            c0 = std::min(c0, c.col), c1 = std::max(c1, c.col);
        }
    }
    if (!any) return std::optional<model::Table>();
    std::uint64_t nrows =
        (static_cast<std::uint64_t>(r1) - r0 + 1) - (count_not_above(hrows, r1) - count_below(hrows, r0));
    std::uint64_t ncols =
        (static_cast<std::uint64_t>(c1) - c0 + 1) - (count_not_above(hcols, c1) - count_below(hcols, c0));
    if (nrows == 0 || ncols == 0) return std::optional<model::Table>();
    budget = add_sat(budget, nrows * ncols);
    if (budget > kMaxGridSlots)
        return ConvertError::resource_limit("max_grid_slots",
                                            "workbook extent covers " + std::to_string(budget) + " grid positions");
    // Sheet column -> table column (or -1 when hidden), over the extent only.
    std::vector<std::int64_t> column_of(static_cast<std::size_t>(c1 - c0) + 1, -1);
    for (std::uint64_t c = c0, j = 0; c <= c1; ++c)
        if (!contains(hcols, static_cast<std::uint32_t>(c))) column_of[c - c0] = static_cast<std::int64_t>(j++);

    std::vector<std::vector<model::CellSlot>> rows;
    rows.reserve(nrows);
    std::size_t next = 0;
    for (std::uint64_t r = r0; r <= r1; ++r) {
        bool hidden = contains(hrows, static_cast<std::uint32_t>(r));
        while (next < cells.size() && cells[next].row < r) ++next;
        if (hidden) continue;
        std::vector<model::CellSlot> row(ncols, model::CellSlot(model::TextCell{}));
        for (; next < cells.size() && cells[next].row == r; ++next) {
            const SheetCell &c = cells[next];
            if (c.col < c0 || c.col > c1) continue;
            std::int64_t j = column_of[c.col - c0];
            if (j >= 0) std::get<model::TextCell>(row[static_cast<std::size_t>(j)]).text = std::move(cells[next].text);
        }
        rows.push_back(std::move(row));
    }
    cells.clear();
    cells.shrink_to_fit();
    model::Table table = shared::text_table_from_rows(std::move(rows));
    if (table.rows.empty()) return std::optional<model::Table>();
    table.header_rows = shared::resolve_header_rows(table, 0);
    return std::optional<model::Table>(std::move(table));
}

Result<std::optional<model::Table>> placed_table(SheetRows sheet) {
    auto &cells = sheet.cells;
    std::vector<std::vector<model::CellSlot>> rows(cells.empty() ? 0 : static_cast<std::size_t>(cells.back().row) + 1);
    for (std::size_t i = 0; i < cells.size();) {
        std::size_t j = i;
        while (j < cells.size() && cells[j].row == cells[i].row) ++j;
        auto &row = rows[cells[i].row];
        row.resize(static_cast<std::size_t>(cells[j - 1].col) + 1, model::CellSlot(model::TextCell{}));
        for (; i < j; ++i) std::get<model::TextCell>(row[cells[i].col]).text = std::move(cells[i].text);
    }
    cells.clear();
    cells.shrink_to_fit();
    model::Table table = shared::text_table_from_rows(std::move(rows));
    if (table.rows.empty()) return std::optional<model::Table>();
    table.header_rows = shared::resolve_header_rows(table, sheet.declared_header_rows);
    return std::optional<model::Table>(std::move(table));
}

Status append_table(std::vector<Block> &out, const std::string &name, bool headed, std::optional<model::Table> table) {
    if (!table) return ok_status();
    if (headed) {
        Block::Heading h;
        h.level = 2;
        h.inlines.push_back(model::text_inline(name));
        out.emplace_back(std::move(h));
    }
    out.emplace_back(std::move(*table));
    return ok_status();
}

} // namespace

Status append_sheet(std::vector<Block> &out, const std::string &name, bool headed, SheetRows rows,
                    std::uint64_t &budget) {
    if (rows.placed) {
        CONV_TRY(auto table, placed_table(std::move(rows)));
        return append_table(out, name, headed, std::move(table));
    }
    if (rows.merges.empty() && rows.checkboxes.empty()) {
        CONV_TRY(auto table, text_table(std::move(rows), budget));
        return append_table(out, name, headed, std::move(table));
    }
    SheetContent content;
    content.hidden_columns = std::move(rows.hidden_columns);
    content.merges = std::move(rows.merges);
    content.checkboxes = std::move(rows.checkboxes);
    content.hidden_rows.insert(rows.hidden_rows.begin(), rows.hidden_rows.end());
    content.cells.reserve(rows.cells.size());
    for (auto &c : rows.cells) content.cells[{c.row, c.col}] = std::move(c.text);
    rows.cells.clear();
    CONV_TRY(auto table, xlsx::build_table(std::move(content), budget));
    return append_table(out, name, headed, std::move(table));
}

Status append_sheet(std::vector<Block> &out, const std::string &name, bool headed, SheetContent content,
                    std::uint64_t &budget) {
    if (content.merges.empty() && content.checkboxes.empty()) {
        SheetRows rows;
        rows.hidden_columns = std::move(content.hidden_columns);
        rows.hidden_rows.assign(content.hidden_rows.begin(), content.hidden_rows.end());
        rows.cells.reserve(content.cells.size());
        for (auto &[pos, text] : content.cells) rows.cells.push_back({pos.first, pos.second, std::move(text)});
        content.cells.clear();
        CONV_TRY(auto table, text_table(std::move(rows), budget));
        return append_table(out, name, headed, std::move(table));
    }
    CONV_TRY(auto table, xlsx::build_table(std::move(content), budget));
    if (!table) return ok_status();
    if (headed) {
        Block::Heading h;
        h.level = 2;
        h.inlines.push_back(model::text_inline(name));
        out.emplace_back(std::move(h));
    }
    out.emplace_back(std::move(*table));
    return ok_status();
}

namespace controls {

namespace {
constexpr std::string_view kVml = "urn:schemas-microsoft-com:vml";
constexpr std::string_view kExcel = "urn:schemas-microsoft-com:office:excel";

std::optional<std::uint32_t> anchor_field(std::string_view s) {
    s = shared::trim_ws(s);
    unsigned long long v = 0;
    if (!shared::parse_unsigned(s, v) || v > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}
} // namespace

Result<std::map<Pos, std::vector<Checkbox>>> read_vml_checkboxes(package::Package &package,
                                                                 std::string_view sheet_part) {
    std::map<Pos, std::vector<Checkbox>> out;
    CONV_TRY(auto rels, package::read_rels(package, package::rels_part_for(sheet_part)));
    std::vector<std::string> paths;
    for (auto &[id, rel] : rels.all()) {
        if (rel.external ||
            rel.rel_type != "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing")
            continue;
        auto t = package::path::resolve(sheet_part, rel.target);
        if (!t.ok()) continue;
        paths.push_back(t->path);
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (auto &p : paths) {
        CONV_TRY(auto root, package.optional_xml_part(p));
        if (!root) continue;
        const package::Element *top = root->first_element();
        if (!top) continue;
        for (const package::Node *n : top->descendant_nodes()) {
            const package::Element *e = n->element();
            if (!e || !e->is(kVml, "shape")) continue;
            const package::Element *cd = e->find(kExcel, "ClientData");
            if (!cd) continue;
            const std::string *ot = cd->attr_unqualified("ObjectType");
            if (!ot || *ot != "Checkbox") continue;
            if (const std::string *style = e->attr_unqualified("style")) {
                std::string s;
                for (char c : *style)
                    if (c != ' ') s.push_back(c);
                if (s.find("visibility:hidden") != std::string::npos) continue;
            }
            const package::Element *an = cd->find(kExcel, "Anchor");
            if (!an) continue;
            std::string at = an->text();
            std::vector<std::string_view> fields;
            std::string_view rest = at;
            for (;;) {
                auto c = rest.find(',');
                fields.push_back(rest.substr(0, c));
                if (c == std::string_view::npos) break;
                rest = rest.substr(c + 1);
            }
            if (fields.size() < 3) continue;
            auto col = anchor_field(fields[0]), mid = anchor_field(fields[1]), row = anchor_field(fields[2]);
            if (!col || !mid || !row) continue;
            bool checked = false;
            if (const package::Element *ch = cd->find(kExcel, "Checked")) {
                std::string v(shared::trim_ws(ch->text()));
                if (v == "1")
                    checked = true;
                else if (v != "0")
                    continue;
            }
            Checkbox box;
            box.checked = checked;
            if (const package::Element *tb = e->find(kVml, "textbox"))
                box.label = std::string(shared::trim_ws(shared::collapse_ws(shared::clean_text(tb->text()))));
            out[{*row, *col}].push_back(std::move(box));
        }
    }
    return out;
}

std::vector<Inline> cell_inlines(const std::optional<std::string> &text, const std::vector<Checkbox> &boxes) {
    std::vector<Inline> out;
    if (text) out.push_back(model::text_inline(*text));
    for (auto &b : boxes) {
        if (!out.empty()) out.push_back(model::text_inline(" "));
        out.push_back(Inline::Checkbox{b.checked});
        if (!b.label.empty()) out.push_back(model::text_inline(" " + b.label));
    }
    return out;
}

} // namespace controls

} // namespace converter::formats::sheet
