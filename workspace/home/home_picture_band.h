#pragma once

#include <QImage>
#include <QString>

namespace tessaron {

struct LibraryEntry;

// A long capture (a scrolling one, many screens tall) fitted whole into a
// small well is a sliver a few pixels wide. Home shows its start instead:
// the top of the image, as wide as it is and `aspect` (width / height) in
// shape, read from the PNG row by row so that the rest is never decoded,
// at most `longest` pixels on its longer side. A null image when the file
// cannot be read that way.
QImage pictureBand(const QString &pngPath, double aspect, int longest);

// The picture Home shows for an entry: its start when it is far taller
// than it is wide, else the library's thumbnail.
QImage homePictureThumbnail(const LibraryEntry &entry, const QString &directory);

} // namespace tessaron
