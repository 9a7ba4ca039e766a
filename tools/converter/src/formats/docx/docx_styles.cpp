#include <set>

#include "tools/converter/src/formats/docx/docx_internal.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::docx {

namespace ns = package::ns;

OnOff on_off(const Element &element, std::string_view name) {
    const Element *e = element.find(ns::W, name);
    if (!e) return OnOff::Absent;
    const std::string *v = e->attr(ns::W, "val");
    if (!v) return OnOff::On;
    if (*v == "0" || *v == "off" || *v == "none" || *v == "false") return OnOff::Off;
    return OnOff::On;
}

OptionalEmphasis rpr_delta(const Element &rpr) {
    OptionalEmphasis e;
    auto opt = [](OnOff o) -> std::optional<bool> {
        if (o == OnOff::Absent) return std::nullopt;
        return o == OnOff::On;
    };
    e.bold = opt(on_off(rpr, "b"));
    e.italic = opt(on_off(rpr, "i"));
    OnOff s = on_off(rpr, "strike"), d = on_off(rpr, "dstrike");
    if (s == OnOff::Absent && d == OnOff::Absent)
        e.strike = std::nullopt;
    else
        e.strike = s == OnOff::On || d == OnOff::On;
    return e;
}

Styles Styles::parse_opt(const Element *styles) {
    Styles st;
    if (!styles) return st;
    for (const Element *s : styles->children_named(ns::W, "style")) {
        const std::string *id = s->attr(ns::W, "styleId");
        if (!id) continue;
        Entry e;
        e.element = s;
        if (const Element *b = s->find(ns::W, "basedOn"))
            if (const std::string *v = b->attr(ns::W, "val")) e.based_on = *v;
        st.map_[*id] = e;
    }
    if (const Element *dd = styles->find(ns::W, "docDefaults"))
        if (const Element *rd = dd->find(ns::W, "rPrDefault"))
            if (const Element *rpr = rd->find(ns::W, "rPr")) {
                st.defaults_.bold = on_off(*rpr, "b") == OnOff::On;
                st.defaults_.italic = on_off(*rpr, "i") == OnOff::On;
                st.defaults_.strike = on_off(*rpr, "strike") == OnOff::On || on_off(*rpr, "dstrike") == OnOff::On;
            }
    return st;
}

template <class F> Status Styles::walk(const std::string &start, F &&examine) const {
    std::set<std::string> visited;
    std::string id = start;
    for (;;) {
        auto it = map_.find(id);
        if (it == map_.end()) return ok_status();
        if (!visited.insert(id).second)
            return ConvertError::malformed("style inheritance cycle at " + shared::debug_quote(id));
        if (examine(*it->second.element) == Decision::Decided) return ok_status();
        if (!it->second.based_on) return ok_status();
        id = *it->second.based_on;
    }
}

namespace {
std::optional<unsigned long long> read_u(const Element *e, unsigned long long max) {
    if (!e) return std::nullopt;
    const std::string *v = e->attr(ns::W, "val");
    unsigned long long out;
    if (!v || !shared::parse_unsigned(*v, out) || out > max) return std::nullopt;
    return out;
}
} // namespace

Result<std::optional<std::uint8_t>> Styles::heading_level(const std::string &id) const {
    std::optional<std::uint8_t> level;
    CONV_CHECK(walk(id, [&](const Element &s) {
        if (const Element *n = s.find(ns::W, "name"))
            if (const std::string *v = n->attr(ns::W, "val")) {
                std::string lower = shared::ascii_lower(*v);
                if (lower.size() > 7 && shared::starts_with(lower, "heading ")) {
                    unsigned long long x;
                    if (shared::parse_unsigned(shared::trim_ws(std::string_view(lower).substr(8)), x) && x <= 255) {
                        level = static_cast<std::uint8_t>(x);
                        return Decision::Decided;
                    }
                }
                if (lower == "title") {
                    level = 1;
                    return Decision::Decided;
                }
            }
        if (const Element *ppr = s.find(ns::W, "pPr"))
            if (auto x = read_u(ppr->find(ns::W, "outlineLvl"), 255)) {
                if (*x <= 8) level = static_cast<std::uint8_t>(*x + 1);
                return Decision::Decided;
            }
        return Decision::Undecided;
    }));
    return level;
}

Result<std::optional<shared::BlockStyle>> Styles::block_style(const std::string &id) const {
    std::optional<shared::BlockStyle> out;
    CONV_CHECK(walk(id, [&](const Element &s) {
        if (const Element *n = s.find(ns::W, "name"))
            if (const std::string *v = n->attr(ns::W, "val"))
                if (auto b = shared::from_style_name(*v)) {
                    out = b;
                    return Decision::Decided;
                }
        return Decision::Undecided;
    }));
    return out;
}

