#pragma once

#include <QColor>
#include <QString>

#include <vector>

namespace tessaron {

// One ink of the handwriting picker and the sticker swatches.
struct HandwrittenInk {
    QString id;
    QColor color; // opaque sRGB

    // The six inks: sage, sky, lavender, rose, amber, graphite.
    static const std::vector<HandwrittenInk> &palette();
};

// The display name of an ink id; any other id is returned unchanged.
QString colorPresetName(const QString &inkID);

} // namespace tessaron
