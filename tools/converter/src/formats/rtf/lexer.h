// RTF tokens over the raw bytes, and the byte ranges of named destinations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace converter::formats::rtf::lexer {

struct Token {
    enum class Kind { GroupStart, GroupEnd, ControlWord, ControlSymbol, HexByte, Text, Binary };
    Kind kind = Kind::Text;
    std::string_view name; // control word name, or binary data
    std::optional<std::int32_t> param;
    unsigned char byte = 0;
};

class Lexer {
  public:
    explicit Lexer(std::string_view input) : s_(input) {}
    std::optional<Token> next_token();
    std::size_t position() const { return pos_; }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

std::vector<std::pair<std::size_t, std::size_t>> destination_groups(std::string_view input, std::string_view keyword);

} // namespace converter::formats::rtf::lexer