Result<Toggles> Styles::run_toggles(const std::string &id) const {
    Toggles t;
    CONV_CHECK(walk(id, [&](const Element &s) {
        if (const Element *rpr = s.find(ns::W, "rPr")) {
            if (on_off(*rpr, "b") == OnOff::On) t.bold = !t.bold;
            if (on_off(*rpr, "i") == OnOff::On) t.italic = !t.italic;
            if (on_off(*rpr, "strike") == OnOff::On || on_off(*rpr, "dstrike") == OnOff::On) t.strike = !t.strike;
        }
        return Decision::Undecided;
    }));
    return t;
}

namespace {
std::optional<std::uint64_t> num_pr_of(const Element &s) {
    const Element *ppr = s.find(ns::W, "pPr");
    if (!ppr) return std::nullopt;
    const Element *np = ppr->find(ns::W, "numPr");
    if (!np) return std::nullopt;
    auto v = read_u(np->find(ns::W, "numId"), ~0ULL);
    if (!v) return std::nullopt;
    return *v;
}
} // namespace

Result<std::optional<std::uint64_t>> Styles::style_num_pr(const std::string &id) const {
    std::optional<std::uint64_t> out;
    CONV_CHECK(walk(id, [&](const Element &s) {
        out = num_pr_of(s);
        return out ? Decision::Decided : Decision::Undecided;
    }));
    return out;
}

Result<std::optional<std::size_t>> Styles::style_num_level(const std::string &id) const {
    std::optional<std::size_t> out;
    CONV_CHECK(walk(id, [&](const Element &s) {
        const Element *ppr = s.find(ns::W, "pPr");
        const Element *np = ppr ? ppr->find(ns::W, "numPr") : nullptr;
        auto v = np ? read_u(np->find(ns::W, "ilvl"), ~0ULL) : std::nullopt;
        if (!v) return Decision::Undecided;
        out = static_cast<std::size_t>(std::min<unsigned long long>(*v, 8));
        return Decision::Decided;
    }));
    return out;
}

Result<std::optional<std::size_t>> Styles::style_numbering_level(const std::string &id, const Instance &inst) const {
    std::optional<std::size_t> out;
    CONV_CHECK(walk(id, [&](const Element &s) {
        if (const std::string *sid = s.attr(ns::W, "styleId"))
            if (auto l = inst.style_level(*sid)) {
                out = l;
                return Decision::Decided;
            }
        return Decision::Undecided;
    }));
    return out;
}

std::optional<std::uint64_t> Styles::direct_num_id(const std::string &id) const {
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return num_pr_of(*it->second.element);
}

// ---------------------------------------------------------------- numbering

std::optional<std::size_t> Instance::style_level(const std::string &style_id) const {
    for (std::size_t i = 0; i < 9; ++i)
        if (level_styles[i] && *level_styles[i] == style_id) return i;
    return std::nullopt;
}

namespace {
std::uint64_t read_start(const Element *e, std::uint64_t fallback) {
    if (!e) return fallback;
    const std::string *v = e->attr(ns::W, "val");
    long long x;
    if (!v || !shared::parse_signed(*v, x)) return fallback;
    if (x < 0) return 0;
    if (x > 2147483647) return 2147483647;
    return static_cast<std::uint64_t>(x);
}

std::size_t read_ilvl(const Element &e) {
    const std::string *v = e.attr(ns::W, "ilvl");
    unsigned long long x;
    if (!v || !shared::parse_unsigned(*v, x)) return 0;
    return x > 8 ? 9 : static_cast<std::size_t>(x);
}

std::optional<std::string> pstyle_of(const Element &lvl) {
    if (const Element *p = lvl.find(ns::W, "pStyle"))
        if (const std::string *v = p->attr(ns::W, "val")) return *v;
    return std::nullopt;
}
} // namespace

LevelDef parse_level(const Element &lvl) {
    LevelDef d;
    d.kind = model::MarkerKind::Bullet;
    if (const Element *f = lvl.find(ns::W, "numFmt"))
        if (const std::string *v = f->attr(ns::W, "val")) {
            if (*v == "bullet")
                d.kind = model::MarkerKind::Bullet;
            else if (*v == "none")
                d.kind = std::nullopt;
            else if (*v == "lowerRoman")
                d.kind = model::MarkerKind::LowerRoman;
            else if (*v == "upperRoman")
                d.kind = model::MarkerKind::UpperRoman;
            else if (*v == "lowerLetter")
                d.kind = model::MarkerKind::LowerAlpha;
            else if (*v == "upperLetter")
                d.kind = model::MarkerKind::UpperAlpha;
            else
                d.kind = model::MarkerKind::Decimal;
        }
    d.start = read_start(lvl.find(ns::W, "start"), 1);
    if (const Element *r = lvl.find(ns::W, "lvlRestart"))
        if (const std::string *v = r->attr(ns::W, "val")) {
            unsigned long long x;
            if (shared::parse_unsigned(*v, x) && x <= 0xFFFFFFFFULL) d.restart = static_cast<std::uint32_t>(x);
        }
    if (d.kind && *d.kind != model::MarkerKind::Bullet)
        if (const Element *t = lvl.find(ns::W, "lvlText"))
            if (const std::string *v = t->attr(ns::W, "val")) d.pattern.parts = shared::parse_percent_pattern(*v);
    d.pattern.legal = on_off(lvl, "isLgl") == OnOff::On;
    return d;
}

