#include "tools/converter/src/formats/docx/docx_internal.h"
#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/shared/drawingml/drawingml.h"
#include "tools/converter/src/shared/fields.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/math/omml.h"
#include "tools/converter/src/shared/mc.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::docx {

namespace ns = package::ns;
using model::Block;
using model::Inline;

namespace {

const std::vector<std::string_view> &understood() {
    static const std::vector<std::string_view> list = {ns::W,   ns::A, ns::PIC, ns::WP,  ns::MC, ns::C,
                                                       ns::DGM, ns::V, ns::O,   ns::WPS, ns::WPG};
    return list;
}

bool in_w(const Element &e) {
    return e.ns && *e.ns == ns::W;
}

struct Piece {
    bool is_blocks = false;
    std::vector<Inline> inlines;
    std::vector<Block> blocks;
};

std::vector<Block> pieces_into_blocks(std::vector<Piece> pieces) {
    std::vector<Block> out;
    for (auto &p : pieces) {
        if (p.is_blocks) {
            for (auto &b : p.blocks) out.push_back(std::move(b));
        } else {
            out.push_back(model::paragraph(std::move(p.inlines)));
        }
    }
    return out;
}

std::pair<std::vector<Inline>, std::vector<Block>> split_pieces(std::vector<Piece> pieces) {
    std::pair<std::vector<Inline>, std::vector<Block>> out;
    for (auto &p : pieces) {
        if (p.is_blocks) {
            for (auto &b : p.blocks) out.second.push_back(std::move(b));
        } else {
            for (auto &i : p.inlines) out.first.push_back(std::move(i));
        }
    }
    return out;
}

Result<std::vector<Block>> parse_table(const Element &tbl, const Ctx &ctx);

class InlineWalker {
  public:
    InlineWalker(const Ctx &ctx, model::Emphasis base) : ctx_(ctx), base_(base) {}

    Status walk(const Element &element);
    std::vector<Piece> finish() &&;

  private:
    Status walk_run_content(const Element &run, const model::Emphasis &em);
    Status walk_drawing(const Element &obj);
    void push(Inline in) {
        if (!fields_.empty()) {
            if (fields_.back().separated) fields_.back().result.push_back(std::move(in));
            return;
        }
        current_.push_back(std::move(in));
    }
    void push_blocks(std::vector<Block> blocks) {
        if (blocks.empty()) return;
        if (!current_.empty()) {
            Piece p;
            p.inlines = std::move(current_);
            current_.clear();
            pieces_.push_back(std::move(p));
        }
        Piece p;
        p.is_blocks = true;
        p.blocks = std::move(blocks);
        pieces_.push_back(std::move(p));
    }
    void push_field_result(const std::string &instruction, std::vector<Inline> result) {
        for (auto &in : shared::field_result(instruction, std::move(result))) push(std::move(in));
    }
    Result<std::optional<package::TargetBytes>> target_bytes(const std::string &id) {
        return package::rel_target_bytes(*ctx_.package, ctx_.rels, ctx_.part_path, id);
    }

