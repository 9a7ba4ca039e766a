#include <cstdio>

#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::render::markdown {

using shared::is_alnum;
using shared::is_ascii_punct;
using shared::is_ws;
using shared::utf8_append;

std::pair<bool, int> partner_slot(const std::u32string &c, std::size_t start, std::size_t end) {
    char32_t ch = c[start];
    bool has_before = start > 0, has_after = end < c.size();
    char32_t before = has_before ? c[start - 1] : 0, after = has_after ? c[end] : 0;
    int slot = -1;
    switch (ch) {
    case '*':
        slot = 0;
        break;
    case '_':
        slot = 1;
        break;
    case '~':
        slot = 2;
        break;
    case '`':
        return {true, 3};
    case ']':
        return {true, 4};
    case '$':
        if (has_before && is_ws(before)) return {false, 5};
        return {!(has_after && after >= '0' && after <= '9'), 5};
    default:
        return {false, -1};
    }
    if (has_before && is_ws(before)) return {false, slot};
    if (!has_before) return {true, slot};
    if (is_ascii_punct(before) && has_after && is_alnum(after)) return {false, slot};
    if (ch == '_' && has_after && is_alnum(before) && is_alnum(after)) return {false, slot};
    return {true, slot};
}

namespace {
template <class F> void for_each_run(const std::u32string &c, F &&f) {
    std::size_t i = 0;
    while (i < c.size()) {
        std::size_t j = i + 1;
        while (j < c.size() && c[j] == c[i]) ++j;
        f(i, j);
        i = j;
    }
}
} // namespace

void Delims::insert_closers(std::string_view text) {
    std::u32string c = shared::utf8_decode(text);
    for_each_run(c, [&](std::size_t s, std::size_t e) {
        auto [cap, slot] = partner_slot(c, s, e);
        if (cap && slot >= 0) f[static_cast<std::size_t>(slot)] = true;
    });
}

std::string escape_text(std::string_view text, InlineMode mode, const EscapeCtx &ctx) {
    std::u32string c = shared::utf8_decode(text);
    std::size_t n = c.size();
    std::array<bool, 6> present{};
    std::array<std::size_t, 6> last{};
    for_each_run(c, [&](std::size_t s, std::size_t e) {
        auto [cap, slot] = partner_slot(c, s, e);
        if (cap && slot >= 0) {
            present[static_cast<std::size_t>(slot)] = true;
            last[static_cast<std::size_t>(slot)] = e - 1;
        }
    });
    auto later = [&](int k) { return ctx.following.f[static_cast<std::size_t>(k)] || ctx.next_construct; };
    auto closer_after = [&](int k, std::size_t i) {
        return present[static_cast<std::size_t>(k)] && last[static_cast<std::size_t>(k)] > i;
    };
    std::string out;
    out.reserve(text.size() + 8);
    bool has_content = !ctx.line_start || mode != InlineMode::Normal;
    auto update = [&](char32_t ch) {
        if (ch == '\n') {
            if (mode == InlineMode::Normal) has_content = false;
        } else if (!is_ws(ch)) {
            has_content = true;
        }
    };
    auto esc = [&](char32_t ch) {
        out.push_back('\\');
        utf8_append(out, ch);
    };
    auto rest_of_line_is = [&](std::size_t i, char32_t a) {
        for (std::size_t k = i; k < n && c[k] != '\n'; ++k)
            if (c[k] != a && c[k] != ' ' && c[k] != '\t') return false;
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        char32_t ch = c[i];
        bool N = i + 1 < n ? !is_ws(c[i + 1]) : (ctx.next_construct || ctx.next_tight);
        switch (ch) {
        case '\n':
            out.push_back('\n');
            break;
        case '\\':
            esc(ch);
            break;
        case '`':
            if (ctx.escape_all || later(3) || closer_after(3, i))
                esc(ch);
            else
                out.push_back('`');
            break;
        case '[':
            if (ctx.in_brackets || later(4) || closer_after(4, i))
                esc(ch);
            else
                out.push_back('[');
            break;
        case ']':
            if (ctx.in_brackets)
                esc(ch);
            else
                out.push_back(']');
            break;
        case '*':
            if (!has_content || ctx.escape_all || (N && (later(0) || closer_after(0, i))))
                esc(ch);
            else
                out.push_back('*');
            break;
        case '_': {
            bool e;
            if (ctx.escape_all)
                e = true;
            else if (!N)
                e = false;
            else if (i > 0 && i + 1 < n && is_alnum(c[i - 1]) && is_alnum(c[i + 1]))
                e = false;
            else
                e = later(1) || closer_after(1, i);
            if (e)
                esc(ch);
            else
                out.push_back('_');
            break;
        }
        case '~':
            if (ctx.escape_all || (N && (later(2) || closer_after(2, i))))
                esc(ch);
            else
                out.push_back('~');
            break;
        case '$':
            if (N && (later(5) || closer_after(5, i)))
                esc(ch);
            else
                out.push_back('$');
            break;
        case '!':
            if (i + 1 == n && ctx.next_construct)
                esc(ch);
            else
                out.push_back('!');
            break;
        case '<': {
            bool e = i + 1 < n && ((c[i + 1] < 0x80 && shared::is_alpha(c[i + 1])) || c[i + 1] == '!' ||
                                   c[i + 1] == '/' || c[i + 1] == '?');
            if (e)
                esc(ch);
            else
                out.push_back('<');
            break;
        }
        case '|':
            if (mode == InlineMode::Cell)
                esc(ch);
            else
                out.push_back('|');
            break;
        case '&': {
            bool amp = false;
            if (i + 1 < n && c[i + 1] == '#')
                amp = true;
            else {
                std::size_t k = i + 1;
                while (k < n && c[k] < 0x80 && shared::is_alnum(c[k])) ++k;
                if (k > i + 1 && k < n && c[k] == ';') amp = true;
            }
            out += amp ? "&amp;" : "&";
            break;
        }
        case '#':
            if (!has_content) {
                std::size_t j = i;
                while (j < n && c[j] == '#') ++j;
                if (j == n || is_ws(c[j])) out.push_back('\\');
                out.append(j - i, '#');
                has_content = true;
                i = j - 1;
                continue;
            }
            out.push_back('#');
            break;
        case '=':
            if (!has_content && rest_of_line_is(i, '='))
                esc(ch);
            else
                out.push_back('=');
            break;
        case '-':
            if (!has_content && (!N || rest_of_line_is(i, '-')))
                esc(ch);
            else
                out.push_back('-');
            break;
        case '+':
            if (!has_content && !N)
                esc(ch);
            else
                out.push_back('+');
            break;
        case '>':
            if (!has_content)
                esc(ch);
            else
                out.push_back('>');
            break;
        default:
            if (ch >= '0' && ch <= '9' && !has_content) {
                std::size_t j = i;
                while (j < n && c[j] >= '0' && c[j] <= '9') ++j;
                if (j < n && (c[j] == '.' || c[j] == ')') && (j + 1 == n || is_ws(c[j + 1]))) {
                    for (std::size_t k = i; k < j; ++k) out.push_back(static_cast<char>(c[k]));
                    out.push_back('\\');
                    out.push_back(static_cast<char>(c[j]));
                    has_content = true;
                    i = j;
                    continue;
                }
            }
            utf8_append(out, ch);
        }
        update(ch);
    }
    return out;
}

