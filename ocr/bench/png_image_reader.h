// Reading a screenshot file into memory for the bench's programs.
#pragma once

#include <QImage>
#include <QString>

namespace tessaron::bench {

// The image as QImage reads it. A plain 8-bit PNG, grey, RGB or RGBA,
// without colour space, transparency or text chunks (a screenshot as the
// application takes it), is decoded here through libpng with the transforms
// Qt's own reader gives it: Qt's first read loads every image format plugin
// there is, 3 ms of processor time, more than a small window's decoding.
// Anything else, and anything libpng finds wrong, is Qt's to read.
QImage readImage(const QString &path);

} // namespace tessaron::bench