    const Ctx &ctx_;
    model::Emphasis base_;
    std::vector<Piece> pieces_;
    std::vector<Inline> current_;
    std::vector<shared::FieldFrame> fields_;
};

std::vector<Piece> InlineWalker::finish() && {
    while (!fields_.empty()) {
        shared::FieldFrame f = std::move(fields_.back());
        fields_.pop_back();
        if (!fields_.empty()) {
            if (fields_.back().separated)
                for (auto &in : f.result) fields_.back().result.push_back(std::move(in));
        } else {
            for (auto &in : f.result) current_.push_back(std::move(in));
        }
    }
    if (!current_.empty()) {
        Piece p;
        p.inlines = std::move(current_);
        pieces_.push_back(std::move(p));
    }
    return std::move(pieces_);
}

Status InlineWalker::walk(const Element &element) {
    for (const Element *e : element.child_elements()) {
        if (e->is(ns::MC, "AlternateContent")) {
            if (const Element *b = shared::alternate_branch(*e, understood())) CONV_CHECK(walk(*b));
            continue;
        }
        if (e->is(ns::M, "oMathPara")) {
            std::vector<Block> blocks;
            for (auto &tex : shared::math::omml::omath_para_to_tex(*e)) blocks.push_back(Block(Block::Math{tex}));
            push_blocks(std::move(blocks));
            continue;
        }
        if (e->is(ns::M, "oMath")) {
            shared::math::Tex t;
            shared::math::omml::walk_children(*e, t);
            std::string tex = t.finish();
            if (!tex.empty()) push(Inline(Inline::Math{std::move(tex)}));
            continue;
        }
        if (!in_w(*e)) continue;
        const std::string &n = e->name;
        if (n == "r") {
            model::Emphasis em = base_;
            if (const Element *rpr = e->find(ns::W, "rPr")) {
                if (const Element *rs = rpr->find(ns::W, "rStyle"))
                    if (const std::string *v = rs->attr(ns::W, "val")) {
                        CONV_TRY(Toggles t, ctx_.styles->run_toggles(*v));
                        em.bold ^= t.bold;
                        em.italic ^= t.italic;
                        em.strike ^= t.strike;
                    }
                OptionalEmphasis d = rpr_delta(*rpr);
                if (d.bold) em.bold = *d.bold;
                if (d.italic) em.italic = *d.italic;
                if (d.strike) em.strike = *d.strike;
            }
            CONV_CHECK(walk_run_content(*e, em));
        } else if (n == "pPr") {
            continue;
        } else if (n == "sdt") {
            if (const Element *c = e->find(ns::W, "sdtContent")) CONV_CHECK(walk(*c));
        } else if (n == "ins" || n == "moveTo" || n == "smartTag" || n == "customXml" || n == "bdo" || n == "dir") {
            CONV_CHECK(walk(*e));
        } else if (n == "hyperlink") {
            std::optional<model::LinkTarget> target;
            if (const std::string *id = e->attr_qualified(ns::R, "id"))
                if (const package::Relationship *r = ctx_.rels.get(*id))
                    target = shared::classify_rel_target(r->external, r->target);
            if (!target)
                if (const std::string *a = e->attr(ns::W, "anchor")) target = model::LinkTarget::internal(*a);
            InlineWalker inner(ctx_, base_);
            CONV_CHECK(inner.walk(*e));
            auto [inl, blocks] = split_pieces(std::move(inner).finish());
            if (!target) {
                for (auto &in : inl) push(std::move(in));
            } else {
                push(Inline(Inline::Link{std::move(*target), std::move(inl)}));
            }
            push_blocks(std::move(blocks));
        } else if (n == "fldSimple") {
            const std::string *instr = e->attr(ns::W, "instr");
            InlineWalker inner(ctx_, base_);
            CONV_CHECK(inner.walk(*e));
            auto [inl, blocks] = split_pieces(std::move(inner).finish());
            push_field_result(instr ? *instr : std::string(), std::move(inl));
            push_blocks(std::move(blocks));
        } else if (n == "bookmarkStart") {
            if (const std::string *name = e->attr(ns::W, "name"))
                if (*name != "_GoBack") push(Inline(Inline::Anchor{*name}));
        }
    }
    return ok_status();
}

Status InlineWalker::walk_run_content(const Element &run, const model::Emphasis &em) {
    for (const Element *e : run.child_elements()) {
        if (e->is(ns::MC, "AlternateContent")) {
            if (const Element *b = shared::alternate_branch(*e, understood())) CONV_CHECK(walk_run_content(*b, em));
            continue;
        }
        if (!in_w(*e)) continue;
        const std::string &n = e->name;
        if (n == "t") {
            std::string text = shared::clean_text(e->text());
            if (!text.empty()) push(model::text_inline(std::move(text), em.bold, em.italic, em.strike, em.code));
        } else if (n == "br" || n == "cr") {
            push(Inline(Inline::LineBreak{}));
        } else if (n == "tab" || n == "ptab") {
            push(model::text_inline(" "));
        } else if (n == "drawing" || n == "pict" || n == "object") {
            CONV_CHECK(walk_drawing(*e));
        } else if (n == "fldChar") {
            const std::string *type = e->attr(ns::W, "fldCharType");
            if (!type) continue;
            if (*type == "begin") {
                fields_.push_back(shared::FieldFrame{});
            } else if (*type == "separate") {
                if (!fields_.empty()) fields_.back().separated = true;
            } else if (*type == "end") {
                if (fields_.empty()) continue;
                shared::FieldFrame f = std::move(fields_.back());
                fields_.pop_back();
                push_field_result(f.instruction, std::move(f.result));
            }
        } else if (n == "instrText") {
            if (!fields_.empty()) fields_.back().instruction += e->text();
        } else if (n == "footnoteReference" || n == "endnoteReference") {
            if (const std::string *id = e->attr(ns::W, "id"))
                push(Inline(Inline::NoteRef{(n == "footnoteReference" ? "fn" : "en") + *id}));
        }
    }
    return ok_status();
}

void collect_text_boxes(const Element &e, std::vector<const Element *> &out) {
    for (const Element *c : e.child_elements()) {
        if (c->is(ns::MC, "Fallback")) continue;
        if (c->is(ns::W, "txbxContent")) {
            out.push_back(c);
            continue;
        }
        collect_text_boxes(*c, out);
    }
}

Status InlineWalker::walk_drawing(const Element &obj) {
    std::vector<const Element *> boxes;
    collect_text_boxes(obj, boxes);
    if (!boxes.empty()) {
        std::vector<Block> all;
        for (const Element *b : boxes) {
            CONV_TRY(auto blocks, parse_blocks(*b, ctx_));
            for (auto &bl : blocks) all.push_back(std::move(bl));
        }
        push_blocks(std::move(all));
        return ok_status();
    }
    std::string descr;
    if (const Element *dp = obj.first_descendant(ns::WP, "docPr"))
        if (const std::string *d = dp->attr_unqualified("descr")) descr = shared::clean_text(*d);
    bool descr_blank = shared::is_blank(descr);
    auto graphic = [&](const Element *ref, std::string_view attr, bool chart) -> Result<std::optional<bool>> {
        if (!ref) return std::optional<bool>();
        const std::string *id = ref->attr_qualified(ns::R, attr);
        if (!id) return std::optional<bool>();
        CONV_TRY(auto tb, target_bytes(*id));
        if (!tb) return std::optional<bool>(true);
        auto tree = package::parse_xml(*tb->bytes);
        if (!tree.ok()) {
            if (tree.error().kind() == ConvertError::Kind::ResourceLimit) return std::move(tree.error());
            return std::optional<bool>(true); // skipping corrupt chart or diagram part
        }
        push_blocks(chart ? shared::drawingml::chart_blocks(tree.value())
                          : shared::drawingml::diagram_blocks(tree.value()));
        return std::optional<bool>(true);
    };
    CONV_TRY(auto chart_done, graphic(obj.first_descendant(ns::C, "chart"), "id", true));
    if (chart_done) return ok_status();
    CONV_TRY(auto diagram_done, graphic(obj.first_descendant(ns::DGM, "relIds"), "dm", false));
    if (diagram_done) return ok_status();
    if (const Element *ole = obj.first_descendant(ns::O, "OLEObject")) {
        const std::string *pid = ole->attr_unqualified("ProgID");
        std::string prog = pid ? *pid : "object";
        std::string label = descr_blank ? "Embedded object: " + prog : descr;
        model::ImageSource source = model::ImageSource::missing();
        if (const std::string *id = ole->attr_qualified(ns::R, "id")) {
            CONV_TRY(auto tb, target_bytes(*id));
            if (tb) {
                CONV_TRY(std::uint64_t asset, ctx_.add_asset("application/vnd.ms-ole-object", tb->part, *tb->bytes));
                source = model::ImageSource::from_asset(asset);
            }
        }
        push(Inline(Inline::Image{std::move(label), std::move(source)}));
        return ok_status();
    }
    std::optional<std::string> ref;
    if (const Element *blip = obj.first_descendant(ns::A, "blip")) {
        if (const std::string *v = blip->attr_qualified(ns::R, "embed"))
            ref = *v;
        else if (const std::string *l = blip->attr_qualified(ns::R, "link"))
            ref = *l;
    }
    if (!ref)
        if (const Element *im = obj.first_descendant(ns::V, "imagedata"))
            if (const std::string *v = im->attr_qualified(ns::R, "id")) ref = *v;
    if (ref) {
        CONV_TRY(auto src, shared::rel_image_source(*ctx_.package, ctx_.rels, ctx_.part_path, *ctx_.assets, *ref));
        if (src)
            push(Inline(Inline::Image{descr, std::move(*src)}));
        else if (!descr_blank)
            push(Inline(Inline::Image{descr, model::ImageSource::missing()}));
        return ok_status();
    }
    if (!descr_blank) push(Inline(Inline::Image{descr, model::ImageSource::missing()}));
    return ok_status();
}

// ---------------------------------------------------------------- paragraphs

struct ParaKind {
    enum class Kind { Heading, ListItem, Styled, Plain } kind = Kind::Plain;
    std::uint8_t level = 0;
    std::optional<std::string> label;
    model::Emphasis base;
    std::uint64_t instance = 0;
    model::MarkerKind marker = model::MarkerKind::Bullet;
    std::uint64_t list_level = 0;
    std::uint64_t number = 0;
    shared::BlockStyle style = shared::BlockStyle::Quote;
};

std::optional<unsigned long long> attr_u(const Element *e, unsigned long long max) {
    if (!e) return std::nullopt;
    const std::string *v = e->attr(ns::W, "val");
    unsigned long long x;
    if (!v || !shared::parse_unsigned(*v, x) || x > max) return std::nullopt;
    return x;
}

Result<std::pair<ParaKind, std::vector<Piece>>> parse_paragraph(const Element &p, const Ctx &ctx) {
    const Element *ppr = p.find(ns::W, "pPr");
    std::optional<std::string> style;
    std::optional<unsigned long long> outline, num_id, ilvl;
    if (ppr) {
        if (const Element *ps = ppr->find(ns::W, "pStyle"))
            if (const std::string *v = ps->attr(ns::W, "val")) style = *v;
        outline = attr_u(ppr->find(ns::W, "outlineLvl"), 255);
        if (const Element *np = ppr->find(ns::W, "numPr")) {
            num_id = attr_u(np->find(ns::W, "numId"), ~0ULL);
            ilvl = attr_u(np->find(ns::W, "ilvl"), ~0ULL);
        }
    }
    std::optional<std::uint8_t> heading;
    if (outline) {
        if (*outline <= 8) heading = static_cast<std::uint8_t>(*outline + 1);
    } else if (style) {
        CONV_TRY(heading, ctx.styles->heading_level(*style));
    }
    std::optional<shared::BlockStyle> block_style;
    if (style) {
        CONV_TRY(block_style, ctx.styles->block_style(*style));
    }
    std::optional<std::uint64_t> instance_number = num_id;
    if (!instance_number && style) {
        CONV_TRY(instance_number, ctx.styles->style_num_pr(*style));
    }
    const Instance *instance = nullptr;
    if (instance_number && *instance_number != 0) {
        auto it = ctx.numbering->find(*instance_number);
        if (it != ctx.numbering->end()) instance = &it->second;
    }
    bool numbered = false;
    ParaKind kind;
    std::uint64_t level = 0;
    if (instance) {
        if (ilvl) {
            level = std::min<std::uint64_t>(*ilvl, 8); // Word has nine levels
        } else if (style) {
            CONV_TRY(auto sl, ctx.styles->style_numbering_level(*style, *instance));
            if (!sl) {
                CONV_TRY(sl, ctx.styles->style_num_level(*style));
            }
            level = sl ? *sl : 0;
        }
        const LevelDef &def = instance->levels[level > 8 ? 8 : level];
        if (def.kind) {
            numbered = true;
            kind.marker = *def.kind;
            kind.instance = *instance_number;
            kind.list_level = level;
            if (*def.kind == model::MarkerKind::Bullet) {
                kind.number = 0;
            } else {
                auto [n, label] = ctx.counters->next(*instance_number, level, instance->levels);
                kind.number = n;
                kind.label = std::move(label);
            }
        }
    }
    model::Emphasis base;
    base.bold = ctx.styles->defaults().bold;
    base.italic = ctx.styles->defaults().italic;
    base.strike = ctx.styles->defaults().strike;
    if (style) {
        CONV_TRY(Toggles t, ctx.styles->run_toggles(*style));
        base.bold ^= t.bold;
        base.italic ^= t.italic;
        base.strike ^= t.strike;
    }
    InlineWalker walker(ctx, base);
    CONV_CHECK(walker.walk(p));
    std::vector<Piece> pieces = std::move(walker).finish();
    if (heading) {
        kind.kind = ParaKind::Kind::Heading;
        kind.level = *heading;
        kind.base = base;
        if (numbered && kind.marker != model::MarkerKind::Bullet) {
            std::string l = kind.label ? *kind.label : shared::marker_label(kind.marker, kind.number);
            kind.label = l + " ";
        } else {
            kind.label.reset();
        }
    } else if (numbered) {
        kind.kind = ParaKind::Kind::ListItem;
    } else if (block_style) {
        kind.kind = ParaKind::Kind::Styled;
        kind.style = *block_style;
    } else {
        kind.kind = ParaKind::Kind::Plain;
    }
    return std::make_pair(std::move(kind), std::move(pieces));
}

struct Runs {
    shared::StyledRun styled;
    std::vector<shared::ListEntry> list;
};

Status collect_blocks(const Element &container, const Ctx &ctx, std::vector<Block> &out, Runs &runs) {
    for (const Element *e : container.child_elements()) {
        if (e->is(ns::MC, "AlternateContent")) {
            if (const Element *b = shared::alternate_branch(*e, understood()))
                CONV_CHECK(collect_blocks(*b, ctx, out, runs));
            continue;
        }
        if (e->is(ns::M, "oMathPara") || e->is(ns::M, "oMath")) {
            runs.styled.flush(out);
            shared::flush_list(out, runs.list);
            for (auto &tex : shared::math::omml::omath_para_to_tex(*e)) out.push_back(Block(Block::Math{tex}));
            continue;
        }
        if (!in_w(*e)) continue;
        const std::string &n = e->name;
        if (n == "customXml") {
            CONV_CHECK(collect_blocks(*e, ctx, out, runs));
        } else if (n == "sdt") {
            if (const Element *c = e->find(ns::W, "sdtContent")) CONV_CHECK(collect_blocks(*c, ctx, out, runs));
        } else if (n == "tbl") {
            runs.styled.flush(out);
            shared::flush_list(out, runs.list);
            CONV_TRY(auto blocks, parse_table(*e, ctx));
            for (auto &b : blocks) out.push_back(std::move(b));
        } else if (n == "p") {
            CONV_TRY(auto para, parse_paragraph(*e, ctx));
            ParaKind &kind = para.first;
            std::vector<Piece> &pieces = para.second;
            switch (kind.kind) {
            case ParaKind::Kind::Heading: {
                runs.styled.flush(out);
                shared::flush_list(out, runs.list);
                bool heading_made = false;
                for (auto &pc : pieces) {
                    if (pc.is_blocks) {
                        for (auto &b : pc.blocks) out.push_back(std::move(b));
                        continue;
                    }
                    if (model::inlines_are_empty(pc.inlines)) continue;
                    model::rebase_emphasis(pc.inlines, kind.base);
                    if (!heading_made) {
                        if (kind.label) pc.inlines.insert(pc.inlines.begin(), model::text_inline(*kind.label));
                        out.push_back(Block(Block::Heading{std::move(pc.inlines), std::nullopt, kind.level}));
                        heading_made = true;
                    } else {
                        out.push_back(model::paragraph(std::move(pc.inlines)));
                    }
                }
                break;
            }
            case ParaKind::Kind::ListItem: {
                runs.styled.flush(out);
                shared::ListEntry entry;
                entry.blocks = pieces_into_blocks(std::move(pieces));
                entry.label = kind.label;
                entry.kind = kind.marker;
                entry.level = kind.list_level;
                entry.number = kind.number;
                entry.list_key = kind.instance;
                runs.list.push_back(std::move(entry));
                break;
            }
            case ParaKind::Kind::Styled:
                shared::flush_list(out, runs.list);
                for (auto &pc : pieces) {
                    if (pc.is_blocks) {
                        runs.styled.flush(out);
                        for (auto &b : pc.blocks) out.push_back(std::move(b));
                    } else {
                        runs.styled.push(kind.style, std::move(pc.inlines), out);
                    }
                }
                break;
            case ParaKind::Kind::Plain:
                runs.styled.flush(out);
                shared::flush_list(out, runs.list);
                for (auto &b : pieces_into_blocks(std::move(pieces))) out.push_back(std::move(b));
                break;
            }
        }
    }
    return ok_status();
}

// ---------------------------------------------------------------- tables

struct TcInfo {
    std::vector<const Element *> extra;
    const Element *element = nullptr;
    std::uint32_t colspan = 1;
    std::uint32_t rowspan = 1;
    bool continuation = false;
};

std::uint32_t grid_filler(const Element *trpr, std::string_view name) {
    if (!trpr) return 0;
    const Element *e = trpr->find(ns::W, name);
    if (!e) return 0;
    const std::string *v = e->attr(ns::W, "val");
    unsigned long long x;
    if (!v || !shared::parse_unsigned(*v, x)) return 0;
    return static_cast<std::uint32_t>(std::min<unsigned long long>(x, 1000));
}

void collect_row_cells(const Element &container, std::vector<TcInfo> &row) {
    for (const Element *e : container.child_elements()) {
        if (!in_w(*e)) continue;
        if (e->name == "tc") {
            const Element *tcpr = e->find(ns::W, "tcPr");
            bool cont = false;
            std::uint32_t span = 1;
            bool hmerge = false;
            if (tcpr) {
                if (const Element *vm = tcpr->find(ns::W, "vMerge")) {
                    const std::string *v = vm->attr(ns::W, "val");
                    cont = !v || *v != "restart";
                }
                if (const Element *gs = tcpr->find(ns::W, "gridSpan"))
                    if (const std::string *v = gs->attr(ns::W, "val")) {
                        unsigned long long x;
                        if (shared::parse_unsigned(*v, x))
                            span = static_cast<std::uint32_t>(x == 0 ? 1 : std::min<unsigned long long>(x, 1000));
                    }
                if (const Element *hm = tcpr->find(ns::W, "hMerge")) {
                    const std::string *v = hm->attr(ns::W, "val");
                    hmerge = !v || *v != "restart";
                }
            }
            if (hmerge && !row.empty() && !row.back().continuation) {
                row.back().colspan += span;
                row.back().extra.push_back(e);
                continue;
            }
            TcInfo t;
            t.element = e;
            t.colspan = span;
            t.continuation = cont;
            row.push_back(t);
        } else if (e->name == "sdt") {
            if (const Element *c = e->find(ns::W, "sdtContent")) collect_row_cells(*c, row);
        } else if (e->name == "customXml") {
            collect_row_cells(*e, row);
        }
    }
}

Result<std::vector<Block>> parse_table(const Element &tbl, const Ctx &ctx) {
    std::vector<std::vector<TcInfo>> rows;
    for (const Element *tr : tbl.children_named(ns::W, "tr")) {
        const Element *trpr = tr->find(ns::W, "trPr");
        std::vector<TcInfo> row;
        for (std::uint32_t i = 0; i < grid_filler(trpr, "gridBefore"); ++i) row.push_back(TcInfo{});
        collect_row_cells(*tr, row);
        for (std::uint32_t i = 0; i < grid_filler(trpr, "gridAfter"); ++i) row.push_back(TcInfo{});
        rows.push_back(std::move(row));
    }
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> prev;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::map<std::size_t, std::pair<std::size_t, std::size_t>> cur;
        std::size_t col = 0;
        for (std::size_t k = 0; k < rows[r].size(); ++k) {
            TcInfo &c = rows[r][k];
            if (c.continuation) {
                auto it = prev.find(col);
                if (it != prev.end()) {
                    rows[it->second.first][it->second.second].rowspan++;
                    for (std::size_t j = 0; j < c.colspan; ++j) cur[col + j] = it->second;
                } else {
                    c.continuation = false;
                }
            } else {
                for (std::size_t j = 0; j < c.colspan; ++j) cur[col + j] = {r, k};
            }
            col += c.colspan;
        }
        prev = std::move(cur);
    }
    std::size_t hint = 0;
    for (const Element *tr : tbl.children_named(ns::W, "tr")) {
        const Element *trpr = tr->find(ns::W, "trPr");
        if (!trpr || on_off(*trpr, "tblHeader") != OnOff::On) break;
        ++hint;
    }
    shared::GridBuilder grid(false);
    for (auto &row : rows) {
        grid.start_row();
        for (auto &c : row) {
            if (c.continuation) {
                for (std::uint32_t j = 0; j < c.colspan; ++j) grid.covered();
                continue;
            }
            std::vector<Block> content;
            if (c.element) {
                CONV_TRY(content, parse_blocks(*c.element, ctx));
            }
            for (const Element *x : c.extra) {
                CONV_TRY(auto more, parse_blocks(*x, ctx));
                for (auto &b : more) content.push_back(std::move(b));
            }
            CONV_CHECK(grid.place(std::move(content), std::max<std::uint32_t>(1, c.colspan),
                                  std::max<std::uint32_t>(1, c.rowspan)));
        }
    }
    model::Table t = std::move(grid).finish();
    std::vector<Block> out;
    if (t.rows.empty()) return out;
    t.header_rows = shared::resolve_header_rows(t, hint);
    out.push_back(Block(std::move(t)));
    return out;
}

} // namespace

