#pragma once

#include "appearance/reading_typography.h"

#include <QColor>
#include <QString>

#include <optional>

namespace tessaron {

// The ink codes of the dark text inks (`NoteInk`, with its raw values, lives
// in the shared interface layer) as the capture toolbar shows and draws them.
namespace NoteInks {
QString hex(NoteInk ink); // "#292e30" ...
QString title(NoteInk ink);
// The fixed sRGB colour of the ink's code.
QColor baseColor(NoteInk ink);
// Reads "#rrggbb": the "#" is dropped, an empty rest or one that is no
// hexadecimal 32-bit number gives black; bits above 23 are ignored.
QColor colorFromCode(const QString &code);
// The colour to draw text in: the label colour of the appearance for
// automatic, else the base colour, lightened (1 - 0.65 x c) when dark.
QColor codeColor(NoteInk ink, bool dark);
// The ink (automatic excluded) whose base colour this is: opaque (alpha above
// 0.999) and each sRGB component within 0.002.
std::optional<NoteInk> matching(const QColor &color);
} // namespace NoteInks

} // namespace tessaron
