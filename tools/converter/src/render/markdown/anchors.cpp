#include <functional>

#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::render::markdown {

using model::Block;
using model::Inline;

std::optional<std::string> AnchorMap::html_id(const std::string &name) const {
    auto it = map_.find(name);
    if (it == map_.end() || !it->second.is_explicit) return std::nullopt;
    return it->second.id;
}

const AnchorEntry *AnchorMap::lookup(const std::string &name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
}

std::optional<std::string> UniqueIds::claim(const std::string &base) {
    if (!used_.count(base)) {
        used_.insert(base);
        next_.emplace(base, 1);
        return base;
    }
    std::uint64_t n = next_.count(base) ? next_[base] : 1;
    for (;;) {
        std::string candidate = base + "-" + std::to_string(n);
        if (n == ~0ULL) return std::nullopt;
        ++n;
        if (!used_.count(candidate)) {
            used_.insert(candidate);
            next_[base] = n;
            next_.emplace(candidate, 1);
            return candidate;
        }
    }
}

namespace {

bool slug_keeps(char32_t c) {
    if (shared::is_alnum(c)) return true;
    if (c == '_' || c == 0x203F || c == 0x2040 || c == 0x2054 || c == 0xFE33 || c == 0xFE34 ||
        (c >= 0xFE4D && c <= 0xFE4F) || c == 0xFF3F)
        return true;
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x900 && c <= 0x903) ||
           (c >= 0x93A && c <= 0x94F) || (c >= 0x951 && c <= 0x957) || (c >= 0x962 && c <= 0x963) ||
           (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

// Visits every heading and paragraph's inlines, document order, depth first.
void walk_blocks(const std::vector<Block> &blocks, const std::function<void(const Block &)> &f) {
    std::vector<const Block *> stack;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
        const Block *b = stack.back();
        stack.pop_back();
        f(*b);
        std::vector<const Block *> kids;
        if (auto *l = b->as<model::List>()) {
            for (const auto &item : l->items)
                for (const auto &k : item.blocks) kids.push_back(&k);
        } else if (auto *t = b->as<model::Table>()) {
            for (const auto &row : t->rows)
                for (const auto &slot : row)
                    if (auto *c = std::get_if<model::Cell>(&slot))
                        for (const auto &k : c->blocks) kids.push_back(&k);
        } else if (auto *q = b->as<Block::Quote>()) {
            for (const auto &k : q->blocks) kids.push_back(&k);
        }
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

const std::vector<Inline> *inlines_of(const Block &b) {
    if (auto *h = b.as<Block::Heading>()) return &h->inlines;
    if (auto *p = b.as<Block::Paragraph>()) return &p->inlines;
    return nullptr;
}

void for_each_link_target(const std::vector<Inline> &inlines, std::set<std::string> &referenced) {
    for (const auto &in : inlines)
        if (auto *l = in.as<Inline::Link>()) {
            if (l->target.kind == model::LinkTarget::Kind::Internal) referenced.insert(l->target.value);
            for_each_link_target(l->children, referenced);
        }
}

void for_each_anchor(const std::vector<Inline> &inlines, const std::function<void(const std::string &)> &f) {
    for (const auto &in : inlines) {
        if (auto *a = in.as<Inline::Anchor>())
            f(a->name);
        else if (auto *l = in.as<Inline::Link>())
            for_each_anchor(l->children, f);
    }
}

} // namespace

std::string heading_slug(std::string_view text) {
    std::string lowered = shared::unicode_lower(shared::trim_ws(text));
    std::string out;
    std::size_t pos = 0;
    while (pos < lowered.size()) {
        std::size_t st = pos;
        char32_t c = shared::utf8_next(lowered, pos);
        if (c == ' ' || c == '-')
            out.push_back('-');
        else if (slug_keeps(c))
            out.append(lowered.substr(st, pos - st));
    }
    return out;
}

std::string anchor_slug(std::string_view name) {
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t c = shared::utf8_next(name, pos);
        if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c + 32));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            out.push_back(static_cast<char>(c));
        else if (out.empty() || out.back() != '-')
            out.push_back('-');
    }
    std::size_t s = out.find_first_not_of('-');
    if (s == std::string::npos) return {};
    std::size_t e = out.find_last_not_of('-');
    return out.substr(s, e - s + 1);
}

AnchorMap resolve_anchors(const model::Document &doc) {
    AnchorMap map;
    UniqueIds ids;
    std::set<std::string> referenced;
    auto collect = [&](const Block &b) {
        if (auto *in = inlines_of(b)) for_each_link_target(*in, referenced);
    };
    walk_blocks(doc.blocks, collect);
    for (const auto &note : doc.notes) walk_blocks(note.blocks, collect);

    walk_blocks(doc.blocks, [&](const Block &b) {
        auto *h = b.as<Block::Heading>();
        if (!h) return;
        std::string base = heading_slug(model::inlines_to_plain_text(h->inlines));
        if (base.empty()) base = "section";
        auto id = ids.claim(base);
        if (!id) return;
        if (h->anchor) map.insert_if_absent(*h->anchor, AnchorEntry{*id, false});
        for_each_anchor(h->inlines, [&](const std::string &name) {
            map.insert_if_absent(name, AnchorEntry{*id, false});
        });
    });

    auto standalone = [&](const Block &b) {
        auto *in = inlines_of(b);
        if (!in) return;
        for_each_anchor(*in, [&](const std::string &name) {
            if (!referenced.count(name) || map.contains(name)) return;
            std::string base = anchor_slug(name);
            if (base.empty()) base = "anchor";
            if (auto id = ids.claim(base)) map.insert_if_absent(name, AnchorEntry{*id, true});
        });
    };
    walk_blocks(doc.blocks, standalone);
    for (const auto &note : doc.notes) walk_blocks(note.blocks, standalone);
    return map;
}

} // namespace converter::render::markdown
