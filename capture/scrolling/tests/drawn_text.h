#pragma once

// The words and faces the stitcher's tests draw their pages with: rows alike
// in shape, each with words of its own, hinted as a desktop draws them.
#include <QFont>
#include <QString>

namespace tessaron::drawn {

inline const char *const kWords[] = {"amber",  "basin",  "cedar",   "delta",  "ember", "fjord",   "glacier", "harbour",
                                     "island", "kettle", "lantern", "meadow", "north", "orchard", "pebble",  "quarry"};

inline QFont face(const QString &family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}
inline QFont sans(int pixels) {
    return face(QStringLiteral("DejaVu Sans"), pixels);
}
inline QFont mono(int pixels) {
    return face(QStringLiteral("DejaVu Sans Mono"), pixels);
}

} // namespace tessaron::drawn
