// GCC 12 reports the moved-from cell variants as possibly uninitialised (a
// false positive, also silenced in the sheet table builder).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "tools/converter/src/shared/grid.h"

#include <algorithm>
#include <limits>

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared {

using model::Block;
using model::Cell;
using model::CellSlot;
using model::Covered;

Status GridBuilder::place(std::vector<Block> blocks, std::uint32_t colspan, std::uint32_t rowspan) {
    std::uint64_t c = std::max<std::uint32_t>(1, colspan), r = std::max<std::uint32_t>(1, rowspan);
    std::uint64_t add = r * c - 1;
    expansion_ = expansion_ > ~0ULL - add ? ~0ULL : expansion_ + add;
    if (expansion_ > kMaxExpansion)
        return ConvertError::resource_limit("max_expansion", "table span expansion exceeds the content budget");
    ensure_row();
    std::size_t g = rows_.size() - 1;
    for (;;) {
        auto it = pending_.find({g, rows_[g].size()});
        if (it == pending_.end()) break;
        rows_[g].push_back(Covered{it->second.first, it->second.second});
        pending_.erase(it);
    }
    std::size_t col = rows_[g].size();
    std::uint64_t cs = c, rs = r;
    for (std::uint64_t k = 1; k < c; ++k)
        if (pending_.count({g, col + k})) {
            cs = k;
            break;
        }
    for (std::uint64_t o = 1; o < r && rs == r; ++o)
        for (std::uint64_t j = 0; j < cs; ++j)
            if (pending_.count({g + o, col + j})) {
                rs = o;
                break;
            }
    rows_[g].push_back(Cell{std::move(blocks), static_cast<std::uint32_t>(cs), static_cast<std::uint32_t>(rs)});
    for (std::uint64_t u = 0; u < rs; ++u)
        for (std::uint64_t j = 0; j < cs; ++j)
            if (u || j) pending_[{g + u, col + j}] = {g, col};
    return ok_status();
}

bool GridBuilder::covered() {
    ensure_row();
    std::size_t g = rows_.size() - 1;
    auto it = pending_.find({g, rows_[g].size()});
    if (it != pending_.end()) {
        rows_[g].push_back(Covered{it->second.first, it->second.second});
        pending_.erase(it);
        return true;
    }
    rows_[g].push_back(Cell{{}, 0, 0});
    return false;
}

model::Table GridBuilder::finish() && {
    std::map<std::size_t, std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>>> by_row;
    for (const auto &kv : pending_)
        if (kv.first.first < rows_.size()) by_row[kv.first.first].push_back({kv.first.second, kv.second});
    for (auto &kv : by_row) {
        auto &list = kv.second;
        std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        auto &row = rows_[kv.first];
        for (const auto &p : list) {
            if (row.size() > p.first) continue; // already filled
            while (row.size() < p.first) row.push_back(Cell{{}, 0, 0});
            row.push_back(Covered{p.second.first, p.second.second});
        }
    }
    pending_.clear();
    auto blank_row = [&](const std::vector<CellSlot> &row) {
        for (const auto &s : row) {
            if (std::holds_alternative<Covered>(s)) {
                if (keep_covered_rows_) return false;
                continue;
            }
            if (auto *t = std::get_if<model::TextCell>(&s)) {
                if (!is_blank(t->text)) return false;
                continue;
            }
            const Cell &c = std::get<Cell>(s);
            for (const Block &b : c.blocks) {
                auto *p = b.as<Block::Paragraph>();
                if (!p || !model::inlines_are_empty(p->inlines)) return false;
            }
        }
        return true;
    };
    while (!rows_.empty() && blank_row(rows_.back())) rows_.pop_back();
    std::size_t n = rows_.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < rows_[i].size(); ++j)
            if (auto *c = std::get_if<Cell>(&rows_[i][j])) {
                c->colspan = static_cast<std::uint32_t>(std::min<std::uint64_t>(c->colspan, rows_[i].size() - j));
                c->rowspan = static_cast<std::uint32_t>(std::min<std::uint64_t>(c->rowspan, n - i));
            }
    model::Table t;
    t.rows = std::move(rows_);
    t.header_rows = 0;
    return t;
}

model::Table text_table_from_rows(std::vector<std::vector<CellSlot>> rows) {
    auto blank_row = [](const std::vector<CellSlot> &row) {
        for (const auto &slot : row)
            if (!is_blank(std::get<model::TextCell>(slot).text)) return false;
        return true;
    };
    while (!rows.empty() && blank_row(rows.back())) rows.pop_back();
    model::Table t;
    t.rows = std::move(rows);
    return t;
}

model::Table table_from_rows(std::vector<std::vector<Cell>> rows, std::size_t header_rows) {
    GridBuilder b(false);
    for (auto &row : rows) {
        b.start_row();
        for (auto &cell : row) (void)b.place(std::move(cell.blocks), 1, 1);
    }
    model::Table t = std::move(b).finish();
    t.header_rows = header_rows;
    return t;
}

