#pragma once

// The faces cards are set in. The bundled Noto CJK faces stand in for the
// platform's system font and Songti, so pages look the same on every machine.

#include "cards/document/capture_card_types.h"

#include <QColor>
#include <QFont>

namespace tessaron::cardfonts {

QFont system(double size, QFont::Weight weight = QFont::Normal);
QFont monospaced(double size, QFont::Weight weight = QFont::Normal);
// Digits of equal width, for counters.
QFont monospacedDigits(double size, QFont::Weight weight);
QFont title(CaptureCardStyle style, double size);

QColor ink(CaptureCardStyle style);
QColor accent(CaptureCardStyle style);
QColor paper(CaptureCardStyle style);

} // namespace tessaron::cardfonts
