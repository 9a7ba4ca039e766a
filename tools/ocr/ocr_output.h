// The JSON document the program prints.
#pragma once

#include <string>
#include <vector>

#include "tools/ocr/line_recognizer.h"
#include "tools/ocr/text_detector.h"

namespace ocrtool {

struct OutputLine {
    std::string text;
    float confidence = 0;
    float digitConfidence = -1; // printed only when the line has letters or digits
    int x = 0, y = 0, width = 0, height = 0;
    double angle = 0;
};

// Rectangle from the region's box, angle from the top edge of its crop.
OutputLine outputLineFor(const Region &region, const LineText &line);

// {"schema":1,"lines":[...]} without whitespace or a trailing line feed.
std::string encodeDocument(const std::vector<OutputLine> &lines);

} // namespace ocrtool
