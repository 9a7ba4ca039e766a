#include "tools/converter/src/shared/math/tex.h"

#include <algorithm>

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared::math {

namespace {

bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ends_in_control_word(std::string_view p) {
    std::size_t n = p.size(), i = n;
    while (i > 0 && is_ascii_letter(static_cast<unsigned char>(p[i - 1]))) --i;
    return i < n && i > 0 && p[i - 1] == '\\';
}

struct Sym {
    char32_t cp;
    const char *tex;
};

const Sym kSymbols[] = {
    {0x00AC, "\\neg"},
    {0x00B0, "^{\\circ}"},
    {0x00B1, "\\pm"},
    {0x00B7, "\\cdot"},
    {0x00D7, "\\times"},
    {0x00F7, "\\div"},
    {0x0391, "A"},
    {0x0392, "B"},
    {0x0393, "\\Gamma"},
    {0x0394, "\\Delta"},
    {0x0395, "E"},
    {0x0396, "Z"},
    {0x0397, "H"},
    {0x0398, "\\Theta"},
    {0x0399, "I"},
    {0x039A, "K"},
    {0x039B, "\\Lambda"},
    {0x039C, "M"},
    {0x039D, "N"},
    {0x039E, "\\Xi"},
    {0x039F, "O"},
    {0x03A0, "\\Pi"},
    {0x03A1, "P"},
    {0x03A3, "\\Sigma"},
    {0x03A4, "T"},
    {0x03A5, "\\Upsilon"},
    {0x03A6, "\\Phi"},
    {0x03A7, "X"},
    {0x03A8, "\\Psi"},
    {0x03A9, "\\Omega"},
    {0x03B1, "\\alpha"},
    {0x03B2, "\\beta"},
    {0x03B3, "\\gamma"},
    {0x03B4, "\\delta"},
    {0x03B5, "\\varepsilon"},
    {0x03B6, "\\zeta"},
    {0x03B7, "\\eta"},
    {0x03B8, "\\theta"},
    {0x03B9, "\\iota"},
    {0x03BA, "\\kappa"},
    {0x03BB, "\\lambda"},
    {0x03BC, "\\mu"},
    {0x03BD, "\\nu"},
    {0x03BE, "\\xi"},
    {0x03BF, "o"},
    {0x03C0, "\\pi"},
    {0x03C1, "\\rho"},
    {0x03C2, "\\varsigma"},
    {0x03C3, "\\sigma"},
    {0x03C4, "\\tau"},
    {0x03C5, "\\upsilon"},
    {0x03C6, "\\varphi"},
    {0x03C7, "\\chi"},
    {0x03C8, "\\psi"},
    {0x03C9, "\\omega"},
    {0x03D1, "\\vartheta"},
    {0x03D5, "\\phi"},
    {0x03D6, "\\varpi"},
    {0x03F0, "\\varkappa"},
    {0x03F1, "\\varrho"},
    {0x03F4, "\\Theta"},
    {0x03F5, "\\epsilon"},
    {0x2002, "\\;"},
    {0x2003, "\\;"},
    {0x2004, "\\:"},
    {0x2005, "\\:"},
    {0x2006, "\\,"},
    {0x2009, "\\,"},
    {0x200A, "\\,"},
    {0x200B, ""},
    {0x2010, "-"},
    {0x2011, "-"},
    {0x2012, "-"},
    {0x2013, "-"},
    {0x2016, "\\Vert"},
    {0x2020, "\\dagger"},
    {0x2021, "\\ddagger"},
    {0x2026, "\\ldots"},
    {0x2032, "'"},
    {0x2033, "''"},
    {0x2034, "'''"},
    {0x2057, "''''"},
    {0x2061, ""},
    {0x2062, ""},
    {0x2063, ""},
    {0x2064, ""},
    {0x210F, "\\hbar"},
    {0x2113, "\\ell"},
    {0x2118, "\\wp"},
    {0x2127, "\\mho"},
    {0x2135, "\\aleph"},
    {0x2136, "\\beth"},
    {0x2190, "\\leftarrow"},
    {0x2191, "\\uparrow"},
    {0x2192, "\\to"},
    {0x2193, "\\downarrow"},
    {0x2194, "\\leftrightarrow"},
    {0x2195, "\\updownarrow"},
    {0x2196, "\\nwarrow"},
    {0x2197, "\\nearrow"},
    {0x2198, "\\searrow"},
    {0x2199, "\\swarrow"},
    {0x21A6, "\\mapsto"},
    {0x21A9, "\\hookleftarrow"},
    {0x21AA, "\\hookrightarrow"},
    {0x21B6, "\\curvearrowleft"},
    {0x21B7, "\\curvearrowright"},
    {0x21BC, "\\leftharpoonup"},
    {0x21C0, "\\rightharpoonup"},
    {0x21CC, "\\rightleftharpoons"},
    {0x21D0, "\\Leftarrow"},
    {0x21D1, "\\Uparrow"},
    {0x21D2, "\\Rightarrow"},
    {0x21D3, "\\Downarrow"},
    {0x21D4, "\\Leftrightarrow"},
    {0x21D5, "\\Updownarrow"},
    {0x2200, "\\forall"},
    {0x2202, "\\partial"},
    {0x2203, "\\exists"},
    {0x2204, "\\nexists"},
    {0x2205, "\\emptyset"},
    {0x2207, "\\nabla"},
    {0x2208, "\\in"},
    {0x2209, "\\notin"},
    {0x220B, "\\ni"},
    {0x220C, "\\not\\ni"},
    {0x220F, "\\prod"},
    {0x2210, "\\coprod"},
    {0x2211, "\\sum"},
    {0x2212, "-"},
    {0x2213, "\\mp"},
    {0x2216, "\\setminus"},
    {0x2217, "\\ast"},
    {0x2218, "\\circ"},
    {0x2219, "\\cdot"},
    {0x221A, "\\surd"},
    {0x221D, "\\propto"},
    {0x221E, "\\infty"},
    {0x2220, "\\angle"},
    {0x2221, "\\measuredangle"},
    {0x2223, "\\mid"},
    {0x2224, "\\nmid"},
    {0x2225, "\\parallel"},
    {0x2226, "\\nparallel"},
    {0x2227, "\\wedge"},
    {0x2228, "\\vee"},
    {0x2229, "\\cap"},
    {0x222A, "\\cup"},
    {0x222B, "\\int"},
    {0x222C, "\\iint"},
    {0x222D, "\\iiint"},
    {0x222E, "\\oint"},
    {0x222F, "\\oiint"},
    {0x2230, "\\oiiint"},
    {0x2234, "\\therefore"},
    {0x2235, "\\because"},
    {0x223C, "\\sim"},
    {0x2240, "\\wr"},
    {0x2241, "\\nsim"},
    {0x2243, "\\simeq"},
    {0x2245, "\\cong"},
    {0x2248, "\\approx"},
    {0x224D, "\\asymp"},
    {0x2250, "\\doteq"},
    {0x2254, "\\coloneqq"},
    {0x225C, "\\triangleq"},
    {0x225D, "\\overset{\\mathrm{def}}{=}"},
    {0x2260, "\\ne"},
    {0x2261, "\\equiv"},
    {0x2262, "\\not\\equiv"},
    {0x2264, "\\le"},
    {0x2265, "\\ge"},
    {0x226A, "\\ll"},
    {0x226B, "\\gg"},
    {0x227A, "\\prec"},
    {0x227B, "\\succ"},
    {0x227C, "\\preceq"},
    {0x227D, "\\succeq"},
    {0x2282, "\\subset"},
    {0x2283, "\\supset"},
    {0x2284, "\\not\\subset"},
    {0x2286, "\\subseteq"},
    {0x2287, "\\supseteq"},
    {0x2288, "\\nsubseteq"},
    {0x228A, "\\subsetneq"},
    {0x228B, "\\supsetneq"},
    {0x228E, "\\uplus"},
    {0x228F, "\\sqsubset"},
    {0x2290, "\\sqsupset"},
    {0x2291, "\\sqsubseteq"},
    {0x2292, "\\sqsupseteq"},
    {0x2293, "\\sqcap"},
    {0x2294, "\\sqcup"},
    {0x2295, "\\oplus"},
    {0x2296, "\\ominus"},
    {0x2297, "\\otimes"},
    {0x2298, "\\oslash"},
    {0x2299, "\\odot"},
    {0x22A2, "\\vdash"},
    {0x22A3, "\\dashv"},
    {0x22A4, "\\top"},
    {0x22A5, "\\perp"},
    {0x22A8, "\\models"},
    {0x22C0, "\\bigwedge"},
    {0x22C1, "\\bigvee"},
    {0x22C2, "\\bigcap"},
    {0x22C3, "\\bigcup"},
    {0x22C5, "\\cdot"},
    {0x22C6, "\\star"},
    {0x22C8, "\\bowtie"},
    {0x22EE, "\\vdots"},
    {0x22EF, "\\cdots"},
    {0x22F0, "\\iddots"},
    {0x22F1, "\\ddots"},
    {0x2300, "\\emptyset"},
    {0x2308, "\\lceil"},
    {0x2309, "\\rceil"},
    {0x230A, "\\lfloor"},
    {0x230B, "\\rfloor"},
    {0x25A1, "\\square"},
    {0x25B3, "\\triangle"},
    {0x25CA, "\\lozenge"},
    {0x25FB, "\\square"},
    {0x27E8, "\\langle"},
    {0x27E9, "\\rangle"},
    {0x27F5, "\\longleftarrow"},
    {0x27F6, "\\longrightarrow"},
    {0x27F7, "\\longleftrightarrow"},
    {0x27F8, "\\Longleftarrow"},
    {0x27F9, "\\Longrightarrow"},
    {0x27FA, "\\Longleftrightarrow"},
    {0x27FC, "\\longmapsto"},
    {0x2A00, "\\bigodot"},
    {0x2A01, "\\bigoplus"},
    {0x2A02, "\\bigotimes"},
    {0x2A04, "\\biguplus"},
    {0x2A06, "\\bigsqcup"},
    {0x2A0C, "\\iiiint"},
    {0x2A7D, "\\le"},
    {0x2A7E, "\\ge"},
    {0x2AAF, "\\preceq"},
    {0x2AB0, "\\succeq"},
    {0x3008, "\\langle"},
    {0x3009, "\\rangle"},
    {0xFEFF, ""},
};

// A styled character: its variant (none for plain) and its plain character.
struct Styled {
    bool styled = false; // part of a styled alphabet
    bool plain = false;  // decodes to a plain letter (italic alphabets, U+210E)
    Variant variant = Variant::Italic;
    char32_t base = 0;
};

Styled classify_styled(char32_t c) {
    Styled s;
    auto set = [&](Variant v, char32_t b) {
        s.styled = true;
        s.variant = v;
        s.base = b;
    };
    auto set_plain = [&](char32_t b) {
        s.plain = true;
        s.base = b;
    };
    switch (c) {
    case 0x2102:
        set(Variant::DoubleStruck, 'C');
        return s;
    case 0x210D:
        set(Variant::DoubleStruck, 'H');
        return s;
    case 0x2115:
        set(Variant::DoubleStruck, 'N');
        return s;
    case 0x2119:
        set(Variant::DoubleStruck, 'P');
        return s;
    case 0x211A:
        set(Variant::DoubleStruck, 'Q');
        return s;
    case 0x211D:
        set(Variant::DoubleStruck, 'R');
        return s;
    case 0x2124:
        set(Variant::DoubleStruck, 'Z');
        return s;
    case 0x210A:
        set(Variant::Script, 'g');
        return s;
    case 0x210B:
        set(Variant::Script, 'H');
        return s;
    case 0x2110:
        set(Variant::Script, 'I');
        return s;
    case 0x2112:
        set(Variant::Script, 'L');
        return s;
    case 0x211B:
        set(Variant::Script, 'R');
        return s;
    case 0x212C:
        set(Variant::Script, 'B');
        return s;
    case 0x212F:
        set(Variant::Script, 'e');
        return s;
    case 0x2130:
        set(Variant::Script, 'E');
        return s;
    case 0x2131:
        set(Variant::Script, 'F');
        return s;
    case 0x2133:
        set(Variant::Script, 'M');
        return s;
    case 0x2134:
        set(Variant::Script, 'o');
        return s;
    case 0x210C:
        set(Variant::Fraktur, 'H');
        return s;
    case 0x2111:
        set(Variant::Fraktur, 'I');
        return s;
    case 0x211C:
        set(Variant::Fraktur, 'R');
        return s;
    case 0x2128:
        set(Variant::Fraktur, 'Z');
        return s;
    case 0x212D:
        set(Variant::Fraktur, 'C');
        return s;
    case 0x210E:
        set_plain('h');
        return s;
    default:
        break;
    }
    if (c >= 0x1D400 && c <= 0x1D6A3) {
        static const int kinds[13] = {0, -1, 1, 2, 2, 3, 4, 3, 5, 5, 5, 5, 6};
        static const Variant vs[] = {Variant::Bold,         Variant::BoldItalic, Variant::Script,   Variant::Fraktur,
                                     Variant::DoubleStruck, Variant::SansSerif,  Variant::Monospace};
        unsigned off = static_cast<unsigned>(c - 0x1D400);
        unsigned alphabet = off / 52, pos = off % 52;
        char32_t base = pos < 26 ? 'A' + pos : 'a' + (pos - 26);
        if (kinds[alphabet] < 0)
            set_plain(base);
        else
            set(vs[kinds[alphabet]], base);
        return s;
    }
    if (c >= 0x1D6A8 && c <= 0x1D7C9) {
        static const char32_t greek[58] = {
            0x391, 0x392, 0x393, 0x394, 0x395, 0x396, 0x397,  0x398, 0x399, 0x39A, 0x39B,  0x39C, 0x39D, 0x39E, 0x39F,
            0x3A0, 0x3A1, 0x3F4, 0x3A3, 0x3A4, 0x3A5, 0x3A6,  0x3A7, 0x3A8, 0x3A9, 0x2207, 0x3B1, 0x3B2, 0x3B3, 0x3B4,
            0x3B5, 0x3B6, 0x3B7, 0x3B8, 0x3B9, 0x3BA, 0x3BB,  0x3BC, 0x3BD, 0x3BE, 0x3BF,  0x3C0, 0x3C1, 0x3C2, 0x3C3,
            0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9, 0x2202, 0x3F5, 0x3D1, 0x3F0, 0x3D5,  0x3F1, 0x3D6};
        unsigned off = static_cast<unsigned>(c - 0x1D6A8);
        unsigned alphabet = off / 58, pos = off % 58;
        static const int kinds[5] = {0, -1, 1, 2, 2};
        static const Variant vs[] = {Variant::Bold, Variant::BoldItalic, Variant::SansSerif};
        if (kinds[alphabet] < 0)
            set_plain(greek[pos]);
        else
            set(vs[kinds[alphabet]], greek[pos]);
        return s;
    }
    if (c >= 0x1D7CE && c <= 0x1D7FF) {
        static const Variant vs[5] = {Variant::Bold, Variant::DoubleStruck, Variant::SansSerif, Variant::SansSerif,
                                      Variant::Monospace};
        unsigned off = static_cast<unsigned>(c - 0x1D7CE);
        set(vs[off / 10], '0' + off % 10);
        return s;
    }
    return s;
}

} // namespace

const char *variant_command(Variant v) {
    switch (v) {
    case Variant::Italic:
        return "\\mathit";
    case Variant::Bold:
        return "\\mathbf";
    case Variant::BoldItalic:
        return "\\boldsymbol";
    case Variant::Script:
        return "\\mathcal";
    case Variant::Fraktur:
        return "\\mathfrak";
    case Variant::DoubleStruck:
        return "\\mathbb";
    case Variant::SansSerif:
        return "\\mathsf";
    case Variant::Monospace:
        return "\\mathtt";
    }
    return "";
}

std::optional<Variant> from_mathvariant(std::string_view v) {
    if (v == "bold") return Variant::Bold;
    if (v == "bold-italic") return Variant::BoldItalic;
    if (v == "script" || v == "bold-script") return Variant::Script;
    if (v == "fraktur" || v == "bold-fraktur") return Variant::Fraktur;
    if (v == "double-struck") return Variant::DoubleStruck;
    if (v == "sans-serif" || v == "bold-sans-serif" || v == "sans-serif-italic" || v == "sans-serif-bold-italic")
        return Variant::SansSerif;
    if (v == "monospace") return Variant::Monospace;
    return std::nullopt;
}

const char *symbol(char32_t c) {
    static const auto *sorted = [] {
        auto *v = new std::vector<Sym>(std::begin(kSymbols), std::end(kSymbols));
        std::sort(v->begin(), v->end(), [](const Sym &a, const Sym &b) { return a.cp < b.cp; });
        return v;
    }();
    auto it = std::lower_bound(sorted->begin(), sorted->end(), c, [](const Sym &s, char32_t x) { return s.cp < x; });
    if (it != sorted->end() && it->cp == c) return it->tex;
    return nullptr;
}

void Tex::push_str(std::string_view s) {
    if (s.empty()) return;
    if (after_control_word_ && is_ascii_letter(static_cast<unsigned char>(s[0]))) text_ += ' ';
    text_ += s;
    after_control_word_ = ends_in_control_word(s);
}

void Tex::push_char(char32_t c) {
    if (after_control_word_ && is_ascii_letter(c)) text_ += ' ';
    utf8_append(text_, c);
    after_control_word_ = false;
}

void Tex::push_macro(std::string_view m) {
    text_ += m;
    after_control_word_ = ends_in_control_word(m);
}

void Tex::append(const Tex &other) {
    if (other.text_.empty()) return;
    push_str(other.text_);
    after_control_word_ = other.after_control_word_;
}

void Tex::push_group(const Tex &arg) {
    text_ += '{';
    after_control_word_ = false;
    append(arg);
    text_ += '}';
    after_control_word_ = false;
}

void Tex::push_command(std::string_view name, const Tex &arg) {
    push_macro(name);
    after_control_word_ = false;
    push_group(arg);
}

void Tex::push_base(const Tex &base) {
    const std::string &t = base.text_;
    bool single = !t.empty() && char_count(t) == 1;
    bool control_word = t.size() >= 2 && t[0] == '\\' && std::all_of(t.begin() + 1, t.end(), [](char ch) {
                            return is_ascii_letter(static_cast<unsigned char>(ch));
                        });
    if (single || control_word) {
        push_str(t);
        after_control_word_ = base.after_control_word_;
    } else {
        push_group(base);
    }
}

void Tex::push_math_char(char32_t c) {
    if (const char *s = symbol(c)) {
        if (!*s) return;
        if (s[0] == '\\')
            push_macro(s);
        else
            push_str(s);
        return;
    }
    switch (c) {
    case '#':
    case '$':
    case '%':
    case '&':
    case '_':
    case '{':
    case '}':
        text_ += '\\';
        utf8_append(text_, c);
        after_control_word_ = false;
        return;
    case '\\':
        push_macro("\\backslash");
        return;
    case '^':
        push_str("\\char`^");
        return;
    case '~':
        push_macro("\\sim");
        return;
    case 0xA0:
        push_str("\\ ");
        return;
    default:
        break;
    }
    if (is_ws(c)) {
        text_ += ' ';
        after_control_word_ = false;
        return;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
    push_char(c);
}

void Tex::push_math_text(std::string_view text) {
    // A flag beside a plain value: g++ 12 at -O3 cannot follow an optional
    // through this lambda and warns of an uninitialised read.
    bool in_run = false;
    Variant run_variant = Variant::Italic;
    std::string run;
    auto flush = [&] {
        if (!in_run) return;
        Tex inner;
        inner.push_math_text(run);
        push_command(variant_command(run_variant), inner);
        in_run = false;
        run.clear();
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = utf8_next(text, pos);
        Styled s = classify_styled(c);
        if (s.styled) {
            if (!in_run || run_variant != s.variant) {
                flush();
                in_run = true;
                run_variant = s.variant;
            }
            utf8_append(run, s.base);
        } else if (s.plain) {
            flush();
            push_math_char(s.base);
        } else {
            flush();
            push_math_char(c);
        }
    }
    flush();
}

void Tex::push_text_mode(std::string_view text) {
    Tex inner;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = utf8_next(text, pos);
        switch (c) {
        case '#':
        case '$':
        case '%':
        case '&':
        case '_':
        case '{':
        case '}':
            inner.text_ += '\\';
            utf8_append(inner.text_, c);
            inner.after_control_word_ = false;
            continue;
        case '\\':
            inner.push_str("\\textbackslash{}");
            continue;
        case '^':
            inner.push_str("\\textasciicircum{}");
            continue;
        case '~':
            inner.push_str("\\textasciitilde{}");
            continue;
        case 0xA0:
            inner.push_str("~");
            continue;
        default:
            break;
        }
        if (is_ws(c)) {
            inner.text_ += ' ';
            inner.after_control_word_ = false;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        inner.push_char(c);
    }
    push_command("\\text", inner);
}

std::string Tex::finish() const {
    std::string_view t = trim_ws(text_);
    std::string out;
    out.reserve(t.size());
    for (char ch : t) {
        if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(ch);
    }
    return out;
}

std::optional<std::string> function_name(std::string_view raw) {
    std::string_view name = trim_ws(raw);
    if (name.empty()) return std::nullopt;
    for (char ch : name)
        if (!is_ascii_letter(static_cast<unsigned char>(ch))) return std::nullopt;
    static const char *known[] = {"arccos", "arcsin", "arctan", "arg",    "cos",    "cosh", "cot", "coth",
                                  "csc",    "deg",    "det",    "dim",    "exp",    "gcd",  "hom", "inf",
                                  "ker",    "lg",     "lim",    "liminf", "limsup", "ln",   "log", "max",
                                  "min",    "Pr",     "sec",    "sin",    "sinh",   "sup",  "tan", "tanh"};
    for (const char *k : known)
        if (name == k) return std::string("\\").append(name);
    return std::string("\\operatorname{").append(name).append("}");
}

const char *accent(char32_t c) {
    switch (c) {
    case 0x5E:
    case 0x2C6:
    case 0x302:
        return "\\hat";
    case 0x2C7:
    case 0x30C:
        return "\\check";
    case 0x7E:
    case 0x2DC:
    case 0x303:
        return "\\tilde";
    case 0xB4:
    case 0x301:
        return "\\acute";
    case 0x60:
    case 0x300:
        return "\\grave";
    case 0x2D9:
    case 0x307:
        return "\\dot";
    case 0xA8:
    case 0x308:
        return "\\ddot";
    case 0x20DB:
        return "\\dddot";
    case 0x20DC:
        return "\\ddddot";
    case 0x2D8:
    case 0x306:
        return "\\breve";
    case 0xAF:
    case 0x2C9:
    case 0x304:
        return "\\bar";
    case 0x305:
    case 0x203E:
    case 0x23B4:
        return "\\overline";
    case 0x5F:
    case 0x332:
    case 0x23B5:
        return "\\underline";
    case 0x2DA:
    case 0x30A:
        return "\\mathring";
    case 0x20D7:
    case 0x2192:
        return "\\vec";
    case 0x20D6:
    case 0x2190:
        return "\\overleftarrow";
    case 0x20E1:
    case 0x2194:
        return "\\overleftrightarrow";
    case 0x20EE:
        return "\\underleftarrow";
    case 0x20EF:
        return "\\underrightarrow";
    case 0x23DE:
    case 0xFE37:
        return "\\overbrace";
    case 0x23DF:
    case 0xFE38:
        return "\\underbrace";
    default:
        return nullptr;
    }
}

const char *delimiter(char32_t c) {
    switch (c) {
    case '(':
    case 0x27EE:
        return "(";
    case ')':
    case 0x27EF:
        return ")";
    case '[':
        return "[";
    case ']':
        return "]";
    case '{':
        return "\\{";
    case '}':
        return "\\}";
    case '/':
        return "/";
    case '\\':
        return "\\backslash";
    case '|':
    case 0x2223:
        return "|";
    case 0x2016:
    case 0x2225:
        return "\\Vert";
    case 0x27E8:
    case 0x3008:
        return "\\langle";
    case 0x27E9:
    case 0x3009:
        return "\\rangle";
    case 0x2308:
        return "\\lceil";
    case 0x2309:
        return "\\rceil";
    case 0x230A:
        return "\\lfloor";
    case 0x230B:
        return "\\rfloor";
    case 0x2191:
        return "\\uparrow";
    case 0x2193:
        return "\\downarrow";
    case 0x2195:
        return "\\updownarrow";
    case 0x21D1:
        return "\\Uparrow";
    case 0x21D3:
        return "\\Downarrow";
    case 0x21D5:
        return "\\Updownarrow";
    default:
        return ".";
    }
}

std::optional<std::vector<std::string>> math_lines(const std::vector<model::Inline> &inlines) {
    std::vector<std::string> lines;
    for (const auto &in : inlines) {
        if (auto *m = in.as<model::Inline::Math>())
            lines.push_back(m->tex);
        else if (in.as<model::Inline::LineBreak>())
            continue;
        else if (auto *t = in.as<model::Inline::Text>(); t && is_blank(t->text))
            continue;
        else
            return std::nullopt;
    }
    if (lines.empty()) return std::nullopt;
    return lines;
}

} // namespace converter::shared::math