std::string backtick_fence(std::string_view text, std::size_t minimum) {
    std::size_t longest = 0, run = 0;
    for (char ch : text) {
        if (ch == '`')
            longest = std::max(longest, ++run);
        else
            run = 0;
    }
    return std::string(std::max(longest + 1, minimum), '`');
}

std::string format_url(std::string_view address) {
    std::string out;
    bool wrap = false;
    std::size_t pos = 0;
    while (pos < address.size()) {
        std::size_t st = pos;
        char32_t ch = shared::utf8_next(address, pos);
        if (ch == '<')
            out += "%3C";
        else if (ch == '>')
            out += "%3E";
        else if (ch == '|')
            out += "%7C";
        else if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) {
            std::string bytes;
            utf8_append(bytes, ch);
            for (unsigned char b : bytes) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", b);
                out += buf;
            }
        } else {
            if (is_ws(ch) || ch == '(' || ch == ')') wrap = true;
            out.append(address.substr(st, pos - st));
        }
    }
    return wrap ? "<" + out + ">" : out;
}

namespace {
std::string controls_to_spaces(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t st = pos;
        char32_t ch = shared::utf8_next(s, pos);
        if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F))
            out.push_back(' ');
        else
            out.append(s.substr(st, pos - st));
    }
    return out;
}
} // namespace

std::string escape_url_as_text(std::string_view address, InlineMode mode) {
    EscapeCtx ctx;
    ctx.next_construct = true;
    ctx.in_brackets = true;
    return escape_text(controls_to_spaces(address), mode, ctx);
}

std::string escape_marker_label(std::string_view label, InlineMode mode) {
    EscapeCtx ctx;
    ctx.line_start = mode == InlineMode::Normal;
    ctx.next_construct = true;
    return escape_text(controls_to_spaces(label), mode, ctx);
}

std::string escape_cell_code_span(std::string_view code) {
    std::string out;
    std::size_t count = 0;
    for (char ch : code) {
        if (ch == '|') {
            out.append(count + 1, '\\');
            out.push_back('|');
            count = 0;
        } else if (ch == '\\') {
            out.push_back('\\');
            ++count;
        } else {
            out.push_back(ch);
            count = 0;
        }
    }
    return out;
}

} // namespace converter::render::markdown
