// Lists: marker texts, nesting flat list paragraphs, numbering patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/model/document.h"

namespace converter::shared {

std::string alpha(std::uint64_t n);
std::string roman(std::uint64_t n);
std::string marker_ordinal(model::MarkerKind kind, std::uint64_t n);
std::string marker_label(model::MarkerKind kind, std::uint64_t n);

// Word's binary number-format code (also used by RTF): the marker kind, or
// nothing for 255 ("no number"); unknown codes count as decimal.
std::optional<model::MarkerKind> marker_kind_for_word_nfc(std::int64_t nfc);

struct ListEntry {
    std::vector<model::Block> blocks;
    std::optional<std::string> label;
    std::uint64_t list_key = 0;
    model::MarkerKind kind = model::MarkerKind::Bullet;
    std::uint64_t level = 0;
    std::uint64_t number = 0;
};

inline constexpr std::uint64_t kMaxListLevel = 15;
std::vector<model::Block> build_lists(std::vector<ListEntry> entries);
void flush_list(std::vector<model::Block> &out, std::vector<ListEntry> &pending);

struct NumberText {
    bool is_level = false;
    std::string literal;
    std::uint8_t level = 0;
};

struct NumberPattern {
    std::vector<NumberText> parts;
    bool legal = false;
};

struct LevelValue {
    std::optional<model::MarkerKind> kind;
    std::uint64_t value = 0;
};

std::vector<NumberText> parse_percent_pattern(std::string_view text);
// `levels` holds one entry per level of the reader's table; a level without a
// marker kind is written as decimal when `none_as_decimal`.
std::optional<std::string> composite_label(const NumberPattern &pattern, model::MarkerKind own_kind,
                                           std::uint64_t own_value, const std::vector<LevelValue> &levels,
                                           bool none_as_decimal = true);

} // namespace converter::shared
