// Word field codes: HYPERLINK fields become links; link target classification.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/model/document.h"

namespace converter::shared {

struct FieldFrame {
    std::string instruction;
    std::vector<model::Inline> result;
    bool separated = false;
};

// Fields nested deeper than this keep only their result text; real documents
// nest two or three.
inline constexpr std::size_t kMaxFieldNesting = 32;

std::vector<model::Inline> field_result(std::string_view instruction, std::vector<model::Inline> result);
model::LinkTarget classify_target(std::string target);
model::LinkTarget classify_rel_target(bool external, std::string target);

} // namespace converter::shared
