#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

// The dark text inks that notes, studio documents and the capture toolbar
// share. Raw values equal the case names.
enum class NoteInk { automatic, black, softBlack, charcoal, graphite, gray };

namespace NoteInks {
const std::vector<NoteInk> &allCases();
QString rawValue(NoteInk ink);
std::optional<NoteInk> fromRawValue(const QString &raw);
QString hex(NoteInk ink); // "#292e30" ...
QString title(NoteInk ink);
// The fixed sRGB colour of the ink's code.
QColor baseColor(NoteInk ink);
// Reads "#rrggbb": the "#" is dropped, an empty rest or one that is no
// hexadecimal 32-bit number gives black; bits above 23 are ignored.
QColor colorFromCode(const QString &code);
// The colour to draw text in: the label colour of the appearance for
// automatic, else the base colour, lightened (1 - 0.65 x c) when dark.
QColor color(NoteInk ink, bool dark);
// The ink (automatic excluded) whose base colour this is: opaque (alpha above
// 0.999) and each sRGB component within 0.002.
std::optional<NoteInk> matching(const QColor &color);
} // namespace NoteInks

} // namespace tessaron
