#pragma once

// Reads the PNG file a desktop portal wrote for a still. The common file of
// a screenshot (8-bit RGB or RGBA, not interlaced, nothing that changes its
// colours) is inflated and unfiltered in one pass of our own, some times
// faster than the general reader; any other file, or one that does not
// hold together, is read by Qt's reader as before. Opaque either way: RGB32.

#include <QImage>
#include <QString>

namespace tessaron::platform {

QImage readStillPng(const QString &path);

// The same for a file's bytes, read already.
QImage decodeStillPng(const QByteArray &bytes);

} // namespace tessaron::platform
