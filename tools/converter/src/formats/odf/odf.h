// OpenDocument text, spreadsheet and presentation packages: styles, the
// reading context and the body readers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/model/document.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/blockstyle.h"
#include "tools/converter/src/shared/list.h"

namespace converter::formats::odf {

namespace ns {
inline constexpr std::string_view OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view PRESENTATION = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";
inline constexpr std::string_view SVG = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view MANIFEST = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr std::string_view FORM = "urn:oasis:names:tc:opendocument:xmlns:form:1.0";
inline constexpr std::string_view XLINK = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view MATH = "http://www.w3.org/1998/Math/MathML";
inline constexpr std::string_view XML = "http://www.w3.org/XML/1998/namespace";
} // namespace ns

using package::Element;

struct StyleDelta {
    std::optional<bool> bold, italic, strike, code;
};

struct ListLevel {
    std::string prefix;
    std::optional<std::string> suffix;
    std::uint64_t start = 1;
    std::uint64_t display_levels = 1;
    model::MarkerKind kind = model::MarkerKind::Bullet;
    shared::NumberPattern pattern(std::uint64_t depth) const;
};
using ListLevels = std::array<ListLevel, 10>;

namespace styles {

class OdfStyles {
  public:
    void collect(const Element &root);
    Result<StyleDelta> delta(std::string_view family, std::string_view name) const;
    std::optional<shared::BlockStyle> block_style(std::string_view name) const;
    ListLevel list_level(std::string_view name, std::uint64_t depth) const;
    const ListLevels *list_levels(std::string_view name) const;
    const std::optional<ListLevels> &outline() const { return outline_; }

  private:
    struct Entry {
        std::optional<std::string> parent;
        const Element *element = nullptr;
    };
    std::optional<ListLevels> outline_;
    std::unordered_map<std::string, Entry> styles_;
    std::unordered_map<std::string, ListLevels> list_styles_;
    std::unordered_map<std::string, StyleDelta> default_deltas_;
    mutable std::unordered_map<std::string, StyleDelta> delta_cache_;
};

StyleDelta text_properties_delta(const Element &style);
ListLevels parse_list_style(const Element &style);

} // namespace styles

namespace text {

struct Ctx {
    const styles::OdfStyles &styles;
    package::Package &package;
    shared::AssetSink &assets;
    std::vector<model::Note> notes;
    std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> list_numbering;
    std::map<std::string, std::uint64_t> list_ids;
    std::array<std::uint64_t, 10> outline_counters{};
    std::array<bool, 10> outline_set{};
};

Result<std::vector<model::Block>> parse_container(const Element &element, Ctx &ctx);
Status parse_block_elem(const Element &element, Ctx &ctx, std::vector<model::Block> &out, shared::StyledRun &run);
struct InlineContent {
    std::vector<model::Inline> inlines;
    std::vector<model::Block> trailing;
};
Result<InlineContent> parse_inline_content(const Element &element, Ctx &ctx);
Status walk_frame(const Element &frame, Ctx &ctx, std::vector<model::Inline> &inlines,
                  std::vector<model::Block> &trailing);
Result<std::optional<std::string>> formula_tex(Ctx &ctx, const Element &object);

} // namespace text

// content.xml read in one pass: a tree of everything but the rows of the
// spreadsheet's sheets, which are kept as compact rows instead (a sheet of
// 100,000 cells would otherwise hold half a million nodes).
namespace stream {

// One child of a row, before repetition.
struct Cell {
    std::uint64_t repeat = 1;
    std::uint32_t col_span = 1, row_span = 1;
    // Read without its element: no children, or one text:p without
    // attributes that holds only text.
    std::optional<std::string> text; // none: the cell has no blocks
    // Any other cell, whole, for the general reader.
    std::unique_ptr<Element> element;
    bool covered = false;
    bool paragraph = false;      // the text:p was there (its style counts)
    bool from_paragraph = false; // `text` is the paragraph's, not the value's
};

struct Row {
    std::uint64_t repeat = 1;
    bool content = false; // cells are kept only for a row with content
    std::vector<Cell> cells;
};

// The row structure of a sheet in document order: rows, and the row groups
// and header rows around them.
struct Step {
    enum class Kind : std::uint8_t { Row, Enter, Leave };
    Kind kind = Kind::Row;
    bool header = false, top = false;
};

struct Sheet {
    // The table:table element with its attributes and only its office:forms children.
    Element table;
    std::vector<Step> steps;
    std::vector<Row> rows;
};

struct Content {
    Element root;
    // Set when the body's spreadsheet was met; its element in `root` then
    // holds no children and these are its sheets.
    bool spreadsheet = false;
    std::vector<Sheet> sheets;
};

// Whether content.xml may hold a spreadsheet body (a cheap look at the bytes).
bool may_hold_spreadsheet(std::string_view xml);
Result<Content> read_content(std::string_view xml);

} // namespace stream

namespace table {
Result<std::vector<model::Block>> parse_table(const Element &table, text::Ctx &ctx);
Result<std::vector<model::Block>> parse_spreadsheet(const Element &sheet, text::Ctx &ctx);
// The spreadsheet read by the one-pass reader; the same blocks as parse_spreadsheet.
Result<std::vector<model::Block>> parse_spreadsheet(std::vector<stream::Sheet> sheets, text::Ctx &ctx);
std::string duration_text(std::string_view text);
std::string number_text(double v);
std::optional<std::string> value_text(const Element &cell);
std::uint64_t count_attr(const Element &e, std::string_view local);
} // namespace table

Result<std::vector<model::Block>> parse_presentation(const Element &presentation, text::Ctx &ctx);

// Unsigned decimal with an optional leading "+".
std::optional<std::uint64_t> read_unsigned(const std::string *value);

} // namespace converter::formats::odf
