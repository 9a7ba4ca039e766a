#include "tools/converter/src/model/document.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::model {

Inline text_inline(std::string text, bool bold, bool italic, bool strike, bool code) {
    return Inline(Inline::Text{std::move(text), bold, italic, strike, code});
}

Block paragraph(std::vector<Inline> inlines) {
    return Block(Block::Paragraph{std::move(inlines)});
}

bool inline_is_empty(const Inline &in) {
    if (auto *t = in.as<Inline::Text>()) return shared::is_blank(t->text);
    if (auto *m = in.as<Inline::Math>()) return shared::is_blank(m->tex);
    if (auto *l = in.as<Inline::Link>()) return l->target.value.empty() && inlines_are_empty(l->children);
    if (in.as<Inline::Anchor>() || in.as<Inline::LineBreak>()) return true;
    return false;
}

bool inlines_are_empty(const std::vector<Inline> &inlines) {
    for (const auto &in : inlines)
        if (!inline_is_empty(in)) return false;
    return true;
}

void collect_plain_text(const std::vector<Inline> &inlines, std::string &out) {
    for (const auto &in : inlines) {
        if (auto *t = in.as<Inline::Text>())
            out += t->text;
        else if (auto *l = in.as<Inline::Link>())
            collect_plain_text(l->children, out);
        else if (auto *i = in.as<Inline::Image>())
            out += i->alt;
        else if (auto *m = in.as<Inline::Math>())
            out += m->tex;
        else if (in.as<Inline::LineBreak>())
            out += '\n';
        else if (auto *c = in.as<Inline::Checkbox>())
            out += c->checked ? "[x]" : "[ ]";
    }
}

std::string inlines_to_plain_text(const std::vector<Inline> &inlines) {
    std::string out;
    collect_plain_text(inlines, out);
    return out;
}

void rebase_emphasis(std::vector<Inline> &inlines, const Emphasis &base) {
    if (!(base.bold || base.italic || base.strike || base.code) || inlines.empty()) return;
    for (auto &in : inlines) {
        if (auto *t = in.as<Inline::Text>()) {
            if (base.bold) t->bold = false;
            if (base.italic) t->italic = false;
            if (base.strike) t->strike = false;
        } else if (auto *l = in.as<Inline::Link>()) {
            rebase_emphasis(l->children, base);
        }
    }
}

} // namespace converter::model