Result<std::vector<Block>> parse_blocks(const Element &container, const Ctx &ctx) {
    std::vector<Block> out;
    Runs runs;
    CONV_CHECK(collect_blocks(container, ctx, out, runs));
    runs.styled.flush(out);
    shared::flush_list(out, runs.list);
    return out;
}

std::string typed_part_path(const package::Relationships &rels, std::string_view source, std::string_view type,
                            std::string_view fallback) {
    auto rel = rels.first_of_type(ns::rel_type(type));
    std::string target = rel ? rel->second.target : std::string(fallback);
    auto r = package::path::resolve(source, target);
    if (r.ok()) return r->path;
    auto f = package::path::resolve(source, fallback);
    if (f.ok()) return f->path;
    return std::string(fallback);
}

Result<model::Document> parse(std::string_view bytes) {
    auto opened = package::Package::open(bytes);
    if (!opened.ok()) {
        if (auto e = package::probe_ole(bytes)) return std::move(*e);
        return std::move(opened.error());
    }
    package::Package pkg = std::move(opened).value();
    CONV_TRY(package::Relationships root_rels, package::read_rels(pkg, "_rels/.rels"));
    std::string main_path = "word/document.xml";
    if (auto rel = root_rels.first_of_type(ns::rel_type("officeDocument"))) {
        auto r = package::path::resolve("", rel->second.target);
        if (r.ok()) main_path = r->path;
    }
    CONV_TRY(package::Relationships main_rels, package::read_rels(pkg, package::rels_part_for(main_path)));
    std::string styles_path = typed_part_path(main_rels, main_path, "styles", "styles.xml");
    CONV_TRY(auto styles_tree, pkg.optional_xml_part(styles_path));
    const Element *styles_el = nullptr;
    if (styles_tree)
        if (const Element *root = styles_tree->first_element(); root && root->is(ns::W, "styles")) styles_el = root;
    Styles styles = Styles::parse_opt(styles_el);
    std::string numbering_path = typed_part_path(main_rels, main_path, "numbering", "numbering.xml");
    CONV_TRY(auto numbering_tree, pkg.optional_xml_part(numbering_path));
    Instances instances;
    if (numbering_tree)
        if (const Element *root = numbering_tree->first_element(); root && root->is(ns::W, "numbering")) {
            CONV_TRY(instances, parse_numbering(*root, styles));
        }
    CONV_TRY(Element main_tree, pkg.required_xml_part(main_path));
    const Element *document = main_tree.first_element();
    const Element *body = nullptr;
    if (document && document->is(ns::W, "document")) body = document->find(ns::W, "body");
    if (!body) return ConvertError::malformed_part(main_path, "no document body");
    shared::AssetSink sink;
    Counters counters;
    std::string footnotes_path = typed_part_path(main_rels, main_path, "footnotes", "footnotes.xml");
    std::string endnotes_path = typed_part_path(main_rels, main_path, "endnotes", "endnotes.xml");
    Ctx ctx{main_path, &pkg, std::move(main_rels), &styles, &instances, &counters, &sink};
    model::Document doc;
    CONV_TRY(doc.blocks, parse_blocks(*body, ctx));
    struct NotePart {
        std::string path;
        const char *root;
        const char *item;
        const char *prefix;
        model::NoteKind kind;
    };
    for (const NotePart &np : {NotePart{footnotes_path, "footnotes", "footnote", "fn", model::NoteKind::Footnote},
                               NotePart{endnotes_path, "endnotes", "endnote", "en", model::NoteKind::Endnote}}) {
        CONV_TRY(auto tree, pkg.optional_xml_part(np.path));
        if (!tree) continue;
        const Element *root = tree->first_element();
        if (!root || !root->is(ns::W, np.root)) continue;
        CONV_TRY(package::Relationships rels, package::read_rels(pkg, package::rels_part_for(np.path)));
        Ctx nctx{np.path, &pkg, std::move(rels), &styles, &instances, &counters, &sink};
        for (const Element *item : root->children_named(ns::W, np.item)) {
            if (const std::string *t = item->attr(ns::W, "type"))
                if (*t == "separator" || *t == "continuationSeparator" || *t == "continuationNotice") continue;
            const std::string *id = item->attr(ns::W, "id");
            if (!id) continue;
            CONV_TRY(auto blocks, parse_blocks(*item, nctx));
            doc.notes.push_back(model::Note{np.prefix + *id, std::move(blocks), np.kind});
        }
    }
    doc.assets = sink.take();
    return doc;
}

} // namespace converter::formats::docx
