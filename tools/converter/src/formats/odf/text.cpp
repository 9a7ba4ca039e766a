// OpenDocument block and inline content: paragraphs, headings with outline
// numbering, lists, sections, notes, links, frames and formulas.
#include "tools/converter/src/formats/odf/odf.h"

#include <algorithm>

#include "tools/converter/src/shared/math/mathml.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::odf::text {

using model::Block;
using model::Inline;

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > ~0ULL - b ? ~0ULL : a + b;
}

Inline styled_text(std::string s, const StyleDelta &d) {
    return model::text_inline(std::move(s), d.bold.value_or(false), d.italic.value_or(false), d.strike.value_or(false),
                              d.code.value_or(false));
}

bool is_text_container(const Element &e) {
    static const char *names[] = {"section",          "index-body",         "index-title",       "bibliography",
                                  "table-of-content", "alphabetical-index", "illustration-index"};
    for (auto *n : names)
        if (e.is(ns::TEXT, n)) return true;
    return false;
}

std::vector<shared::LevelValue> level_values(const ListLevels &levels, const std::vector<std::uint64_t> &counters) {
    std::vector<shared::LevelValue> out;
    for (std::size_t i = 0; i < 10; ++i) {
        shared::LevelValue lv;
        lv.kind = levels[i].kind;
        lv.value = i < counters.size() ? counters[i] : levels[i].start;
        out.push_back(lv);
    }
    return out;
}

Status walk_inlines(const Element &e, Ctx &ctx, const StyleDelta &d, std::vector<Inline> &out,
                    std::vector<Block> &trailing);

Status walk_link(const Element &a, Ctx &ctx, const StyleDelta &d, std::vector<Inline> &out,
                 std::vector<Block> &trailing) {
    std::vector<Inline> children;
    CONV_CHECK(walk_inlines(a, ctx, d, children, trailing));
    const std::string *href = a.attr(ns::XLINK, "href");
    auto in_place = [&] {
        for (auto &c : children) out.push_back(std::move(c));
        return ok_status();
    };
    if (!href || href->empty()) return in_place();
    model::LinkTarget target;
    if ((*href)[0] == '#') {
        std::string_view t = std::string_view(*href).substr(1);
        t = t.substr(0, t.find('|'));
        if (t.empty()) return in_place();
        target = model::LinkTarget::internal(package::path::decode_component(t));
    } else if (shared::is_absolute_uri(*href)) {
        target = model::LinkTarget::url(*href);
    } else {
        target = model::LinkTarget::relative(*href);
    }
    if (model::inlines_are_empty(children)) return in_place();
    out.push_back(Inline::Link{std::move(target), std::move(children)});
    return ok_status();
}

Status walk_note(const Element &n, Ctx &ctx, std::vector<Inline> &out) {
    std::string id;
    if (const std::string *v = n.attr(ns::TEXT, "id"))
        id = *v;
    else
        id = "odt" + std::to_string(ctx.notes.size());
    const std::string *cls = n.attr(ns::TEXT, "note-class");
    model::NoteKind kind = cls && *cls == "endnote" ? model::NoteKind::Endnote : model::NoteKind::Footnote;
    std::vector<Block> body;
    if (const Element *b = n.find(ns::TEXT, "note-body")) {
        CONV_TRY(auto blocks, parse_container(*b, ctx));
        body = std::move(blocks);
    }
    ctx.notes.push_back(model::Note{id, std::move(body), kind});
    out.push_back(Inline::NoteRef{id});
    return ok_status();
}

