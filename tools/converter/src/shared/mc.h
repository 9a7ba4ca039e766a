// Markup compatibility and OLE2 stream helpers shared by the readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/package/xml.h"

namespace converter::shared {

// The Choice or Fallback of an AlternateContent element a reader follows.
const package::Element *alternate_branch(const package::Element &alternate_content,
                                         const std::vector<std::string_view> &understood);

// One named stream of a compound file, whole, under the per-entry cap.
Result<std::string> read_ole_stream(const package::CompoundFile &file, std::string_view name);

} // namespace converter::shared
