// PowerPoint 97-2003 presentations: slides located through the edit chain and
// persist directory (or the raw record stream when that index is unusable),
// text bodies as headings, bullet items and paragraphs, pictures where their
// shapes stand, notes as quotes.
#include <algorithm>
#include <map>
#include <tuple>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/shared/codepage.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/mc.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/officeart/officeart.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"
#include "tools/converter/src/shared/binary.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::ppt {

using model::Block;
using model::Inline;

namespace {
using shared::binary::u16;
using shared::binary::u32;

constexpr std::uint64_t kMaxRecords = 16000000;
constexpr std::size_t kMaxDepth = 64;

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

// Paragraph and character runs of a text body, and the masters' defaults.
namespace styletext {

enum class Flag : std::uint8_t { Unset, Off, On };
Flag flag(bool v) {
    return v ? Flag::On : Flag::Off;
}

struct ParaRun {
    std::uint64_t count = 0;
    std::uint32_t level = 0;
    Flag bullet = Flag::Unset;
};
struct CharRun {
    std::uint64_t count = 0;
    Flag bold = Flag::Unset, italic = Flag::Unset;
};
struct StyleRuns {
    std::vector<ParaRun> paras;
    std::vector<CharRun> chars;
};
struct MasterLevel {
    Flag bullet = Flag::Unset, bold = Flag::Unset, italic = Flag::Unset;
};

std::optional<std::pair<Flag, std::size_t>> parse_pf_exception(std::string_view d, std::size_t at) {
    if (d.size() < at || d.size() - at < 4) return std::nullopt;
    std::uint32_t mask = u32(d, at);
    std::size_t pos = at + 4;
    Flag bullet = Flag::Unset;
    auto bit = [&](int b) { return (mask >> b) & 1; };
    if (mask & 0xF) {
        if (d.size() - pos < 2) return std::nullopt;
        if (bit(0)) bullet = flag(u16(d, pos) & 1);
        pos += 2;
    }
    std::uint64_t size = 0;
    size += bit(7) * 2 + bit(4) * 2 + bit(6) * 2 + bit(5) * 4 + bit(11) * 2 + bit(12) * 2 + bit(13) * 2 + bit(14) * 2 +
            bit(8) * 2 + bit(10) * 2 + bit(15) * 2;
    if (bit(20)) {
        std::size_t tabs_at = pos + static_cast<std::size_t>(size);
        if (tabs_at + 2 > d.size()) return std::nullopt;
        size += 2 + 4ull * u16(d, tabs_at);
    }
    size += bit(16) * 2 + (((mask >> 17) & 7) ? 2 : 0) + bit(21) * 2;
    if (size > d.size() - pos) return std::nullopt;
    return std::make_pair(bullet, pos + static_cast<std::size_t>(size));
}

// Character exception: bold, italic and the offset after it.
std::optional<std::tuple<Flag, Flag, std::size_t>> parse_cf_exception(std::string_view d, std::size_t at) {
    if (d.size() < at || d.size() - at < 4) return std::nullopt;
    std::uint32_t mask = u32(d, at);
    std::size_t pos = at + 4;
    Flag bold = Flag::Unset, italic = Flag::Unset;
    auto bit = [&](int b) { return (mask >> b) & 1; };
    if (mask & 0xFFFF) {
        if (d.size() - pos < 2) return std::nullopt;
        std::uint32_t style = u16(d, pos);
        if (bit(0)) bold = flag(style & 1);
        if (bit(1)) italic = flag(style & 2);
        pos += 2;
    }
    std::uint64_t size = bit(16) * 2 + bit(21) * 2 + bit(22) * 2 + bit(23) * 2 + bit(17) * 2 + bit(18) * 4 +
                         bit(19) * 2 + bit(20) * 4 + bit(24) * 2 + bit(25) * 2 + bit(26) * 4;
    if (size > d.size() - pos) return std::nullopt;
    return std::make_tuple(bold, italic, pos + static_cast<std::size_t>(size));
}

StyleRuns parse_style_text(std::string_view d, std::uint64_t text_len) {
    StyleRuns out;
    std::size_t pos = 0;
    std::uint64_t total = 0;
    while (d.size() - pos >= 6) {
        ParaRun r;
        r.count = u32(d, pos);
        r.level = std::min<std::uint32_t>(u16(d, pos + 4), 4); // five outline levels
        auto pf = parse_pf_exception(d, pos + 6);
        if (!pf) return out;
        r.bullet = pf->first;
        pos = pf->second;
        out.paras.push_back(r);
        total += r.count;
        if (r.count == 0 || total > text_len) break;
    }
    total = 0;
    while (d.size() - pos >= 4) {
        if (d.size() - pos < 8) return out;
        CharRun r;
        r.count = u32(d, pos);
        auto cf = parse_cf_exception(d, pos + 4);
        if (!cf) return out;
        std::tie(r.bold, r.italic, pos) = *cf;
        out.chars.push_back(r);
        total += r.count;
        if (r.count == 0 || total > text_len) break;
    }
    return out;
}

std::vector<MasterLevel> parse_master_style(std::string_view d, std::uint32_t type) {
    std::vector<MasterLevel> out;
    if (d.size() < 2) return out;
    std::size_t n = std::min<std::size_t>(u16(d, 0), 10), pos = 2;
    for (std::size_t k = 0; k < n; ++k) {
        if (type >= 5) {
            if (d.size() - pos < 2) break;
            pos += 2;
        }
        auto pf = parse_pf_exception(d, pos);
        if (!pf) break;
        auto cf = parse_cf_exception(d, pf->second);
        if (!cf) break;
        out.push_back(MasterLevel{pf->first, std::get<0>(*cf), std::get<1>(*cf)});
        pos = std::get<2>(*cf);
    }
    return out;
}

} // namespace styletext

using MasterStyles = std::map<std::uint32_t, std::vector<styletext::MasterLevel>>;

MasterStyles master_styles(std::string_view body) {
    MasterStyles out;
    for (std::size_t p = 0;;) {
        auto r = rec_at(body, p);
        if (!r) break;
        p = r->next;
        if (r->type == 0x0FA3 && !out.count(r->inst)) out[r->inst] = styletext::parse_master_style(r->body, r->inst);
    }
    return out;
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
    std::vector<std::pair<std::uint32_t, MasterStyles>> masters;
    std::size_t master = 0;
    // The drawing group's picture store, 1-based as shapes name it: the asset
    // each entry became, none where its picture could not be read.
    std::vector<std::optional<std::uint64_t>> blips;

    Status count() {
        if (++records_ > kMaxRecords)
            return ConvertError::resource_limit("max_records", "record stream exceeds 16000000 records");
        return ok_status();
    }

    void atom(const Rec &r) {
        switch (r.type) {
        case 0x0F9F:
            flush_shape();
            pending_ =
                Pending{std::string(), r.body.empty() ? 1u : static_cast<unsigned char>(r.body[0]), std::nullopt};
            break;
        case 0x0FA1:
            if (pending_) {
                std::uint64_t units = 0;
                std::size_t q = 0;
                while (q < pending_->text.size()) units += shared::utf8_next(pending_->text, q) > 0xFFFF ? 2 : 1;
                pending_->runs = styletext::parse_style_text(r.body, units);
            }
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
        case 0xF00B: // a shape's properties, and the tertiary ones
        case 0xF122:
            picture(r);
            break;
        default:
            break;
        }
    }

    // A picture shape names its picture by the pib property (0x0104, a
    // store index); it becomes an image paragraph where the shape stands.
    void picture(const Rec &r) {
        const std::size_t count = std::min<std::size_t>(r.inst, r.body.size() / 6);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint16_t opid = u16(r.body, 6 * k);
            if ((opid & 0x3FFF) != 0x0104 || (opid & 0x8000)) continue;
            const std::uint32_t index = u32(r.body, 6 * k + 2);
            if (index < 1 || index > blips.size() || !blips[index - 1]) return;
            flush_shape();
            shared::flush_list(blocks_, entries_);
            blocks_.push_back(
                model::paragraph({Inline(Inline::Image{"", model::ImageSource::from_asset(*blips[index - 1])})}));
            return;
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
            auto &[pos, range] = stack.back();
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
                for (std::size_t p = 0, q = 0; rec_at(r->body, p); p = q)
                    if (auto c = rec_at(r->body, p); (q = c->next, true))
                        if (c->type == 0x03F1 && c->body.size() >= 4) {
                            skip = static_cast<std::int32_t>(u32(c->body, 0)) < 0;
                            break;
                        }
                if (skip) continue;
                end_segment(std::nullopt);
                kind = Kind::Notes;
                std::string_view body = r->body;
                Extractor &self = *this;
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
            if (stack.size() >= kMaxDepth)
                return ConvertError::resource_limit("max_record_depth", "record nesting exceeds 64");
            stack.emplace_back(0, r->body);
        }
        return ok_status();
    }

