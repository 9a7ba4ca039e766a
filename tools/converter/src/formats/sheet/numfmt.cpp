#include "tools/converter/src/formats/sheet/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::sheet::numfmt {

namespace {

using u128 = unsigned __int128;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool iprefix(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(s[at + k]) != lower(word[k])) return false;
    return true;
}

std::optional<double> read_float(std::string_view s) {
    s = shared::trim_ws(s);
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    if (body[0] == '+') body.remove_prefix(1);
    if (body.empty() || body[0] == '+') return std::nullopt;
    for (char c : body)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
    return v;
}

std::size_t utf8_len(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

std::string_view char_at(std::string_view s, std::size_t i) {
    std::size_t n = std::min(utf8_len(static_cast<unsigned char>(s[i])), s.size() - i);
    return s.substr(i, n);
}

bool is_colour(std::string_view low) {
    static const char *names[] = {"red", "blue", "cyan", "black", "green", "white", "yellow", "magenta"};
    for (auto *n : names)
        if (low == n) return true;
    if (low.substr(0, 5) == "color") {
        std::string_view rest = shared::trim_ws(low.substr(5));
        if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
        if (rest.empty() || rest.size() > 3) return false;
        unsigned v = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        return v >= 1 && v <= 56;
    }
    return false;
}

bool is_digit_tok(const Tok &t) {
    return t.kind == Tok::Kind::Digit;
}

} // namespace

bool Condition::holds(double x) const {
    switch (op) {
    case CompareOp::Less:
        return x < value;
    case CompareOp::LessEqual:
        return x <= value;
    case CompareOp::Greater:
        return x > value;
    case CompareOp::GreaterEqual:
        return x >= value;
    case CompareOp::Equal:
        return x == value;
    case CompareOp::NotEqual:
        return x != value;
    }
    return false;
}

void push_literal(std::vector<Tok> &toks, std::string_view ch) {
    if (!toks.empty() && toks.back().kind == Tok::Kind::Literal) {
        toks.back().text.append(ch);
        return;
    }
    Tok t;
    t.kind = Tok::Kind::Literal;
    t.text = std::string(ch);
    toks.push_back(std::move(t));
}

