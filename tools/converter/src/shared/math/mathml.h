// Presentation MathML to TeX.
#pragma once

#include <string>

#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/shared/math/tex.h"

namespace converter::shared::math::mathml {

std::string mathml_to_tex(const package::Element &element);
void walk_elem(const package::Element &element, Tex &tex);

} // namespace converter::shared::math::mathml
