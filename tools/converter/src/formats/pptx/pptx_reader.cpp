// PowerPoint (PresentationML) reader: slides in presentation order, the
// placeholder cascade for bullets and emphasis, tables, charts, diagrams,
// pictures, speaker notes and anchors for linked slides.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/relationships.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/drawingml/drawingml.h"
#include "tools/converter/src/shared/fields.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/math/omml.h"
#include "tools/converter/src/shared/math/tex.h"
#include "tools/converter/src/shared/mc.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::pptx {

namespace ns = package::ns;
using model::Block;
using model::Inline;
using package::Element;

namespace {

enum class Tri { Unset, Off, On };

struct ParaProps {
    enum class Bullet { Unset, None, Char, AutoNum } bullet = Bullet::Unset;
    model::MarkerKind marker = model::MarkerKind::Bullet;
    enum class NumberStyle { Period, ParenR, ParenBoth, Plain } number_style = NumberStyle::Period;
    std::uint64_t start_at = 1;
    Tri bold = Tri::Unset, italic = Tri::Unset, strike = Tri::Unset;
};
using LevelStyles = std::array<ParaProps, 9>;

struct Placeholder {
    std::string ph_type;
    std::optional<std::string> idx;
    LevelStyles levels;
};
struct LayoutInfo {
    std::vector<Placeholder> placeholders;
    std::optional<std::string> master;
};
struct MasterInfo {
    std::vector<Placeholder> placeholders;
    LevelStyles title_styles, body_styles, other_styles;
};
struct PhInfo {
    std::string ph_type = "body";
    std::optional<std::string> idx;
};

struct SlideCtx {
    package::Package *package = nullptr;
    package::Relationships rels;
    std::string part_path;
    shared::AssetSink *assets = nullptr;
    const LevelStyles *defaults = nullptr;
    std::uint64_t *list_counter = nullptr;
    const std::map<std::string, std::string> *anchors = nullptr;
    const LayoutInfo *layout = nullptr;
    const MasterInfo *master = nullptr;
};

std::string rel_type(std::string_view name) {
    return ns::rel_type(name);
}

struct Rpr {
    Tri bold = Tri::Unset, italic = Tri::Unset, strike = Tri::Unset;
};

Rpr rpr_delta(const Element &e) {
    Rpr r;
    auto tri = [](const std::string *v) {
        if (!v) return Tri::Unset;
        return (*v == "true" || *v == "on" || *v == "1") ? Tri::On : Tri::Off;
    };
    r.bold = tri(e.attr_unqualified("b"));
    r.italic = tri(e.attr_unqualified("i"));
    if (const std::string *s = e.attr_unqualified("strike"))
        r.strike = (*s == "sngStrike" || *s == "dblStrike") ? Tri::On : Tri::Off;
    return r;
}

ParaProps paragraph_props(const Element &e) {
    ParaProps p;
    if (e.find(ns::A, "buNone")) {
        p.bullet = ParaProps::Bullet::None;
    } else if (const Element *an = e.find(ns::A, "buAutoNum")) {
        p.bullet = ParaProps::Bullet::AutoNum;
        const std::string *tp = an->attr_unqualified("type");
        std::string type = tp ? *tp : std::string();
        p.marker = model::MarkerKind::Decimal;
        p.number_style = ParaProps::NumberStyle::Period;
        if (type.size() >= 5) {
            if (shared::starts_with(type, "alphaLc"))
                p.marker = model::MarkerKind::LowerAlpha;
            else if (shared::starts_with(type, "alphaUc"))
                p.marker = model::MarkerKind::UpperAlpha;
            else if (shared::starts_with(type, "romanLc"))
                p.marker = model::MarkerKind::LowerRoman;
            else if (shared::starts_with(type, "romanUc"))
                p.marker = model::MarkerKind::UpperRoman;
            if (type.size() > 8 && shared::ends_with(type, "ParenBoth"))
                p.number_style = ParaProps::NumberStyle::ParenBoth;
            else if (shared::ends_with(type, "ParenR"))
                p.number_style = ParaProps::NumberStyle::ParenR;
            else if (shared::ends_with(type, "Plain"))
                p.number_style = ParaProps::NumberStyle::Plain;
        }
        p.start_at = 1;
        if (const std::string *sa = an->attr_unqualified("startAt")) {
            long long v;
            if (shared::parse_signed(*sa, v) && v >= 1)
                p.start_at = static_cast<std::uint64_t>(std::min<long long>(v, 32767));
        }
    } else if (e.find(ns::A, "buChar")) {
        p.bullet = ParaProps::Bullet::Char;
    }
    if (const Element *d = e.find(ns::A, "defRPr")) {
        Rpr r = rpr_delta(*d);
        p.bold = r.bold, p.italic = r.italic, p.strike = r.strike;
    }
    return p;
}

LevelStyles parse_level_styles(const Element *e) {
    LevelStyles ls{};
    if (!e) return ls;
    for (int n = 1; n <= 9; ++n)
        if (const Element *l = e->find(ns::A, "lvl" + std::to_string(n) + "pPr"))
            ls[static_cast<std::size_t>(n - 1)] = paragraph_props(*l);
    return ls;
}

void merge(ParaProps &lower, const ParaProps &upper) {
    if (upper.bullet != ParaProps::Bullet::Unset) {
        lower.bullet = upper.bullet;
        lower.marker = upper.marker;
        lower.number_style = upper.number_style;
        lower.start_at = upper.start_at;
    }
    if (upper.bold != Tri::Unset) lower.bold = upper.bold;
    if (upper.italic != Tri::Unset) lower.italic = upper.italic;
    if (upper.strike != Tri::Unset) lower.strike = upper.strike;
}

std::vector<Placeholder> collect_placeholders(const Element &sp_tree) {
    std::vector<Placeholder> out;
    for (const package::Node *n : sp_tree.descendant_nodes()) {
        const Element *sp = n->element();
        if (!sp || !sp->is(ns::P, "sp")) continue;
        const Element *ph = sp->first_descendant(ns::P, "ph");
        if (!ph) continue;
        Placeholder p;
        const std::string *t = ph->attr_unqualified("type");
        p.ph_type = t ? *t : "body";
        if (const std::string *i = ph->attr_unqualified("idx")) p.idx = *i;
        if (const Element *tx = sp->find(ns::P, "txBody")) p.levels = parse_level_styles(tx->find(ns::A, "lstStyle"));
        out.push_back(std::move(p));
    }
    return out;
}

bool is_title(const std::string &t) {
    return t == "title" || t == "ctrTitle";
}

const Placeholder *match_placeholder(const std::vector<Placeholder> &list, const std::string &type,
                                     const std::optional<std::string> &idx) {
    if (idx)
        for (const auto &p : list)
            if (p.idx && *p.idx == *idx) return &p;
    if (is_title(type)) {
        for (const auto &p : list)
            if (is_title(p.ph_type)) return &p;
        return nullptr;
    }
    for (const auto &p : list)
        if (p.ph_type == type) return &p;
    for (const auto &p : list)
        if (!is_title(p.ph_type)) return &p;
    return nullptr;
}

ParaProps base_props(const SlideCtx &ctx, const std::optional<PhInfo> &ph, const LevelStyles &own,
                     std::uint64_t level) {
    std::size_t L = level > 8 ? 8 : static_cast<std::size_t>(level);
    ParaProps p = ctx.defaults ? (*ctx.defaults)[L] : ParaProps{};
    if (ctx.master) {
        const LevelStyles &ms = !ph ? ctx.master->other_styles
                                    : (is_title(ph->ph_type) ? ctx.master->title_styles : ctx.master->body_styles);
        merge(p, ms[L]);
        if (ph)
            if (const Placeholder *mp = match_placeholder(ctx.master->placeholders, ph->ph_type, ph->idx))
                merge(p, mp->levels[L]);
    }
    if (ctx.layout && ph)
        if (const Placeholder *lp = match_placeholder(ctx.layout->placeholders, ph->ph_type, ph->idx))
            merge(p, lp->levels[L]);
    merge(p, own[L]);
    return p;
}

std::uint64_t para_level(const Element &p) {
    if (const Element *ppr = p.find(ns::A, "pPr"))
        if (const std::string *l = ppr->attr_unqualified("lvl")) {
            unsigned long long v;
            if (shared::parse_unsigned(*l, v)) return std::min<unsigned long long>(v, 8); // nine levels
        }
    return 0;
}

std::vector<Inline> parse_para_inlines(const Element &p, const SlideCtx &ctx, bool bold, bool italic, bool strike) {
    std::vector<Inline> out;
    for (const Element *e : p.child_elements()) {
        if (e->is(ns::A14, "m")) {
            const Element *src = e->find(ns::M, "oMathPara");
            auto texs = shared::math::omml::omath_para_to_tex(src ? *src : *e);
            for (std::size_t i = 0; i < texs.size(); ++i) {
                if (i) out.push_back(Inline(Inline::LineBreak{}));
                out.push_back(Inline(Inline::Math{texs[i]}));
            }
        } else if (e->is(ns::A, "br")) {
            out.push_back(Inline(Inline::LineBreak{}));
        } else if (e->is(ns::A, "r") || e->is(ns::A, "fld")) {
            const Element *t = e->find(ns::A, "t");
            std::string text = shared::clean_text(t ? t->text() : std::string());
            if (text.empty()) continue;
            bool b = bold, i = italic, s = strike;
            const Element *rpr = e->find(ns::A, "rPr");
            if (rpr) {
                Rpr r = rpr_delta(*rpr);
                if (r.bold != Tri::Unset) b = r.bold == Tri::On;
                if (r.italic != Tri::Unset) i = r.italic == Tri::On;
                if (r.strike != Tri::Unset) s = r.strike == Tri::On;
            }
            Inline ti = model::text_inline(std::move(text), b, i, s, false);
            const Element *click = rpr ? rpr->find(ns::A, "hlinkClick") : nullptr;
            const std::string *id = click ? click->attr_qualified(ns::R, "id") : nullptr;
            const package::Relationship *rel = id ? ctx.rels.get(*id) : nullptr;
            if (!rel) {
                out.push_back(std::move(ti));
                continue;
            }
            if (!rel->external) {
                auto resolved = package::path::resolve(ctx.part_path, rel->target);
                if (resolved.ok() && ctx.anchors)
                    if (auto it = ctx.anchors->find(resolved->path); it != ctx.anchors->end()) {
                        out.push_back(Inline(Inline::Link{model::LinkTarget::internal(it->second), {std::move(ti)}}));
                        continue;
                    }
            }
            model::LinkTarget target = shared::classify_rel_target(rel->external, rel->target);
            if (target.value.empty() && target.kind != model::LinkTarget::Kind::Internal) {
                out.push_back(std::move(ti));
                continue;
            }
            out.push_back(Inline(Inline::Link{std::move(target), {std::move(ti)}}));
        }
    }
    return out;
}

void parse_text_body(const Element &body, SlideCtx &ctx, const std::optional<PhInfo> &ph, std::vector<Block> &out) {
    LevelStyles own = parse_level_styles(body.find(ns::A, "lstStyle"));
    std::uint64_t key = ++*ctx.list_counter;
    std::array<std::uint64_t, 9> counters{};
    std::array<bool, 9> started{};
    std::vector<shared::ListEntry> pending;
    for (const Element *p : body.children_named(ns::A, "p")) {
        std::uint64_t level = para_level(*p);
        ParaProps props = base_props(ctx, ph, own, level);
        if (const Element *ppr = p->find(ns::A, "pPr")) merge(props, paragraph_props(*ppr));
        auto inl = parse_para_inlines(*p, ctx, props.bold == Tri::On, props.italic == Tri::On, props.strike == Tri::On);
        if (model::inlines_are_empty(inl)) {
            shared::flush_list(out, pending);
            continue;
        }
        if (props.bullet == ParaProps::Bullet::Char) {
            shared::ListEntry e;
            e.blocks.push_back(model::paragraph(std::move(inl)));
            e.list_key = key;
            e.kind = model::MarkerKind::Bullet;
            e.level = level;
            e.number = 0;
            pending.push_back(std::move(e));
        } else if (props.bullet == ParaProps::Bullet::AutoNum) {
            std::size_t L = level > 8 ? 8 : static_cast<std::size_t>(level);
            if (!started[L]) {
                counters[L] = props.start_at;
                started[L] = true;
            } else if (counters[L] != ~0ULL) {
                counters[L] += 1;
            }
            for (std::size_t j = L + 1; j < 9; ++j) started[j] = false;
            std::string ord = shared::marker_ordinal(props.marker, counters[L]);
            std::optional<std::string> label;
            switch (props.number_style) {
            case ParaProps::NumberStyle::ParenR:
                label = ord + ")";
                break;
            case ParaProps::NumberStyle::ParenBoth:
                label = "(" + ord + ")";
                break;
            case ParaProps::NumberStyle::Plain:
                label = ord;
                break;
            case ParaProps::NumberStyle::Period:
                break;
            }
            shared::ListEntry e;
            e.blocks.push_back(model::paragraph(std::move(inl)));
            e.label = std::move(label);
            e.list_key = key;
            e.kind = props.marker;
            e.level = level;
            e.number = counters[L];
            pending.push_back(std::move(e));
        } else {
            shared::flush_list(out, pending);
            if (auto lines = shared::math::math_lines(inl)) {
                for (auto &tex : *lines) out.push_back(Block(Block::Math{std::move(tex)}));
            } else {
                out.push_back(model::paragraph(std::move(inl)));
            }
        }
    }
    shared::flush_list(out, pending);
}

std::optional<std::uint32_t> read_span(const Element &e, const char *name) {
    const std::string *v = e.attr_unqualified(name);
    unsigned long long x;
    if (!v || !shared::parse_unsigned(*v, x) || x > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(x);
}

bool is_true(const std::string *v) {
    return v && (*v == "true" || *v == "1");
}

Status parse_graphic_frame(const Element &frame, SlideCtx &ctx, std::vector<Block> &out) {
    if (const Element *tbl = frame.first_descendant(ns::A, "tbl")) {
        bool header = false;
        if (const Element *tp = tbl->find(ns::A, "tblPr")) header = is_true(tp->attr_unqualified("firstRow"));
        shared::GridBuilder grid(false);
        for (const Element *tr : tbl->children_named(ns::A, "tr")) {
            grid.start_row();
            for (const Element *tc : tr->children_named(ns::A, "tc")) {
                if (is_true(tc->attr_unqualified("hMerge")) || is_true(tc->attr_unqualified("vMerge"))) {
                    grid.covered();
                    continue;
                }
                std::uint32_t cs = read_span(*tc, "gridSpan").value_or(1), rs = read_span(*tc, "rowSpan").value_or(1);
                std::vector<Block> content;
                if (const Element *tx = tc->find(ns::A, "txBody")) parse_text_body(*tx, ctx, std::nullopt, content);
                CONV_CHECK(grid.place(std::move(content), cs ? cs : 1, rs ? rs : 1));
            }
        }
        model::Table t = std::move(grid).finish();
        if (t.rows.empty()) return ok_status();
        t.header_rows = shared::resolve_header_rows(t, header ? 1 : 0);
        out.push_back(Block(std::move(t)));
        return ok_status();
    }
    auto rel_id = [](const Element &e, std::string_view local) -> const std::string * {
        for (const auto &a : e.attrs)
            if (a.name == local && a.ns && *a.ns == ns::R) return &a.value;
        return nullptr;
    };
    if (const Element *ole = frame.first_descendant(ns::P, "oleObj")) {
        const std::string *pid = ole->attr_unqualified("progId");
        std::string prog = pid ? *pid : "object";
        const std::string *nm = ole->attr_unqualified("name");
        std::string label(nm ? shared::trim_ws(*nm) : std::string_view());
        if (label.empty()) label = "Embedded object: " + prog;
        model::ImageSource src = model::ImageSource::missing();
        if (const std::string *id = rel_id(*ole, "id")) {
            CONV_TRY(auto tb, package::rel_target_bytes(*ctx.package, ctx.rels, ctx.part_path, *id));
            if (tb) {
                CONV_TRY(std::uint64_t a, ctx.assets->add("application/vnd.ms-ole-object", tb->part, *tb->bytes));
                src = model::ImageSource::from_asset(a);
            }
        }
        out.push_back(model::paragraph({Inline(Inline::Image{std::move(label), std::move(src)})}));
        return ok_status();
    }
    auto graphic = [&](const Element *ref, std::string_view attr, bool chart) -> Status {
        const std::string *id = rel_id(*ref, attr);
        if (!id) return ok_status();
        CONV_TRY(auto tb, package::rel_target_bytes(*ctx.package, ctx.rels, ctx.part_path, *id));
        if (!tb) return ok_status();
        auto tree = package::parse_xml(*tb->bytes);
        if (!tree.ok()) {
            if (tree.error().kind() == ConvertError::Kind::ResourceLimit) return std::move(tree.error());
            return ok_status(); // skipping corrupt chart or diagram part
        }
        for (auto &b :
             chart ? shared::drawingml::chart_blocks(tree.value()) : shared::drawingml::diagram_blocks(tree.value()))
            out.push_back(std::move(b));
        return ok_status();
    };
    if (const Element *c = frame.first_descendant(ns::C, "chart")) return graphic(c, "id", true);
    if (const Element *d = frame.first_descendant(ns::DGM, "relIds")) return graphic(d, "dm", false);
    return ok_status();
}

Status parse_picture(const Element &pic, SlideCtx &ctx, std::vector<Block> &out) {
    std::string alt;
    if (const Element *nv = pic.first_descendant(ns::P, "cNvPr"))
        if (const std::string *d = nv->attr_unqualified("descr")) alt = shared::clean_text(*d);
    std::optional<model::ImageSource> src;
    if (const Element *blip = pic.first_descendant(ns::A, "blip")) {
        const std::string *id = blip->attr_qualified(ns::R, "embed");
        if (!id) id = blip->attr_qualified(ns::R, "link");
        if (id) {
            CONV_TRY(src, shared::rel_image_source(*ctx.package, ctx.rels, ctx.part_path, *ctx.assets, *id));
        }
    }
    if (src)
        out.push_back(model::paragraph({Inline(Inline::Image{alt, std::move(*src)})}));
    else if (!shared::is_blank(alt))
        out.push_back(model::paragraph({Inline(Inline::Image{alt, model::ImageSource::missing()})}));
    return ok_status();
}

void title_block(const Element &sp, const Element &body, SlideCtx &ctx, const PhInfo &ph, std::vector<Block> &out) {
    LevelStyles own = parse_level_styles(body.find(ns::A, "lstStyle"));
    std::vector<Inline> title;
    (void)sp;
    for (const Element *p : body.children_named(ns::A, "p")) {
        std::uint64_t level = para_level(*p);
        ParaProps props = base_props(ctx, ph, own, level);
        if (const Element *ppr = p->find(ns::A, "pPr")) merge(props, paragraph_props(*ppr));
        bool b = props.bold == Tri::On, i = props.italic == Tri::On, s = props.strike == Tri::On;
        auto inl = parse_para_inlines(*p, ctx, b, i, s);
        if (model::inlines_are_empty(inl)) continue;
        model::rebase_emphasis(inl, model::Emphasis{b, i, s, false});
        if (!title.empty()) title.push_back(Inline(Inline::LineBreak{}));
        for (auto &in : inl) title.push_back(std::move(in));
    }
    if (model::inlines_are_empty(title)) return;
    std::string anchor = model::inlines_to_plain_text(title);
    out.push_back(Block(Block::Heading{std::move(title), std::move(anchor), 2}));
}

const std::vector<std::string_view> &understood() {
    static const std::vector<std::string_view> list = {ns::P, ns::A, ns::R, ns::MC, ns::A14};
    return list;
}

Status parse_shapes(const Element &container, SlideCtx &ctx, std::vector<Block> &out) {
    for (const Element *e : container.child_elements()) {
        if (e->is(ns::MC, "AlternateContent")) {
            if (const Element *b = shared::alternate_branch(*e, understood())) CONV_CHECK(parse_shapes(*b, ctx, out));
        } else if (e->is(ns::P, "grpSp")) {
            CONV_CHECK(parse_shapes(*e, ctx, out));
        } else if (e->is(ns::P, "graphicFrame")) {
            CONV_CHECK(parse_graphic_frame(*e, ctx, out));
        } else if (e->is(ns::P, "pic")) {
            CONV_CHECK(parse_picture(*e, ctx, out));
        } else if (e->is(ns::P, "sp") || e->is(ns::P, "cxnSp")) {
            std::optional<PhInfo> ph;
            if (const Element *p = e->first_descendant(ns::P, "ph")) {
                PhInfo info;
                if (const std::string *t = p->attr_unqualified("type")) info.ph_type = *t;
                if (const std::string *i = p->attr_unqualified("idx")) info.idx = *i;
                ph = info;
            }
            if (ph && (ph->ph_type == "dt" || ph->ph_type == "ftr" || ph->ph_type == "sldNum")) continue;
            const Element *body = e->find(ns::P, "txBody");
            if (!body) continue;
            if (ph && is_title(ph->ph_type))
                title_block(*e, *body, ctx, *ph, out);
            else
                parse_text_body(*body, ctx, ph, out);
        }
    }
    return ok_status();
}

std::optional<std::string> rel_target_of_type(const package::Relationships &rels, std::string_view source,
                                              std::string_view type) {
    auto r = rels.first_of_type(rel_type(type));
    if (!r) return std::nullopt;
    auto resolved = package::path::resolve(source, r->second.target);
    if (!resolved.ok()) return std::nullopt;
    return resolved->path;
}

Result<LayoutInfo> load_layout(package::Package &pkg, const std::string &path) {
    LayoutInfo info;
    CONV_TRY(auto tree, pkg.optional_xml_part(path));
    if (tree)
        if (const Element *st = tree->first_descendant(ns::P, "spTree")) info.placeholders = collect_placeholders(*st);
    CONV_TRY(auto rels, package::read_rels(pkg, package::rels_part_for(path)));
    info.master = rel_target_of_type(rels, path, "slideMaster");
    return info;
}

Result<MasterInfo> load_master(package::Package &pkg, const std::string &path) {
    MasterInfo info;
    CONV_TRY(auto tree, pkg.optional_xml_part(path));
    if (!tree) return info;
    if (const Element *ts = tree->first_descendant(ns::P, "txStyles")) {
        info.title_styles = parse_level_styles(ts->find(ns::P, "titleStyle"));
        info.body_styles = parse_level_styles(ts->find(ns::P, "bodyStyle"));
        info.other_styles = parse_level_styles(ts->find(ns::P, "otherStyle"));
    }
    if (const Element *st = tree->first_descendant(ns::P, "spTree")) info.placeholders = collect_placeholders(*st);
    return info;
}

} // namespace

Result<model::Document> parse(std::string_view bytes) {
    auto opened = package::Package::open(bytes);
    if (!opened.ok()) {
        if (auto e = package::probe_ole(bytes)) return std::move(*e);
        return std::move(opened.error());
    }
    package::Package pkg = std::move(opened).value();
    CONV_TRY(auto root_rels, package::read_rels(pkg, "_rels/.rels"));
    std::string pres_path = rel_target_of_type(root_rels, "", "officeDocument").value_or("ppt/presentation.xml");
    CONV_TRY(Element pres, pkg.required_xml_part(pres_path));
    CONV_TRY(auto pres_rels, package::read_rels(pkg, package::rels_part_for(pres_path)));
    LevelStyles defaults = parse_level_styles(pres.first_descendant(ns::P, "defaultTextStyle"));
    std::vector<std::string> slides;
    const Element *list = pres.first_descendant(ns::P, "sldIdLst");
    if (list)
        for (const Element *sid : list->children_named(ns::P, "sldId")) {
            const std::string *id = sid->attr_qualified(ns::R, "id");
            if (!id) continue;
            auto target = pres_rels.internal_target(*id);
            if (!target) continue;
            auto resolved = package::path::resolve(pres_path, *target);
            if (!resolved.ok()) continue;
            slides.push_back(resolved->path);
        }
    if (slides.empty()) return ConvertError::malformed_part(pres_path, "presentation has no slide list");
    std::map<std::string, std::string> anchors;
    for (std::size_t i = 0; i < slides.size(); ++i) anchors[slides[i]] = "slide-" + std::to_string(i + 1);
    std::vector<package::Relationships> slide_rels;
    for (const auto &s : slides) {
        CONV_TRY(auto r, package::read_rels(pkg, package::rels_part_for(s)));
        slide_rels.push_back(std::move(r));
    }
    std::set<std::string> link_targets;
    for (std::size_t i = 0; i < slides.size(); ++i)
        for (const auto &[id, rel] : slide_rels[i].all())
            if (!rel.external && rel.rel_type == rel_type("slide")) {
                auto r = package::path::resolve(slides[i], rel.target);
                if (r.ok()) link_targets.insert(r->path);
            }
    std::map<std::string, LayoutInfo> layouts;
    std::map<std::string, MasterInfo> masters;
    shared::AssetSink sink;
    std::uint64_t list_counter = 0;
    model::Document doc;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        const std::string &path = slides[i];
        CONV_TRY(auto tree, pkg.optional_xml_part(path));
        if (!tree) {
            ++skipped; // skipping unusable slide
            continue;
        }
        const Element *sld = tree->find(ns::P, "sld");
        const Element *csld = sld ? sld->find(ns::P, "cSld") : nullptr;
        const Element *sp_tree = csld ? csld->find(ns::P, "spTree") : nullptr;
        if (!sp_tree) {
            ++skipped; // skipping slide without a shape tree
            continue;
        }
        const LayoutInfo *layout = nullptr;
        const MasterInfo *master = nullptr;
        if (auto lp = rel_target_of_type(slide_rels[i], path, "slideLayout")) {
            if (!layouts.count(*lp)) {
                CONV_TRY(auto li, load_layout(pkg, *lp));
                layouts.emplace(*lp, std::move(li));
            }
            layout = &layouts.at(*lp);
            if (layout->master) {
                if (!masters.count(*layout->master)) {
                    CONV_TRY(auto mi, load_master(pkg, *layout->master));
                    masters.emplace(*layout->master, std::move(mi));
                }
                master = &masters.at(*layout->master);
            }
        }
        if (link_targets.count(path)) doc.blocks.push_back(model::paragraph({Inline(Inline::Anchor{anchors[path]})}));
        SlideCtx ctx{&pkg, slide_rels[i], path, &sink, &defaults, &list_counter, &anchors, layout, master};
        CONV_CHECK(parse_shapes(*sp_tree, ctx, doc.blocks));
        if (auto np = rel_target_of_type(slide_rels[i], path, "notesSlide")) {
            CONV_TRY(auto ntree, pkg.optional_xml_part(*np));
            CONV_TRY(auto nrels, package::read_rels(pkg, package::rels_part_for(*np)));
            if (ntree) {
                SlideCtx nctx{&pkg, std::move(nrels), *np, &sink, &defaults, &list_counter, &anchors, nullptr, nullptr};
                std::vector<Block> notes;
                for (const Element *sp : ntree->descendants(ns::P, "sp")) {
                    if (const Element *ph = sp->first_descendant(ns::P, "ph")) {
                        const std::string *t = ph->attr_unqualified("type");
                        std::string type = t ? *t : "body";
                        if (type == "dt" || type == "hdr" || type == "ftr" || type == "sldImg" || type == "sldNum")
                            continue;
                    }
                    if (const Element *body = sp->find(ns::P, "txBody"))
                        parse_text_body(*body, nctx, std::nullopt, notes);
                }
                if (!notes.empty()) doc.blocks.push_back(Block(Block::Quote{std::move(notes)}));
            }
        }
    }
    if (skipped == slides.size()) return ConvertError::malformed("no slide in the presentation could be read");
    doc.assets = sink.take();
    return doc;
}

} // namespace converter::formats::pptx