std::optional<Section> parse_section(std::string_view s) {
    std::vector<Tok> toks;
    std::string dates;
    std::optional<Condition> cond;
    bool general = false, datetime = false, elapsed = false;
    std::size_t general_at = 0;
    auto simple = [&](Tok::Kind k) {
        Tok t;
        t.kind = k;
        toks.push_back(std::move(t));
    };
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        auto uc = static_cast<unsigned char>(c);
        if (c == ' ' || c == '$' || c == '(' || c == ')' || c == '+' || c == '-' || c == ':') {
            push_literal(toks, s.substr(i, 1));
            ++i;
        } else if (c == '"') {
            std::size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            for (std::size_t k = i + 1; k < end;) {
                auto ch = char_at(s, k);
                push_literal(toks, ch);
                k += ch.size();
            }
            i = end + 1;
        } else if (c == '0' || c == '#' || c == '?') {
            Tok t;
            t.kind = Tok::Kind::Digit;
            t.placeholder = c;
            toks.push_back(t);
            ++i;
        } else if (c == '.') {
            simple(Tok::Kind::Point), ++i;
        } else if (c == '%') {
            simple(Tok::Kind::Percent), ++i;
        } else if (c == ',') {
            simple(Tok::Kind::Comma), ++i;
        } else if (c == '/') {
            simple(Tok::Kind::Slash), ++i;
        } else if (c == '@') {
            simple(Tok::Kind::At), ++i;
        } else if (c == '\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            auto ch = char_at(s, i + 1);
            push_literal(toks, ch);
            i += 1 + ch.size();
        } else if (c == '_') {
            if (i + 1 >= s.size()) return std::nullopt;
            simple(Tok::Kind::Skip);
            i += 1 + char_at(s, i + 1).size();
        } else if (c == '*') {
            if (i + 1 >= s.size()) return std::nullopt;
            i += 1 + char_at(s, i + 1).size();
        } else if (c == 'E' || c == 'e') {
            if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
                Tok t;
                t.kind = Tok::Kind::ExponentMark;
                t.plus = s[i + 1] == '+';
                toks.push_back(t);
                i += 2;
            } else {
                return std::nullopt;
            }
        } else if (c == 'G' || c == 'g') {
            if (!iprefix(s, i, "general")) return std::nullopt;
            general = true;
            general_at = 0;
            for (auto &t : toks) general_at += t.kind == Tok::Kind::Skip ? 1 : shared::char_count(t.text);
            i += 7;
        } else if (c == 'A' || c == 'a') {
            if (iprefix(s, i, "am/pm"))
                i += 5;
            else if (iprefix(s, i, "a/p"))
                i += 3;
            else
                return std::nullopt;
            dates.push_back('a');
            datetime = true;
        } else if (std::string_view("dhmsyDHMSY").find(c) != std::string_view::npos) {
            char l = lower(c);
            dates.push_back(l);
            datetime = true;
            while (i < s.size() && lower(s[i]) == l) ++i;
        } else if (c == '[') {
            std::size_t end = s.find(']', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            std::string_view in = s.substr(i + 1, end - i - 1);
            i = end + 1;
            if (in.empty()) return std::nullopt;
            char f = in[0];
            if (f == '$') {
                std::string_view rest = in.substr(1);
                auto dash = rest.find('-');
                if (dash != std::string_view::npos) rest = rest.substr(0, dash);
                if (!rest.empty()) {
                    Tok t;
                    t.kind = Tok::Kind::Literal;
                    t.text = std::string(rest);
                    // A currency tag stands alone so later literals do not merge into it oddly.
                    if (!toks.empty() && toks.back().kind == Tok::Kind::Literal)
                        toks.back().text += t.text;
                    else
                        toks.push_back(std::move(t));
                }
            } else if (f == '<' || f == '=' || f == '>') {
                if (cond) return std::nullopt;
                Condition cd;
                std::size_t skip = 1;
                if (in.substr(0, 2) == ">=")
                    cd.op = CompareOp::GreaterEqual, skip = 2;
                else if (in.substr(0, 2) == "<=")
                    cd.op = CompareOp::LessEqual, skip = 2;
                else if (in.substr(0, 2) == "<>")
                    cd.op = CompareOp::NotEqual, skip = 2;
                else if (f == '<')
                    cd.op = CompareOp::Less;
                else if (f == '>')
                    cd.op = CompareOp::Greater;
                else
                    cd.op = CompareOp::Equal;
                auto v = read_float(in.substr(skip));
                if (!v) return std::nullopt;
                cd.value = *v;
                cond = cd;
            } else if (lower(f) == 'h' || lower(f) == 'm' || lower(f) == 's') {
                for (char k : in)
                    if (lower(k) != lower(f)) {
                        if (!is_colour(shared::ascii_lower(in))) return std::nullopt;
                        goto next;
                    }
                dates.push_back(lower(f));
                datetime = true;
                elapsed = true;
            } else if (!is_colour(shared::ascii_lower(in))) {
                return std::nullopt;
            }
        next:;
        } else if (c >= '1' && c <= '9') {
            Tok t;
            t.kind = Tok::Kind::DigitRun;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') t.text.push_back(s[i++]);
            toks.push_back(std::move(t));
        } else {
            (void)uc;
            return std::nullopt;
        }
    }

    Section sec;
    sec.condition = cond;
    if (general) {
        std::string all;
        for (auto &t : toks) {
            if (t.kind == Tok::Kind::Literal)
                all += t.text;
            else if (t.kind == Tok::Kind::Skip)
                all += ' ';
            else
                return std::nullopt;
        }
        std::size_t pos = 0, n = 0;
        while (pos < all.size() && n < general_at) {
            shared::utf8_next(all, pos);
            ++n;
        }
        sec.kind = Section::Kind::General;
        sec.prefix = all.substr(0, pos);
        sec.suffix = all.substr(pos);
        return sec;
    }
    if (datetime) {
        for (auto &t : toks)
            if (t.kind == Tok::Kind::DigitRun || t.kind == Tok::Kind::ExponentMark || t.kind == Tok::Kind::At)
                return std::nullopt;
        sec.kind = Section::Kind::DateTime;
        if (elapsed) {
            sec.has_time = true;
            sec.elapsed = true;
            return sec;
        }
        for (std::size_t k = 0; k < dates.size(); ++k) {
            char d = dates[k];
            if (d == 'a' || d == 'h' || d == 's')
                sec.has_time = true;
            else if (d == 'd' || d == 'y')
                sec.has_date = true;
            else if (d == 'm') {
                char next = k + 1 < dates.size() ? dates[k + 1] : 0;
                if (k == 0) {
                    if (dates.size() == 1)
                        sec.has_date = true;
                    else if (next == 's')
                        sec.has_time = true;
                    else
                        sec.has_date = true;
                } else {
                    if (dates[k - 1] == 'h' || next == 's')
                        sec.has_time = true;
                    else
                        sec.has_date = true;
                }
            }
        }
        return sec;
    }
    bool has_at = false;
    for (auto &t : toks) has_at = has_at || t.kind == Tok::Kind::At;
    if (has_at) {
        sec.kind = Section::Kind::Text;
        for (auto &t : toks) {
            switch (t.kind) {
            case Tok::Kind::Digit:
            case Tok::Kind::Point:
            case Tok::Kind::DigitRun:
            case Tok::Kind::ExponentMark:
            case Tok::Kind::Slash:
                return std::nullopt;
            case Tok::Kind::Percent:
                push_literal(sec.pieces, "%");
                break;
            case Tok::Kind::Comma:
                push_literal(sec.pieces, ",");
                break;
            case Tok::Kind::Literal:
                push_literal(sec.pieces, t.text);
                break;
            default:
                sec.pieces.push_back(t);
            }
        }
        return sec;
    }

    sec.kind = Section::Kind::Number;
    NumberSection &ns = sec.number;
    DigitRole phase = DigitRole::Integer;
    std::vector<Tok> out;
    for (std::size_t k = 0; k < toks.size(); ++k) {
        Tok t = toks[k];
        switch (t.kind) {
        case Tok::Kind::Digit:
            if (ns.fixed_denominator && phase == DigitRole::Denominator) return std::nullopt;
            t.role = phase;
            out.push_back(t);
            break;
        case Tok::Kind::Point:
            if (phase != DigitRole::Integer) return std::nullopt;
            out.push_back(t);
            phase = DigitRole::Fraction;
            break;
        case Tok::Kind::Percent:
            ++ns.percents;
            out.push_back(t);
            break;
        case Tok::Kind::DigitRun:
            return std::nullopt;
        case Tok::Kind::ExponentMark:
            if (ns.exponent || phase == DigitRole::Denominator) return std::nullopt;
            out.push_back(t);
            ns.exponent = true;
            phase = DigitRole::Exponent;
            break;
        case Tok::Kind::Slash:
            if (phase == DigitRole::Integer && !ns.fixed_denominator && !out.empty() && is_digit_tok(out.back()) &&
                out.back().role == DigitRole::Integer) {
                for (std::size_t m = out.size(); m-- > 0;) {
                    if (!is_digit_tok(out[m]) || out[m].role != DigitRole::Integer) break;
                    out[m].role = DigitRole::Numerator;
                }
                out.push_back(t);
                phase = DigitRole::Denominator;
                if (k + 1 < toks.size() && toks[k + 1].kind == Tok::Kind::DigitRun) {
                    const std::string &run = toks[k + 1].text;
                    std::uint64_t v = 0;
                    auto r = std::from_chars(run.data(), run.data() + run.size(), v);
                    if (r.ec != std::errc() || r.ptr != run.data() + run.size()) return std::nullopt;
                    ns.fixed_denominator = v;
                    Tok lit;
                    lit.kind = Tok::Kind::Literal;
                    lit.text = run;
                    out.push_back(std::move(lit));
                    ++k;
                }
            } else {
                push_literal(out, "/");
            }
            break;
        default:
            out.push_back(t);
        }
    }
    std::size_t first = out.size(), last = out.size();
    for (std::size_t k = 0; k < out.size(); ++k)
        if (is_digit_tok(out[k])) {
            if (first == out.size()) first = k;
            last = k;
        }
    for (std::size_t k = 0; k < out.size(); ++k) {
        Tok &t = out[k];
        if (t.kind == Tok::Kind::Comma) {
            if (first == out.size() || k < first) {
                push_literal(ns.toks, ",");
            } else if (k > last) {
                ++ns.scale_commas;
            } else {
                ns.grouping = true;
            }
            continue;
        }
        if (t.kind == Tok::Kind::Literal)
            push_literal(ns.toks, t.text);
        else
            ns.toks.push_back(t);
    }
    for (auto &t : ns.toks) {
        if (!is_digit_tok(t)) continue;
        switch (t.role) {
        case DigitRole::Integer:
            ++ns.integer_digits;
            break;
        case DigitRole::Fraction:
            ++ns.fraction_digits;
            break;
        case DigitRole::Exponent:
            break;
        case DigitRole::Numerator:
            ++ns.numerator_digits;
            break;
        case DigitRole::Denominator:
            ++ns.denominator_digits;
            break;
        }
    }
    bool exp_digits = false;
    for (auto &t : ns.toks) exp_digits = exp_digits || (is_digit_tok(t) && t.role == DigitRole::Exponent);
    if (ns.exponent && !exp_digits) return std::nullopt;
    if (ns.numerator_digits > 0 && ns.denominator_digits == 0 && !ns.fixed_denominator) return std::nullopt;
    return sec;
}