  private:
    struct Pending {
        std::string text;
        unsigned type = 1;
        std::optional<styletext::StyleRuns> runs;
    };

    void append(const std::string &t) {
        if (!pending_) pending_ = Pending{std::string(), 1, std::nullopt};
        pending_->text += t;
    }

    void flush_shape() {
        using styletext::Flag;
        if (!pending_) return;
        Pending p = std::move(*pending_);
        pending_.reset();
        if (p.text.empty()) return;
        ++bodies_;
        bool title = p.type == 0 || p.type == 6;
        const std::vector<styletext::MasterLevel> *levels = nullptr;
        if (master < masters.size())
            if (auto it = masters[master].second.find(p.type); it != masters[master].second.end()) levels = &it->second;
        auto master_level = [&](std::uint32_t lv) -> styletext::MasterLevel {
            if (levels && lv < levels->size()) return (*levels)[lv];
            return {};
        };
        styletext::StyleRuns runs = p.runs ? *p.runs : styletext::StyleRuns{};
        std::size_t pi = 0, ci = 0;
        std::uint64_t pused = 0, cused = 0;
        struct Para {
            std::vector<Inline> inlines;
            std::uint32_t level = 0;
            Flag bullet = Flag::Unset;
        };
        std::vector<Para> paras(1);
        std::string piece;
        bool pb = false, pi_ = false;
        auto cut = [&] {
            std::string c = shared::clean_text(piece);
            piece.clear();
            if (!c.empty()) paras.back().inlines.push_back(model::text_inline(c, pb, pi_));
        };
        std::size_t q = 0;
        while (q < p.text.size()) {
            char32_t c = shared::utf8_next(p.text, q);
            std::uint32_t lvl = pi < runs.paras.size() ? runs.paras[pi].level : 0;
            Flag pbullet = pi < runs.paras.size() ? runs.paras[pi].bullet : Flag::Unset;
            styletext::MasterLevel ml = master_level(lvl);
            Flag cb = ci < runs.chars.size() ? runs.chars[ci].bold : Flag::Unset;
            Flag ciu = ci < runs.chars.size() ? runs.chars[ci].italic : Flag::Unset;
            bool bold = cb != Flag::Unset ? cb == Flag::On : ml.bold == Flag::On;
            bool italic = ciu != Flag::Unset ? ciu == Flag::On : ml.italic == Flag::On;
            if (c == 0x0B) {
                cut();
                paras.back().inlines.push_back(Inline::LineBreak{});
            } else if (c == 0x0D) {
                cut();
                paras.back().level = lvl;
                paras.back().bullet = pbullet;
                paras.emplace_back();
            } else {
                if (bold != pb || italic != pi_) {
                    cut();
                    pb = bold;
                    pi_ = italic;
                }
                shared::utf8_append(piece, c);
            }
            std::uint64_t units = c > 0xFFFF ? 2 : 1;
            if (pi < runs.paras.size()) {
                pused += units;
                if (pused >= runs.paras[pi].count) ++pi, pused = 0;
            }
            if (ci < runs.chars.size()) {
                cused += units;
                if (cused >= runs.chars[ci].count) ++ci, cused = 0;
            }
            if (c != 0x0D) {
                paras.back().level = pi < runs.paras.size() ? runs.paras[pi].level : paras.back().level;
            }
        }
        cut();
        if (pi < runs.paras.size()) paras.back().bullet = runs.paras[pi].bullet;
        for (auto &para : paras) {
            auto &inl = para.inlines;
            if (model::inlines_are_empty(inl)) {
                shared::flush_list(blocks_, entries_);
                continue;
            }
            styletext::MasterLevel ml = master_level(para.level);
            if (title) {
                shared::flush_list(blocks_, entries_);
                model::rebase_emphasis(inl, model::Emphasis{ml.bold == Flag::On, ml.italic == Flag::On, false, false});
                Block::Heading h;
                h.level = 2;
                h.anchor = model::inlines_to_plain_text(inl);
                h.inlines = std::move(inl);
                blocks_.emplace_back(std::move(h));
                continue;
            }
            bool bullet = para.bullet != Flag::Unset ? para.bullet == Flag::On : ml.bullet == Flag::On;
            if (bullet) {
                shared::ListEntry e;
                e.blocks.push_back(model::paragraph(std::move(inl)));
                e.list_key = bodies_;
                e.kind = model::MarkerKind::Bullet;
                e.level = para.level;
                entries_.push_back(std::move(e));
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
std::optional<std::pair<std::map<std::uint32_t, std::uint32_t>, std::uint32_t>>
persist_directory(std::string_view stream, std::string_view user) {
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

Status walk_slide_list(Extractor &ex, std::string_view list, const std::map<std::uint32_t, std::uint32_t> &dir,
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
                    for (std::size_t p = 0, q = 0; rec_at(r->body, p); p = q)
                        if (auto c = rec_at(r->body, p); (q = c->next, true))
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
    for (std::size_t p = 0, q = 0; rec_at(list, p); p = q)
        if (auto r = rec_at(list, p); (q = r->next, true)) {
            if (r->type == 0x03F3) {
                CONV_TRY(auto id, finish());
                ex.end_segment(id);
                ex.kind = kind;
                if (r->body.size() >= 4) pending = Entry{u32(r->body, 0), r->body.size() >= 16 ? u32(r->body, 12) : 0};
                if (kind == Kind::Slide) {
                    ex.master = 0;
                    if (pending)
                        if (auto it = dir.find(pending->ref); it != dir.end())
                            if (auto slide = rec_at(stream, it->second); slide && slide->type == expected)
                                for (std::size_t q = 0;;) {
                                    auto c = rec_at(slide->body, q);
                                    if (!c) break;
                                    q = c->next;
                                    if (c->type != 0x03EF) continue;
                                    if (c->body.size() >= 16)
                                        for (std::size_t m = 0; m < ex.masters.size(); ++m)
                                            if (ex.masters[m].first == u32(c->body, 12)) {
                                                ex.master = m;
                                                break;
                                            }
                                    break;
                                }
                }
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

} // namespace

Result<model::Document> parse(std::string_view bytes) {
    std::string why;
    auto cf = package::CompoundFile::open(bytes, &why);
    if (!cf) return ConvertError::malformed("not an OLE2 compound file: " + why);
    CONV_TRY(std::string stream, shared::read_ole_stream(*cf, "PowerPoint Document"));
    std::string user;
    if (auto u = shared::read_ole_stream(*cf, "Current User"); u.ok()) user = std::move(u.value());
    if (user.size() >= 16 && u32(user, 12) == 0xF3D1C4DF) return ConvertError::encrypted();

    // Pictures: every blip of the Pictures stream becomes an asset, in stream
    // order, found again by its offset there.
    shared::AssetSink sink;
    std::map<std::uint32_t, std::uint64_t> by_offset;
    if (auto pics = shared::read_ole_stream(*cf, "Pictures"); pics.ok()) {
        std::string_view ps = pics.value();
        std::size_t number = 0;
        for (std::size_t p = 0; number < 100000;) {
            auto r = rec_at(ps, p);
            if (!r) break;
            const std::size_t at = p;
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
            CONV_TRY(auto id, sink.add(pic->media_type, "pictures/" + std::to_string(number) + "." + pic->extension,
                                       pic->bytes));
            by_offset.emplace(static_cast<std::uint32_t>(at), id);
        }
    }
    // The picture store of the drawing group: each entry points into the
    // Pictures stream (foDelay) or carries its blip itself.
    std::vector<std::optional<std::uint64_t>> blips;
    auto read_store = [&](std::string_view document) -> Status {
        std::vector<std::string_view> stack{document};
        for (int depth = 0; !stack.empty() && depth < 4; ++depth) {
            std::vector<std::string_view> next;
            for (std::string_view range : stack)
                for (std::size_t p = 0;;) {
                    auto r = rec_at(range, p);
                    if (!r) break;
                    p = r->next;
                    if (r->type == 0x040B || r->type == 0xF000) {
                        next.push_back(r->body);
                    } else if (r->type == 0xF001) {
                        for (std::size_t q = 0; blips.size() < 100000;) {
                            auto e = rec_at(r->body, q);
                            if (!e) break;
                            q = e->next;
                            std::optional<std::uint64_t> asset;
                            if (e->type == 0xF007 && e->body.size() >= 36) {
                                const std::size_t start = 36 + static_cast<unsigned char>(e->body[33]);
                                if (auto inner = rec_at(e->body, start)) {
                                    if (auto pic = shared::officeart::decode_blip(u16(e->body, start), inner->type,
                                                                                  inner->body, 134217728)) {
                                        CONV_TRY(auto id,
                                                 sink.add(pic->media_type,
                                                          "pictures/store-" + std::to_string(blips.size() + 1) + "." +
                                                              pic->extension,
                                                          pic->bytes));
                                        asset = id;
                                    }
                                } else if (auto it = by_offset.find(u32(e->body, 28)); it != by_offset.end()) {
                                    asset = it->second;
                                }
                            }
                            blips.push_back(asset);
                        }
                        return ok_status();
                    }
                }
            stack = std::move(next);
        }
        return ok_status();
    };

    std::optional<Extractor> ex;
    if (auto pd = persist_directory(stream, user)) {
        auto &[dir, doc_ref] = *pd;
        auto it = dir.find(doc_ref);
        std::optional<Rec> doc;
        if (it != dir.end()) doc = rec_at(stream, it->second);
        std::optional<std::string_view> slides, notes, master_list;
        if (doc && doc->type == 0x03E8)
            for (std::size_t p = 0, q = 0; rec_at(doc->body, p); p = q)
                if (auto c = rec_at(doc->body, p); (q = c->next, true))
                    if (c->type == 0x0FF0) {
                        if (c->inst == 0 && !slides)
                            slides = c->body;
                        else if (c->inst == 2 && !notes)
                            notes = c->body;
                        else if (c->inst == 1 && !master_list)
                            master_list = c->body;
                    }
        if (doc && doc->type == 0x03E8) CONV_CHECK(read_store(doc->body));
        if (slides) {
            ex.emplace(false);
            ex->blips = blips;
            if (master_list)
                for (std::size_t q = 0;;) {
                    auto a = rec_at(*master_list, q);
                    if (!a) break;
                    q = a->next;
                    if (a->type != 0x03F3 || a->body.size() < 16) continue;
                    auto it2 = dir.find(u32(a->body, 0));
                    if (it2 == dir.end()) continue;
                    if (auto m = rec_at(stream, it2->second); m && m->type == 0x03F8)
                        ex->masters.emplace_back(u32(a->body, 12), master_styles(m->body));
                }
            if (ex->masters.empty()) {
                std::vector<std::uint32_t> offsets;
                for (auto &[id, off] : dir) offsets.push_back(off);
                std::sort(offsets.begin(), offsets.end());
                for (auto off : offsets)
                    if (auto m = rec_at(stream, off); m && m->type == 0x03F8)
                        ex->masters.emplace_back(0, master_styles(m->body));
            }
            CONV_CHECK(walk_slide_list(*ex, *slides, dir, stream, Kind::Slide, 0x03EE));
            if (notes) CONV_CHECK(walk_slide_list(*ex, *notes, dir, stream, Kind::Notes, 0x03F0));
        }
    }
    if (!ex) {
        ex.emplace(true);
        ex->blips = blips;
        CONV_CHECK(ex->walk(stream));
        ex->end_segment(std::nullopt);
    }
    if (ex->encrypted) return ConvertError::encrypted();
    model::Document doc;
    std::vector<bool> attached(ex->segments.size(), false);
    for (std::size_t i = 0; i < ex->segments.size(); ++i) {
        Segment &s = ex->segments[i];
        if (s.kind != Kind::Slide) continue;
        for (auto &b : s.blocks) doc.blocks.push_back(std::move(b));
        if (!s.id) continue;
        for (std::size_t j = 0; j < ex->segments.size(); ++j) {
            Segment &n = ex->segments[j];
            if (n.kind == Kind::Notes && !attached[j] && n.id == s.id) {
                attached[j] = true;
                doc.blocks.push_back(Block::Quote{std::move(n.blocks)});
            }
        }
    }
    for (std::size_t j = 0; j < ex->segments.size(); ++j) {
        Segment &n = ex->segments[j];
        if (n.kind == Kind::Notes && !attached[j] && !n.blocks.empty())
            doc.blocks.push_back(Block::Quote{std::move(n.blocks)});
    }
    doc.assets = sink.take();
    return doc;
}

} // namespace converter::formats::ppt
