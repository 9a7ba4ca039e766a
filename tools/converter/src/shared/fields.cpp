#include "tools/converter/src/shared/fields.h"

#include <optional>

#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::shared {

namespace {
struct Token {
    bool is_switch = false;
    std::string text;
    char32_t sw = 0;
};

std::vector<Token> tokenize(std::string_view instr) {
    std::u32string s = utf8_decode(instr);
    std::vector<Token> out;
    std::size_t i = 0, n = s.size();
    while (i < n) {
        char32_t c = s[i];
        if (is_ws(c)) {
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 < n) {
                char32_t sw = s[i + 1];
                if (sw >= 'A' && sw <= 'Z') sw += 32;
                out.push_back(Token{true, {}, sw});
            }
            i += 2;
            continue;
        }
        if (c == '"') {
            ++i;
            std::string str;
            while (i < n && s[i] != '"') {
                if (s[i] == '\\') {
                    if (i + 1 >= n) {
                        ++i;
                        break;
                    }
                    char32_t nx = s[i + 1];
                    if (nx == '"' || nx == '\\')
                        utf8_append(str, nx);
                    else {
                        utf8_append(str, '\\');
                        utf8_append(str, nx);
                    }
                    i += 2;
                    continue;
                }
                utf8_append(str, s[i++]);
            }
            if (i < n) ++i; // closing quote
            out.push_back(Token{false, std::move(str), 0});
            continue;
        }
        std::string word;
        while (i < n && !is_ws(s[i])) utf8_append(word, s[i++]);
        out.push_back(Token{false, std::move(word), 0});
    }
    return out;
}
} // namespace

namespace {
// Takes the string by reference: passing it on by value made g++ 12 at -O3
// warn of a maybe-uninitialised temporary.
model::LinkTarget classify(std::string &target) {
    if (!target.empty() && target[0] == '#') {
        target.erase(0, 1);
        return model::LinkTarget::internal(std::move(target));
    }
    if (is_absolute_uri(target)) return model::LinkTarget::url(std::move(target));
    return model::LinkTarget::relative(std::move(target));
}
} // namespace

model::LinkTarget classify_target(std::string target) {
    return classify(target);
}

model::LinkTarget classify_rel_target(bool external, std::string target) {
    if (external) return classify(target);
    return model::LinkTarget::relative(std::move(target));
}

std::vector<model::Inline> field_result(std::string_view instruction, std::vector<model::Inline> result) {
    auto toks = tokenize(instruction);
    if (toks.empty() || toks[0].is_switch || !iequals_ascii(toks[0].text, "hyperlink")) return result;
    std::optional<std::string> address, anchor;
    for (std::size_t i = 1; i < toks.size(); ++i) {
        const Token &t = toks[i];
        if (t.is_switch) {
            if (t.sw == 'l' || t.sw == 'o' || t.sw == 't') {
                if (i + 1 < toks.size() && !toks[i + 1].is_switch) {
                    ++i;
                    if (t.sw == 'l') {
                        std::string a(trim_ws(toks[i].text));
                        if (!a.empty()) anchor = a;
                    }
                }
            }
            continue;
        }
        std::string a(trim_ws(t.text));
        if (!address && !a.empty()) address = a;
    }
    if (!address && !anchor) return result;
    model::LinkTarget target;
    if (!address)
        target = model::LinkTarget::internal(*anchor);
    else if (!anchor)
        target = classify_target(*address);
    else
        target = classify_target(*address + "#" + *anchor);
    if (model::inlines_are_empty(result)) return result;
    std::vector<model::Inline> out;
    out.push_back(model::Inline(model::Inline::Link{std::move(target), std::move(result)}));
    return out;
}

} // namespace converter::shared
