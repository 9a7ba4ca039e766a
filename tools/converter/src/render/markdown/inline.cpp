#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::render::markdown {

using model::Inline;
using model::LinkTarget;

namespace {

struct Norm {
    enum class Kind { Text, Link, Image, Anchor, NoteRef, LineBreak, Math, Checkbox };
    Kind kind;
    std::string text; // Text, Anchor name, NoteRef id, Math tex
    bool bold = false, italic = false, strike = false, code = false;
    const Inline::Link *link = nullptr;
    const Inline::Image *image = nullptr;
    bool checked = false;
    bool any_flag() const { return bold || italic || strike || code; }
};

void normalize_into(const std::vector<Inline> &inlines, const Ctx &ctx, std::vector<Norm> &list) {
    for (const auto &in : inlines) {
        if (auto *t = in.as<Inline::Text>()) {
            if (t->text.empty()) continue;
            bool blank = shared::is_blank(t->text);
            bool b = !blank && t->bold, i = !blank && t->italic, s = !blank && t->strike, c = !blank && t->code;
            if (!list.empty() && list.back().kind == Norm::Kind::Text && list.back().bold == b &&
                list.back().italic == i && list.back().strike == s && list.back().code == c) {
                list.back().text += t->text;
                continue;
            }
            if ((b || i || s) && !c && list.size() >= 2) {
                Norm &last = list[list.size() - 1];
                Norm &prev = list[list.size() - 2];
                if (last.kind == Norm::Kind::Text && !last.any_flag() && shared::is_blank(last.text) &&
                    prev.kind == Norm::Kind::Text && prev.bold == b && prev.italic == i && prev.strike == s &&
                    !prev.code) {
                    prev.text += last.text;
                    prev.text += t->text;
                    list.pop_back();
                    continue;
                }
            }
            Norm n{Norm::Kind::Text};
            n.text = t->text;
            n.bold = b, n.italic = i, n.strike = s, n.code = c;
            list.push_back(std::move(n));
        } else if (auto *l = in.as<Inline::Link>()) {
            if (!l->target.value.empty()) {
                Norm n{Norm::Kind::Link};
                n.link = l;
                list.push_back(std::move(n));
            } else if (!model::inlines_are_empty(l->children)) {
                normalize_into(l->children, ctx, list);
            }
        } else if (auto *im = in.as<Inline::Image>()) {
            Norm n{Norm::Kind::Image};
            n.image = im;
            list.push_back(std::move(n));
        } else if (auto *a = in.as<Inline::Anchor>()) {
            if (ctx.anchors.html_id(a->name)) {
                Norm n{Norm::Kind::Anchor};
                n.text = a->name;
                list.push_back(std::move(n));
            }
        } else if (auto *r = in.as<Inline::NoteRef>()) {
            Norm n{Norm::Kind::NoteRef};
            n.text = r->id;
            list.push_back(std::move(n));
        } else if (in.as<Inline::LineBreak>()) {
            list.push_back(Norm{Norm::Kind::LineBreak});
        } else if (auto *m = in.as<Inline::Math>()) {
            std::string tex(shared::trim_ws(m->tex));
            if (!tex.empty()) {
                Norm n{Norm::Kind::Math};
                n.text = std::move(tex);
                list.push_back(std::move(n));
            }
        } else if (auto *cb = in.as<Inline::Checkbox>()) {
            Norm n{Norm::Kind::Checkbox};
            n.checked = cb->checked;
            list.push_back(std::move(n));
        }
    }
}

bool resolvable(const LinkTarget &t, const Ctx &ctx) {
    return ctx.anchors.lookup(t.value) != nullptr;
}

Delims delims_of(const Norm &n, const Ctx &ctx) {
    Delims d;
    switch (n.kind) {
    case Norm::Kind::Text:
        if (n.code) {
            d.f[3] = true;
        } else if (n.bold || n.italic || n.strike) {
            d.f[0] = n.bold || n.italic;
            d.f[2] = n.strike;
            d.f[3] = n.text.find('`') != std::string::npos;
            d.f[4] = n.text.find(']') != std::string::npos;
            std::string copy;
            std::size_t pos = 0;
            while (pos < n.text.size()) {
                std::size_t st = pos;
                char32_t c = shared::utf8_next(n.text, pos);
                if (shared::is_ws(c) || c == '$')
                    copy.append(n.text, st, pos - st);
                else
                    copy.push_back('x');
            }
            Delims x;
            x.insert_closers(copy);
            d.f[5] = x.f[5];
        } else {
            d.insert_closers(n.text);
        }
        break;
    case Norm::Kind::Link: {
        const auto &t = n.link->target;
        if (t.kind == LinkTarget::Kind::Internal && !resolvable(t, ctx)) {
            std::vector<Norm> kids;
            normalize_into(n.link->children, ctx, kids);
            for (const auto &k : kids) d |= delims_of(k, ctx);
        } else {
            bool any = false;
            for (const auto &c : n.link->children)
                if (emits_backtick(c)) any = true;
            if (any)
                d.f[3] = true;
            else if (t.kind != LinkTarget::Kind::Internal && t.value.find('`') != std::string::npos)
                d.f[3] = true;
        }
        break;
    }
    case Norm::Kind::Image:
        if (n.image->source.kind == model::ImageSource::Kind::Url)
            d.f[3] = n.image->alt.find('`') != std::string::npos;
        else
            d.insert_closers(n.image->alt);
        break;
    default:
        break;
    }
    return d;
}

} // namespace

