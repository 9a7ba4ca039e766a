// PowerPoint 97-2003 presentations: slides located through the edit chain and
// persist directory (or the raw record stream when that index is unusable),
// text bodies as headings, bullet items and paragraphs, notes as quotes.
#include <map>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/shared/codepage.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/mc.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/officeart/officeart.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::ppt {

using model::Block;
using model::Inline;

namespace {

constexpr std::uint64_t kMaxRecords = 16000000;
constexpr std::size_t kMaxDepth = 64;

std::uint32_t u16(std::string_view s, std::size_t at) {
    return at + 2 <= s.size() ? (static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8)) : 0;
}
std::uint32_t u32(std::string_view s, std::size_t at) {
    return at + 4 <= s.size() ? (u16(s, at) | (u16(s, at + 2) << 16)) : 0;
}

struct Rec {
    std::uint32_t ver = 0, inst = 0, type = 0;
    std::string_view body;
    std::size_t next = 0;
};

std::optional<Rec> rec_at(std::string_view s, std::size_t pos) {
    if (pos > s.size() || s.size() - pos < 8) return std::nullopt;
    std::uint32_t vi = u16(s, pos), len = u32(s, pos + 4);
    if (len > s.size() - pos - 8) return std::nullopt;
    return Rec{vi & 0xF, vi >> 4, u16(s, pos + 2), s.substr(pos + 8, len), pos + 8 + len};
}

enum class Kind { Slide, Notes };

struct Segment {
    std::vector<Block> blocks;
    std::optional<std::uint32_t> id;
    Kind kind = Kind::Slide;
};

class Extractor {
public:
    explicit Extractor(bool raw) : raw_(raw) {}

    std::vector<Segment> segments;
    Kind kind = Kind::Slide;
    bool encrypted = false;

    Status count() {
        if (++records_ > kMaxRecords)
            return ConvertError::resource_limit("max_records", "record stream exceeds 16000000 records");
        return ok_status();
    }

    void atom(const Rec& r) {
        switch (r.type) {
        case 0x0F9F:
            flush_shape();
            pending_ = Pending{std::string(), r.body.empty() ? 1u : static_cast<unsigned char>(r.body[0])};
            break;
        case 0x0FA0: {
            std::u16string u;
            for (std::size_t k = 0; k + 1 < r.body.size(); k += 2) u.push_back(static_cast<char16_t>(u16(r.body, k)));
            append(shared::codepage::from_utf16(u));
            break;
        }
        case 0x0FA8: {
            std::string t;
            for (char c : r.body) shared::utf8_append(t, static_cast<unsigned char>(c));
            append(t);
            break;
        }
        default: break;
        }
    }

    void end_segment(std::optional<std::uint32_t> id) {
        flush_shape();
        shared::flush_list(blocks_, entries_);
        if (!blocks_.empty()) segments.push_back(Segment{std::move(blocks_), id, kind});
        blocks_.clear();
    }

    Status walk(std::string_view bytes) {
        std::vector<std::pair<std::size_t, std::string_view>> stack{{0, bytes}};
        while (!stack.empty()) {
            auto& [pos, range] = stack.back();
            auto r = rec_at(range, pos);
            if (!r) {
                stack.pop_back();
                continue;
            }
            pos = r->next;
            CONV_CHECK(count());
            if (r->ver != 0xF) {
                atom(*r);
                continue;
            }
            if (r->type == 0x03F0 && raw_) {
                // A notes page in stream order: its own segment.
                bool skip = false;
                for (std::size_t p = 0, q = 0; rec_at(r->body, p); p = q) if (auto c = rec_at(r->body, p); (q = c->next, true))
                    if (c->type == 0x03F1 && c->body.size() >= 4) {
                        skip = static_cast<std::int32_t>(u32(c->body, 0)) < 0;
                        break;
                    }
                if (skip) continue;
                end_segment(std::nullopt);
                kind = Kind::Notes;
                std::string_view body = r->body;
                Extractor& self = *this;
                // Walk the notes body with its own stack to keep nesting bounded.
                auto saved = std::move(stack);
                stack.clear();
                auto st = self.walk(body);
                stack = std::move(saved);
                if (!st.ok()) return st;
                end_segment(std::nullopt);
                kind = Kind::Slide;
                continue;
            }
            if (r->type == 0x03F0 || r->type == 0x03F8 || r->type == 0x0FC9 ||
                (r->type == 0x0FF0 && (r->inst == 1 || r->inst == 2)))
                continue;
            if (r->type == 0x2F14) {
                encrypted = true;
                continue;
            }
            if (stack.size() >= kMaxDepth) return ConvertError::resource_limit("max_record_depth", "record nesting exceeds 64");
            stack.emplace_back(0, r->body);
        }
        return ok_status();
    }

private:
    struct Pending {
        std::string text;
        unsigned type = 1;
    };

