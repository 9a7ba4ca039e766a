#include "tools/ocr/ocr_output.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "tools/ocr/ocr_failure.h"

namespace ocrtool {

OutputLine outputLineFor(const Region &region, const LineText &line) {
    OutputLine out;
    out.text = line.text;
    out.confidence = line.confidence;
    out.digitConfidence = line.digitConfidence;
    cv::Rect r = boxRectangle(region.box);
    out.x = r.x;
    out.y = r.y;
    out.width = r.width;
    out.height = r.height;
    float dy = region.crop[1].y - region.crop[0].y;
    float dx = region.crop[1].x - region.crop[0].x;
    float degrees = std::atan2(dy, dx) * 180.0f;
    out.angle = static_cast<double>(degrees) / std::numbers::pi;
    return out;
}

namespace {

void appendString(std::string &out, const std::string &text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

template <class T> void appendNumber(std::string &out, T value) {
    if (!std::isfinite(static_cast<double>(value))) throw OcrFailure("Cannot encode result");
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

std::string encodeDocument(const std::vector<OutputLine> &lines) {
    std::string out = "{\"schema\":1,\"lines\":[";
    bool first = true;
    for (const auto &line : lines) {
        if (!first) out += ',';
        first = false;
        out += "{\"text\":";
        appendString(out, line.text);
        out += ",\"confidence\":";
        appendNumber(out, line.confidence);
        if (line.digitConfidence >= 0) {
            out += ",\"digitConfidence\":";
            appendNumber(out, line.digitConfidence);
        }
        out += ",\"x\":" + std::to_string(line.x) + ",\"y\":" + std::to_string(line.y) +
               ",\"width\":" + std::to_string(line.width) + ",\"height\":" + std::to_string(line.height);
        out += ",\"angle\":";
        appendNumber(out, line.angle);
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace ocrtool
