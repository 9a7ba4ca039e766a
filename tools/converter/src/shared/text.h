// Text normalisation applied to document text before it enters the model.
#pragma once

#include <string>
#include <string_view>

namespace converter::shared {

std::string clean_text(std::string_view text);
std::string collapse_ws(std::string_view text);

// Whether a reference is an absolute URI (any RFC 3986 scheme; drive letters excluded).
bool is_absolute_uri(std::string_view reference);

} // namespace converter::shared