Result<std::optional<Block>> build_edge_table(std::vector<GridRow> rows) {
    std::size_t h = 0;
    while (h < rows.size() && rows[h].header) ++h;
    for (auto &row : rows) {
        std::int64_t running = std::numeric_limits<std::int64_t>::min();
        for (auto &cell : row.cells) {
            std::int64_t e = cell.second.right_edge > running
                                 ? cell.second.right_edge
                                 : (running == std::numeric_limits<std::int64_t>::max() ? running : running + 1);
            cell.second.right_edge = e;
            running = e;
        }
    }
    std::vector<std::int64_t> edges;
    for (const auto &row : rows)
        for (const auto &cell : row.cells) edges.push_back(cell.second.right_edge);
    std::sort(edges.begin(), edges.end());
    std::vector<std::int64_t> bounds;
    for (std::int64_t e : edges)
        if (bounds.empty() || e - bounds.back() > 10) bounds.push_back(e);

    struct Origin {
        std::vector<Block> blocks;
        std::size_t start, end;
        std::uint32_t rows = 1;
        bool vfirst, vcont;
    };
    std::vector<std::vector<Origin>> origins(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::size_t start = 0;
        auto &cells = rows[r].cells;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::vector<Block> blocks = std::move(cells[i].first);
            CellProp prop = cells[i].second;
            std::int64_t edge = prop.right_edge;
            if (prop.merge_first)
                while (i + 1 < cells.size() && cells[i + 1].second.merged) {
                    ++i;
                    for (auto &b : cells[i].first) blocks.push_back(std::move(b));
                    edge = cells[i].second.right_edge;
                }
            std::size_t end = 1;
            if (!bounds.empty()) {
                end = 1;
                for (std::int64_t b : bounds)
                    if (b < edge - 10) ++end;
            }
            end = std::max(end, start + 1);
            origins[r].push_back(Origin{std::move(blocks), start, end, 1, prop.vmerge_first, prop.vmerge_continue});
            start = end;
        }
    }
    std::map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>> prev;
    for (std::size_t r = 0; r < origins.size(); ++r) {
        std::map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>> cur;
        for (std::size_t k = 0; k < origins[r].size(); ++k) {
            Origin &o = origins[r][k];
            bool continued = false;
            if (o.vcont) {
                auto it = prev.find({o.start, o.end});
                if (it != prev.end()) {
                    origins[it->second.first][it->second.second].rows++;
                    cur[{o.start, o.end}] = it->second;
                    continued = true;
                } else {
                    o.vcont = false;
                }
            }
            if (!continued && o.vfirst) cur[{o.start, o.end}] = {r, k};
        }
        prev = std::move(cur);
    }
    GridBuilder b(false);
    for (auto &row : origins) {
        b.start_row();
        for (auto &o : row) {
            if (o.vcont) {
                for (std::size_t c = o.start; c < o.end; ++c) b.covered();
            } else {
                CONV_CHECK(b.place(std::move(o.blocks), static_cast<std::uint32_t>(o.end - o.start),
                                   std::max<std::uint32_t>(1, o.rows)));
            }
        }
    }
    model::Table t = std::move(b).finish();
    if (t.rows.empty()) return std::optional<Block>();
    t.header_rows = resolve_header_rows(t, h);
    return std::optional<Block>(Block(std::move(t)));
}

// ---------------------------------------------------------------- header rows

std::string slot_text(const CellSlot &slot) {
    if (auto *t = std::get_if<model::TextCell>(&slot)) return t->text;
    const Cell *c = std::get_if<Cell>(&slot);
    if (!c) return {};
    for (const Block &b : c->blocks)
        if (!b.as<Block::Paragraph>()) return {};
    std::string out;
    for (const Block &b : c->blocks) {
        if (!out.empty()) out += '\n';
        model::collect_plain_text(b.as<Block::Paragraph>()->inlines, out);
    }
    return out;
}

std::size_t digit_groups(std::string_view text, const std::vector<char> &separators) {
    char sep = 0;
    for (char s : separators)
        if (text.find(s) != std::string_view::npos) {
            sep = s;
            break;
        }
    if (!sep) return 0;
    std::size_t count = 0, start = 0;
    for (;;) {
        std::size_t e = text.find(sep, start);
        std::string_view piece = text.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
        if (piece.empty() || piece.size() > 4) return 0;
        for (char c : piece)
            if (c < '0' || c > '9') return 0;
        ++count;
        if (e == std::string_view::npos) break;
        start = e + 1;
    }
    return count;
}

namespace {
bool parses_as_number(const std::string &s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0, frac = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++frac;
    }
    if (digits == 0 && frac == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t ed = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++ed;
        if (!ed) return false;
    }
    return i == n;
}
} // namespace

