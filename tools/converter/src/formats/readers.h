// Entry points of the format readers. A reader folder src/formats/<name>/
// defines converter::formats::<name>::parse; the build defines
// CONVERTER_HAS_<NAME> when the folder is present, and the registry picks it up.
#pragma once

#include <string_view>

#include "tools/converter/src/error.h"
#include "tools/converter/src/model/document.h"

namespace converter::formats {
namespace docx {
Result<model::Document> parse(std::string_view bytes);
}
namespace pptx {
Result<model::Document> parse(std::string_view bytes);
}
namespace sheet {
Result<model::Document> parse(std::string_view bytes);
}
namespace csv {
Result<model::Document> parse(std::string_view bytes);
}
namespace odf {
Result<model::Document> parse(std::string_view bytes);
}
namespace epub {
Result<model::Document> parse(std::string_view bytes);
}
namespace rtf {
Result<model::Document> parse(std::string_view bytes);
}
namespace doc {
Result<model::Document> parse(std::string_view bytes);
}
namespace ppt {
Result<model::Document> parse(std::string_view bytes);
}
} // namespace converter::formats
