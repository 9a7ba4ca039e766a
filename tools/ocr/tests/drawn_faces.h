// The faces the OCR tests draw their lines in, and the lists of pixel sizes
// their tables name.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ocrtool::test {

struct Face {
    const char *family;
    bool bold;
    bool underline;
};

inline std::string describe(const Face &face) {
    return std::string(face.family) + (face.bold ? " bold" : "") + (face.underline ? " underlined" : "");
}

// Each interface face regular, bold and underlined.
inline std::vector<Face> interfaceFaces() {
    std::vector<Face> faces;
    for (const char *family : {"DejaVu Sans", "Noto Sans", "Liberation Sans", "Noto Sans CJK SC"})
        for (const auto &[bold, underline] : {std::pair{false, false}, {true, false}, {false, true}})
            faces.push_back({family, bold, underline});
    return faces;
}

// Whether `size` is among "9-11,14".
inline bool sizeListed(const std::string &sizes, int size) {
    std::istringstream in(sizes);
    for (std::string part; std::getline(in, part, ',');) {
        const size_t dash = part.find('-');
        const int first = std::stoi(part), last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        if (size >= first && size <= last) return true;
    }
    return false;
}

} // namespace ocrtool::test
