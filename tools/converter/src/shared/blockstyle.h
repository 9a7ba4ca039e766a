// Quote and code blocks recognised from paragraph style names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/model/document.h"

namespace converter::shared {

enum class BlockStyle { Quote, Code };

std::optional<BlockStyle> from_style_name(std::string_view name);

class StyledRun {
  public:
    void push(BlockStyle style, std::vector<model::Inline> inlines, std::vector<model::Block> &out);
    void flush(std::vector<model::Block> &out);
    bool empty() const { return !kind_; }

  private:
    std::optional<BlockStyle> kind_;
    std::vector<model::Block> paragraphs_;
    std::vector<std::string> lines_;
};

} // namespace converter::shared
