#include "tools/converter/src/shared/blockstyle.h"

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared {

std::optional<BlockStyle> from_style_name(std::string_view name) {
    std::string s;
    for (std::size_t i = 0; i < name.size();) {
        if (name.substr(i, 4) == "_20_") {
            s += ' ';
            i += 4;
        } else {
            s += name[i++];
        }
    }
    std::string t = ascii_lower(trim_ws(s));
    if (t == "quote" || t == "quotations" || t == "block text" || t == "intense quote") return BlockStyle::Quote;
    if (t == "source code" || t == "html preformatted" || t == "preformatted text") return BlockStyle::Code;
    return std::nullopt;
}

void StyledRun::push(BlockStyle style, std::vector<model::Inline> inlines, std::vector<model::Block> &out) {
    if (!kind_ || *kind_ != style) {
        flush(out);
        kind_ = style;
    }
    if (style == BlockStyle::Quote) {
        if (!model::inlines_are_empty(inlines)) paragraphs_.push_back(model::paragraph(std::move(inlines)));
    } else {
        lines_.push_back(model::inlines_to_plain_text(inlines));
    }
}

void StyledRun::flush(std::vector<model::Block> &out) {
    if (!kind_) return;
    BlockStyle k = *kind_;
    kind_.reset();
    if (k == BlockStyle::Quote) {
        if (!paragraphs_.empty()) out.push_back(model::Block(model::Block::Quote{std::move(paragraphs_)}));
        paragraphs_.clear();
        return;
    }
    std::vector<std::string> lines = std::move(lines_);
    lines_.clear();
    std::size_t first = lines.size(), last = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!is_blank(lines[i])) {
            if (first == lines.size()) first = i;
            last = i;
        }
    if (first == lines.size()) return;
    std::string text;
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) text += '\n';
        text += lines[i];
    }
    out.push_back(model::Block(model::Block::Code{std::move(text), std::nullopt}));
}

} // namespace converter::shared