bool emits_backtick(const Inline &in) {
    // Iterative: link nesting comes from the input.
    std::vector<const Inline *> todo{&in};
    while (!todo.empty()) {
        const Inline *cur = todo.back();
        todo.pop_back();
        if (auto *t = cur->as<Inline::Text>()) {
            if (t->text.find('`') != std::string::npos || (t->code && !shared::is_blank(t->text))) return true;
        } else if (auto *l = cur->as<Inline::Link>()) {
            if (l->target.kind != LinkTarget::Kind::Internal && l->target.value.find('`') != std::string::npos)
                return true;
            for (const auto &c : l->children) todo.push_back(&c);
        } else if (auto *im = cur->as<Inline::Image>()) {
            if (im->alt.find('`') != std::string::npos) return true;
        }
    }
    return false;
}

void push_code_span(std::string_view code_in, InlineMode mode, std::string &out) {
    std::string code(code_in);
    for (char &c : code)
        if (c == '\n') c = ' ';
    std::string fence = backtick_fence(code, 1);
    bool pad = !code.empty() && (code.front() == '`' || code.back() == '`');
    std::string body = mode == InlineMode::Cell ? escape_cell_code_span(code) : code;
    out += fence;
    if (pad) out += ' ';
    out += body;
    if (pad) out += ' ';
    out += fence;
}

void push_math_span(std::string_view tex_in, InlineMode mode, std::string &out) {
    std::string_view tex = shared::trim_ws(tex_in);
    std::string r;
    std::size_t bs = 0;
    for (char c : tex) {
        if (c == '\n') {
            r.push_back(' ');
            bs = 0;
        } else if (c == '$') {
            if (bs % 2 == 0)
                r += "\\$";
            else
                r.push_back('$');
            bs = 0;
        } else {
            r.push_back(c);
            bs = c == '\\' ? bs + 1 : 0;
        }
    }
    if (mode == InlineMode::Cell) {
        std::string r2;
        bs = 0;
        for (char c : r) {
            if (c == '|') {
                if (bs % 2 == 0)
                    r2 += "\\|";
                else
                    r2.push_back('|');
                bs = 0;
            } else {
                r2.push_back(c);
                bs = c == '\\' ? bs + 1 : 0;
            }
        }
        r = std::move(r2);
    }
    out += '$';
    out += r;
    out += '$';
}

