#include "tools/converter/src/shared/math/omml.h"

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared::math::omml {

using package::Element;
namespace ns = package::ns;

namespace {

enum class Flag { Unset, False, True };

std::string value_of(const Element &e) {
    if (const std::string *v = e.attr(ns::M, "val")) return *v;
    std::string t;
    for (const auto &n : e.children)
        if (auto *s = n.text()) t += *s;
    return std::string(trim_ws(t));
}

std::optional<std::string> prop(const Element &parent, std::string_view container, std::string_view property) {
    const Element *c = parent.find(ns::M, container);
    if (!c) return std::nullopt;
    const Element *p = c->find(ns::M, property);
    if (!p) return std::nullopt;
    return value_of(*p);
}

Flag flag(const Element &parent, std::string_view container, std::string_view property) {
    auto v = prop(parent, container, property);
    if (!v) return Flag::Unset;
    if (*v == "0" || *v == "off" || *v == "false") return Flag::False;
    return Flag::True;
}

// First character of a property value; nullopt when absent, 0 when empty.
std::optional<char32_t> char_prop(const Element &parent, std::string_view container, std::string_view property) {
    auto v = prop(parent, container, property);
    if (!v) return std::nullopt;
    if (v->empty()) return char32_t(0);
    std::size_t pos = 0;
    return utf8_next(*v, pos);
}

std::optional<std::string> run_prop(const Element &run, std::string_view name) {
    if (const Element *rpr = run.find(ns::M, "rPr"))
        if (const Element *p = rpr->find(ns::M, name)) return value_of(*p);
    if (const Element *p = run.find(ns::M, name)) return value_of(*p);
    return std::nullopt;
}

Tex convert(const Element *e, WalkMode mode = WalkMode::Normal) {
    Tex t;
    if (e) walk_children(*e, t, mode);
    return t;
}

Tex arg(const Element &parent, std::string_view name) {
    return convert(parent.find(ns::M, name));
}

void run_rule(const Element &r, Tex &tex, WalkMode mode) {
    std::string text;
    bool has_t = false;
    for (const Element *t : r.children_named(ns::M, "t")) {
        has_t = true;
        text += t->text();
    }
    if (!has_t) {
        for (const auto &n : r.children)
            if (auto *s = n.text()) text += *s;
        if (is_blank(text)) return;
    }
    if (text.empty()) return;
    if (auto nor = run_prop(r, "nor"); nor && *nor != "false" && *nor != "off" && *nor != "0") {
        tex.push_text_mode(text);
        return;
    }
    if (mode == WalkMode::FunctionName)
        if (auto fn = function_name(text)) {
            tex.push_macro(*fn);
            return;
        }
    const char *cmd = nullptr;
    if (auto scr = run_prop(r, "scr")) {
        if (*scr == "1" || *scr == "script")
            cmd = "\\mathcal";
        else if (*scr == "2" || *scr == "fraktur")
            cmd = "\\mathfrak";
        else if (*scr == "3" || *scr == "double-struck")
            cmd = "\\mathbb";
        else if (*scr == "4" || *scr == "sans-serif")
            cmd = "\\mathsf";
        else if (*scr == "5" || *scr == "monospace")
            cmd = "\\mathtt";
    }
    if (!cmd)
        if (auto sty = run_prop(r, "sty")) {
            if (*sty == "b" || *sty == "1")
                cmd = "\\mathbf";
            else if (*sty == "bi" || *sty == "3")
                cmd = "\\boldsymbol";
            else if (*sty == "p" || *sty == "0")
                cmd = "\\mathrm";
        }
    Tex body;
    if (mode == WalkMode::EquationRow) {
        std::size_t start = 0;
        bool first = true;
        for (;;) {
            std::size_t amp = text.find('&', start);
            if (!first) body.push_str(" & ");
            first = false;
            body.push_math_text(
                std::string_view(text).substr(start, amp == std::string::npos ? std::string::npos : amp - start));
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
    } else {
        body.push_math_text(text);
    }
    if (cmd)
        tex.push_command(cmd, body);
    else
        tex.append(body);
}

void delimiters(const Element &d, Tex &tex) {
    auto beg = char_prop(d, "dPr", "begChr");
    auto end = char_prop(d, "dPr", "endChr");
    auto sep = char_prop(d, "dPr", "sepChr");
    char32_t b = beg ? *beg : '(', e = end ? *end : ')', s = sep ? *sep : '|';
    tex.push_macro("\\left");
    tex.push_str(b ? delimiter(b) : ".");
    bool first = true;
    for (const Element *child : d.children_named(ns::M, "e")) {
        if (!first) {
            if (!s)
                tex.push_char(',');
            else {
                tex.push_macro("\\middle");
                tex.push_str(delimiter(s));
            }
        }
        first = false;
        tex.append(convert(child));
    }
    tex.push_macro("\\right");
    tex.push_str(e ? delimiter(e) : ".");
}

void nary(const Element &n, Tex &tex) {
    auto ch = char_prop(n, "naryPr", "chr");
    char32_t c = (ch && *ch) ? *ch : 0x222B;
    const char *sym = symbol(c);
    if (sym && sym[0] == '\\') {
        tex.push_macro(sym);
    } else {
        tex.push_macro("\\operatorname*");
        Tex op;
        op.push_math_char(c);
        tex.push_group(op);
    }
    bool integral = (c >= 0x222B && c <= 0x2230) || c == 0x2A0C;
    auto loc = prop(n, "naryPr", "limLoc");
    if (loc && *loc == "undOvr" && integral)
        tex.push_macro("\\limits");
    else if (loc && *loc == "subSup" && !integral)
        tex.push_macro("\\nolimits");
    if (flag(n, "naryPr", "subHide") != Flag::True) {
        Tex sub = arg(n, "sub");
        if (!sub.empty()) {
            tex.push_str("_");
            tex.push_group(sub);
        }
    }
    if (flag(n, "naryPr", "supHide") != Flag::True) {
        Tex sup = arg(n, "sup");
        if (!sup.empty()) {
            tex.push_str("^");
            tex.push_group(sup);
        }
    }
    tex.push_group(arg(n, "e"));
}

void eq_arr(const Element &ea, Tex &tex) {
    std::vector<Tex> rows;
    bool amp = false;
    for (const Element *e : ea.children_named(ns::M, "e")) {
        rows.push_back(convert(e, WalkMode::EquationRow));
        if (rows.back().text().find('&') != std::string::npos) amp = true;
    }
    std::string env = amp ? "aligned" : "gathered";
    tex.push_str("\\begin{" + env + "}");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        tex.push_str(i == 0 ? " " : " \\\\ ");
        tex.append(rows[i]);
    }
    tex.push_str(" \\end{" + env + "}");
}

void math_element(const Element &e, Tex &tex, WalkMode mode) {
    const std::string &n = e.name;
    if (n == "f") {
        auto type = prop(e, "fPr", "type");
        if (type && *type == "lin") {
            tex.push_group(arg(e, "num"));
            tex.push_str("/");
            tex.push_group(arg(e, "den"));
        } else if (type && *type == "skw") {
            tex.push_str("{}^");
            tex.push_group(arg(e, "num"));
            tex.push_str("/_");
            tex.push_group(arg(e, "den"));
        } else if (type && *type == "noBar") {
            tex.push_str("{");
            tex.append(arg(e, "num"));
            tex.push_macro("\\atop");
            tex.append(arg(e, "den"));
            tex.push_str("}");
        } else {
            tex.push_macro("\\frac");
            tex.push_group(arg(e, "num"));
            tex.push_group(arg(e, "den"));
        }
    } else if (n == "d") {
        delimiters(e, tex);
    } else if (n == "m") {
        tex.push_str("\\begin{matrix}");
        bool first_row = true;
        for (const Element *row : e.children_named(ns::M, "mr")) {
            if (!first_row) tex.push_str(" \\\\");
            first_row = false;
            bool first_cell = true;
            for (const Element *cell : row->children_named(ns::M, "e")) {
                tex.push_str(first_cell ? " " : " & ");
                first_cell = false;
                tex.append(convert(cell));
            }
        }
        tex.push_str(" \\end{matrix}");
    } else if (n == "r") {
        run_rule(e, tex, mode);
    } else if (n == "t") {
        tex.push_math_text(e.text());
    } else if (n == "rad") {
        tex.push_macro("\\sqrt");
        if (flag(e, "radPr", "degHide") != Flag::True) {
            Tex deg = arg(e, "deg");
            if (!deg.empty()) {
                tex.push_str("[");
                tex.append(deg);
                tex.push_str("]");
            }
        }
        tex.push_group(arg(e, "e"));
    } else if (n == "acc") {
        auto ch = char_prop(e, "accPr", "chr");
        char32_t c = (ch && *ch) ? *ch : 0x302;
        const char *cmd = accent(c);
        tex.push_command(cmd ? cmd : "\\hat", arg(e, "e"));
    } else if (n == "bar") {
        auto pos = prop(e, "barPr", "pos");
        tex.push_command(pos && *pos == "top" ? "\\overline" : "\\underline", arg(e, "e"));
    } else if (n == "box") {
        tex.push_group(convert(e.find(ns::M, "e"), mode));
    } else if (n == "borderBox") {
        tex.push_command("\\boxed", arg(e, "e"));
    } else if (n == "phant") {
        if (flag(e, "phantPr", "show") == Flag::False)
            tex.push_command("\\phantom", arg(e, "e"));
        else
            tex.push_group(convert(e.find(ns::M, "e"), mode));
    } else if (n == "sSup" || n == "sSub" || n == "sSubSup") {
        tex.push_base(arg(e, "e"));
        if (n != "sSup") {
            tex.push_str("_");
            tex.push_group(arg(e, "sub"));
        }
        if (n != "sSub") {
            tex.push_str("^");
            tex.push_group(arg(e, "sup"));
        }
    } else if (n == "sPre") {
        tex.push_str("{}_");
        tex.push_group(arg(e, "sub"));
        tex.push_str("^");
        tex.push_group(arg(e, "sup"));
        tex.push_group(arg(e, "e"));
    } else if (n == "nary") {
        nary(e, tex);
    } else if (n == "func") {
        if (const Element *fn = e.find(ns::M, "fName")) walk_children(*fn, tex, WalkMode::FunctionName);
        tex.push_group(arg(e, "e"));
    } else if (n == "limLow" || n == "limUpp") {
        Tex base = convert(e.find(ns::M, "e"), mode);
        Tex lim = arg(e, "lim");
        if (mode == WalkMode::FunctionName) {
            tex.append(base);
            tex.push_str(n == "limLow" ? "_" : "^");
            tex.push_group(lim);
        } else {
            tex.push_macro(n == "limLow" ? "\\underset" : "\\overset");
            tex.push_group(lim);
            tex.push_group(base);
        }
    } else if (n == "groupChr") {
        auto ch = char_prop(e, "groupChrPr", "chr");
        char32_t c = (ch && *ch) ? *ch : 0x23DF;
        if (const char *cmd = accent(c)) {
            tex.push_command(cmd, arg(e, "e"));
        } else {
            auto pos = prop(e, "groupChrPr", "pos");
            tex.push_macro(pos && *pos == "top" ? "\\overset" : "\\underset");
            Tex g;
            g.push_math_char(c);
            tex.push_group(g);
            tex.push_group(arg(e, "e"));
        }
    } else if (n == "eqArr") {
        eq_arr(e, tex);
    } else if (n.size() >= 2 && n.compare(n.size() - 2, 2, "Pr") == 0) {
        // properties of a construct without a rule: skipped
    } else {
        walk_children(e, tex, mode);
    }
}

} // namespace

void walk_children(const Element &element, Tex &tex, WalkMode mode) {
    for (const auto &node : element.children) {
        const Element *e = node.element();
        if (!e) continue;
        if (!e->ns || *e->ns != ns::M) {
            if (e->name == "del" || e->name == "rPr" || e->name == "pPr" || e->name == "moveFrom") continue;
            walk_children(*e, tex, mode);
            continue;
        }
        math_element(*e, tex, mode);
    }
}

std::vector<std::string> omath_para_to_tex(const Element &element) {
    std::vector<std::string> out;
    for (const Element *om : element.children_named(ns::M, "oMath")) {
        Tex t;
        walk_children(*om, t, WalkMode::Normal);
        std::string s = t.finish();
        if (!s.empty()) out.push_back(std::move(s));
    }
    if (!out.empty()) return out;
    Tex t;
    walk_children(element, t, WalkMode::Normal);
    std::string s = t.finish();
    if (!s.empty()) out.push_back(std::move(s));
    return out;
}

} // namespace converter::shared::math::omml
