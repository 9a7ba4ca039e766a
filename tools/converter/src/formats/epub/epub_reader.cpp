// EPUB books: the spine's XHTML chapters in order, each with its CSS, links
// between chapters as internal links, pictures as assets.
#include <map>
#include <set>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/html/html.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::epub {

using package::Element;

namespace {

const Element *first_named(const Element &root, std::string_view local) {
    for (const package::Node *n : root.descendant_nodes())
        if (const Element *e = n->element(); e && e->name == local) return e;
    return nullptr;
}

class ChapterCtx : public shared::html::HtmlCtx {
  public:
    ChapterCtx(std::string path, package::Package &pkg, shared::AssetSink &sink, const std::set<std::string> &chapters)
        : path_(std::move(path)), pkg_(pkg), sink_(sink), chapters_(chapters) {}

    std::optional<model::LinkTarget> link_target(std::string_view href) override {
        if (href.empty()) return std::nullopt;
        if (href[0] == '#') {
            std::string frag = package::path::decode_component(href.substr(1));
            return model::LinkTarget::internal(frag.empty() ? path_ : path_ + "#" + frag);
        }
        if (shared::is_absolute_uri(href)) return model::LinkTarget::url(std::string(href));
        auto t = package::path::resolve(path_, href);
        if (t.ok() && chapters_.count(t->path)) {
            if (t->fragment && !t->fragment->empty()) return model::LinkTarget::internal(t->path + "#" + *t->fragment);
            return model::LinkTarget::internal(t->path);
        }
        return model::LinkTarget::relative(std::string(href));
    }

    Result<std::optional<model::ImageSource>> image_source(std::string_view src) override {
        using R = std::optional<model::ImageSource>;
        if (src.empty()) return R();
        if (shared::is_absolute_uri(src)) return R(model::ImageSource::from_url(std::string(src)));
        auto t = package::path::resolve(path_, src);
        if (!t.ok()) return R();
        CONV_TRY(auto bytes, pkg_.optional_part(t->path));
        if (!bytes) return R();
        CONV_TRY(auto id, sink_.add(shared::media_type_for(t->path), t->path, **bytes));
        return R(model::ImageSource::from_asset(id));
    }

    std::string anchor_id(std::string_view id) override { return id.empty() ? path_ : path_ + "#" + std::string(id); }

  private:
    std::string path_;
    package::Package &pkg_;
    shared::AssetSink &sink_;
    const std::set<std::string> &chapters_;
};

bool has_stylesheet_token(std::string_view rel) {
    std::size_t p = 0;
    while (p < rel.size()) {
        while (p < rel.size() &&
               (rel[p] == ' ' || rel[p] == '\t' || rel[p] == '\n' || rel[p] == '\r' || rel[p] == '\f'))
            ++p;
        std::size_t q = p;
        while (q < rel.size() &&
               !(rel[q] == ' ' || rel[q] == '\t' || rel[q] == '\n' || rel[q] == '\r' || rel[q] == '\f'))
            ++q;
        if (q > p && shared::iequals_ascii(rel.substr(p, q - p), "stylesheet")) return true;
        p = q;
    }
    return false;
}

Status collect_styles(const Element &e, const std::string &chapter, package::Package &pkg,
                      std::map<std::string, std::optional<std::string>> &cache, shared::html::Stylesheet &sheet) {
    for (const Element *c : e.child_elements()) {
        if (c->name == "link") {
            const std::string *rel = c->attr_any("rel");
            const std::string *href = c->attr_any("href");
            if (!rel || !href || !has_stylesheet_token(*rel)) continue;
            auto t = package::path::resolve(chapter, *href);
            if (!t.ok()) continue;
            auto it = cache.find(t->path);
            if (it == cache.end()) {
                CONV_TRY(auto bytes, pkg.optional_part(t->path));
                std::optional<std::string> text;
                if (bytes) text = shared::utf8_lossy(**bytes);
                it = cache.emplace(t->path, std::move(text)).first;
            }
            if (it->second) sheet.add(*it->second);
        } else if (c->name == "style") {
            sheet.add(c->text());
        } else {
            CONV_CHECK(collect_styles(*c, chapter, pkg, cache, sheet));
        }
    }
    return ok_status();
}

} // namespace

Result<model::Document> parse(std::string_view bytes) {
    CONV_TRY(auto pkg, package::Package::open(bytes));
    CONV_TRY(auto container, pkg.required_xml_part("META-INF/container.xml"));
    const Element *rootfile = first_named(container, "rootfile");
    const std::string *full = rootfile ? rootfile->attr_any("full-path") : nullptr;
    if (!full) return ConvertError::malformed_part("META-INF/container.xml", "no rootfile entry");
    std::string opf_path = *full;
    CONV_TRY(auto opf, pkg.required_xml_part(opf_path));
    model::Document doc;
    if (const Element *title = first_named(opf, "title")) {
        std::string t(shared::trim_ws(title->text()));
        if (!t.empty()) {
            model::Block::Heading h;
            h.level = 1;
            h.inlines.push_back(model::text_inline(t));
            doc.blocks.emplace_back(std::move(h));
        }
    }
    std::map<std::string, std::string> manifest;
    std::vector<std::string> chapters;
    std::set<std::string> chapter_set;
    std::size_t referenced = 0, converted = 0;
    auto nodes = opf.descendant_nodes();
    for (const package::Node *n : nodes) {
        const Element *e = n->element();
        if (!e || e->name != "item") continue;
        const std::string *id = e->attr_any("id");
        const std::string *href = e->attr_any("href");
        if (id && href) manifest[*id] = *href;
    }
    for (const package::Node *n : nodes) {
        const Element *e = n->element();
        if (!e || e->name != "itemref") continue;
        const std::string *idref = e->attr_any("idref");
        if (!idref) continue;
        auto it = manifest.find(*idref);
        if (it == manifest.end()) continue;
        ++referenced;
        auto t = package::path::resolve(opf_path, it->second);
        if (!t.ok()) continue;
        if (chapter_set.insert(t->path).second) chapters.push_back(t->path);
    }
    shared::AssetSink sink;
    std::map<std::string, std::optional<std::string>> css_cache;
    for (const std::string &path : chapters) {
        CONV_TRY(auto chapter, pkg.optional_xml_part(path));
        if (!chapter) continue;
        const Element *html = nullptr;
        for (const Element *top : chapter->child_elements())
            if (top->name == "html") {
                html = top;
                break;
            }
        const Element *body = nullptr;
        if (html)
            for (const Element *c : html->child_elements())
                if (c->name == "body") {
                    body = c;
                    break;
                }
        if (!body) continue;
        shared::html::Stylesheet sheet;
        CONV_CHECK(collect_styles(*chapter, path, pkg, css_cache, sheet));
        doc.blocks.push_back(model::paragraph({model::Inline::Anchor{path}}));
        ChapterCtx ctx(path, pkg, sink, chapter_set);
        CONV_TRY(auto blocks, shared::html::to_blocks(*body, sheet, ctx));
        for (auto &b : blocks) doc.blocks.push_back(std::move(b));
        ++converted;
    }
    if (referenced > 0 && converted == 0) return ConvertError::malformed("no chapter in the book could be read");
    doc.assets = sink.take();
    return doc;
}

} // namespace converter::formats::epub
