#pragma once

// Reads the PNG file a desktop portal wrote for a still. The common file of
// a screenshot (8-bit RGB or RGBA, not interlaced, nothing that changes its
// colours) is inflated and unfiltered in one pass of our own, some times
// faster than the general reader; any other file, or one that does not
// hold together, is read by Qt's reader as before. Opaque either way: RGB32.

#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <memory>

namespace tessaron::platform {

// Memory for reading a still of a known size, readied while the desktop
// takes it: a screen's still needs tens of megabytes, and writing fresh
// memory for the first time costs more than the inflate itself. A still of
// another size is read into fresh memory. Made on any thread; used once.
class StillPngMemory {
  public:
    StillPngMemory() = default;
    static StillPngMemory readied(QSize size);
    QSize size() const { return image_.size(); }

  private:
    friend struct StillPngReading;
    std::unique_ptr<unsigned char[]> raw_;
    std::size_t rawSize_ = 0;
    QImage image_;
};

QImage readStillPng(const QString &path, StillPngMemory memory = {});

// The same for a file's bytes, read already.
QImage decodeStillPng(const QByteArray &bytes, StillPngMemory memory = {});

} // namespace tessaron::platform