Status walk_inlines(const Element &e, Ctx &ctx, const StyleDelta &d, std::vector<Inline> &out,
                    std::vector<Block> &trailing) {
    for (const package::Node &node : e.children) {
        if (const std::string *t = node.text()) {
            std::string s = shared::collapse_ws(shared::clean_text(*t));
            if (!s.empty()) out.push_back(styled_text(std::move(s), d));
            continue;
        }
        const Element &c = *node.element();
        if (c.is(ns::TEXT, "s")) {
            std::uint64_t n = 1;
            if (const std::string *v = c.attr(ns::TEXT, "c")) {
                unsigned long long x = 0;
                n = shared::parse_unsigned(*v, x) ? x : 1;
            }
            out.push_back(model::text_inline(std::string(std::min<std::uint64_t>(n, 20), ' ')));
        } else if (c.is(ns::TEXT, "tab")) {
            out.push_back(model::text_inline(" "));
        } else if (c.is(ns::TEXT, "line-break")) {
            out.push_back(Inline::LineBreak{});
        } else if (c.is(ns::TEXT, "span")) {
            StyleDelta sd = d;
            if (const std::string *name = c.attr(ns::TEXT, "style-name")) {
                CONV_TRY(StyleDelta own, ctx.styles.delta("text", *name));
                if (own.bold) sd.bold = own.bold;
                if (own.italic) sd.italic = own.italic;
                if (own.strike) sd.strike = own.strike;
                if (own.code) sd.code = own.code;
            }
            CONV_CHECK(walk_inlines(c, ctx, sd, out, trailing));
        } else if (c.is(ns::TEXT, "a")) {
            CONV_CHECK(walk_link(c, ctx, d, out, trailing));
        } else if (c.is(ns::TEXT, "note")) {
            CONV_CHECK(walk_note(c, ctx, out));
        } else if (c.is(ns::TEXT, "bookmark") || c.is(ns::TEXT, "bookmark-start")) {
            if (const std::string *name = c.attr(ns::TEXT, "name")) out.push_back(Inline::Anchor{*name});
        } else if (c.is(ns::TEXT, "tracked-changes") || c.is(ns::TEXT, "soft-page-break") ||
                   c.is(ns::OFFICE, "annotation")) {
            continue;
        } else if (c.is(ns::DRAW, "frame")) {
            CONV_CHECK(walk_frame(c, ctx, out, trailing));
        } else {
            CONV_CHECK(walk_inlines(c, ctx, d, out, trailing));
        }
    }
    return ok_status();
}

std::optional<std::string> heading_label(const Element &h, std::uint8_t level, Ctx &ctx) {
    const auto &outline = ctx.styles.outline();
    if (!outline) return std::nullopt;
    std::size_t index = std::min<std::size_t>((level == 0 ? 1 : level) - 1, 9);
    const ListLevel &lv = (*outline)[index];
    if (lv.kind == model::MarkerKind::Bullet) return std::nullopt;
    if (const std::string *lh = h.attr(ns::TEXT, "is-list-header"); lh && *lh == "true") return std::nullopt;
    const std::string *rs = h.attr(ns::TEXT, "restart-numbering");
    bool restart = rs && *rs == "true";
    std::uint64_t number;
    if (auto sv = read_unsigned(h.attr(ns::TEXT, "start-value")))
        number = std::min<std::uint64_t>(*sv, 4294967295ULL);
    else if (ctx.outline_set[index] && !restart)
        number = sat_add(ctx.outline_counters[index], 1);
    else
        number = lv.start;
    ctx.outline_counters[index] = number;
    ctx.outline_set[index] = true;
    for (std::size_t k = index + 1; k < 10; ++k) ctx.outline_set[k] = false;
    std::vector<shared::LevelValue> values;
    for (std::size_t i = 0; i < 10; ++i)
        values.push_back({(*outline)[i].kind, ctx.outline_set[i] ? ctx.outline_counters[i] : (*outline)[i].start});
    auto text = shared::composite_label(lv.pattern(index), lv.kind, number, values);
    std::string label = text ? *text : shared::marker_label(lv.kind, number);
    return label + " ";
}

