#pragma once

// The row numbers a drawn web page carries, read back from a picture of it:
// each row starts with a red cell, then twelve black or white cells of 8
// pixels for the bits. A grey placeholder carries none.

#include <QImage>

#include <algorithm>
#include <vector>

namespace tessaron::testing {

// The numbers top to bottom, each read once its strip of cells stands 6 rows
// tall (a strip cut by a seam is read where it is whole).
inline std::vector<int> rowNumbersRead(const QImage &image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const auto red = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; };
    std::vector<int> out;
    int last = -1, lines = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        int n = -1;
        for (int x = 0; x + 8 * 13 < std::min(rgb.width(), 720) && n < 0; ++x) {
            if (!red(line[x]) || !red(line[x + 7]) || red(line[x + 8])) continue;
            int value = 0;
            bool clean = true;
            for (int bit = 0; bit < 12 && clean; ++bit) {
                const int grey = qGray(line[x + 8 * (bit + 1) + 4]);
                clean = grey < 60 || grey > 200;
                value = value * 2 + (grey < 60 ? 1 : 0);
            }
            if (clean) n = value;
            x += 7;
        }
        if (n >= 0 && n == last) {
            if (++lines == 6) out.push_back(n);
        } else {
            last = n;
            lines = n >= 0 ? 1 : 0;
        }
    }
    return out;
}

} // namespace tessaron::testing