CellKind classify(std::string_view raw) {
    std::string_view t = trim_ws(raw);
    if (t.empty()) return CellKind::Empty;
    {
        std::string_view u = t;
        if (!u.empty() && u.back() == '%') u.remove_suffix(1);
        std::string cleaned;
        std::size_t pos = 0;
        while (pos < u.size()) {
            std::size_t st = pos;
            char32_t c = utf8_next(u, pos);
            if (c == ' ' || c == ',' || c == '_' || c == 0xA0) continue;
            cleaned.append(u.substr(st, pos - st));
        }
        bool has_digit = cleaned.find_first_of("0123456789") != std::string::npos;
        if (has_digit && parses_as_number(cleaned)) return CellKind::Number;
    }
    std::string lower = ascii_lower(t);
    if (lower == "yes" || lower == "no" || lower == "true" || lower == "false") return CellKind::Boolean;
    std::size_t sep = t.find_first_of("T ");
    std::string_view date = sep == std::string_view::npos ? t : t.substr(0, sep);
    std::string_view time = sep == std::string_view::npos ? std::string_view() : t.substr(sep + 1);
    while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
    if (auto dot = time.find('.'); dot != std::string_view::npos) time = time.substr(0, dot);
    if (digit_groups(date, {'-', '/', '.'}) == 3) {
        if (time.empty()) return CellKind::Date;
        std::size_t g = digit_groups(time, {':'});
        return (g == 2 || g == 3) ? CellKind::Date : CellKind::Text;
    }
    if (!time.empty()) return CellKind::Text;
    std::size_t g = digit_groups(date, {':'});
    return (g == 2 || g == 3) ? CellKind::Date : CellKind::Text;
}

std::size_t resolve_header_rows(const model::Table &table, std::size_t hint) {
    if (hint > 0) return std::min(hint, table.rows.size());
    if (table.rows.size() < 2) return 0;
    for (const auto &s : table.rows[0]) {
        if (std::holds_alternative<model::TextCell>(s)) continue;
        const Cell *c = std::get_if<Cell>(&s);
        if (!c || c->colspan != 1 || c->rowspan != 1) return 0;
    }
    std::size_t last = std::min<std::size_t>(table.rows.size(), 51);
    std::map<std::size_t, std::size_t> freq;
    for (std::size_t r = 1; r < last; ++r) freq[table.rows[r].size()]++;
    std::size_t mode = 0, best = 0;
    for (const auto &kv : freq)
        if (kv.second >= best) best = kv.second, mode = kv.first;
    if (mode != table.rows[0].size()) return 0;
    std::vector<std::string> H;
    for (const auto &s : table.rows[0]) H.push_back(slot_text(s));
    std::vector<std::vector<std::string>> sample;
    for (std::size_t r = 1; r < last; ++r) {
        std::vector<std::string> row;
        for (const auto &s : table.rows[r]) row.push_back(slot_text(s));
        sample.push_back(std::move(row));
    }
    auto used = [](const std::vector<std::string> &v) {
        std::size_t w = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!is_blank(v[i])) w = i + 1;
        return w;
    };
    std::size_t W = used(H);
    for (const auto &row : sample) W = std::max(W, used(row));
    if (W == 0 || W > H.size()) return 0;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < W; ++i) {
        if (is_blank(H[i])) {
            if (i != 0) return 0;
            continue;
        }
        if (H[i].find('\n') != std::string::npos) return 0;
        std::string key = unicode_lower(trim_ws(H[i]));
        for (const auto &s : seen)
            if (s == key) return 0;
        seen.push_back(key);
    }
    std::size_t support = 0, against = 0;
    for (std::size_t c = 0; c < W; ++c) {
        std::vector<std::string> values;
        for (const auto &row : sample)
            if (c < row.size() && !is_blank(row[c])) values.emplace_back(trim_ws(row[c]));
        if (values.empty()) continue;
        std::size_t n = values.size(), num = 0, boo = 0, dat = 0;
        for (const auto &v : values) {
            CellKind k = classify(v);
            num += k == CellKind::Number;
            boo += k == CellKind::Boolean;
            dat += k == CellKind::Date;
        }
        if (10 * num >= 9 * n || 10 * boo >= 9 * n || 10 * dat >= 9 * n) {
            if (classify(trim_ws(H[c])) == CellKind::Text)
                ++support;
            else
                ++against;
        } else {
            std::string hk = unicode_lower(trim_ws(H[c]));
            for (const auto &v : values)
                if (unicode_lower(v) == hk) {
                    ++against;
                    break;
                }
        }
    }
    if (support + against > 0) return support > against ? 1 : 0;
    for (std::size_t i = 0; i < W; ++i)
        if (char_count(H[i]) > 64) return 0;
    return 1;
}

} // namespace converter::shared