Result<std::vector<Block>> parse_list(const Element &list, Ctx &ctx, std::uint64_t depth,
                                      const std::optional<std::string> &inherited,
                                      const std::vector<std::uint64_t> &counters) {
    std::optional<std::string> name = inherited;
    if (const std::string *s = list.attr(ns::TEXT, "style-name")) name = *s;
    std::string nm = name.value_or("");
    ListLevel level = ctx.styles.list_level(nm, depth);
    bool numbered = level.kind != model::MarkerKind::Bullet;
    std::uint64_t next = level.start;
    if (numbered) {
        if (const std::string *cl = list.attr(ns::TEXT, "continue-list")) {
            if (auto it = ctx.list_ids.find(*cl); it != ctx.list_ids.end()) next = it->second;
        } else if (const std::string *cn = list.attr(ns::TEXT, "continue-numbering"); cn && *cn == "true") {
            if (auto it = ctx.list_numbering.find({nm, depth}); it != ctx.list_numbering.end()) next = it->second;
        }
    }
    std::uint64_t start = next;
    std::vector<model::ListItem> items;
    std::vector<Block> out;
    bool first = true;
    auto emit = [&] {
        if (items.empty()) return;
        model::List l;
        l.items = std::move(items);
        l.start = start;
        l.kind = level.kind;
        out.emplace_back(std::move(l));
        items.clear();
    };
    for (const Element *child : list.child_elements()) {
        bool is_item = child->is(ns::TEXT, "list-item");
        if (!is_item && !child->is(ns::TEXT, "list-header")) continue;
        // LibreOffice wraps a list that skips a level in an item holding only
        // that list: it is no item of its own, its list nests under the
        // previous item (or stands at this level when there is none).
        auto kids = child->child_elements();
        bool wrapper = is_item && !kids.empty() &&
                       std::all_of(kids.begin(), kids.end(), [](const Element *k) { return k->is(ns::TEXT, "list"); });
        if (wrapper) {
            std::vector<std::uint64_t> mine = counters;
            mine.push_back(items.empty() ? start : sat_add(start, items.size() - 1));
            for (const Element *k : kids) {
                CONV_TRY(auto nested, parse_list(*k, ctx, depth + 1, name, mine));
                for (auto &b : nested) {
                    if (items.empty())
                        out.push_back(std::move(b));
                    else
                        items.back().blocks.push_back(std::move(b));
                }
            }
            continue;
        }
        if (is_item && numbered) {
            if (auto sv = read_unsigned(child->attr(ns::TEXT, "start-value"))) {
                std::uint64_t v = std::min<std::uint64_t>(*sv, 4294967295ULL);
                if (first)
                    start = v;
                else if (!items.empty()) {
                    emit();
                    start = v;
                } else {
                    start = v;
                }
            }
        }
        std::uint64_t own = sat_add(start, items.size());
        std::vector<std::uint64_t> mine = counters;
        mine.push_back(own);
        std::vector<Block> blocks;
        shared::StyledRun run;
        for (const Element *c : child->child_elements()) {
            if (c->is(ns::TEXT, "list")) {
                run.flush(blocks);
                CONV_TRY(auto nested, parse_list(*c, ctx, depth + 1, name, mine));
                for (auto &b : nested) blocks.push_back(std::move(b));
            } else {
                CONV_CHECK(parse_block_elem(*c, ctx, blocks, run));
            }
        }
        run.flush(blocks);
        if (!is_item) {
            emit();
            start = next;
            for (auto &b : blocks) out.push_back(std::move(b));
            continue;
        }
        std::optional<std::string> label;
        if (name) {
            if (const ListLevels *levels = ctx.styles.list_levels(*name)) {
                std::size_t idx = std::min<std::uint64_t>(depth, 9);
                const ListLevel &lv = (*levels)[idx];
                if (lv.kind != model::MarkerKind::Bullet)
                    label = shared::composite_label(lv.pattern(idx), lv.kind, own, level_values(*levels, mine));
            }
        }
        items.push_back(model::ListItem{std::move(blocks), std::move(label)});
        next = sat_add(start, items.size());
        first = false;
    }
    emit();
    if (numbered && !out.empty()) {
        ctx.list_numbering[{nm, depth}] = next;
        if (const std::string *id = list.attr_qualified(ns::XML, "id")) ctx.list_ids[*id] = next;
    }
    return out;
}

} // namespace

Result<InlineContent> parse_inline_content(const Element &element, Ctx &ctx) {
    const std::string *sn = element.attr(ns::TEXT, "style-name");
    CONV_TRY(StyleDelta d, ctx.styles.delta("paragraph", sn ? *sn : std::string()));
    InlineContent ic;
    CONV_CHECK(walk_inlines(element, ctx, d, ic.inlines, ic.trailing));
    return ic;
}

Status walk_frame(const Element &frame, Ctx &ctx, std::vector<Inline> &inlines, std::vector<Block> &trailing) {
    if (const Element *tb = frame.find(ns::DRAW, "text-box")) {
        CONV_TRY(auto blocks, parse_container(*tb, ctx));
        for (auto &b : blocks) trailing.push_back(std::move(b));
        return ok_status();
    }
    if (const Element *obj = frame.find(ns::DRAW, "object")) {
        CONV_TRY(auto tex, formula_tex(ctx, *obj));
        if (tex) {
            inlines.push_back(Inline::Math{*tex});
            return ok_status();
        }
    }
    std::string alt;
    if (const Element *t = frame.first_descendant(ns::SVG, "title"))
        alt = t->text();
    else if (const Element *t2 = frame.first_descendant(ns::SVG, "desc"))
        alt = t2->text();
    alt = shared::clean_text(shared::trim_ws(alt));
    std::optional<model::ImageSource> source;
    if (const Element *img = frame.first_descendant(ns::DRAW, "image")) {
        const std::string *hp = img->attr(ns::XLINK, "href");
        std::string href = hp ? *hp : std::string();
        if (href.empty()) {
        } else if (shared::is_absolute_uri(href)) {
            source = model::ImageSource::from_url(href);
        } else {
            auto t = package::path::resolve("content.xml", href);
            if (t.ok()) {
                CONV_TRY(auto bytes, ctx.package.optional_part(t->path));
                if (bytes) {
                    CONV_TRY(auto id, ctx.assets.add(shared::media_type_for(t->path), t->path, **bytes));
                    source = model::ImageSource::from_asset(id);
                }
            }
        }
    }
    if (source)
        inlines.push_back(Inline::Image{alt, *source});
    else if (!alt.empty())
        inlines.push_back(Inline::Image{alt, model::ImageSource::missing()});
    return ok_status();
}

