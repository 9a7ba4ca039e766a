// libFuzzer entry for the program's reader of the raw pixels the
// application hands over (a binary grey or colour map): any bytes are
// either one whole image within the limits or a clean refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/ocr/image_loader.h"
#include "tools/ocr/ocr_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    try {
        const cv::Mat page = ocrtool::decodeRawPixels(bytes);
        if (page.empty() || page.type() != CV_8UC3 || !ocrtool::withinPixelLimits(page.cols, page.rows)) std::abort();
    } catch (const ocrtool::OcrFailure &) {
    }
    return 0;
}