std::optional<NumberFormat> NumberFormat::parse(std::string_view code) {
    if (code.empty()) return std::nullopt;
    std::vector<std::string> texts(1);
    std::size_t i = 0;
    while (i < code.size()) {
        char c = code[i];
        if (c == ';') {
            texts.emplace_back();
            ++i;
        } else if (c == '"' || c == '[') {
            char close = c == '"' ? '"' : ']';
            std::size_t end = code.find(close, i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            texts.back().append(code.substr(i, end - i + 1));
            i = end + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            if (i + 1 >= code.size()) return std::nullopt;
            auto ch = char_at(code, i + 1);
            texts.back().append(code.substr(i, 1 + ch.size()));
            i += 1 + ch.size();
        } else {
            texts.back().push_back(c);
            ++i;
        }
    }
    if (texts.size() > 4) return std::nullopt;
    NumberFormat f;
    int conditions = 0;
    for (auto &t : texts) {
        auto s = parse_section(t);
        if (!s) return std::nullopt;
        if (s->condition) ++conditions;
        f.sections_.push_back(std::move(*s));
    }
    if (conditions > 2) return std::nullopt;
    std::size_t n = f.sections_.size();
    if (n < 4) {
        for (std::size_t k = 0; k < n; ++k)
            if (f.sections_[k].kind == Section::Kind::Text && (k + 1 != n || f.sections_[k].condition))
                return std::nullopt;
    } else {
        for (std::size_t k = 0; k < 3; ++k)
            if (f.sections_[k].kind == Section::Kind::Text) return std::nullopt;
        const Section &fourth = f.sections_[3];
        bool text_ok = fourth.kind == Section::Kind::Text && !fourth.condition;
        bool empty_ok = fourth.kind == Section::Kind::Number && fourth.number.toks.empty();
        if (!text_ok && !empty_ok) return std::nullopt;
    }
    return f;
}

bool significant15(double v, char (&digits)[15], long &exponent) {
    // The shortest form is exact to 15 digits when it has no more: a normal
    // double holds more than 15 significant digits, so half its spacing is
    // below half the spacing of 15-digit decimals, and rounding lands on that
    // form. Subnormal numbers hold fewer and go through printf.
    char buf[64];
    const double magnitude = std::fabs(v);
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    std::size_t n = 0;
    const char *p = buf;
    bool fits = magnitude == 0 || magnitude >= std::numeric_limits<double>::min();
    for (; fits && p < r.ptr && *p != 'e'; ++p) {
        if (*p == '.') continue;
        if (n == 15) {
            fits = false;
            break;
        }
        digits[n++] = *p;
    }
    if (fits) {
        for (; n < 15; ++n) digits[n] = '0';
        ++p; // 'e'
        bool negative = *p == '-';
        long e = 0;
        for (++p; p < r.ptr; ++p) e = e * 10 + (*p - '0');
        exponent = negative ? -e : e;
        return true;
    }
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    n = 0;
    for (p = buf; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && n < 15) digits[n++] = *p;
    for (; n < 15; ++n) digits[n] = '0';
    exponent = *p == 'e' ? std::strtol(p + 1, nullptr, 10) : 0;
    return false;
}

std::optional<std::pair<std::string, std::string>> split_digits(std::uint64_t F, double v) {
    if (!std::isfinite(v) || v < 0 || F > 512) return std::nullopt;
    if (v == 0) return std::make_pair(std::string(), std::string(F, '0'));
    char D[15];
    long e = 0;
    significant15(v, D, e);
    long power = e - 14 + static_cast<long>(F);
    std::string digits;
    if (power < 0) {
        std::size_t drop = static_cast<std::size_t>(-power);
        if (drop > sizeof D) {
            digits.clear();
        } else {
            std::size_t keep = sizeof D - drop;
            digits.assign(D, keep);
            if (drop > 0 && D[keep] >= '5') {
                std::size_t k = digits.size();
                while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
                if (k == 0)
                    digits.insert(digits.begin(), '1');
                else
                    ++digits[k - 1];
            }
        }
    } else {
        digits.assign(D, sizeof D);
        digits.append(static_cast<std::size_t>(power), '0');
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() < F) digits.insert(0, F - digits.size(), '0');
    return std::make_pair(digits.substr(0, digits.size() - F), digits.substr(digits.size() - F));
}

std::vector<std::string> assign(const std::string &s, const std::vector<char> &ph) {
    std::vector<std::string> out;
    std::size_t L = s.size(), p = ph.size();
    if (p == 0) return out;
    if (p >= L) {
        for (std::size_t k = 0; k < p - L; ++k) out.push_back(ph[k] == '0' ? "0" : ph[k] == '?' ? " " : "");
        for (std::size_t k = 0; k < L; ++k) out.emplace_back(1, s[k]);
    } else {
        out.push_back(s.substr(0, L - p + 1));
        for (std::size_t k = L - p + 1; k < L; ++k) out.emplace_back(1, s[k]);
    }
    return out;
}

namespace {

std::vector<char> placeholders(const NumberSection &s, DigitRole role) {
    std::vector<char> out;
    for (auto &t : s.toks)
        if (t.kind == Tok::Kind::Digit && t.role == role) out.push_back(t.placeholder);
    return out;
}

// What the k-th of p placeholders shows of `digits`, as assign() gives it,
// without building the list: the first takes the overflow, missing digits
// show as their placeholder says.
std::string_view assigned_piece(std::string_view digits, std::size_t p, std::size_t k, char placeholder) {
    const std::size_t L = digits.size();
    if (k >= p) return {};
    if (p >= L) {
        if (k < p - L) return placeholder == '0' ? "0" : placeholder == '?' ? " " : "";
        return digits.substr(k - (p - L), 1);
    }
    if (k == 0) return digits.substr(0, L - p + 1);
    return digits.substr(L - p + k, 1);
}

} // namespace

std::string emit(const NumberSection &s, const std::string &integer, const std::string &fraction,
                 const std::string &exponent, bool exponent_negative) {
    std::size_t int_count = 0, exp_count = 0, frac_count = 0;
    std::size_t Z = 0;
    bool any_q = false;
    for (auto &t : s.toks) {
        if (t.kind != Tok::Kind::Digit) continue;
        if (t.role == DigitRole::Integer) {
            ++int_count;
        } else if (t.role == DigitRole::Exponent) {
            ++exp_count;
        } else if (t.role == DigitRole::Fraction) {
            ++frac_count;
            if (t.placeholder == '0') Z = frac_count;
            if (t.placeholder == '?') any_q = true;
        }
    }
    // Digits the integer placeholders show, for the grouping commas.
    std::size_t R = 0;
    if (int_count > 0) {
        for (std::size_t k = 0, seen = 0; k < s.toks.size(); ++k) {
            const Tok &t = s.toks[k];
            if (t.kind != Tok::Kind::Digit || t.role != DigitRole::Integer) continue;
            for (char c : assigned_piece(integer, int_count, seen++, t.placeholder))
                R += (c >= '0' && c <= '9') ? 1 : 0;
        }
    }
    std::size_t S = fraction.size();
    while (S > 0 && fraction[S - 1] == '0') --S;
    std::size_t W = std::max(S, Z);
    bool show_point = W > 0 || any_q || frac_count == 0;
    std::string out;
    std::size_t ii = 0, ei = 0, fw = 0, fi = 0;
    for (auto &t : s.toks) {
        switch (t.kind) {
        case Tok::Kind::Digit:
            if (t.role == DigitRole::Integer) {
                std::string_view a = assigned_piece(integer, int_count, ii, t.placeholder);
                ++ii;
                for (char c : a) {
                    out.push_back(c);
                    if (c >= '0' && c <= '9') {
                        --R;
                        if (s.grouping && R > 0 && R % 3 == 0) out.push_back(',');
                    }
                }
            } else if (t.role == DigitRole::Fraction) {
                if (fw < W) {
                    out.push_back(fi < fraction.size() ? fraction[fi] : '0');
                    ++fi;
                    ++fw;
                } else if (t.placeholder == '?') {
                    out.push_back(' ');
                }
            } else if (t.role == DigitRole::Exponent) {
                out += assigned_piece(exponent, exp_count, ei, t.placeholder);
                ++ei;
            }
            break;
        case Tok::Kind::Point:
            if (show_point) out.push_back('.');
            break;
        case Tok::Kind::Percent:
            out.push_back('%');
            break;
        case Tok::Kind::Literal:
            out += t.text;
            break;
        case Tok::Kind::Skip:
            out.push_back(' ');
            break;
        case Tok::Kind::ExponentMark:
            out.push_back('E');
            if (exponent_negative)
                out.push_back('-');
            else if (t.plus)
                out.push_back('+');
            break;
        default:
            break;
        }
    }
    return out;
}

namespace {

struct Frac {
    std::uint64_t n = 0, d = 1;
};

// Closest fraction to f (0 <= f < 1 typically) with denominator <= bound.
Frac best_fraction(double f, std::uint64_t bound) {
    if (f == 0) return {0, 1};
    int exp2 = 0;
    double m = std::frexp(f, &exp2); // f = m * 2^exp2, 0.5 <= m < 1
    // Exact binary value: mantissa / 2^k.
    std::uint64_t mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
    int k = 53 - exp2;
    while (k > 0 && (mant & 1) == 0) {
        mant >>= 1;
        --k;
    }
    if (k > 127) return {0, 1};
    u128 p = mant, q = k > 0 ? (u128(1) << k) : 1;
    if (k <= 0) p = u128(mant) << (-k);
    u128 h1 = 1, h2 = 0, k1 = 0, k2 = 1;
    u128 B = bound;
    bool broke = false;
    u128 broke_a = 0;
    for (;;) {
        u128 a = p / q;
        u128 r = p - a * q;
        // Overflow-safe check of a*k1 + k2 <= B.
        bool fits = k1 == 0 ? (k2 <= B) : (a <= (B - std::min(B, k2)) / k1 && a * k1 + k2 <= B);
        if (!fits) {
            broke = true;
            broke_a = a;
            break;
        }
        u128 h = a * h1 + h2, kk = a * k1 + k2;
        h2 = h1, h1 = h, k2 = k1, k1 = kk;
        if (r == 0) break;
        p = q;
        q = r;
    }
    Frac best{static_cast<std::uint64_t>(h1), static_cast<std::uint64_t>(k1)};
    if (broke && k1 > 0) {
        u128 t = (B - k2) / k1;
        if (t > 0) {
            u128 sh = t * h1 + h2, sk = t * k1 + k2;
            bool take = 2 * t > broke_a;
            if (!take && 2 * t == broke_a) {
                long double fv = f;
                long double e1 = std::fabs(fv - static_cast<long double>(h1) / static_cast<long double>(k1));
                long double e2 = std::fabs(fv - static_cast<long double>(sh) / static_cast<long double>(sk));
                take = e2 < e1;
            }
            if (take) best = {static_cast<std::uint64_t>(sh), static_cast<std::uint64_t>(sk)};
        }
    }
    if (best.d == 0) best = {0, 1};
    return best;
}

std::string decimal(std::uint64_t v) {
    return std::to_string(v);
}

std::optional<std::string> render_fraction(const NumberSection &s, double u) {
    if (u >= 1e15) return std::nullopt;
    bool has_int = s.integer_digits > 0;
    double i = has_int ? std::trunc(u) : 0;
    double f = u - i;
    std::uint64_t n = 0, d = 1;
    if (s.fixed_denominator) {
        d = *s.fixed_denominator;
        double nv = std::round(f * static_cast<double>(d));
        if (!(nv < 1e18)) return std::nullopt;
        n = static_cast<std::uint64_t>(nv);
    } else {
        std::uint64_t bound = std::numeric_limits<std::uint64_t>::max();
        if (s.denominator_digits < 20) {
            u128 pw = 1;
            for (std::uint64_t k = 0; k < s.denominator_digits; ++k) pw *= 10;
            if (pw - 1 <= std::numeric_limits<std::uint64_t>::max()) bound = static_cast<std::uint64_t>(pw - 1);
        }
        if (bound < 1) bound = 1;
        Frac fr = best_fraction(f, bound);
        n = fr.n;
        d = fr.d;
    }
    if (has_int && n == d && d != 0) {
        i += 1;
        n = 0;
    }
    std::string idig;
    if (i == 0) {
        idig = n == 0 ? "0" : "";
    } else {
        auto sd = split_digits(0, i);
        if (!sd) return std::nullopt;
        idig = sd->first;
    }
    bool hide = has_int && n == 0;
    std::string dd = decimal(d);
    auto ints = assign(idig, placeholders(s, DigitRole::Integer));
    auto nums = assign(decimal(n), placeholders(s, DigitRole::Numerator));
    auto dens = assign(dd, placeholders(s, DigitRole::Denominator));
    std::string out;
    std::size_t ii = 0, ni = 0, di = 0;
    for (auto &t : s.toks) {
        switch (t.kind) {
        case Tok::Kind::Digit:
            if (t.role == DigitRole::Integer) {
                if (ii < ints.size()) out += ints[ii];
                ++ii;
            } else if (t.role == DigitRole::Numerator) {
                if (!hide && ni < nums.size()) out += nums[ni];
                ++ni;
            } else if (t.role == DigitRole::Denominator) {
                if (!hide && di < dens.size()) out += dens[di];
                ++di;
            }
            break;
        case Tok::Kind::Percent:
            out += '%';
            break;
        case Tok::Kind::Literal:
            if (hide && s.fixed_denominator && t.text == dd) break;
            out += t.text;
            break;
        case Tok::Kind::Slash:
            if (!hide) out += '/';
            break;
        case Tok::Kind::Skip:
            out += ' ';
            break;
        default:
            break;
        }
    }
    // Trim trailing Unicode white space.
    std::string_view tv = shared::trim_ws_end(out);
    return std::string(tv);
}

std::optional<std::string> render_number_section(const NumberSection &s, double x) {
    double u = std::fabs(x);
    for (std::uint32_t k = 0; k < s.percents; ++k) u *= 100;
    for (std::uint32_t k = 0; k < s.scale_commas; ++k) u /= 1000;
    if (!std::isfinite(u)) return std::nullopt;
    if (s.exponent) {
        std::pair<std::string, std::string> dig;
        long long M = 0;
        if (u == 0) {
            auto d = split_digits(s.fraction_digits, 0);
            if (!d) return std::nullopt;
            dig = *d;
        } else {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, u, std::chars_format::scientific);
            std::string_view sv(buf, static_cast<std::size_t>(r.ptr - buf));
            auto epos = sv.find('e');
            long long e = std::strtoll(std::string(sv.substr(epos + 1)).c_str(), nullptr, 10);
            long long step = std::max<std::uint64_t>(1, s.integer_digits);
            auto floor_div = [](long long a, long long b) {
                long long q = a / b;
                if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
                return q;
            };
            M = floor_div(e, step) * step;
            if (M > INT32_MAX || M < INT32_MIN) return std::nullopt;
            auto pow10 = [](long long m) {
                double result = 1, base = 10;
                unsigned long long n = static_cast<unsigned long long>(m < 0 ? -m : m);
                while (n) {
                    if (n & 1) result *= base;
                    base *= base;
                    n >>= 1;
                }
                return m < 0 ? 1.0 / result : result;
            };
            auto d = split_digits(s.fraction_digits, u / pow10(M));
            if (!d) return std::nullopt;
            if (static_cast<long long>(d->first.size()) > step) {
                M += step;
                if (M > INT32_MAX) return std::nullopt;
                d = split_digits(s.fraction_digits, u / pow10(M));
                if (!d) return std::nullopt;
            }
            dig = *d;
        }
        std::size_t ne = 0;
        for (auto &t : s.toks) ne += (t.kind == Tok::Kind::Digit && t.role == DigitRole::Exponent) ? 1 : 0;
        std::string ed = std::to_string(M < 0 ? -M : M);
        if (ed.size() < ne) ed.insert(0, ne - ed.size(), '0');
        return emit(s, dig.first, dig.second, ed, M < 0);
    }
    if (s.numerator_digits > 0) return render_fraction(s, u);
    auto d = split_digits(s.fraction_digits, u);
    if (!d) return std::nullopt;
    return emit(s, d->first, d->second, "", false);
}

} // namespace

