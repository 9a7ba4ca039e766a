#include "tools/converter/route.h"

#include <algorithm>

#include "tools/converter/pdf/pdf_extractor.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter {

using model::Block;
using model::Inline;

std::string json_string(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    std::size_t run = 0; // start of the characters copied as they are
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x09:
            out += "\\t";
            break;
        case 0x0A:
            out += "\\n";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0x0D:
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
    return out;
}

std::string base64(std::string_view bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string envelope_json(const Envelope &env) {
    std::string out = "{\"assets\":[";
    for (std::size_t i = 0; i < env.assets.size(); ++i) {
        if (i) out += ',';
        out += "{\"data\":\"" + env.assets[i].data + "\",\"name\":" + json_string(env.assets[i].name) + "}";
    }
    out += "],\"complexLayout\":";
    out += env.complex_layout ? "true" : "false";
    out += ",\"engine\":" + json_string(env.engine);
    out += ",\"markdown\":" + json_string(env.markdown);
    out += ",\"missingAssets\":";
    out += env.missing_assets ? "true" : "false";
    out += ",\"pages\":[";
    for (std::size_t i = 0; i < env.pages.size(); ++i) {
        if (i) out += ',';
        out += "{\"index\":" + std::to_string(env.pages[i].index) +
               ",\"markdown\":" + json_string(env.pages[i].markdown) +
               ",\"needsOCR\":" + (env.pages[i].needs_ocr ? "true" : "false") + "}";
    }
    out += "],\"protocolVersion\":1}";
    return out;
}

namespace {

using Names = std::vector<std::pair<std::uint64_t, std::string>>;

const std::string *lookup_name(const Names &names, std::uint64_t id) {
    for (const auto &n : names)
        if (n.first == id) return &n.second;
    return nullptr;
}

void rewrite_inlines(std::vector<Inline> &inlines, const Names &names, bool &missing) {
    for (auto &in : inlines) {
        if (auto *l = in.as<Inline::Link>()) {
            rewrite_inlines(l->children, names, missing);
        } else if (auto *im = in.as<Inline::Image>()) {
            auto &src = im->source;
            if (src.kind == model::ImageSource::Kind::Asset) {
                if (const std::string *name = lookup_name(names, src.asset)) {
                    src = model::ImageSource::from_url(*name);
                } else {
                    src = model::ImageSource::missing();
                    missing = true;
                }
            } else if (src.kind == model::ImageSource::Kind::Missing) {
                missing = true;
            }
        }
    }
}

} // namespace

void rewrite_blocks(std::vector<Block> &blocks, const Names &names, bool &missing) {
    for (auto &b : blocks) {
        if (auto *h = b.as<Block::Heading>())
            rewrite_inlines(h->inlines, names, missing);
        else if (auto *p = b.as<Block::Paragraph>())
            rewrite_inlines(p->inlines, names, missing);
        else if (auto *l = b.as<model::List>()) {
            for (auto &item : l->items) rewrite_blocks(item.blocks, names, missing);
        } else if (auto *t = b.as<model::Table>()) {
            for (auto &row : t->rows)
                for (auto &slot : row)
                    if (auto *c = std::get_if<model::Cell>(&slot)) rewrite_blocks(c->blocks, names, missing);
        } else if (auto *q = b.as<Block::Quote>()) {
            rewrite_blocks(q->blocks, names, missing);
        }
    }
}

RouteResult document_route(std::string_view bytes, Format format) {
    RouteResult rr;
    auto parsed = formats::parse(bytes, format);
    if (!parsed.ok()) {
        rr.failure = parsed.error().display();
        return rr;
    }
    model::Document doc = std::move(parsed).value();
    Envelope env;
    Names names;
    std::uint64_t total = 0;
    for (const auto &a : doc.assets) {
        static const std::pair<const char *, const char *> table[] = {{"image/png", "png"},   {"image/jpeg", "jpg"},
                                                                      {"image/gif", "gif"},   {"image/bmp", "bmp"},
                                                                      {"image/webp", "webp"}, {"image/tiff", "tiff"}};
        const char *ext = nullptr;
        for (const auto &[mt, e] : table)
            if (a.media_type == mt) ext = e;
        if (!ext) {
            env.missing_assets = true;
            continue;
        }
        if (a.data.size() > 20000000 || total + a.data.size() > 60000000 || env.assets.size() > 125) {
            rr.failure = "asset_limit";
            return rr;
        }
        total += a.data.size();
        std::string name = "embedded-" + std::to_string(a.id) + "." + ext;
        names.push_back({a.id, name});
        env.assets.push_back(EnvelopeAsset{name, base64(a.data)});
    }
    rewrite_blocks(doc.blocks, names, env.missing_assets);
    for (auto &n : doc.notes) rewrite_blocks(n.blocks, names, env.missing_assets);
    env.markdown = render::markdown::document_to_markdown(doc);
    // A picture the text never shows (a PowerPoint 97 deck keeps its pictures
    // apart from the slides) does not reach the note: that is content left out.
    for (const auto &[id, name] : names)
        if (env.markdown.find("(" + name) == std::string::npos) env.missing_assets = true;
    if (env.markdown.size() > 2000000 || shared::is_blank(env.markdown)) {
        rr.failure = "empty_or_large_result";
        return rr;
    }
    rr.envelope = std::move(env);
    return rr;
}

RouteResult pdf_route(std::string_view bytes) {
    RouteResult rr;
    auto result = pdf::extract(bytes);
    if (!result.error.empty()) {
        rr.failure = result.error;
        return rr;
    }
    if (result.pages.empty() || result.pages.size() > 500) {
        rr.failure = "page_limit";
        return rr;
    }
    Envelope env;
    env.engine = std::string(kLibraryName) + " / " + pdf::extractor_name() + " " + pdf::extractor_version();
    for (auto &p : result.pages) {
        bool ocr = p.needs_ocr || shared::is_blank(p.markdown);
        env.pages.push_back(EnvelopePage{p.index, std::move(p.markdown), ocr});
    }
    env.complex_layout = result.complex_layout;
    rr.envelope = std::move(env);
    return rr;
}

} // namespace converter
