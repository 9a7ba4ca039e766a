#include "share/share_http_request.h"
#include "core/text.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace tessaron {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t min;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

// Decodes the scalar starting at `i` of valid UTF-8; returns its byte length.
int scalarAt(std::string_view text, std::size_t i, std::uint32_t &cp) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return length;
}

bool isWhiteSpace(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Removes white space at both ends of valid UTF-8.
std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::uint32_t cp;
        const int length = scalarAt(text, start, cp);
        if (!isWhiteSpace(cp)) break;
        start += length;
    }
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        std::uint32_t cp;
        scalarAt(text, begin, cp);
        if (!isWhiteSpace(cp)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

// User-perceived characters of valid UTF-8, counted only as far as needed.
bool longerThan(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return false;
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return true;
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    bool over = false;
    core::leadingGraphemes(decoded, qsizetype(limit), &over);
    return over;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

bool containsControlCharacter(std::string_view text) {
    // Every byte of a multi-byte scalar is 0x80 or above, so bytes suffice.
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) return true;
    }
    return false;
}

ShareHTTPRequest::Outcome ShareHTTPRequest::parse(std::string_view buffer, ShareHTTPRequest &out) {
    using enum Outcome;
    if (buffer.size() > maxBuffer) return invalid;
    const std::size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return buffer.size() >= maxHead ? invalid : incomplete;
    if (headEnd > maxHead) return invalid;
    const std::string_view head = buffer.substr(0, headEnd);
    if (!isValidUTF8(head)) return invalid;

    const std::vector<std::string_view> lines = split(head, "\r\n");
    const std::vector<std::string_view> requestLine = split(lines.front(), " ");
    if (requestLine.size() != 3) return invalid;
    const std::string_view method = requestLine[0];
    const std::string_view path = requestLine[1];
    const std::string_view version = requestLine[2];
    if (method != "GET" && method != "HEAD" && method != "POST") return invalid;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return invalid;
    if (path.empty() || path.front() != '/' || longerThan(path, maxTarget)) return invalid;
    if (path.find('%') != std::string_view::npos || path.find('?') != std::string_view::npos ||
        path.find("..") != std::string_view::npos)
        return invalid;

    std::map<std::string, std::string> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) return invalid;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return invalid;
        std::string name(line.substr(0, colon));
        for (char &c : name) {
            if (!isNameCharacter(c)) return invalid;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (containsControlCharacter(value)) return invalid;
        if (!headers.emplace(std::move(name), std::string(value)).second) return invalid;
    }
    if (headers.contains("transfer-encoding") || headers.contains("expect")) return invalid;

    std::size_t length = 0;
    if (auto it = headers.find("content-length"); it != headers.end()) {
        const std::string &value = it->second;
        if (value.empty()) return invalid;
        for (char c : value) {
            if (c < '0' || c > '9') return invalid;
            length = length * 10 + static_cast<std::size_t>(c - '0');
            if (length > maxBody) return invalid; // also stops any overflow
        }
    }
    if (length > 0 && method != "POST") return invalid;

    const std::size_t available = buffer.size() - (headEnd + 4);
    if (length > available) return incomplete;
    // Bytes after a request without a body are the next request of a
    // pipelining browser: the first is answered, with the connection closed
    // after it, and the rest is never looked at. After a body they could
    // only be a body longer than it said.
    if (length < available && (length > 0 || method == "POST")) return invalid;
    out.method = std::string(method);
    out.path = std::string(path);
    out.headers = std::move(headers);
    out.body = std::string(buffer.substr(headEnd + 4, length));
    return complete;
}

} // namespace tessaron
