// CSV files: encoding by byte-order mark or UTF-8 validity, the delimiter
// chosen from the first records, one table.
#include <algorithm>
#include <map>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/shared/codepage.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::csv {

namespace {

// The grid budget workbooks use.
constexpr std::uint64_t kMaxGridSlots = 4000000;

// Records under the fixed dialect: double-quote quoting with doubled quotes,
// CR, LF or CR LF terminators, empty lines skipped, no trimming; text after a
// closing quote joins the field.
bool next_record(std::string_view s, std::size_t &pos, char d, std::vector<std::string> &fields) {
    fields.clear();
    while (pos < s.size() && (s[pos] == '\r' || s[pos] == '\n')) ++pos;
    if (pos >= s.size()) return false;
    std::string field;
    bool start = true;
    for (;;) {
        if (pos >= s.size()) {
            fields.push_back(std::move(field));
            return true;
        }
        char c = s[pos];
        if (start && c == '"') {
            ++pos;
            start = false;
            for (;;) {
                std::size_t q = s.find('"', pos);
                if (q == std::string_view::npos) {
                    field.append(s.substr(pos));
                    pos = s.size();
                    break;
                }
                field.append(s.substr(pos, q - pos));
                if (q + 1 < s.size() && s[q + 1] == '"') {
                    field.push_back('"');
                    pos = q + 2;
                    continue;
                }
                pos = q + 1;
                break;
            }
            continue;
        }
        start = false;
        if (c == d) {
            fields.push_back(std::move(field));
            field.clear();
            ++pos;
            start = true;
            continue;
        }
        if (c == '\r' || c == '\n') {
            fields.push_back(std::move(field));
            if (c == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') ++pos;
            ++pos;
            return true;
        }
        std::size_t k = pos;
        while (k < s.size() && s[k] != d && s[k] != '\r' && s[k] != '\n') ++k;
        field.append(s.substr(pos, k - pos));
        pos = k;
    }
}

std::string decode(std::string_view b) {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF) return shared::codepage::decode_utf16be(b.substr(2));
    if (b.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) return shared::codepage::decode_utf16le(b.substr(2));
    if (b.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) b.remove_prefix(3);
    if (shared::is_valid_utf8(b)) return std::string(b);
    if (b.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) return shared::utf8_lossy(b.substr(3));
    if (b.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) return shared::codepage::decode_utf16le(b.substr(2));
    if (b.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF) return shared::codepage::decode_utf16be(b.substr(2));
    return shared::codepage::decode_1252(b);
}

char choose_delimiter(std::string_view text) {
    static constexpr char candidates[] = {',', ';', '\t', '|'};
    std::uint32_t best = 0;
    char chosen = ',';
    std::vector<std::string> fields;
    for (char d : candidates) {
        std::map<std::size_t, std::size_t> counts;
        std::size_t pos = 0, taken = 0;
        while (taken < 20 && next_record(text, pos, d, fields)) {
            ++counts[fields.size()];
            ++taken;
        }
        if (taken == 0) continue;
        std::size_t modal = 0, modal_n = 0;
        for (auto &[fc, n] : counts)
            if (n > modal_n || (n == modal_n && fc > modal)) modal = fc, modal_n = n;
        if (modal < 2) continue;
        auto score = static_cast<std::uint32_t>(modal_n * 1000 + std::min<std::size_t>(modal, 500));
        if (score > best) {
            best = score;
            chosen = d;
        }
    }
    return chosen;
}

} // namespace

Result<model::Document> parse(std::string_view bytes) {
    std::string text = decode(bytes);
    char d = choose_delimiter(text);
    std::vector<std::vector<model::CellSlot>> rows;
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // The table pads every row to the widest: measure that extent against the
    // workbook grid budget before any cell is built.
    {
        std::uint64_t records = 0, widest = 0;
        while (next_record(text, pos, d, fields)) {
            ++records;
            widest = std::max<std::uint64_t>(widest, fields.size());
            if (records * widest > kMaxGridSlots)
                return ConvertError::resource_limit(
                    "max_grid_slots", "table covers more than " + std::to_string(kMaxGridSlots) + " grid positions");
        }
        pos = 0;
    }
    while (next_record(text, pos, d, fields)) {
        std::vector<model::CellSlot> row;
        row.reserve(fields.size());
        for (auto &f : fields) row.emplace_back(model::TextCell{shared::clean_text(f)});
        rows.push_back(std::move(row));
    }
    model::Document doc;
    model::Table table = shared::text_table_from_rows(std::move(rows));
    if (table.rows.empty()) return doc;
    table.header_rows = shared::resolve_header_rows(table, 0);
    doc.blocks.emplace_back(std::move(table));
    return doc;
}

} // namespace converter::formats::csv