Result<Instances> parse_numbering(const Element &numbering, const Styles &styles) {
    struct Abstract {
        std::array<LevelDef, 9> levels;
        std::array<std::optional<std::string>, 9> styles;
        std::optional<std::string> link;
    };
    std::map<std::string, Abstract> abstracts;
    for (const Element *an : numbering.children_named(ns::W, "abstractNum")) {
        const std::string *aid = an->attr(ns::W, "abstractNumId");
        if (!aid) continue;
        Abstract a;
        for (const Element *lvl : an->children_named(ns::W, "lvl")) {
            std::size_t i = read_ilvl(*lvl);
            if (i > 8) continue;
            a.levels[i] = parse_level(*lvl);
            a.styles[i] = pstyle_of(*lvl);
        }
        if (const Element *l = an->find(ns::W, "numStyleLink"))
            if (const std::string *v = l->attr(ns::W, "val")) a.link = *v;
        abstracts[*aid] = std::move(a);
    }
    std::map<std::uint64_t, std::pair<std::string, const Element *>> table;
    for (const Element *num : numbering.children_named(ns::W, "num")) {
        const std::string *nid = num->attr(ns::W, "numId");
        unsigned long long n;
        if (!nid || !shared::parse_unsigned(*nid, n)) continue;
        const Element *ref = num->find(ns::W, "abstractNumId");
        const std::string *v = ref ? ref->attr(ns::W, "val") : nullptr;
        if (!v) continue;
        table[n] = {*v, num};
    }
    Instances out;
    for (const auto &[number, entry] : table) {
        std::vector<std::string> visited;
        std::string current = entry.first;
        const Abstract *result = nullptr;
        for (;;) {
            for (const auto &v : visited)
                if (v == current)
                    return ConvertError::malformed("numbering indirection cycle at abstract " +
                                                   shared::debug_quote(current));
            visited.push_back(current);
            auto it = abstracts.find(current);
            if (it == abstracts.end()) break; // unknown abstract: instance dropped
            if (!it->second.link) {
                result = &it->second;
                break;
            }
            auto linked = styles.direct_num_id(*it->second.link);
            if (!linked || !table.count(*linked)) {
                result = &it->second;
                break;
            }
            current = table.at(*linked).first;
        }
        if (!result) continue;
        Instance inst;
        inst.levels = result->levels;
        inst.level_styles = result->styles;
        for (const Element *ov : entry.second->children_named(ns::W, "lvlOverride")) {
            std::size_t i = read_ilvl(*ov);
            if (i > 8) continue;
            if (const Element *lvl = ov->find(ns::W, "lvl")) {
                inst.levels[i] = parse_level(*lvl);
                inst.level_styles[i] = pstyle_of(*lvl);
            }
            if (const Element *so = ov->find(ns::W, "startOverride"))
                inst.levels[i].start = read_start(so, inst.levels[i].start);
        }
        out[number] = std::move(inst);
    }
    return out;
}

std::pair<std::uint64_t, std::optional<std::string>> Counters::next(std::uint64_t number, std::uint64_t level,
                                                                    const std::array<LevelDef, 9> &levels) {
    std::size_t L = level > 8 ? 8 : static_cast<std::size_t>(level);
    Record &r = records_[number];
    if (!r.started[L] || r.pending[L]) {
        r.value[L] = levels[L].start;
        r.started[L] = true;
        r.pending[L] = false;
    } else if (r.value[L] != ~0ULL) {
        r.value[L] += 1;
    }
    for (std::size_t j = L + 1; j < 9; ++j) {
        const auto &rs = levels[j].restart;
        if (!rs || (*rs != 0 && L < *rs)) r.pending[j] = true;
    }
    std::optional<std::string> label;
    if (levels[L].kind) {
        std::vector<shared::LevelValue> table;
        for (std::size_t i = 0; i < 9; ++i) {
            std::uint64_t v = (r.started[i] && !r.pending[i]) ? r.value[i] : levels[i].start;
            table.push_back(shared::LevelValue{levels[i].kind, v});
        }
        label = shared::composite_label(levels[L].pattern, *levels[L].kind, r.value[L], table, true);
    }
    return {r.value[L], label};
}

} // namespace converter::formats::docx