std::string render_inlines_mode(const std::vector<Inline> &inlines, InlineMode mode, bool in_link, const Ctx &ctx) {
    std::vector<Norm> items;
    normalize_into(inlines, ctx, items);
    std::vector<Delims> following(items.size() + 1);
    for (std::size_t i = items.size(); i-- > 0;) {
        following[i] = delims_of(items[i], ctx);
        following[i] |= following[i + 1];
    }
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Norm &it = items[i];
        const Norm *next = i + 1 < items.size() ? &items[i + 1] : nullptr;
        switch (it.kind) {
        case Norm::Kind::Text: {
            if (!it.any_flag()) {
                EscapeCtx e;
                e.line_start = out.empty() || out.back() == '\n';
                if (next) {
                    e.next_construct = next->kind == Norm::Kind::Link || next->kind == Norm::Kind::Image ||
                                       next->kind == Norm::Kind::NoteRef || next->kind == Norm::Kind::Math ||
                                       (next->kind == Norm::Kind::Text && next->any_flag());
                    e.next_tight = next->kind == Norm::Kind::Anchor || next->kind == Norm::Kind::Checkbox ||
                                   (next->kind == Norm::Kind::LineBreak && mode != InlineMode::Heading);
                }
                e.following = following[i + 1];
                e.in_brackets = in_link;
                out += escape_text(it.text, mode, e);
                break;
            }
            std::string_view all = it.text;
            std::string_view lead_trimmed = shared::trim_ws_start(all);
            std::string_view core = shared::trim_ws_end(lead_trimmed);
            std::string_view lead = all.substr(0, all.size() - lead_trimmed.size());
            std::string_view trail = lead_trimmed.substr(core.size());
            out += lead;
            if (it.code) {
                push_code_span(core, mode, out);
            } else {
                std::string open;
                if (it.strike) open += "~~";
                if (it.bold) open += "**";
                if (it.italic) open += "*";
                out += open;
                EscapeCtx e;
                e.escape_all = true;
                e.in_brackets = in_link;
                out += escape_text(core, mode, e);
                out.append(open.rbegin(), open.rend());
            }
            out += trail;
            break;
        }
        case Norm::Kind::Link: {
            const auto &t = it.link->target;
            std::string address;
            if (t.kind == LinkTarget::Kind::Internal) {
                const AnchorEntry *a = ctx.anchors.lookup(t.value);
                if (!a) {
                    out += render_inlines_mode(it.link->children, mode, false, ctx);
                    break;
                }
                address = "#" + a->id;
            } else {
                address = t.value;
            }
            // Rendered once: rendering both ways doubled the work per nesting level.
            std::string text = render_inlines_mode(it.link->children, mode, true, ctx);
            if (!shared::is_blank(text)) {
                out += "[" + text + "](" + format_url(address) + ")";
            } else if (t.kind != LinkTarget::Kind::Internal) {
                out += "[" + escape_url_as_text(address, mode) + "](" + format_url(address) + ")";
            }
            break;
        }
        case Norm::Kind::Image: {
            EscapeCtx e;
            std::string alt(shared::trim_ws(it.image->alt));
            if (it.image->source.kind == model::ImageSource::Kind::Url) {
                e.in_brackets = true;
                out += "![" + escape_text(alt, mode, e) + "](" + format_url(it.image->source.url) + ")";
            } else if (!alt.empty()) {
                e.in_brackets = in_link;
                out += escape_text(alt, mode, e);
            }
            break;
        }
        case Norm::Kind::Anchor:
            if (auto id = ctx.anchors.html_id(it.text)) out += "<a id=\"" + *id + "\"></a>";
            break;
        case Norm::Kind::NoteRef:
            if (auto f = ctx.labels.find(it.text); f != ctx.labels.end()) out += "[^" + std::to_string(f->second) + "]";
            break;
        case Norm::Kind::LineBreak:
            if (mode == InlineMode::Normal)
                out += "\\\n";
            else if (mode == InlineMode::Heading)
                out += ' ';
            else
                out += '\n';
            break;
        case Norm::Kind::Math:
            push_math_span(it.text, mode, out);
            break;
        case Norm::Kind::Checkbox:
            out += it.checked ? "[x]" : "[ ]";
            if (next && next->kind != Norm::Kind::LineBreak) {
                bool starts_ws = false;
                if (next->kind == Norm::Kind::Text && !next->text.empty()) {
                    std::size_t p = 0;
                    starts_ws = shared::is_ws(shared::utf8_next(next->text, p));
                }
                if (!starts_ws) out += ' ';
            }
            break;
        }
    }
    return out;
}

} // namespace converter::render::markdown
