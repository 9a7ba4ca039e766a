#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tessaron {

// One browser request of the local share, as the parser accepted it: a small
// subset of HTTP/1.1 (one request per connection, no query strings, no
// percent-encoding, no chunked bodies, a body only for the code form).
struct ShareHTTPRequest {
    std::string method;                         // "GET", "HEAD" or "POST"
    std::string path;                           // as sent; starts with "/"
    std::map<std::string, std::string> headers; // lower-case name -> trimmed value
    std::string body;                           // Content-Length bytes (0 to 128)

    enum class Outcome { complete, incomplete, invalid };

    // A pure function of the bytes received so far on one connection: fills
    // `out` and answers `complete` when they begin with one request (bytes
    // after a GET or HEAD are a pipelined next request, left unread),
    // answers `incomplete` while more bytes are needed and `invalid` when
    // they can never become a valid request.
    static Outcome parse(std::string_view buffer, ShareHTTPRequest &out);

    // The wire limits.
    static constexpr std::size_t maxBuffer = 9000;
    static constexpr std::size_t maxHead = 8192;
    static constexpr std::size_t maxTarget = 512; // user-perceived characters
    static constexpr std::size_t maxBody = 128;

    const std::string *header(const std::string &lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? nullptr : &it->second;
    }
};

// True when any scalar of the UTF-8 text is below 32 or equal to 127.
bool containsControlCharacter(std::string_view text);

} // namespace tessaron
