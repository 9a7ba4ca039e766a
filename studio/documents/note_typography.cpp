#include "studio/documents/note_typography.h"

#include "appearance/reading_typography.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace NoteTypography {
double resolvedSize(std::optional<double> size) {
    if (!size || !std::isfinite(*size)) return defaultSize;
    return std::clamp(*size, 12.0, 24.0);
}
} // namespace NoteTypography

namespace NoteTypefaceStyle {

QString cssFamily(NoteTypeface typeface) {
    switch (typeface) {
    case NoteTypeface::system:
        return QStringLiteral("-apple-system,BlinkMacSystemFont,'PingFang SC','Noto Sans CJK SC',sans-serif");
    case NoteTypeface::song:
        return QStringLiteral(
            "'Songti SC','STSong','Hiragino Mincho ProN','YuMincho',Georgia,'Noto Serif CJK SC',serif");
    case NoteTypeface::lorvaniteRegular:
        return QStringLiteral("'TessaronNoteHandwriting','") + NoteTypefaces::fontName(typeface) +
               QStringLiteral("','Songti SC','Hiragino Mincho ProN','YuMincho','Noto Serif CJK SC',serif");
    case NoteTypeface::lorvanite:
        return QStringLiteral("'TessaronNoteHandwriting','") + NoteTypefaces::fontName(typeface) +
               QStringLiteral("','Lorvanite Handwriting','Songti SC','Hiragino Mincho ProN','YuMincho','Noto Serif CJK "
                              "SC',serif");
    }
    return {};
}

} // namespace NoteTypefaceStyle

namespace NoteInkStyle {
QString hex(NoteInk ink) {
    return QString::fromLatin1(noteInkHex(ink));
}
} // namespace NoteInkStyle

} // namespace tessaron
