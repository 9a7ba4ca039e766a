// Our PDF text-and-layout layer on poppler-cpp: per-page Markdown from the
// text layer (paragraphs from lines, headings from font size, lists from
// bullets), a needs-OCR flag per page and a complex-layout flag.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace converter::pdf {

struct Page {
    std::size_t index = 0;
    std::string markdown;
    bool needs_ocr = false;
};

struct Result {
    std::string error; // empty on success
    std::vector<Page> pages;
    bool complex_layout = false;
};

const char *extractor_name();
const char *extractor_version();

Result extract(std::string_view bytes);

// Layout analysis of one page's words, exposed for tests.
struct Word {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0; // top-left origin
    double font_size = 0;
    bool space_after = true;
};
struct PageLayout {
    std::string markdown;
    bool multi_column = false;
};
PageLayout layout_page(const std::vector<Word> &words, double body_size);

} // namespace converter::pdf
