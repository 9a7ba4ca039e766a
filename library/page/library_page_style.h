#pragma once

#include <QColor>
#include <QFont>

namespace tessaron::LibraryPageStyle {

// Workspace colours, following the application's light or dark palette.
QColor accent();
QColor surface(); // cards and panels
QColor well();    // behind images and content
QColor secondaryText();

QFont body();    // 12 pt
QFont caption(); // 10 pt
QFont heading(); // 12.5 pt medium

} // namespace tessaron::LibraryPageStyle
