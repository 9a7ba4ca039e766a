// The CSS subset: five properties, tag/class selectors and a priority order.
#include <algorithm>

#include "tools/converter/src/shared/html/html.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::shared::html {

bool DeclaredStyle::any() const {
    return bold != StyleFlag::Unset || italic != StyleFlag::Unset || strike != StyleFlag::Unset ||
           code != StyleFlag::Unset || hidden != StyleFlag::Unset;
}

Declarations parse_declarations(std::string_view text) {
    Declarations d;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        auto colon = piece.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = ascii_lower(trim_ws(piece.substr(0, colon)));
        std::string value = ascii_lower(trim_ws(piece.substr(colon + 1)));
        DeclaredStyle *rec = &d.normal;
        auto bang = value.find('!');
        if (bang != std::string::npos) {
            if (trim_ws(std::string_view(value).substr(bang + 1)) == "important") rec = &d.important;
            value = std::string(trim_ws_end(std::string_view(value).substr(0, bang)));
        }
        if (name == "display") {
            rec->hidden = value == "none" ? StyleFlag::On : StyleFlag::Off;
        } else if (name == "font-style") {
            rec->italic = (value == "italic" || value == "oblique") ? StyleFlag::On : StyleFlag::Off;
        } else if (name == "font-weight") {
            unsigned long long n = 0;
            bool on =
                value == "bold" || value == "bolder" || (parse_unsigned(value, n) && n <= 0xFFFFFFFFULL && n >= 600);
            rec->bold = on ? StyleFlag::On : StyleFlag::Off;
        } else if (name == "text-decoration" || name == "text-decoration-line") {
            if (value.find("line-through") != std::string::npos)
                rec->strike = StyleFlag::On;
            else if (value == "none")
                rec->strike = StyleFlag::Off;
        }
        if (end == text.size()) break;
    }
    return d;
}

void Stylesheet::add(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find("/*", pos);
        if (open == std::string_view::npos) {
            clean.append(text.substr(pos));
            break;
        }
        clean.append(text.substr(pos, open - pos));
        auto close = text.find("*/", open + 2);
        if (close == std::string_view::npos) break;
        pos = close + 2;
    }
    std::string_view s = clean;
    std::size_t start = 0;
    for (;;) {
        auto close = s.find('}', start);
        std::string_view piece =
            s.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
        auto brace = piece.find('{');
        if (brace != std::string_view::npos) {
            Declarations d = parse_declarations(piece.substr(brace + 1));
            if (d.normal.any() || d.important.any()) {
                std::string_view sels = piece.substr(0, brace);
                std::size_t sp = 0;
                for (;;) {
                    auto comma = sels.find(',', sp);
                    std::string_view sel =
                        trim_ws(sels.substr(sp, comma == std::string_view::npos ? std::string_view::npos : comma - sp));
                    if (sel.find(' ') == std::string_view::npos && sel.find(':') == std::string_view::npos &&
                        sel.find('[') == std::string_view::npos) {
                        Rule r;
                        auto dot = sel.find('.');
                        if (dot != std::string_view::npos) {
                            if (dot > 0) r.tag = ascii_lower(sel.substr(0, dot));
                            r.klass = std::string(sel.substr(dot + 1));
                        } else {
                            r.tag = ascii_lower(sel);
                        }
                        r.priority = (r.klass ? 10 : 0) + (r.tag ? 1 : 0);
                        if (d.normal.any()) {
                            r.style = d.normal;
                            rules_.push_back(r);
                        }
                        if (d.important.any()) {
                            r.style = d.important;
                            r.priority += 1000000;
                            rules_.push_back(r);
                        }
                    }
                    if (comma == std::string_view::npos) break;
                    sp = comma + 1;
                }
            }
        }
        if (close == std::string_view::npos) break;
        start = close + 1;
    }
}

DeclaredStyle element_style(const Stylesheet &sheet, const package::Element &e) {
    std::vector<std::string_view> tokens;
    const std::string *cls = e.attr_any("class");
    if (cls) {
        std::string_view v = *cls;
        std::size_t p = 0;
        while (p < v.size()) {
            std::size_t q = p;
            std::size_t save = q;
            char32_t c = utf8_next(v, q);
            if (is_ws(c)) {
                p = q;
                continue;
            }
            q = save;
            std::size_t end = q;
            while (end < v.size()) {
                std::size_t nxt = end;
                if (is_ws(utf8_next(v, nxt))) break;
                end = nxt;
            }
            tokens.push_back(v.substr(p, end - p));
            p = end;
        }
    }
    std::vector<std::pair<std::uint32_t, DeclaredStyle>> entries;
    for (auto &r : sheet.rules()) {
        if (r.tag && *r.tag != e.name) continue;
        if (r.klass && std::find(tokens.begin(), tokens.end(), std::string_view(*r.klass)) == tokens.end()) continue;
        entries.emplace_back(r.priority, r.style);
    }
    if (const std::string *st = e.attr_any("style")) {
        Declarations d = parse_declarations(*st);
        entries.emplace_back(100000, d.normal);
        entries.emplace_back(1100000, d.important);
    }
    std::stable_sort(entries.begin(), entries.end(), [](auto &a, auto &b) { return a.first < b.first; });
    DeclaredStyle out;
    auto fold = [](StyleFlag &into, StyleFlag f) {
        if (f != StyleFlag::Unset) into = f;
    };
    for (auto &[p, s] : entries) {
        fold(out.bold, s.bold);
        fold(out.italic, s.italic);
        fold(out.strike, s.strike);
        fold(out.code, s.code);
        fold(out.hidden, s.hidden);
    }
    return out;
}

} // namespace converter::shared::html