    void append(const std::string& t) {
        if (!pending_) pending_ = Pending{std::string(), 1};
        pending_->text += t;
    }

    void flush_shape() {
        if (!pending_) return;
        Pending p = std::move(*pending_);
        pending_.reset();
        if (p.text.empty()) return;
        ++bodies_;
        bool title = p.type == 0 || p.type == 6;
        std::vector<std::vector<Inline>> paras(1);
        std::string piece;
        auto cut = [&] {
            std::string c = shared::clean_text(piece);
            piece.clear();
            if (!c.empty()) paras.back().push_back(model::text_inline(c));
        };
        std::size_t q = 0;
        while (q < p.text.size()) {
            char32_t c = shared::utf8_next(p.text, q);
            if (c == 0x0B) {
                cut();
                paras.back().push_back(Inline::LineBreak{});
            } else if (c == 0x0D) {
                cut();
                paras.emplace_back();
            } else {
                shared::utf8_append(piece, c);
            }
        }
        cut();
        for (auto& inl : paras) {
            if (model::inlines_are_empty(inl)) {
                shared::flush_list(blocks_, entries_);
                continue;
            }
            if (title) {
                shared::flush_list(blocks_, entries_);
                Block::Heading h;
                h.level = 2;
                h.anchor = model::inlines_to_plain_text(inl);
                h.inlines = std::move(inl);
                blocks_.emplace_back(std::move(h));
            } else {
                shared::flush_list(blocks_, entries_);
                blocks_.push_back(model::paragraph(std::move(inl)));
            }
        }
    }

    bool raw_;
    std::uint64_t records_ = 0;
    std::uint64_t bodies_ = 0;
    std::optional<Pending> pending_;
    std::vector<Block> blocks_;
    std::vector<shared::ListEntry> entries_;
};

// Persist identifier -> stream offset, from the newest edit backwards.
std::optional<std::pair<std::map<std::uint32_t, std::uint32_t>, std::uint32_t>> persist_directory(
    std::string_view stream, std::string_view user) {
    if (user.size() < 20) return std::nullopt;
    std::map<std::uint32_t, std::uint32_t> dir;
    std::optional<std::uint32_t> doc_ref;
    std::uint32_t off = u32(user, 16);
    for (int k = 0; k < 100; ++k) {
        auto e = rec_at(stream, off);
        if (!e || e->type != 0x0FF5 || e->body.size() < 16) return std::nullopt;
        if (!doc_ref && e->body.size() >= 20) doc_ref = u32(e->body, 16);
        auto pd = rec_at(stream, u32(e->body, 12));
        if (pd && pd->type == 0x1772 && pd->body.size() >= 4) {
            std::size_t p = 0;
            while (p + 4 <= pd->body.size()) {
                std::uint32_t w = u32(pd->body, p);
                std::uint32_t first = w & 0xFFFFF, n = w >> 20;
                p += 4;
                if (static_cast<std::uint64_t>(n) * 4 > pd->body.size() - p) return std::nullopt;
                for (std::uint32_t i = 0; i < n; ++i) dir.emplace(first + i, u32(pd->body, p + 4 * i));
                p += 4 * n;
            }
        }
        std::uint32_t next = u32(e->body, 8);
        if (next == 0 || next == off) break;
        off = next;
    }
    if (!doc_ref) return std::nullopt;
    return std::make_pair(std::move(dir), *doc_ref);
}

Status walk_slide_list(Extractor& ex, std::string_view list, const std::map<std::uint32_t, std::uint32_t>& dir,
                       std::string_view stream, Kind kind, std::uint32_t expected) {
    struct Entry {
        std::uint32_t ref = 0, id = 0;
    };
    std::optional<Entry> pending;
    auto finish = [&]() -> Result<std::optional<std::uint32_t>> {
        if (!pending) return std::optional<std::uint32_t>();
        std::optional<std::uint32_t> id;
        if (kind == Kind::Slide && pending->id != 0) id = pending->id;
        auto it = dir.find(pending->ref);
        if (it != dir.end())
            if (auto r = rec_at(stream, it->second); r && r->type == expected) {
                if (kind == Kind::Notes)
                    for (std::size_t p = 0, q = 0; rec_at(r->body, p); p = q) if (auto c = rec_at(r->body, p); (q = c->next, true))
                        if (c->type == 0x03F1 && c->body.size() >= 4) {
                            std::uint32_t v = u32(c->body, 0);
                            if (v != 0) id = v;
                            break;
                        }
                CONV_CHECK(ex.walk(r->body));
            }
        pending.reset();
        return id;
    };
    for (std::size_t p = 0, q = 0; rec_at(list, p); p = q) if (auto r = rec_at(list, p); (q = r->next, true)) {
        if (r->type == 0x03F3) {
            CONV_TRY(auto id, finish());
            ex.end_segment(id);
            ex.kind = kind;
            if (r->body.size() >= 4) pending = Entry{u32(r->body, 0), r->body.size() >= 16 ? u32(r->body, 12) : 0};
            continue;
        }
        CONV_CHECK(ex.count());
        if (r->ver != 0xF) {
            ex.atom(*r);
        } else if (r->type == 0x03F0 || r->type == 0x03F8 || r->type == 0x0FC9 ||
                   (r->type == 0x0FF0 && (r->inst == 1 || r->inst == 2))) {
        } else if (r->type == 0x2F14) {
            ex.encrypted = true;
        } else {
            CONV_CHECK(ex.walk(r->body));
        }
    }
    CONV_TRY(auto id, finish());
    ex.end_segment(id);
    return ok_status();
}

}  // namespace

