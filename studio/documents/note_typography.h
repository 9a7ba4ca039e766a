#pragma once

// What exported documents write for a draft's typeface, ink and size.

#include "appearance/note_typography_cases.h"

#include <QString>

#include <optional>

namespace tessaron {

namespace NoteTypography {
constexpr double defaultSize = 12;
// 12 for none or a value that is not finite; else clamped to 12...24.
double resolvedSize(std::optional<double> size);
} // namespace NoteTypography

namespace NoteTypefaceStyle {
// The CSS font stack of a typeface: the stored family names first, then the
// Noto CJK faces that stand for them on Linux, then the generic family.
QString cssFamily(NoteTypeface typeface);
} // namespace NoteTypefaceStyle

namespace NoteInkStyle {
// The fixed colour exported documents use for the ink ("#rrggbb").
QString hex(NoteInk ink);
} // namespace NoteInkStyle

} // namespace tessaron
