#pragma once

#include <QColor>

namespace tessaron {

// The named interface colours the annotation tools offer (light appearance
// values; annotations are burnt into images, so they do not follow the theme).
namespace SystemColors {
inline QColor red() {
    return QColor(255, 59, 48);
}
inline QColor orange() {
    return QColor(255, 149, 0);
}
inline QColor yellow() {
    return QColor(255, 204, 0);
}
inline QColor green() {
    return QColor(52, 199, 89);
}
inline QColor blue() {
    return QColor(0, 122, 255);
}
inline QColor gray() {
    return QColor(142, 142, 147);
}
} // namespace SystemColors

} // namespace tessaron
