// The sheet model the three workbook readers fill, its turning into a table,
// cell value rendering and the reader entry points.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/formats/sheet/numfmt.h"
#include "tools/converter/src/model/document.h"

namespace converter::package {
class Package;
class Relationships;
} // namespace converter::package

namespace converter::formats::sheet {

inline constexpr std::uint32_t kMaxRow = 1048575;
inline constexpr std::uint32_t kMaxCol = 16383;
inline constexpr std::uint64_t kMaxGridSlots = 4000000;

struct Checkbox {
    std::string label;
    bool checked = false;
};

using Pos = std::pair<std::uint32_t, std::uint32_t>;
struct PosHash {
    std::size_t operator()(const Pos &p) const {
        return (static_cast<std::size_t>(p.first) << 20) ^ static_cast<std::size_t>(p.second);
    }
};

struct Merge {
    std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
};

struct SheetContent {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hidden_columns;
    std::vector<Merge> merges;
    std::unordered_map<Pos, std::string, PosHash> cells;
    std::map<Pos, std::vector<Checkbox>> checkboxes;
    std::set<std::uint32_t> hidden_rows;
};

// A sheet as a reader streams it: non-empty cells in document order (a later
// cell at the same position wins), no map from positions.
struct SheetCell {
    std::uint32_t row = 0, col = 0;
    std::string text;
};

struct SheetRows {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hidden_columns;
    std::vector<Merge> merges;
    std::vector<SheetCell> cells;
    std::vector<std::uint32_t> hidden_rows;
    std::map<Pos, std::vector<Checkbox>> checkboxes;
    // Rows as an OpenDocument table places them: from the top-left corner,
    // not cut to the content, each row as long as its last cell (also an
    // empty one), the header rows declared by the table (0: found by
    // content) and no grid budget, the table's own repeat budget bounds it.
    bool placed = false;
    std::size_t declared_header_rows = 0;
};

struct CellFormat {
    std::shared_ptr<const numfmt::NumberFormat> number_format;
};

struct Styles {
    std::vector<CellFormat> cell_formats;
    const CellFormat &at(std::size_t index) const;
};

Result<model::Document> parse(std::string_view bytes);

std::string format_float(double v);
std::string format_time_of_day(double v);

// Appends one sheet's table (with a heading when `headed`) to `out`.
Status append_sheet(std::vector<model::Block> &out, const std::string &name, bool headed, SheetContent content,
                    std::uint64_t &budget);
Status append_sheet(std::vector<model::Block> &out, const std::string &name, bool headed, SheetRows rows,
                    std::uint64_t &budget);

namespace controls {
Result<std::map<Pos, std::vector<Checkbox>>> read_vml_checkboxes(package::Package &package,
                                                                 std::string_view sheet_part);
std::vector<model::Inline> cell_inlines(const std::optional<std::string> &text, const std::vector<Checkbox> &boxes);
} // namespace controls

namespace xlsx {
Result<std::optional<model::Table>> build_table(SheetContent content, std::uint64_t &budget);
std::shared_ptr<const numfmt::NumberFormat> resolve_format(std::uint32_t id,
                                                           const std::map<std::uint32_t, std::string> &custom);
std::string render_number(const CellFormat &format, bool date1904, double value);
std::string format_as_text(const CellFormat &format, std::string_view text);
std::optional<Pos> parse_ref(std::string_view text);
std::string sibling_part_name(const package::Relationships &rels, std::string_view base, std::string_view type,
                              std::string_view default_name);
Result<model::Document> parse(package::Package &package, const std::string &workbook_part);
} // namespace xlsx

namespace xlsb {
Result<model::Document> parse(package::Package &package, const std::string &workbook_part);
}

namespace xls {
Result<model::Document> parse(std::string_view bytes);
}

} // namespace converter::formats::sheet
