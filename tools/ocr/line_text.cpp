#include "tools/ocr/line_text.h"

namespace ocrtool::layout {

namespace {

bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || c == 0x00A0 ||
           c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

// The recogniser's digits: ASCII and full-width.
bool isDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19);
}

} // namespace

std::u16string digitsForLookalikes(std::u16string text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && !isSpace(text[end])) ++end;
        // Digits and their separators, with a round letter among them that
        // can only be a zero.
        int digits = 0;
        bool separator = false, other = false, round = false;
        for (size_t i = start; i < end; ++i) {
            const char16_t c = text[i];
            if (isDigit(c))
                ++digits;
            else if (c == u':' || c == u'.' || c == u'/' || c == u'-')
                separator = true;
            else if (c == u'o' || c == u'O')
                round = true;
            else if (c != u',')
                other = true;
        }
        if (round && separator && !other && digits >= 2)
            for (size_t i = start; i < end; ++i) {
                const bool besideDigit = (i > start && isDigit(text[i - 1])) || (i + 1 < end && isDigit(text[i + 1]));
                if ((text[i] == u'o' || text[i] == u'O') && besideDigit) text[i] = u'0';
            }
        start = end + 1;
    }
    return text;
}

} // namespace ocrtool::layout
