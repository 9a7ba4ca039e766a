#include "tools/converter/src/shared/math/mathml.h"

#include <algorithm>

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared::math::mathml {

using package::Element;

namespace {

std::vector<const Element *> kids(const Element &e) {
    return e.child_elements();
}

Tex sub(const Element *e) {
    Tex t;
    if (e) walk_elem(*e, t);
    return t;
}

Tex sub_children(const Element &e) {
    Tex t;
    for (const Element *k : kids(e)) walk_elem(*k, t);
    return t;
}

std::string trimmed_text(const Element &e) {
    return std::string(trim_ws(e.text()));
}

bool is_big_operator(const Element &e) {
    if (e.name != "mo") return false;
    std::string t = trimmed_text(e);
    if (char_count(t) != 1) return false;
    std::size_t pos = 0;
    const char *s = symbol(utf8_next(t, pos));
    if (!s) return false;
    static const char *big[] = {"\\sum",      "\\int",      "\\prod",     "\\iint",     "\\oint",
                                "\\iiint",    "\\oiint",    "\\coprod",   "\\iiiint",   "\\oiiint",
                                "\\bigcup",   "\\bigcap",   "\\bigvee",   "\\bigodot",  "\\bigwedge",
                                "\\bigoplus", "\\biguplus", "\\bigsqcup", "\\bigotimes"};
    for (const char *b : big)
        if (std::string_view(s) == b) return true;
    return false;
}

bool all_ascii_letters(const std::string &t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool is_named_function(const Element &e) {
    if (e.name != "mi" && e.name != "mo") return false;
    std::string t = trimmed_text(e);
    return t.size() >= 2 && all_ascii_letters(t);
}

void script(Tex &tex, char c, const Element *e) {
    if (!e) return;
    tex.push_char(static_cast<char32_t>(c));
    tex.push_str("{");
    tex.append(sub(e));
    tex.push_str("}");
}

void script_pair(Tex &tex, const Element *a, const Element *b) {
    if (a && a->name != "none") {
        tex.push_str("_{");
        tex.append(sub(a));
        tex.push_str("}");
    }
    if (b && b->name != "none") {
        tex.push_str("^{");
        tex.append(sub(b));
        tex.push_str("}");
    }
}

std::string strip_crlf(std::string s) {
    while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.erase(s.begin());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

const char *style_command(const std::string &variant, bool single) {
    if (auto v = from_mathvariant(variant)) return variant_command(*v);
    if (variant == "normal" && single) return "\\mathrm";
    return nullptr;
}

void identifier(const Element &e, Tex &tex) {
    std::string t = trimmed_text(e);
    if (t.empty()) return;
    const std::string *mv = e.attr_any("mathvariant");
    bool single = char_count(t) == 1;
    if (single || (mv && *mv != "normal")) {
        Tex inner;
        inner.push_math_text(t);
        const char *cmd = mv ? style_command(*mv, single) : nullptr;
        if (cmd)
            tex.push_command(cmd, inner);
        else
            tex.append(inner);
        return;
    }
    std::u32string chars = utf8_decode(t);
    bool alphabetic = std::all_of(chars.begin(), chars.end(),
                                  [](char32_t c) { return (c < 0x80 && is_alpha(c)) || (c >= 0xAA && is_alpha(c)); });
    if (alphabetic) {
        if (all_ascii_letters(t)) {
            if (auto fn = function_name(t)) tex.push_macro(*fn);
        } else {
            Tex inner;
            inner.push_math_text(t);
            tex.push_command("\\mathrm", inner);
        }
        return;
    }
    tex.push_math_text(t);
}

Tex decorate(const Element &script_el, Tex base, bool over, bool plain) {
    Tex out;
    if (!plain) {
        std::string t = trimmed_text(script_el);
        if (char_count(t) == 1) {
            std::size_t pos = 0;
            if (const char *cmd = accent(utf8_next(t, pos))) {
                std::string c = cmd;
                if (c == "\\overline" && !over)
                    c = "\\underline";
                else if (c == "\\underline" && over)
                    c = "\\overline";
                else if (c == "\\overbrace" && !over)
                    c = "\\underbrace";
                else if (c == "\\underbrace" && over)
                    c = "\\overbrace";
                out.push_command(c, base);
                return out;
            }
        }
    }
    out.push_macro(over ? "\\overset" : "\\underset");
    out.push_group(sub(&script_el));
    out.push_group(base);
    return out;
}

void table(const Element &e, Tex &tex) {
    tex.push_str("\\begin{matrix}");
    bool first_row = true;
    for (const Element *row : kids(e)) {
        if (row->name != "mtr" && row->name != "mlabeledtr") continue;
        if (!first_row) tex.push_str(" \\\\");
        first_row = false;
        bool first_cell = true;
        for (const Element *cell : kids(*row)) {
            if (cell->name != "mtd") continue;
            tex.push_str(first_cell ? " " : " & ");
            first_cell = false;
            tex.append(sub_children(*cell));
        }
    }
    tex.push_str(" \\end{matrix}");
}

} // namespace

void walk_elem(const Element &e, Tex &tex) {
    const std::string &n = e.name;
    auto k = kids(e);
    auto child = [&](std::size_t i) -> const Element * { return i < k.size() ? k[i] : nullptr; };
    if (n == "mi") {
        identifier(e, tex);
    } else if (n == "mn") {
        tex.push_math_text(e.text());
    } else if (n == "mo") {
        std::string t = trimmed_text(e);
        if (t.size() >= 2 && all_ascii_letters(t)) {
            if (auto fn = function_name(t)) tex.push_macro(*fn);
        } else if (!t.empty()) {
            tex.push_math_text(t);
        }
    } else if (n == "mtext") {
        std::string t = e.text();
        if (is_blank(t)) return;
        tex.push_text_mode(strip_crlf(t));
    } else if (n == "ms") {
        const std::string *lq = e.attr_any("lquote");
        const std::string *rq = e.attr_any("rquote");
        tex.push_text_mode((lq ? *lq : "\"") + strip_crlf(e.text()) + (rq ? *rq : "\""));
    } else if (n == "mspace") {
        const std::string *wa = e.attr_any("width");
        std::string w(trim_ws(wa ? *wa : "0"));
        bool neg = starts_with(w, "-") || starts_with(w, "negative");
        std::size_t i = 0;
        while (i < w.size() && w[i] == '-') ++i;
        std::size_t j = i;
        while (j < w.size() && ((w[j] >= '0' && w[j] <= '9') || w[j] == '.')) ++j;
        std::string num = w.substr(i, j - i);
        // Only whether the width is zero matters; deciding that from the digits
        // needs no conversion, so no length of digit string can overflow it.
        bool parsed = !num.empty() && num != "." && std::count(num.begin(), num.end(), '.') <= 1;
        bool zero = parsed && num.find_first_of("123456789") == std::string::npos;
        if (!zero) tex.push_str(neg ? "\\!" : "\\ ");
    } else if (n == "mfrac") {
        if (k.size() < 2) {
            for (const Element *c : k) walk_elem(*c, tex);
            return;
        }
        Tex num = sub(k[0]), den = sub(k[1]);
        const std::string *bev = e.attr_any("bevelled");
        const std::string *lt = e.attr_any("linethickness");
        if (bev && *bev == "true") {
            tex.push_group(num);
            tex.push_char('/');
            tex.push_group(den);
        } else if (lt && (trim_ws(*lt) == "0" || trim_ws(*lt) == "0px")) {
            tex.push_str("{");
            tex.append(num);
            tex.push_macro("\\atop");
            tex.append(den);
            tex.push_str("}");
        } else {
            tex.push_macro("\\frac");
            tex.push_group(num);
            tex.push_group(den);
        }
    } else if (n == "msqrt") {
        tex.push_command("\\sqrt", sub_children(e));
    } else if (n == "mroot") {
        tex.push_macro("\\sqrt");
        if (k.size() >= 2) {
            tex.push_str("[");
            tex.append(sub(k[1]));
            tex.push_str("]");
        }
        if (!k.empty()) tex.push_group(sub(k[0]));
    } else if (n == "msub" || n == "msup" || n == "msubsup") {
        if (k.empty()) return;
        Tex base = sub(k[0]);
        if (is_big_operator(*k[0]))
            tex.append(base);
        else
            tex.push_base(base);
        if (n == "msub")
            script(tex, '_', child(1));
        else if (n == "msup")
            script(tex, '^', child(1));
        else {
            script(tex, '_', child(1));
            script(tex, '^', child(2));
        }
    } else if (n == "munder" || n == "mover" || n == "munderover") {
        if (k.empty()) return;
        const Element *base = k[0];
        const Element *under = n == "mover" ? nullptr : child(1);
        const Element *over = n == "mover" ? child(1) : (n == "munderover" ? child(2) : nullptr);
        if (is_big_operator(*base) || is_named_function(*base)) {
            tex.append(sub(base));
            script(tex, '_', under);
            script(tex, '^', over);
            return;
        }
        Tex result = sub(base);
        if (over) {
            const std::string *a = e.attr_any("accent");
            result = decorate(*over, result, true, a && *a == "false");
        }
        if (under) {
            const std::string *a = e.attr_any("accentunder");
            result = decorate(*under, result, false, a && *a == "false");
        }
        tex.append(result);
    } else if (n == "mtable") {
        table(e, tex);
    } else if (n == "mfenced") {
        const std::string *o = e.attr_any("open");
        const std::string *c = e.attr_any("close");
        const std::string *s = e.attr_any("separators");
        std::string open = o ? *o : "(", close = c ? *c : ")";
        std::u32string seps;
        for (char32_t ch : utf8_decode(s ? *s : ",")) {
            if (!is_ws(ch)) seps.push_back(ch);
        }
        tex.push_macro("\\left");
        tex.push_str(open.empty() ? "." : delimiter(utf8_decode(open)[0]));
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (i >= 1 && !seps.empty()) tex.push_math_char(seps[std::min(i - 1, seps.size() - 1)]);
            tex.append(sub(k[i]));
        }
        tex.push_macro("\\right");
        tex.push_str(close.empty() ? "." : delimiter(utf8_decode(close)[0]));
    } else if (n == "mphantom") {
        tex.push_command("\\phantom", sub_children(e));
    } else if (n == "menclose") {
        const std::string *na = e.attr_any("notation");
        std::string notation = na ? *na : "longdiv";
        std::string word;
        for (char32_t ch : utf8_decode(notation)) {
            if (is_ws(ch)) {
                if (!word.empty()) break;
            } else {
                utf8_append(word, ch);
            }
        }
        Tex inner = sub_children(e);
        if (word == "box" || word == "roundedbox")
            tex.push_command("\\boxed", inner);
        else if (word == "top")
            tex.push_command("\\overline", inner);
        else if (word == "bottom" || word == "underline")
            tex.push_command("\\underline", inner);
        else if (word == "horizontalstrike" || word == "updiagonalstrike" || word == "downdiagonalstrike")
            tex.push_command("\\cancel", inner);
        else
            tex.push_group(inner);
    } else if (n == "mmultiscripts") {
        if (k.empty()) return;
        std::vector<const Element *> post, pre;
        bool in_pre = false;
        for (std::size_t i = 1; i < k.size(); ++i) {
            if (!in_pre && k[i]->name == "mprescripts") {
                in_pre = true;
                continue;
            }
            (in_pre ? pre : post).push_back(k[i]);
        }
        for (std::size_t i = 0; i < pre.size(); i += 2) {
            tex.push_str("{}");
            script_pair(tex, pre[i], i + 1 < pre.size() ? pre[i + 1] : nullptr);
        }
        tex.push_group(sub(k[0]));
        for (std::size_t i = 0; i < post.size(); i += 2)
            script_pair(tex, post[i], i + 1 < post.size() ? post[i + 1] : nullptr);
    } else if (n == "semantics") {
        for (const Element *c : k) {
            if (c->name != "annotation") continue;
            const std::string *enc = c->attr_any("encoding");
            if (!enc) continue;
            std::string en = ascii_lower(trim_ws(*enc));
            if (en == "tex" || en == "latex" || en == "application/x-tex" || en == "application/x-latex") {
                std::string t(trim_ws(c->text()));
                if (!t.empty()) {
                    tex.push_str(t);
                    return;
                }
                break;
            }
        }
        for (const Element *c : k)
            if (c->name != "annotation" && c->name != "annotation-xml") {
                walk_elem(*c, tex);
                return;
            }
    } else if (n == "none" || n == "mglyph" || n == "mprescripts" || n == "malignmark" || n == "maligngroup" ||
               n == "annotation" || n == "annotation-xml") {
        // nothing
    } else {
        for (const Element *c : k) walk_elem(*c, tex);
    }
}

std::string mathml_to_tex(const Element &element) {
    Tex t;
    for (const Element *c : element.child_elements()) walk_elem(*c, t);
    return t.finish();
}

} // namespace converter::shared::math::mathml
