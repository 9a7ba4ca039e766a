// The one place where the converter writes TeX.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/model/document.h"

namespace converter::shared::math {

enum class Variant { Italic, Bold, BoldItalic, Script, Fraktur, DoubleStruck, SansSerif, Monospace };
const char *variant_command(Variant v);
std::optional<Variant> from_mathvariant(std::string_view value);

class Tex {
  public:
    void push_str(std::string_view s);
    void push_char(char32_t c);
    void push_macro(std::string_view m);
    void push_group(const Tex &arg);
    void push_command(std::string_view name, const Tex &arg);
    void push_base(const Tex &base);
    void push_math_char(char32_t c);
    void push_math_text(std::string_view text);
    void push_text_mode(std::string_view text);
    // Appends another builder's text and takes over its control-word flag.
    void append(const Tex &other);
    std::string finish() const;

    const std::string &text() const { return text_; }
    bool after_control_word() const { return after_control_word_; }
    bool empty() const { return text_.empty(); }

  private:
    std::string text_;
    bool after_control_word_ = false;
};

const char *symbol(char32_t c);
std::optional<std::string> function_name(std::string_view name);
const char *accent(char32_t c);
const char *delimiter(char32_t c);

// The TeX of a paragraph that holds only formulas, one per line; none otherwise.
std::optional<std::vector<std::string>> math_lines(const std::vector<model::Inline> &inlines);

} // namespace converter::shared::math
