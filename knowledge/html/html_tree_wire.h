#pragma once

// The parsed tree of an HTML page as a flat byte string, written by the
// parser (inside the application for a small page, in the parser program
// for any other) and read back into an HtmlDocument. Plain C++: the parser
// program links it without Qt.
//
// Layout, integers as 32-bit little endian: "THW1", the number of the
// document's children, then each node before its children: a kind byte;
// an element has its tag, its attribute count, each name and value, and its
// child count; a text has its text; any other node nothing more. Strings
// are a length and UTF-8 bytes. Names are as the page wrote them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaron::html {

struct TreeLimits {
    std::size_t nesting = 2'000;  // elements inside one another
    std::size_t nodes = 500'000;  // every node of the tree
    std::size_t attributes = 256; // on one element
};

enum class WireStatus { written, limitReached, failed };

enum WireKind : std::uint8_t { wireElement = 1, wireText = 2, wireOther = 3 };

inline constexpr char wireMagic[4] = {'T', 'H', 'W', '1'};

// Parses UTF-8 HTML and writes its tree to `out`; nothing is written once
// the tree passes a limit. With `tracked` set, every allocation of the parser
// is freed when the call ends, without its recursive clean-up.
WireStatus writeTree(const char *html, std::size_t size, const TreeLimits &limits, std::string &out,
                     bool tracked = true);

} // namespace tessaron::html
