#include <algorithm>
#include <functional>

#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::render::markdown {

using model::Block;
using model::Inline;

namespace {

std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> lines;
    if (s.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t e = s.find('\n', start);
        if (e == std::string::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        std::size_t end = e;
        if (end > start && s[end - 1] == '\r') --end;
        lines.push_back(s.substr(start, end - start));
        start = e + 1;
        if (start == s.size()) break; // a final line feed starts no line
    }
    return lines;
}

bool note_has_content(const model::Note &n) {
    for (const auto &b : n.blocks) {
        auto *p = b.as<Block::Paragraph>();
        if (!p || !model::inlines_are_empty(p->inlines)) return true;
    }
    return false;
}

struct RefCollector {
    const std::unordered_map<std::string, const model::Note *> &note_map;
    std::vector<std::string> &order;
    std::set<std::string> &seen;

    void blocks(const std::vector<Block> &bs) {
        for (const auto &b : bs) {
            if (auto *h = b.as<Block::Heading>())
                inlines(h->inlines);
            else if (auto *p = b.as<Block::Paragraph>())
                inlines(p->inlines);
            else if (auto *l = b.as<model::List>()) {
                for (const auto &item : l->items) blocks(item.blocks);
            } else if (auto *t = b.as<model::Table>()) {
                for (const auto &row : t->rows)
                    for (const auto &slot : row)
                        if (auto *c = std::get_if<model::Cell>(&slot)) blocks(c->blocks);
            } else if (auto *q = b.as<Block::Quote>()) {
                blocks(q->blocks);
            }
        }
    }
    void inlines(const std::vector<Inline> &ins) {
        for (const auto &in : ins) {
            if (auto *l = in.as<Inline::Link>())
                inlines(l->children);
            else if (auto *r = in.as<Inline::NoteRef>()) {
                auto it = note_map.find(r->id);
                if (it == note_map.end() || seen.count(r->id)) continue;
                seen.insert(r->id);
                order.push_back(r->id);
                blocks(it->second->blocks);
            }
        }
    }
};

} // namespace

std::string render_blocks(const std::vector<Block> &blocks, const Ctx &ctx) {
    std::string out;
    bool first = true;
    for (const auto &b : blocks) {
        auto r = render_block(b, ctx);
        if (!r) continue;
        if (!first) out += "\n\n";
        out += *r;
        first = false;
    }
    return out;
}

