#pragma once

// A step guide: the title, then one block per piece, its image and the text
// that numbers the step and gives its title and caption.

#include "image/board/board_text.h"
#include "image/board/composition_layout.h"

namespace tessaron::StepGuide {

struct Geometry {
    double imageWidth;
    double textWidth;
    double stepGap;
};
Geometry geometry(StepGuideLayout layout);

QColor stepColor();
QString stepText(const ImagePiece &piece, int index);
BoardText attributedText(const QString &text, bool isTitle);
ImageLayout layout(const ImageDocument &document, const BoardTextMeasurer &measurer);

} // namespace tessaron::StepGuide
