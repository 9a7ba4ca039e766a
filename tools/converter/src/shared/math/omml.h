// Office Math (OMML) to TeX.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/shared/math/tex.h"

namespace converter::shared::math::omml {

enum class WalkMode { Normal, FunctionName, EquationRow };

void walk_children(const package::Element &element, Tex &tex, WalkMode mode = WalkMode::Normal);
std::vector<std::string> omath_para_to_tex(const package::Element &element);

} // namespace converter::shared::math::omml
