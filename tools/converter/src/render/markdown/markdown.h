// The Markdown writer: document, blocks, inlines, escaping, tables, anchors.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/converter/src/model/document.h"

namespace converter::render::markdown {

enum class InlineMode : std::uint8_t { Normal = 0, Heading = 1, Cell = 2 };

// Which closing delimiters some text may hold: asterisk, underscore, tilde,
// backtick, closing bracket, dollar.
struct Delims {
    std::array<bool, 6> f{};
    void insert_closers(std::string_view text);
    Delims &operator|=(const Delims &o) {
        for (std::size_t i = 0; i < 6; ++i) f[i] = f[i] || o.f[i];
        return *this;
    }
};

struct EscapeCtx {
    bool line_start = false;
    bool escape_all = false;
    bool next_construct = false;
    bool next_tight = false;
    Delims following;
    bool in_brackets = false;
};

std::string escape_text(std::string_view text, InlineMode mode, const EscapeCtx &ctx);
// (closing-capable, slot) of the run [start, end) of identical characters.
std::pair<bool, int> partner_slot(const std::u32string &chars, std::size_t start, std::size_t end);
std::string backtick_fence(std::string_view text, std::size_t minimum);
std::string format_url(std::string_view address);
std::string escape_url_as_text(std::string_view address, InlineMode mode);
std::string escape_marker_label(std::string_view label, InlineMode mode);
std::string escape_cell_code_span(std::string_view code);

// Anchors.
struct AnchorEntry {
    std::string id;
    bool is_explicit = false;
};
class AnchorMap {
  public:
    std::optional<std::string> html_id(const std::string &name) const;
    const AnchorEntry *lookup(const std::string &name) const;
    bool insert_if_absent(const std::string &name, AnchorEntry e) { return map_.emplace(name, std::move(e)).second; }
    bool contains(const std::string &name) const { return map_.count(name) > 0; }
    bool empty() const { return map_.empty(); }

  private:
    std::unordered_map<std::string, AnchorEntry> map_;
};

class UniqueIds {
  public:
    std::optional<std::string> claim(const std::string &base);

  private:
    std::set<std::string> used_;
    std::unordered_map<std::string, std::uint64_t> next_;
};

AnchorMap resolve_anchors(const model::Document &doc);
std::string heading_slug(std::string_view text);
std::string anchor_slug(std::string_view name);

// Inline rendering.
struct Ctx {
    std::unordered_map<std::string, std::uint64_t> labels;
    AnchorMap anchors;
};

std::string render_inlines_mode(const std::vector<model::Inline> &inlines, InlineMode mode, bool in_link,
                                const Ctx &ctx);
bool emits_backtick(const model::Inline &in);
void push_code_span(std::string_view code, InlineMode mode, std::string &out);
void push_math_span(std::string_view tex, InlineMode mode, std::string &out);

// Tables and blocks.
std::optional<std::string> render_table(const model::Table &table, const Ctx &ctx);
std::string render_cell(const model::Cell &cell, const Ctx &ctx);
// The same for a plain text cell, as if it held one paragraph of that text.
std::string render_text_cell(const std::string &text, const Ctx &ctx);
std::string render_blocks(const std::vector<model::Block> &blocks, const Ctx &ctx);
std::optional<std::string> render_block(const model::Block &block, const Ctx &ctx);

std::string document_to_markdown(const model::Document &doc);

} // namespace converter::render::markdown
