#include "import/share_image.h"

#include "ai/vision_question.h"

namespace tessaron {

QByteArray sharedImagePNG(const QByteArray &data) {
    return makeImageAttachment(data, QString()).png;
}

} // namespace tessaron
