// The XHTML walk: block structure from element names, emphasis from tags and
// CSS, white space collapsed, anchors for ids; lists and tables.
#include "tools/converter/src/shared/html/html.h"

#include <limits>
#include <map>

#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/math/mathml.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::shared::html {

using model::Block;
using model::Inline;
using package::Element;

namespace {

struct Inherited {
    StyleFlag bold = StyleFlag::Unset, italic = StyleFlag::Unset, strike = StyleFlag::Unset, code = StyleFlag::Unset;
};

bool in(std::string_view name, std::initializer_list<std::string_view> list) {
    for (auto n : list)
        if (name == n) return true;
    return false;
}

bool is_heading(std::string_view n) {
    return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
}

std::optional<long long> parse_num(const std::string *v, bool allow_minus) {
    if (!v || v->empty()) return std::nullopt;
    std::string_view s = *v;
    bool neg = false;
    if (s[0] == '+' || (allow_minus && s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    unsigned long long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n > (~0ULL - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (neg) {
        if (n > 9223372036854775808ULL) return std::nullopt;
        return n == 9223372036854775808ULL ? std::numeric_limits<long long>::min() : -static_cast<long long>(n);
    }
    if (n > 9223372036854775807ULL) return std::nullopt;
    return static_cast<long long>(n);
}

class Builder {
  public:
    Builder(const Stylesheet &sheet, HtmlCtx &ctx, bool at_start)
        : sheet_(sheet), ctx_(ctx), at_block_start_(at_start) {}

    std::vector<Block> blocks;
    std::vector<Inline> inlines;

    void flush_paragraph() {
        if (!inlines.empty()) {
            std::vector<Inline> taken = std::move(inlines);
            inlines.clear();
            bool keep = false;
            for (auto &i : taken)
                if (!model::inline_is_empty(i) || i.as<Inline::Anchor>()) keep = true;
            if (keep) blocks.push_back(model::paragraph(std::move(taken)));
        }
        at_block_start_ = true;
    }

    void push_anchor(const Element &e) {
        const std::string *id = e.attr_any("id");
        if (id && !id->empty()) inlines.push_back(Inline::Anchor{ctx_.anchor_id(*id)});
        if (e.name == "a") {
            const std::string *nm = e.attr_any("name");
            if (nm && !nm->empty()) inlines.push_back(Inline::Anchor{ctx_.anchor_id(*nm)});
        }
    }

    Result<std::vector<Block>> sub_blocks_at(const Element &e, const Inherited &st, bool at_start) {
        Builder b(sheet_, ctx_, at_start);
        CONV_CHECK(b.walk_children(e, st));
        b.flush_paragraph();
        return std::move(b.blocks);
    }

    Result<std::vector<Inline>> inline_children_at(const Element &e, const Inherited &st, bool at_start) {
        CONV_TRY(auto bl, sub_blocks_at(e, st, at_start));
        std::vector<Inline> out;
        if (bl.size() == 1)
            if (auto *p = bl[0].as<Block::Paragraph>()) return std::move(p->inlines);
        for (std::size_t k = 0; k < bl.size(); ++k) {
            if (k) out.push_back(Inline::LineBreak{});
            if (auto *h = bl[k].as<Block::Heading>()) {
                for (auto &i : h->inlines) out.push_back(std::move(i));
            } else if (auto *p = bl[k].as<Block::Paragraph>()) {
                for (auto &i : p->inlines) out.push_back(std::move(i));
            } else {
                out.push_back(model::text_inline(collapse_ws(block_text(bl[k]))));
            }
        }
        return out;
    }

    Status walk_children(const Element &e, const Inherited &st) {
        for (const package::Node &node : e.children) {
            if (const std::string *t = node.text()) {
                std::string s = collapse_ws(clean_text(*t));
                if (s.empty()) continue;
                if (at_space_boundary(inlines, at_block_start_)) {
                    std::size_t k = s.find_first_not_of(' ');
                    if (k == std::string::npos) continue;
                    s.erase(0, k);
                }
                inlines.push_back(model::text_inline(std::move(s), st.bold == StyleFlag::On, st.italic == StyleFlag::On,
                                                     st.strike == StyleFlag::On, st.code == StyleFlag::On));
                continue;
            }
            CONV_CHECK(walk_element(*node.element(), st));
        }
        return ok_status();
    }

  private:
    Status walk_element(const Element &c, const Inherited &given) {
        DeclaredStyle ds = element_style(sheet_, c);
        if (ds.hidden == StyleFlag::On) return ok_status();
        const std::string &n = c.name;
        auto eff = [&](StyleFlag decl, StyleFlag inherited, std::initializer_list<std::string_view> tags) {
            if (decl != StyleFlag::Unset) return decl;
            if (in(n, tags)) return StyleFlag::On;
            return inherited;
        };
        Inherited st;
        st.bold = eff(ds.bold, given.bold, {"b", "strong"});
        st.italic = eff(ds.italic, given.italic, {"i", "em", "cite", "dfn", "var"});
        st.strike = eff(ds.strike, given.strike, {"s", "del", "strike"});
        st.code = eff(ds.code, given.code, {"tt", "code", "kbd", "samp"});

        if (n == "p") {
            flush_paragraph();
            push_anchor(c);
            std::vector<Inline> para = std::move(inlines);
            inlines.clear();
            CONV_TRY(auto content, inline_children_at(c, st, true));
            for (auto &i : content) para.push_back(std::move(i));
            bool keep = false;
            for (auto &i : para)
                if (!model::inline_is_empty(i) || i.as<Inline::Anchor>()) keep = true;
            if (keep) blocks.push_back(model::paragraph(std::move(para)));
            return ok_status();
        }
        if (is_heading(n)) return heading(c, st);
        if (n == "ul" || n == "ol") {
            flush_paragraph();
            return list(c, st);
        }
        if (n == "hr") {
            flush_paragraph();
            blocks.push_back(Block::Rule{});
            return ok_status();
        }
        if (n == "pre") {
            flush_paragraph();
            std::string text = c.text();
            if (!is_blank(text)) blocks.push_back(Block::Code{text, std::nullopt});
            return ok_status();
        }
        if (n == "math") {
            math::Tex tex;
            for (const Element *k : c.child_elements()) math::mathml::walk_elem(*k, tex);
            std::string s = tex.finish();
            if (s.empty()) return ok_status();
            const std::string *disp = c.attr_any("display");
            if (disp && *disp == "block") {
                flush_paragraph();
                blocks.push_back(Block::Math{s});
            } else {
                inlines.push_back(Inline::Math{s});
            }
            return ok_status();
        }
        if (n == "table") {
            flush_paragraph();
            return table(c, st);
        }
        if (n == "blockquote") {
            flush_paragraph();
            CONV_TRY(auto inner, sub_blocks_at(c, st, true));
            if (!inner.empty()) blocks.push_back(Block::Quote{std::move(inner)});
            return ok_status();
        }
        if (is_container_tag(n)) {
            push_anchor(c);
            bool block_level = false;
            for (const Element *k : c.child_elements()) {
                const std::string &kn = k->name;
                if (is_container_tag(kn) || is_heading(kn) ||
                    in(kn, {"p", "ul", "ol", "hr", "pre", "table", "blockquote"})) {
                    block_level = true;
                    break;
                }
            }
            if (block_level) {
                flush_paragraph();
                CONV_CHECK(walk_children(c, st));
                flush_paragraph();
                return ok_status();
            }
            return walk_children(c, st);
        }
        if (in(n, {"head", "style", "script", "template", "noscript"})) return ok_status();
        if (n == "a") {
            push_anchor(c);
            std::optional<model::LinkTarget> target;
            if (const std::string *href = c.attr_any("href")) target = ctx_.link_target(*href);
            CONV_TRY(auto content, inline_children_at(c, st, at_space_boundary(inlines, at_block_start_)));
            if (!target) {
                for (auto &i : content) inlines.push_back(std::move(i));
            } else {
                inlines.push_back(Inline::Link{std::move(*target), std::move(content)});
            }
            return ok_status();
        }
        if (n == "br") {
            push_anchor(c);
            inlines.push_back(Inline::LineBreak{});
            return ok_status();
        }
        if (n == "img" || n == "image") {
            push_anchor(c);
            const std::string *alt = c.attr_any("alt");
            std::string a = alt ? clean_text(*alt) : std::string();
            const std::string *src = c.attr_any("src");
            if (!src) src = c.attr_any("href");
            CONV_TRY(auto source, ctx_.image_source(src ? *src : std::string()));
            if (source)
                inlines.push_back(Inline::Image{a, *source});
            else if (!is_blank(a))
                inlines.push_back(Inline::Image{a, model::ImageSource::missing()});
            return ok_status();
        }
        push_anchor(c);
        return walk_children(c, st);
    }

    Status heading(const Element &c, const Inherited &st) {
        flush_paragraph();
        auto level = static_cast<std::uint8_t>(c.name[1] - '0');
        CONV_TRY(auto content, inline_children_at(c, st, true));
        model::Emphasis em;
        em.bold = st.bold == StyleFlag::On;
        em.italic = st.italic == StyleFlag::On;
        em.strike = st.strike == StyleFlag::On;
        model::rebase_emphasis(content, em);
        std::optional<std::string> name;
        if (const std::string *id = c.attr_any("id")) name = ctx_.anchor_id(*id);
        if (!model::inlines_are_empty(content)) {
            Block::Heading h;
            h.inlines = std::move(content);
            h.level = level;
            h.anchor = name;
            blocks.emplace_back(std::move(h));
            return ok_status();
        }
        std::vector<Inline> anchors;
        if (name) anchors.push_back(Inline::Anchor{*name});
        for (auto &i : content)
            if (i.as<Inline::Anchor>()) anchors.push_back(std::move(i));
        if (!anchors.empty()) blocks.push_back(model::paragraph(std::move(anchors)));
        return ok_status();
    }

    Status list(const Element &c, const Inherited &st) {
        std::vector<std::vector<Block>> items;
        std::vector<const Element *> lis;
        for (const Element *k : c.child_elements())
            if (k->name == "li") lis.push_back(k);
        if (lis.empty()) return ok_status();
        for (const Element *li : lis) {
            CONV_TRY(auto b, sub_blocks_at(*li, st, true));
            items.push_back(std::move(b));
        }
        if (c.name == "ul") {
            model::List l;
            for (auto &b : items) l.items.push_back(model::ListItem{std::move(b), std::nullopt});
            blocks.emplace_back(std::move(l));
            return ok_status();
        }
        model::MarkerKind kind = model::MarkerKind::Decimal;
        if (const std::string *t = c.attr_any("type"); t && t->size() == 1) {
            char ch = (*t)[0];
            if (ch == 'i')
                kind = model::MarkerKind::LowerRoman;
            else if (ch == 'a')
                kind = model::MarkerKind::LowerAlpha;
            else if (ch == 'A')
                kind = model::MarkerKind::UpperAlpha;
            else if (ch == 'I')
                kind = model::MarkerKind::UpperRoman;
        }
        bool reversed = c.attr_any("reversed") != nullptr;
        long long start =
            parse_num(c.attr_any("start"), true).value_or(reversed ? static_cast<long long>(lis.size()) : 1);
        std::vector<long long> numbers;
        long long counter = start;
        for (const Element *li : lis) {
            long long num = parse_num(li->attr_any("value"), true).value_or(counter);
            numbers.push_back(num);
            if (reversed)
                counter = num == std::numeric_limits<long long>::min() ? num : num - 1;
            else
                counter = num == std::numeric_limits<long long>::max() ? num : num + 1;
        }
        bool nonpositive = false;
        for (long long v : numbers) nonpositive = nonpositive || v <= 0;
        if (nonpositive) {
            model::List l;
            l.kind = kind;
            for (std::size_t k = 0; k < items.size(); ++k)
                l.items.push_back(model::ListItem{std::move(items[k]), std::to_string(numbers[k]) + "."});
            blocks.emplace_back(std::move(l));
            return ok_status();
        }
        std::optional<model::List> open;
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (!open || numbers[k] != numbers[k - 1] + 1) {
                if (open) blocks.emplace_back(std::move(*open));
                open = model::List{};
                open->kind = kind;
                open->start = static_cast<std::uint64_t>(numbers[k]);
            }
            open->items.push_back(model::ListItem{std::move(items[k]), std::nullopt});
        }
        if (open) blocks.emplace_back(std::move(*open));
        return ok_status();
    }

    Status table(const Element &t, const Inherited &st) {
        if (const Element *cap = [&]() -> const Element * {
                for (const Element *k : t.child_elements())
                    if (k->name == "caption") return k;
                return nullptr;
            }()) {
            CONV_TRY(auto inl, inline_children_at(*cap, st, true));
            bool keep = false;
            for (auto &i : inl)
                if (!model::inline_is_empty(i) || i.as<Inline::Anchor>()) keep = true;
            if (keep) blocks.push_back(model::paragraph(std::move(inl)));
        }
        struct RowEntry {
            const Element *tr;
            bool in_head;
            std::uint64_t group;
        };
        std::vector<RowEntry> rows;
        std::map<std::uint64_t, std::size_t> group_end;
        std::uint64_t group = 0;
        bool loose_open = false;
        for (const Element *k : t.child_elements()) {
            if (k->name == "tr") {
                if (!loose_open) {
                    loose_open = true;
                }
                rows.push_back({k, false, group});
                group_end[group] = rows.size() - 1;
            } else if (k->name == "thead" || k->name == "tbody" || k->name == "tfoot") {
                if (loose_open) {
                    ++group;
                    loose_open = false;
                }
                for (const Element *tr : k->child_elements())
                    if (tr->name == "tr") {
                        rows.push_back({tr, k->name == "thead", group});
                        group_end[group] = rows.size() - 1;
                    }
                ++group;
            }
        }
        GridBuilder grid(false);
        std::uint64_t declared = 0;
        bool counting = true;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            grid.start_row();
            bool any = false, all_th = true;
            for (const Element *cell : rows[r].tr->child_elements()) {
                if (cell->name != "td" && cell->name != "th") continue;
                auto cs = parse_num(cell->attr_any("colspan"), false);
                std::uint32_t colspan = (!cs || *cs == 0 || *cs > 0xFFFFFFFFLL)
                                            ? 1
                                            : static_cast<std::uint32_t>(std::min<long long>(*cs, 1000));
                auto rs = parse_num(cell->attr_any("rowspan"), false);
                std::uint32_t rowspan = 1;
                if (rs && *rs <= 0xFFFFFFFFLL) {
                    if (*rs == 0)
                        rowspan = static_cast<std::uint32_t>(group_end[rows[r].group] - r + 1);
                    else
                        rowspan = static_cast<std::uint32_t>(std::min<long long>(*rs, 65534));
                }
                CONV_TRY(auto bl, sub_blocks_at(*cell, st, true));
                CONV_CHECK(grid.place(std::move(bl), colspan, rowspan));
                any = true;
                if (cell->name != "th") all_th = false;
            }
            if (counting && (rows[r].in_head || (any && all_th)))
                ++declared;
            else
                counting = false;
        }
        model::Table table = std::move(grid).finish();
        if (table.rows.empty()) return ok_status();
        table.header_rows = resolve_header_rows(table, declared);
        blocks.emplace_back(std::move(table));
        return ok_status();
    }

    const Stylesheet &sheet_;
    HtmlCtx &ctx_;
    bool at_block_start_;
};

} // namespace

bool is_container_tag(std::string_view n) {
    return in(n, {"li", "dl", "dt", "dd", "div", "nav", "main", "body", "aside", "header", "footer", "figure", "center",
                  "section", "article", "details", "summary", "figcaption"});
}

bool at_space_boundary(const std::vector<Inline> &inlines, bool dflt) {
    for (auto it = inlines.rbegin(); it != inlines.rend(); ++it) {
        if (auto *t = it->as<Inline::Text>()) {
            if (t->text.empty()) continue;
            std::size_t p = t->text.size();
            while (p > 0 && (static_cast<unsigned char>(t->text[p - 1]) & 0xC0) == 0x80) --p;
            std::size_t q = p;
            return is_ws(utf8_next(t->text, q));
        }
        if (it->as<Inline::Anchor>()) continue;
        if (auto *l = it->as<Inline::Link>()) {
            if (model::inlines_are_empty(l->children)) {
                bool all_empty = true;
                for (auto &ch : l->children) all_empty = all_empty && model::inline_is_empty(ch);
                if (all_empty) continue;
            }
            return at_space_boundary(l->children, false);
        }
        if (it->as<Inline::LineBreak>()) return true;
        return false;
    }
    return dflt;
}

std::string block_text(const Block &b) {
    auto join = [](const std::vector<std::string> &parts) {
        std::string out;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (k) out += ' ';
            out += parts[k];
        }
        return out;
    };
    if (auto *h = b.as<Block::Heading>()) return model::inlines_to_plain_text(h->inlines);
    if (auto *p = b.as<Block::Paragraph>()) return model::inlines_to_plain_text(p->inlines);
    if (auto *l = b.as<model::List>()) {
        std::vector<std::string> parts;
        for (auto &it : l->items)
            for (auto &x : it.blocks) parts.push_back(block_text(x));
        return join(parts);
    }
    if (auto *t = b.as<model::Table>()) {
        std::vector<std::string> cells;
        for (auto &r : t->rows)
            for (auto &s : r)
                if (auto *c = std::get_if<model::Cell>(&s)) {
                    std::vector<std::string> parts;
                    for (auto &x : c->blocks) parts.push_back(block_text(x));
                    cells.push_back(join(parts));
                }
        return join(cells);
    }
    if (auto *q = b.as<Block::Quote>()) {
        std::vector<std::string> parts;
        for (auto &x : q->blocks) parts.push_back(block_text(x));
        return join(parts);
    }
    if (auto *c = b.as<Block::Code>()) return c->text;
    if (auto *m = b.as<Block::Math>()) return m->tex;
    return std::string();
}

Result<std::vector<Block>> to_blocks(const Element &root, const Stylesheet &sheet, HtmlCtx &ctx) {
    Builder b(sheet, ctx, true);
    CONV_CHECK(b.walk_children(root, Inherited{}));
    b.flush_paragraph();
    return std::move(b.blocks);
}

} // namespace converter::shared::html