Result<std::optional<std::string>> formula_tex(Ctx &ctx, const Element &object) {
    if (const Element *m = object.find(ns::MATH, "math")) {
        std::string tex = shared::math::mathml::mathml_to_tex(*m);
        if (tex.empty()) return std::optional<std::string>();
        return std::optional<std::string>(tex);
    }
    const std::string *href = object.attr(ns::XLINK, "href");
    if (!href || href->empty() || shared::is_absolute_uri(*href)) return std::optional<std::string>();
    auto t = package::path::resolve("content.xml", *href + "/content.xml");
    if (!t.ok()) return std::optional<std::string>();
    CONV_TRY(auto doc, ctx.package.optional_xml_part(t->path));
    if (!doc) return std::optional<std::string>();
    const Element *m = doc->first_descendant(ns::MATH, "math");
    if (!m) return std::optional<std::string>();
    std::string tex = shared::math::mathml::mathml_to_tex(*m);
    if (tex.empty()) return std::optional<std::string>();
    return std::optional<std::string>(tex);
}

Status parse_block_elem(const Element &e, Ctx &ctx, std::vector<Block> &out, shared::StyledRun &run) {
    if (e.is(ns::TEXT, "p")) {
        CONV_TRY(auto ic, parse_inline_content(e, ctx));
        std::optional<shared::BlockStyle> role;
        if (const std::string *sn = e.attr(ns::TEXT, "style-name")) role = ctx.styles.block_style(*sn);
        if (role) {
            run.push(*role, std::move(ic.inlines), out);
        } else {
            run.flush(out);
            out.push_back(model::paragraph(std::move(ic.inlines)));
        }
        if (!ic.trailing.empty()) {
            run.flush(out);
            for (auto &b : ic.trailing) out.push_back(std::move(b));
        }
        return ok_status();
    }
    if (e.is(ns::TEXT, "h")) {
        run.flush(out);
        std::uint8_t level = 1;
        if (auto lv = read_unsigned(e.attr(ns::TEXT, "outline-level")); lv && *lv <= 255)
            level = static_cast<std::uint8_t>(*lv);
        CONV_TRY(auto ic, parse_inline_content(e, ctx));
        if (!model::inlines_are_empty(ic.inlines)) {
            const std::string *sn = e.attr(ns::TEXT, "style-name");
            CONV_TRY(StyleDelta base, ctx.styles.delta("paragraph", sn ? *sn : std::string()));
            model::Emphasis em;
            em.bold = base.bold.value_or(false);
            em.italic = base.italic.value_or(false);
            em.strike = base.strike.value_or(false);
            model::rebase_emphasis(ic.inlines, em);
            std::string plain = model::inlines_to_plain_text(ic.inlines);
            if (auto label = heading_label(e, level, ctx))
                ic.inlines.insert(ic.inlines.begin(), model::text_inline(*label));
            Block::Heading h;
            h.inlines = std::move(ic.inlines);
            h.anchor = plain;
            h.level = level;
            out.emplace_back(std::move(h));
        }
        for (auto &b : ic.trailing) out.push_back(std::move(b));
        return ok_status();
    }
    if (e.is(ns::TEXT, "list")) {
        run.flush(out);
        CONV_TRY(auto blocks, parse_list(e, ctx, 0, std::nullopt, {}));
        for (auto &b : blocks) out.push_back(std::move(b));
        return ok_status();
    }
    if (is_text_container(e)) {
        run.flush(out);
        CONV_TRY(auto blocks, parse_container(e, ctx));
        for (auto &b : blocks) out.push_back(std::move(b));
        return ok_status();
    }
    if (e.ns && *e.ns == ns::TEXT) {
        run.flush(out);
        return ok_status();
    }
    if (e.is(ns::TABLE, "table")) {
        run.flush(out);
        CONV_TRY(auto blocks, table::parse_table(e, ctx));
        for (auto &b : blocks) out.push_back(std::move(b));
        return ok_status();
    }
    return ok_status();
}

Result<std::vector<Block>> parse_container(const Element &element, Ctx &ctx) {
    std::vector<Block> out;
    shared::StyledRun run;
    for (const Element *c : element.child_elements()) CONV_CHECK(parse_block_elem(*c, ctx, out, run));
    run.flush(out);
    return out;
}

} // namespace converter::formats::odf::text