Result<model::Document> parse(std::string_view bytes) {
    auto cf = package::CompoundFile::open(bytes);
    if (!cf) return ConvertError::malformed("not an OLE2 compound file: invalid compound file header");
    CONV_TRY(std::string stream, shared::read_ole_stream(*cf, "PowerPoint Document"));
    std::string user;
    if (auto u = shared::read_ole_stream(*cf, "Current User"); u.ok()) user = std::move(u.value());
    if (user.size() >= 16 && u32(user, 12) == 0xF3D1C4DF) return ConvertError::encrypted();

    std::optional<Extractor> ex;
    if (auto pd = persist_directory(stream, user)) {
        auto& [dir, doc_ref] = *pd;
        auto it = dir.find(doc_ref);
        std::optional<Rec> doc;
        if (it != dir.end()) doc = rec_at(stream, it->second);
        std::optional<std::string_view> slides, notes;
        if (doc && doc->type == 0x03E8)
            for (std::size_t p = 0, q = 0; rec_at(doc->body, p); p = q) if (auto c = rec_at(doc->body, p); (q = c->next, true))
                if (c->type == 0x0FF0) {
                    if (c->inst == 0 && !slides) slides = c->body;
                    else if (c->inst == 2 && !notes) notes = c->body;
                }
        if (slides) {
            ex.emplace(false);
            CONV_CHECK(walk_slide_list(*ex, *slides, dir, stream, Kind::Slide, 0x03EE));
            if (notes) CONV_CHECK(walk_slide_list(*ex, *notes, dir, stream, Kind::Notes, 0x03F0));
        }
    }
    if (!ex) {
        ex.emplace(true);
        CONV_CHECK(ex->walk(stream));
        ex->end_segment(std::nullopt);
    }
    if (ex->encrypted) return ConvertError::encrypted();
    model::Document doc;
    std::vector<bool> attached(ex->segments.size(), false);
    for (std::size_t i = 0; i < ex->segments.size(); ++i) {
        Segment& s = ex->segments[i];
        if (s.kind != Kind::Slide) continue;
        for (auto& b : s.blocks) doc.blocks.push_back(std::move(b));
        if (!s.id) continue;
        for (std::size_t j = 0; j < ex->segments.size(); ++j) {
            Segment& n = ex->segments[j];
            if (n.kind == Kind::Notes && !attached[j] && n.id == s.id) {
                attached[j] = true;
                doc.blocks.push_back(Block::Quote{std::move(n.blocks)});
            }
        }
    }
    for (std::size_t j = 0; j < ex->segments.size(); ++j) {
        Segment& n = ex->segments[j];
        if (n.kind == Kind::Notes && !attached[j] && !n.blocks.empty()) doc.blocks.push_back(Block::Quote{std::move(n.blocks)});
    }
    // Pictures: every blip of the Pictures stream becomes an asset, in stream order.
    if (auto pics = shared::read_ole_stream(*cf, "Pictures"); pics.ok()) {
        std::string_view ps = pics.value();
        shared::AssetSink sink;
        std::size_t number = 0;
        for (std::size_t p = 0; number < 100000;) {
            auto r = rec_at(ps, p);
            if (!r) break;
            p = r->next;
            ++number;
            std::optional<shared::officeart::Picture> pic;
            if (r->type == 0xF007) {
                if (r->body.size() >= 34) {
                    std::size_t start = 36 + static_cast<unsigned char>(r->body[33]);
                    if (auto inner = rec_at(r->body, start))
                        pic = shared::officeart::decode_blip(u16(r->body, start), inner->type, inner->body, 134217728);
                }
            } else {
                pic = shared::officeart::decode_blip((r->inst << 4) | r->ver, r->type, r->body, 134217728);
            }
            if (!pic) continue;
            CONV_TRY(auto id, sink.add(pic->media_type, "pictures/" + std::to_string(number) + "." + pic->extension, pic->bytes));
            (void)id;
        }
        doc.assets = sink.take();
    }
    return doc;
}

}  // namespace converter::formats::ppt