std::optional<std::string> render_block(const Block &block, const Ctx &ctx) {
    if (auto *h = block.as<Block::Heading>()) {
        std::string text(shared::trim_ws(render_inlines_mode(h->inlines, InlineMode::Heading, false, ctx)));
        if (text.empty()) return std::nullopt;
        int level = h->level == 0 ? 1 : std::min<int>(h->level, 6);
        return std::string(static_cast<std::size_t>(level), '#') + " " + text;
    }
    if (auto *p = block.as<Block::Paragraph>()) {
        std::string text = render_inlines_mode(p->inlines, InlineMode::Normal, false, ctx);
        auto lines = split_lines(text);
        std::size_t s = 0, e = lines.size();
        while (s < e && lines[s].empty()) ++s;
        while (e > s && lines[e - 1].empty()) --e;
        std::string r;
        for (std::size_t i = s; i < e; ++i) {
            if (i > s) r += '\n';
            r += lines[i];
        }
        std::size_t bs = 0;
        while (bs < r.size() && r[r.size() - 1 - bs] == '\\') ++bs;
        if (bs % 2 == 1) {
            r.pop_back();
            r = std::string(shared::trim_ws_end(r));
        }
        // Four columns of leading blanks would make the paragraph an indented
        // code block; CommonMark drops a paragraph's leading blanks anyway.
        std::size_t lead = 0, columns = 0;
        while (lead < r.size() && (r[lead] == ' ' || r[lead] == '\t')) {
            columns = r[lead] == '\t' ? columns + 4 - columns % 4 : columns + 1;
            ++lead;
        }
        if (columns >= 4) r.erase(0, lead);
        if (r.empty()) return std::nullopt;
        return r;
    }
    if (auto *l = block.as<model::List>()) {
        if (l->items.empty()) return std::nullopt;
        bool loose = false;
        for (const auto &item : l->items)
            if (item.blocks.size() >= 2) loose = true;
        std::string out;
        for (std::size_t i = 0; i < l->items.size(); ++i) {
            const auto &item = l->items[i];
            std::string marker;
            std::uint64_t n = l->start > ~0ULL - i ? ~0ULL : l->start + i;
            if (item.label)
                marker = "- " + escape_marker_label(*item.label, InlineMode::Normal) + " ";
            else if (l->kind == model::MarkerKind::Bullet)
                marker = "- ";
            else if (l->kind == model::MarkerKind::Decimal)
                marker = std::to_string(n) + ". ";
            else
                marker = "- " + shared::marker_label(l->kind, n) + " ";
            // A label ("(I)", "1.1.") is text of the item's first paragraph: the
            // content column is after "- ", and blocks after the first must start
            // there, or four more columns would make them code.
            std::size_t indent = shared::char_count(marker);
            std::size_t content = marker.rfind("- ", 0) == 0 ? 2 : indent;
            auto lines = split_lines(render_blocks(item.blocks, ctx));
            std::string text = marker;
            bool first_block = true;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                if (k == 0) {
                    text += lines[0];
                    continue;
                }
                text += '\n';
                if (lines[k].empty()) first_block = false;
                if (!lines[k].empty()) text += std::string(first_block ? indent : content, ' ') + lines[k];
            }
            if (i) out += loose ? "\n\n" : "\n";
            out += text;
        }
        return out;
    }
    if (auto *t = block.as<model::Table>()) return render_table(*t, ctx);
    if (auto *q = block.as<Block::Quote>()) {
        std::string body = render_blocks(q->blocks, ctx);
        if (body.empty()) return std::nullopt;
        std::string out;
        auto lines = split_lines(body);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k) out += '\n';
            out += lines[k].empty() ? ">" : "> " + lines[k];
        }
        return out;
    }
    if (auto *c = block.as<Block::Code>()) {
        std::string fence = backtick_fence(c->text, 3);
        std::string text = c->text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return fence + c->language.value_or("") + "\n" + text + "\n" + fence;
    }
    if (block.as<Block::Rule>()) return std::string("---");
    if (auto *m = block.as<Block::Math>()) {
        std::string tex(shared::trim_ws(m->tex));
        if (tex.empty()) return std::nullopt;
        return "$$\n" + tex + "\n$$";
    }
    return std::nullopt;
}

std::string document_to_markdown(const model::Document &doc) {
    std::unordered_map<std::string, const model::Note *> note_map;
    for (const auto &n : doc.notes)
        if (note_has_content(n)) note_map.emplace(n.id, &n);
    std::vector<std::string> order;
    std::set<std::string> seen;
    if (!note_map.empty()) RefCollector{note_map, order, seen}.blocks(doc.blocks);
    for (const auto &n : doc.notes)
        if (note_map.count(n.id) && !seen.count(n.id)) {
            seen.insert(n.id);
            order.push_back(n.id);
        }
    Ctx ctx;
    for (std::size_t i = 0; i < order.size(); ++i) ctx.labels.emplace(order[i], i + 1);
    ctx.anchors = resolve_anchors(doc);
    std::vector<std::string> parts;
    for (const auto &b : doc.blocks)
        if (auto r = render_block(b, ctx)) parts.push_back(std::move(*r));
    std::vector<std::pair<std::uint64_t, const model::Note *>> notes;
    for (const auto &n : doc.notes)
        if (auto it = ctx.labels.find(n.id); it != ctx.labels.end()) notes.push_back({it->second, &n});
    std::stable_sort(notes.begin(), notes.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::set<std::uint64_t> emitted;
    for (const auto &[num, note] : notes) {
        std::string body = render_blocks(note->blocks, ctx);
        if (body.empty()) continue;
        if (emitted.count(num)) continue; // duplicate note id dropped from output
        emitted.insert(num);
        auto lines = split_lines(body);
        std::string def = "[^" + std::to_string(num) + "]: " + (lines.empty() ? "" : lines[0]);
        for (std::size_t k = 1; k < lines.size(); ++k) {
            def += '\n';
            if (!lines[k].empty()) def += "    " + lines[k];
        }
        parts.push_back(std::move(def));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "\n\n";
        out += parts[i];
    }
    if (!out.empty()) out += '\n';
    return out;
}

} // namespace converter::render::markdown
