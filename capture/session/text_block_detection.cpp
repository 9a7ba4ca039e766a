#include "capture/session/text_block_detection.h"

#include "platform/text_recognizer.h"

namespace tessaron {

std::vector<QRectF> detectTextBlocks(const QImage &image, double width, double height) {
    platform::DetectTextRectanglesRequest request;
    try {
        platform::ImageRequestHandler(image).perform(request);
    } catch (const Error &) {
        return {}; // no lines to offer: the overlay works without them
    }
    std::vector<QRectF> blocks;
    for (const QRectF &box : request.results) {
        const QRectF block(box.left() * width, (1.0 - box.bottom()) * height, box.width() * width,
                           box.height() * height);
        if (block.height() >= 4) blocks.push_back(block);
    }
    return blocks;
}

} // namespace tessaron