Formatted NumberFormat::format_number(double x) const {
    Formatted fallback;
    fallback.kind = Formatted::Kind::General;
    fallback.value = x;
    if (!std::isfinite(x) || sections_.empty()) return fallback;
    std::size_t n = sections_.size();
    std::size_t k = sections_.back().kind == Section::Kind::Text ? n - 1 : (n == 4 ? 3 : n);
    if (k == 0) return fallback;
    const Section *chosen = nullptr;
    bool is_signed = true;
    bool any_cond = false;
    for (std::size_t j = 0; j < k; ++j) any_cond = any_cond || sections_[j].condition.has_value();
    if (any_cond) {
        for (std::size_t j = 0; j < k; ++j)
            if (!sections_[j].condition || sections_[j].condition->holds(x)) {
                chosen = &sections_[j];
                break;
            }
        if (!chosen) return fallback;
    } else if (k == 1) {
        chosen = &sections_[0];
    } else if (k == 2) {
        if (x < 0)
            chosen = &sections_[1], is_signed = false;
        else
            chosen = &sections_[0];
    } else {
        if (x > 0)
            chosen = &sections_[0];
        else if (x < 0)
            chosen = &sections_[1], is_signed = false;
        else
            chosen = &sections_[2];
    }
    switch (chosen->kind) {
    case Section::Kind::General: {
        Formatted f;
        f.kind = Formatted::Kind::General;
        f.value = x;
        f.prefix = chosen->prefix;
        f.suffix = chosen->suffix;
        return f;
    }
    case Section::Kind::DateTime: {
        Formatted f;
        f.kind = Formatted::Kind::DateTime;
        f.has_date = chosen->has_date;
        f.has_time = chosen->has_time;
        f.elapsed = chosen->elapsed;
        f.value = x;
        return f;
    }
    case Section::Kind::Text:
        return fallback;
    case Section::Kind::Number: {
        auto r = render_number_section(chosen->number, x);
        if (!r) return fallback;
        Formatted f;
        f.kind = Formatted::Kind::Text;
        f.text = std::move(*r);
        if (x < 0 && is_signed) f.text.insert(f.text.begin(), '-');
        return f;
    }
    }
    return fallback;
}

std::optional<std::string> NumberFormat::format_text(std::string_view text) const {
    if (sections_.empty()) return std::nullopt;
    const Section &last = sections_.back();
    if (last.kind == Section::Kind::Text) {
        std::string out;
        for (auto &t : last.pieces) {
            if (t.kind == Tok::Kind::Literal)
                out += t.text;
            else if (t.kind == Tok::Kind::At)
                out += text;
            else if (t.kind == Tok::Kind::Skip)
                out += ' ';
        }
        return out;
    }
    if (sections_.size() == 4) return std::string();
    return std::nullopt;
}

} // namespace converter::formats::sheet::numfmt
