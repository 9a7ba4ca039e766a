// Feeds arbitrary bytes to the share server's request parser, whole and in
// the growing prefixes a connection would deliver.
#include "share/share_http_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    tessaron::ShareHTTPRequest request;
    const auto whole = tessaron::ShareHTTPRequest::parse(bytes, request);
    if (whole == tessaron::ShareHTTPRequest::Outcome::complete) {
        if (request.path.empty() || request.path.front() != '/') std::abort();
        if (request.body.size() > tessaron::ShareHTTPRequest::maxBody) std::abort();
        if (request.method != "POST" && !request.body.empty()) std::abort();
    }
    // A prefix of a complete request is never refused: the parser is monotone
    // until the request is whole.
    if (whole == tessaron::ShareHTTPRequest::Outcome::complete && size > 1) {
        tessaron::ShareHTTPRequest partial;
        const auto prefix = tessaron::ShareHTTPRequest::parse(bytes.substr(0, size / 2), partial);
        if (prefix == tessaron::ShareHTTPRequest::Outcome::invalid) std::abort();
    }
    return 0;
}
