// The two conversion routes and the JSON envelope the program prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/formats/format.h"
#include "tools/converter/src/model/document.h"

namespace converter {

inline constexpr const char *kLibraryName = "Quirefold 0.2.4";

struct EnvelopeAsset {
    std::string name;
    std::string data; // Base64
};
struct EnvelopePage {
    std::size_t index = 0;
    std::string markdown;
    bool needs_ocr = false;
};
struct Envelope {
    std::vector<EnvelopeAsset> assets;
    bool complex_layout = false;
    std::string engine = kLibraryName;
    std::string markdown;
    bool missing_assets = false;
    std::vector<EnvelopePage> pages;
};

std::string envelope_json(const Envelope &env);
std::string json_string(std::string_view s);
std::string base64(std::string_view bytes);

// A route either fills the envelope or gives the failure text.
struct RouteResult {
    std::optional<Envelope> envelope;
    std::string failure;
};

// Exports image assets and rewrites image references; sets the missing flag.
void rewrite_blocks(std::vector<model::Block> &blocks, const std::vector<std::pair<std::uint64_t, std::string>> &names,
                    bool &missing);

RouteResult document_route(std::string_view bytes, Format format);
RouteResult pdf_route(std::string_view bytes);

} // namespace converter
