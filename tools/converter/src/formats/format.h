// Input kinds, their detection from content and file name, and the dispatch
// of the bytes to the one reader of a kind.
#pragma once

#include <optional>
#include <string_view>

#include "tools/converter/src/error.h"
#include "tools/converter/src/model/document.h"

namespace converter {

enum class Format { Doc, Docx, Odt, Pdf, Ppt, Pptx, Rtf, Epub, Sheet, Ods, Odp, Csv };

std::optional<Format> format_from_extension(std::string_view extension);
std::optional<Format> format_from_path(std::string_view path);
const char *format_name(Format f);

namespace formats {

// Every reader has this shape: the whole input in, one document or the first error out.
using Reader = Result<model::Document> (*)(std::string_view bytes);

// The reader built into this program for a format, or nullptr.
Reader reader_for(Format format);

Result<model::Document> parse(std::string_view bytes, Format format);

namespace detect {
std::optional<Format> from_bytes(std::string_view bytes);
std::optional<Format> opc_format(std::string_view content_type);
std::optional<Format> mimetype_format(std::string_view media_type);
std::optional<Format> root_element_format(const std::string *ns_uri);
} // namespace detect

} // namespace formats
} // namespace converter
