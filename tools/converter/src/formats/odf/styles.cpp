// OpenDocument styles: emphasis along parent chains, quote/code roles and
// list and outline numbering levels.
#include <array>
#include <unordered_set>

#include "tools/converter/src/formats/odf/odf.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::odf {

std::optional<std::uint64_t> read_unsigned(const std::string *value) {
    unsigned long long v = 0;
    if (!value || !shared::parse_unsigned(*value, v)) return std::nullopt;
    return v;
}

shared::NumberPattern ListLevel::pattern(std::uint64_t depth) const {
    shared::NumberPattern p;
    if (!prefix.empty()) p.parts.push_back({false, prefix, 0});
    std::uint64_t shown = std::min<std::uint64_t>(display_levels == 0 ? 1 : display_levels, depth + 1);
    std::uint64_t first = depth + 1 - shown;
    for (std::uint64_t i = first; i <= depth; ++i) {
        if (i != first) p.parts.push_back({false, ".", 0});
        p.parts.push_back({true, {}, static_cast<std::uint8_t>(std::min<std::uint64_t>(i, 255))});
    }
    if (suffix && !suffix->empty()) p.parts.push_back({false, *suffix, 0});
    return p;
}

namespace styles {

namespace {

std::string key(std::string_view family, std::string_view name) {
    std::string k(family);
    k.push_back('\0');
    k.append(name);
    return k;
}

} // namespace

StyleDelta text_properties_delta(const Element &style) {
    StyleDelta d;
    const Element *tp = style.find(ns::STYLE, "text-properties");
    if (!tp) return d;
    if (const std::string *w = tp->attr(ns::FO, "font-weight")) {
        unsigned long long n = 0;
        d.bold = *w == "bold" || (shared::parse_unsigned(*w, n) && n <= 0xFFFFFFFFULL && n >= 600);
    }
    if (const std::string *s = tp->attr(ns::FO, "font-style")) d.italic = *s == "italic" || *s == "oblique";
    if (const std::string *s = tp->attr(ns::STYLE, "text-line-through-style")) d.strike = *s != "none";
    return d;
}

ListLevels parse_list_style(const Element &style) {
    ListLevels levels{};
    std::array<bool, 10> defined{};
    for (const Element *c : style.child_elements()) {
        auto lv = read_unsigned(c->attr(ns::TEXT, "level"));
        if (!lv || *lv < 1 || *lv > 10) continue;
        if (c->is(ns::TEXT, "list-level-style-bullet") || c->is(ns::TEXT, "list-level-style-image"))
            defined[*lv - 1] = true;
        if (!c->is(ns::TEXT, "list-level-style-number") && !c->is(ns::TEXT, "outline-level-style")) continue;
        defined[*lv - 1] = true;
        ListLevel l;
        const std::string *fmt = c->attr(ns::STYLE, "num-format");
        if (!fmt)
            l.kind = model::MarkerKind::Decimal;
        else if (fmt->empty())
            l.kind = model::MarkerKind::Bullet;
        else if (*fmt == "a")
            l.kind = model::MarkerKind::LowerAlpha;
        else if (*fmt == "A")
            l.kind = model::MarkerKind::UpperAlpha;
        else if (*fmt == "i")
            l.kind = model::MarkerKind::LowerRoman;
        else if (*fmt == "I")
            l.kind = model::MarkerKind::UpperRoman;
        else
            l.kind = model::MarkerKind::Decimal;
        if (auto s = read_unsigned(c->attr(ns::TEXT, "start-value")))
            l.start = std::min<std::uint64_t>(*s, 4294967295ULL);
        if (const std::string *p = c->attr(ns::STYLE, "num-prefix")) l.prefix = *p;
        if (const std::string *s = c->attr(ns::STYLE, "num-suffix")) l.suffix = *s;
        if (auto dl = read_unsigned(c->attr(ns::TEXT, "display-levels"))) l.display_levels = *dl;
        levels[*lv - 1] = l;
    }
    // A style that stops short (pandoc defines level 1 only) lends its deepest
    // defined level to the levels below it.
    for (std::size_t i = 1; i < levels.size(); ++i)
        if (!defined[i] && defined[i - 1]) {
            levels[i] = levels[i - 1];
            defined[i] = true;
        }
    return levels;
}

void OdfStyles::collect(const Element &root) {
    for (const Element *top : root.child_elements())
        for (const Element *box : top->child_elements()) {
            if (!box->is(ns::OFFICE, "automatic-styles") && !box->is(ns::OFFICE, "styles")) continue;
            for (const Element *s : box->child_elements()) {
                if (s->is(ns::STYLE, "default-style")) {
                    if (const std::string *fam = s->attr(ns::STYLE, "family"))
                        default_deltas_[*fam] = text_properties_delta(*s);
                } else if (s->is(ns::STYLE, "style")) {
                    const std::string *name = s->attr(ns::STYLE, "name");
                    if (!name) continue;
                    const std::string *fam = s->attr(ns::STYLE, "family");
                    std::string f = fam ? *fam : std::string();
                    Entry e;
                    e.element = s;
                    if (const std::string *p = s->attr(ns::STYLE, "parent-style-name")) e.parent = key(f, *p);
                    styles_[key(f, *name)] = e;
                } else if (s->is(ns::TEXT, "list-style")) {
                    if (const std::string *name = s->attr(ns::STYLE, "name"))
                        list_styles_[*name] = parse_list_style(*s);
                } else if (s->is(ns::TEXT, "outline-style")) {
                    outline_ = parse_list_style(*s);
                }
            }
        }
}

Result<StyleDelta> OdfStyles::delta(std::string_view family, std::string_view name) const {
    std::string k = key(family, name);
    if (auto it = delta_cache_.find(k); it != delta_cache_.end()) return it->second;
    std::vector<std::string> chain;
    std::unordered_set<std::string> seen;
    std::string cur = k;
    for (;;) {
        auto it = styles_.find(cur);
        if (it == styles_.end()) break;
        if (!seen.insert(cur).second)
            return ConvertError::malformed("style inheritance cycle at " + shared::debug_quote(cur));
        chain.push_back(cur);
        if (!it->second.parent || !styles_.count(*it->second.parent)) break;
        cur = *it->second.parent;
    }
    StyleDelta running;
    if (auto d = default_deltas_.find(std::string(family)); d != default_deltas_.end()) running = d->second;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        StyleDelta d = text_properties_delta(*styles_.at(*it).element);
        if (d.bold) running.bold = d.bold;
        if (d.italic) running.italic = d.italic;
        if (d.strike) running.strike = d.strike;
        delta_cache_[*it] = running;
    }
    return running;
}

std::optional<shared::BlockStyle> OdfStyles::block_style(std::string_view name) const {
    std::string cur = key("paragraph", name);
    std::unordered_set<std::string> seen;
    for (;;) {
        if (!seen.insert(cur).second) return std::nullopt;
        auto it = styles_.find(cur);
        if (it == styles_.end()) return std::nullopt;
        if (const std::string *own = it->second.element->attr(ns::STYLE, "name"))
            if (auto role = shared::from_style_name(*own)) return role;
        if (!it->second.parent) return std::nullopt;
        cur = *it->second.parent;
    }
}

ListLevel OdfStyles::list_level(std::string_view name, std::uint64_t depth) const {
    auto it = list_styles_.find(std::string(name));
    if (it == list_styles_.end() || depth > 9) return ListLevel{};
    return it->second[depth];
}

const ListLevels *OdfStyles::list_levels(std::string_view name) const {
    auto it = list_styles_.find(std::string(name));
    return it == list_styles_.end() ? nullptr : &it->second;
}

} // namespace styles
} // namespace converter::formats::odf
