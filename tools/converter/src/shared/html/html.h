// XHTML bodies to blocks, with the small CSS subset that carries emphasis and
// hiding through class names and style attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/model/document.h"
#include "tools/converter/src/package/xml.h"

namespace converter::shared::html {

enum class StyleFlag : std::uint8_t { Unset, Off, On };

struct DeclaredStyle {
    StyleFlag bold = StyleFlag::Unset, italic = StyleFlag::Unset, strike = StyleFlag::Unset, code = StyleFlag::Unset,
              hidden = StyleFlag::Unset;
    bool any() const;
};

struct Declarations {
    DeclaredStyle normal, important;
};

struct Rule {
    std::optional<std::string> tag;
    std::optional<std::string> klass;
    std::uint32_t priority = 0;
    DeclaredStyle style;
};

class Stylesheet {
  public:
    void add(std::string_view text);
    const std::vector<Rule> &rules() const { return rules_; }

  private:
    std::vector<Rule> rules_;
};

Declarations parse_declarations(std::string_view text);
DeclaredStyle element_style(const Stylesheet &sheet, const package::Element &element);

class HtmlCtx {
  public:
    virtual ~HtmlCtx() = default;
    virtual std::optional<model::LinkTarget> link_target(std::string_view href) = 0;
    virtual Result<std::optional<model::ImageSource>> image_source(std::string_view src) = 0;
    virtual std::string anchor_id(std::string_view id) = 0;
};

Result<std::vector<model::Block>> to_blocks(const package::Element &root, const Stylesheet &sheet, HtmlCtx &ctx);
std::string block_text(const model::Block &block);
bool is_container_tag(std::string_view name);
bool at_space_boundary(const std::vector<model::Inline> &inlines, bool dflt);

} // namespace converter::shared::html
