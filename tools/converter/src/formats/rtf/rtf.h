// The RTF reader: lexer, header tables and the parser.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/formats/rtf/lexer.h"
#include "tools/converter/src/model/document.h"
#include "tools/converter/src/shared/blockstyle.h"
#include "tools/converter/src/shared/list.h"

namespace converter::formats::rtf::tables {

struct ResolvedStyle {
    std::optional<std::uint8_t> heading;
    std::optional<bool> bold, italic;
    std::optional<shared::BlockStyle> block;
};

struct ListLevelDef {
    std::vector<shared::NumberText> pattern;
    bool legal = false;
    std::uint64_t start = 1;
    std::optional<model::MarkerKind> kind = model::MarkerKind::Bullet; // none with no_number
    bool no_number = false;
    bool bullet_or_none() const { return no_number || kind == model::MarkerKind::Bullet; }
};

struct Prelude {
    std::map<std::int32_t, std::uint32_t> font_code_pages;
    std::map<std::int32_t, ResolvedStyle> styles;
    std::map<std::int32_t, std::array<ListLevelDef, 9>> lists;
};

std::uint32_t document_code_page(std::string_view input);
Prelude parse_prelude(std::string_view input, std::uint32_t doc_cp);
std::vector<shared::NumberText> build_pattern(std::string_view level_text, std::string_view level_numbers,
                                              std::uint32_t cp);
std::string decode(std::string_view bytes, std::uint32_t cp);

} // namespace converter::formats::rtf::tables
