#pragma once

// The faces cards are set in. The bundled Noto CJK faces stand in for the
// platform's system font and Songti, so pages look the same on every machine.

#include "cards/document/capture_card_types.h"

#include <QColor>
#include <QFont>

#include <optional>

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

namespace tessaron {
struct CaptureCardDocument;
}

namespace tessaron::cardfonts {

// The bundled Kai face (regular only); the system face when it is missing.
QFont kai(double size);
// The Song face in bold; the bundled serif CJK face stands in for it.
QFont songBold(double size);
// A typeface's font; none for `template`.
std::optional<QFont> typeface(CaptureCardTypeface face, double size, bool bold);
// The font the document's own typography asks for; none when it asks for none.
std::optional<QFont> documentFont(const CaptureCardDocument &document, double size, bool bold);

} // namespace tessaron::cardfonts
