// Spreadsheet number-format codes: a fixed subset of the format-code language
// parsed into sections, and the rendering of numbers and texts through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace converter::formats::sheet::numfmt {

enum class CompareOp { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

struct Condition {
    CompareOp op = CompareOp::Equal;
    double value = 0;
    bool holds(double x) const;
};

enum class DigitRole { Integer, Fraction, Exponent, Numerator, Denominator };

struct Tok {
    enum class Kind { Digit, Point, Percent, Literal, DigitRun, Comma, ExponentMark, Slash, At, Skip };
    Kind kind = Kind::Literal;
    DigitRole role = DigitRole::Integer;
    char placeholder = '0';
    bool plus = false;
    std::string text;
};

struct NumberSection {
    std::optional<std::uint64_t> fixed_denominator;
    std::vector<Tok> toks;
    std::uint64_t integer_digits = 0, fraction_digits = 0, numerator_digits = 0, denominator_digits = 0;
    std::uint32_t scale_commas = 0, percents = 0;
    bool grouping = false, exponent = false;
};

struct Section {
    enum class Kind { General, DateTime, Number, Text };
    Kind kind = Kind::Number;
    std::optional<Condition> condition;
    // General
    std::string prefix, suffix;
    // DateTime
    bool has_date = false, has_time = false, elapsed = false;
    // Number
    NumberSection number;
    // Text
    std::vector<Tok> pieces;
};

struct Formatted {
    enum class Kind { General, DateTime, Text };
    Kind kind = Kind::General;
    double value = 0;
    std::string prefix, suffix;
    bool has_date = false, has_time = false, elapsed = false;
    std::string text;
};

class NumberFormat {
  public:
    static std::optional<NumberFormat> parse(std::string_view code);
    Formatted format_number(double x) const;
    std::optional<std::string> format_text(std::string_view text) const;
    const std::vector<Section> &sections() const { return sections_; }

  private:
    std::vector<Section> sections_;
};

std::optional<Section> parse_section(std::string_view text);
void push_literal(std::vector<Tok> &toks, std::string_view ch);
std::optional<std::pair<std::string, std::string>> split_digits(std::uint64_t fraction_count, double v);
// The 15 significant digits and the decimal exponent that "%.14e" prints for
// the magnitude of a finite v. Returns true when v's shortest round-trip form
// has at most 15 digits: then those digits are that form padded with zeros,
// and reading them back gives v again.
bool significant15(double v, char (&digits)[15], long &exponent);
std::vector<std::string> assign(const std::string &digits, const std::vector<char> &placeholders);
std::string emit(const NumberSection &section, const std::string &integer, const std::string &fraction,
                 const std::string &exponent, bool exponent_negative);

} // namespace converter::formats::sheet::numfmt
