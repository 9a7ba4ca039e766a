// OpenDocument package entry and presentations.
#include "tools/converter/src/formats/odf/odf.h"
#include "tools/converter/src/formats/readers.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::odf {

using model::Block;
using model::Inline;

namespace {

bool is_shape(const Element &e) {
    static const char *names[] = {"rect", "path", "line", "ellipse", "polygon", "caption", "connector", "custom-shape"};
    for (auto *n : names)
        if (e.is(ns::DRAW, n)) return true;
    return false;
}

void push_title_heading(std::vector<Block> blocks, std::vector<Block> &titles) {
    std::vector<Inline> gathered;
    for (auto &b : blocks) {
        auto *p = b.as<Block::Paragraph>();
        if (!p || model::inlines_are_empty(p->inlines)) continue;
        if (!gathered.empty()) gathered.push_back(Inline::LineBreak{});
        for (auto &i : p->inlines) gathered.push_back(std::move(i));
    }
    if (gathered.empty()) return;
    Block::Heading h;
    h.anchor = model::inlines_to_plain_text(gathered);
    h.inlines = std::move(gathered);
    h.level = 2;
    titles.emplace_back(std::move(h));
}

Status walk_frame_shape(const Element &frame, text::Ctx &ctx, std::vector<Block> &titles, std::vector<Block> &body) {
    const std::string *cls = frame.attr(ns::PRESENTATION, "class");
    if (cls && (*cls == "footer" || *cls == "header" || *cls == "date-time" || *cls == "page-number"))
        return ok_status();
    std::vector<Block> blocks;
    bool has_text_box = frame.find(ns::DRAW, "text-box") != nullptr;
    for (const Element *c : frame.child_elements()) {
        if (c->is(ns::DRAW, "text-box")) {
            CONV_TRY(auto b, text::parse_container(*c, ctx));
            for (auto &x : b) blocks.push_back(std::move(x));
        } else if (c->is(ns::TABLE, "table")) {
            CONV_TRY(auto b, table::parse_table(*c, ctx));
            for (auto &x : b) blocks.push_back(std::move(x));
        } else if (c->is(ns::DRAW, "object")) {
            CONV_TRY(auto tex, text::formula_tex(ctx, *c));
            if (tex) {
                blocks.push_back(Block::Math{*tex});
                break;
            }
        } else if (c->is(ns::DRAW, "image") && !has_text_box) {
            std::vector<Inline> inl;
            std::vector<Block> trailing;
            CONV_CHECK(text::walk_frame(frame, ctx, inl, trailing));
            if (!model::inlines_are_empty(inl)) blocks.push_back(model::paragraph(std::move(inl)));
            for (auto &x : trailing) blocks.push_back(std::move(x));
            break;
        }
    }
    if (cls && *cls == "title")
        push_title_heading(std::move(blocks), titles);
    else
        for (auto &x : blocks) body.push_back(std::move(x));
    return ok_status();
}

Status walk_shapes(const Element &page, text::Ctx &ctx, std::vector<Block> &titles, std::vector<Block> &body,
                   std::vector<Block> &notes) {
    for (const Element *c : page.child_elements()) {
        if (c->is(ns::PRESENTATION, "notes")) {
            for (const Element *f : c->descendants(ns::DRAW, "frame"))
                if (const Element *tb = f->find(ns::DRAW, "text-box")) {
                    CONV_TRY(auto b, text::parse_container(*tb, ctx));
                    for (auto &x : b) notes.push_back(std::move(x));
                }
        } else if (c->is(ns::DRAW, "g")) {
            CONV_CHECK(walk_shapes(*c, ctx, titles, body, notes));
        } else if (is_shape(*c)) {
            if (c->find(ns::TEXT, "p") || c->find(ns::TEXT, "list")) {
                CONV_TRY(auto b, text::parse_container(*c, ctx));
                for (auto &x : b) body.push_back(std::move(x));
            }
        } else if (c->is(ns::DRAW, "frame")) {
            CONV_CHECK(walk_frame_shape(*c, ctx, titles, body));
        }
    }
    return ok_status();
}

} // namespace

Result<std::vector<Block>> parse_presentation(const Element &presentation, text::Ctx &ctx) {
    std::vector<Block> out;
    for (const Element *page : presentation.children_named(ns::DRAW, "page")) {
        std::vector<Block> titles, body, notes;
        CONV_CHECK(walk_shapes(*page, ctx, titles, body, notes));
        for (auto &b : titles) out.push_back(std::move(b));
        for (auto &b : body) out.push_back(std::move(b));
        if (!notes.empty()) out.push_back(Block::Quote{std::move(notes)});
    }
    return out;
}

Result<model::Document> parse(std::string_view bytes) {
    CONV_TRY(auto pkg, package::Package::open(bytes));
    CONV_TRY(auto manifest, pkg.optional_xml_part("META-INF/manifest.xml"));
    if (manifest && manifest->first_descendant(ns::MANIFEST, "encryption-data")) return ConvertError::encrypted();
    CONV_TRY(auto styles_xml, pkg.optional_xml_part("styles.xml"));
    // A spreadsheet's rows are read in one pass without their elements; any
    // other body, or a spreadsheet the bytes do not show, from the tree.
    stream::Content streamed;
    {
        CONV_TRY(auto bytes, pkg.part("content.xml"));
        if (!bytes) return ConvertError::missing_part("content.xml");
        if (stream::may_hold_spreadsheet(**bytes)) {
            pkg.forget("content.xml");
            CONV_TRY(auto c, stream::read_content(**bytes));
            streamed = std::move(c);
        } else {
            CONV_TRY(auto tree, package::parse_xml(**bytes));
            streamed.root = std::move(tree);
        }
    }
    const Element &content = streamed.root;
    styles::OdfStyles styles;
    if (styles_xml) styles.collect(*styles_xml);
    styles.collect(content);
    const Element *root = nullptr;
    for (const Element *top : content.child_elements())
        if (top->is(ns::OFFICE, "document-content")) {
            root = top;
            break;
        }
    const Element *body = root ? root->find(ns::OFFICE, "body") : nullptr;
    if (!body) return ConvertError::malformed_part("content.xml", "no office:body");
    shared::AssetSink sink;
    text::Ctx ctx{styles, pkg, sink, {}, {}, {}, {}, {}};
    std::vector<Block> blocks;
    if (const Element *t = body->find(ns::OFFICE, "text")) {
        CONV_TRY(auto b, text::parse_container(*t, ctx));
        blocks = std::move(b);
    } else if (const Element *s = body->find(ns::OFFICE, "spreadsheet")) {
        if (streamed.spreadsheet) {
            CONV_TRY(auto b, table::parse_spreadsheet(std::move(streamed.sheets), ctx));
            blocks = std::move(b);
        } else {
            CONV_TRY(auto b, table::parse_spreadsheet(*s, ctx));
            blocks = std::move(b);
        }
    } else if (const Element *p = body->find(ns::OFFICE, "presentation")) {
        CONV_TRY(auto b, parse_presentation(*p, ctx));
        blocks = std::move(b);
    } else {
        return ConvertError::malformed_part("content.xml",
                                            "no recognized office body (text, spreadsheet, or presentation)");
    }
    model::Document doc;
    doc.blocks = std::move(blocks);
    doc.notes = std::move(ctx.notes);
    doc.assets = sink.take();
    return doc;
}

} // namespace converter::formats::odf
