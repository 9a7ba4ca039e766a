// DrawingML charts become a title and a data table; diagrams a bullet list.
#pragma once

#include <string>
#include <vector>

#include "tools/converter/src/model/document.h"
#include "tools/converter/src/package/xml.h"

namespace converter::shared::drawingml {

std::vector<model::Block> chart_blocks(const package::Element &chart_root);
std::vector<model::Block> diagram_blocks(const package::Element &data_root);
std::string drawing_text(const package::Element &element);

} // namespace converter::shared::drawingml
