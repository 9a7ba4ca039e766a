// Table building: spans and covered slots under an expansion budget, header
// row detection, and tables known only by their cells' right edges.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/model/document.h"

namespace converter::shared {

inline constexpr std::uint64_t kMaxExpansion = 4000000;

class GridBuilder {
  public:
    explicit GridBuilder(bool keep_covered_rows = false) : keep_covered_rows_(keep_covered_rows) {}

    void start_row() { rows_.emplace_back(); }
    Status place(std::vector<model::Block> blocks, std::uint32_t colspan, std::uint32_t rowspan);
    bool covered();
    model::Table finish() &&;
    std::uint64_t expansion() const { return expansion_; }
    const std::vector<std::vector<model::CellSlot>> &rows() const { return rows_; }

  private:
    struct PosHash {
        std::size_t operator()(const std::pair<std::size_t, std::size_t> &p) const {
            return std::hash<std::size_t>()(p.first * 1000003u) ^ std::hash<std::size_t>()(p.second);
        }
    };
    void ensure_row() {
        if (rows_.empty()) rows_.emplace_back();
    }
    std::vector<std::vector<model::CellSlot>> rows_;
    std::unordered_map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>, PosHash> pending_;
    std::uint64_t expansion_ = 0;
    bool keep_covered_rows_;
};

// Rows of plain cells, each placed 1x1.
model::Table table_from_rows(std::vector<std::vector<model::Cell>> rows, std::size_t header_rows);
// Rows of plain text cells (model::TextCell only), trailing blank rows dropped as
// the grid builder drops them.
model::Table text_table_from_rows(std::vector<std::vector<model::CellSlot>> rows);

struct CellProp {
    std::int64_t right_edge = 0;
    bool merge_first = false, merged = false, vmerge_first = false, vmerge_continue = false;
};
struct GridRow {
    std::vector<std::pair<std::vector<model::Block>, CellProp>> cells;
    bool header = false;
};
Result<std::optional<model::Block>> build_edge_table(std::vector<GridRow> rows);

// Header rows.
enum class CellKind { Number, Boolean, Date, Text, Empty };
std::size_t resolve_header_rows(const model::Table &table, std::size_t hint);
CellKind classify(std::string_view text);
std::size_t digit_groups(std::string_view text, const std::vector<char> &separators);
std::string slot_text(const model::CellSlot &slot);

} // namespace converter::shared
