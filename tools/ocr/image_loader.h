// Reading the page image of one run: size checks on the stored dimensions
// before anything is decoded, then a BGR raster with transparency over white.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace ocrtool {

struct ImageHeader {
    enum class Format { png, jpeg, bmp, webp, tiff, pnm };
    Format format;
    double width = 0;
    double height = 0;
};

// Reads the format and stored pixel size from the start of a file; none when
// the bytes are not one of the readable image formats.
std::optional<ImageHeader> probeImageHeader(const std::string &bytes);

// True when the stored size passes the pixel limits.
bool withinPixelLimits(double width, double height);

// A whole binary grey or colour map of 8-bit samples ("P5" or "P6", largest
// value 255), the form the application hands its pages over in, as 8-bit
// B, G, R. Anything but exactly one such image (a header out of form, a
// size past the pixel limits, fewer or more raster bytes than it gives)
// throws OcrFailure with "Image exceeds pixel limit" or "Cannot decode image".
cv::Mat decodeRawPixels(const std::string &bytes);

// The page image as 8-bit B, G, R. Throws OcrFailure with "Cannot open image",
// "Image exceeds pixel limit", "Cannot decode image" or "Cannot prepare pixels".
cv::Mat loadPageImage(const std::string &path);

// Turns any decoded raster (grey, grey+alpha, BGR, BGRA, 8 or 16 bits) into
// 8-bit BGR with transparent areas drawn over white.
cv::Mat flattenToBgr(const cv::Mat &decoded);

} // namespace ocrtool
