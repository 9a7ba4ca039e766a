// Frames of programs that scroll smoothly, caught between two rows: each row
// of the frame a blend of two rows of the page (a compositor drawing the
// page a fraction of a pixel on). Pages of numbered lines in several faces
// and line heights, moved by fractions of a row and by whole rows; the
// stitched image must be the page, every row of it the page's own row or
// that row blurred by at most half a row. Lines alike but for their number
// must not be joined a period off for being blurred. And a word processor
// that draws the line its region's foot cuts a row lower than the rest: the
// joined image shows that line where the page has it, in short regions too.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 360;

struct Face {
    const char *family;
    int pitch; // rows from one line to the next
};

std::string nameOf(const Face &face) {
    return std::string(face.family) + " " + std::to_string(face.pitch) + " px lines";
}

enum class Style { text, paragraphs, list };

// The page, whole: numbered lines whose words come back every 16 lines;
// with paragraphs a blank half line after every fifth, as a list each line
// a row of its own on a striped background.
const QImage &page(const Face &face, Style style = Style::text) {
    static std::map<std::tuple<std::string, int, Style>, QImage> made;
    QImage &image = made[{face.family, face.pitch, style}];
    if (!image.isNull()) return image;
    constexpr int kLines = 90;
    image = QImage(kWidth, 12 + kLines * face.pitch * 6 / 5 + 40, QImage::Format_RGB32);
    image.fill(QColor(0xfd, 0xfd, 0xfb));
    QPainter painter(&image);
    QFont font(QString::fromLatin1(face.family));
    font.setPixelSize(std::max(9, face.pitch * 7 / 10));
    painter.setFont(font);
    int y = 12;
    for (int l = 0; l < kLines; ++l) {
        if (style == Style::list && l % 2 == 1)
            painter.fillRect(QRect(0, y, kWidth, face.pitch), QColor(0xe8, 0xee, 0xf6));
        QString text = QStringLiteral("%1 ").arg(l + 1, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 4; ++k) text += QString::fromLatin1(kWords[(l * 7 + k * 5) % 16]) + QLatin1Char(' ');
        painter.setPen(QColor(0x20, 0x20, 0x20));
        painter.drawText(QRect(10, y, kWidth - 20, face.pitch), Qt::AlignVCenter, text);
        y += face.pitch;
        if (style == Style::paragraphs && l % 5 == 4) y += face.pitch / 2;
    }
    return image;
}

// The region `quarters` / 4 rows down the page, `height` rows tall: where
// that is between two rows, each row the blend of the two.
QImage frameAt(const QImage &source, int quarters, int height) {
    const int top = quarters / 4, q = quarters % 4;
    QImage frame(kWidth, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(source.constScanLine(top + y));
        const QRgb *b = reinterpret_cast<const QRgb *>(source.constScanLine(top + y + 1));
        auto *out = reinterpret_cast<QRgb *>(frame.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const auto mix = [&](int ca, int cb) { return ((4 - q) * ca + q * cb + 2) / 4; };
            out[x] = qRgb(mix(qRed(a[x]), qRed(b[x])), mix(qGreen(a[x]), qGreen(b[x])), mix(qBlue(a[x]), qBlue(b[x])));
        }
    }
    return frame;
}

// Pixels of `image` that are not the page's own from `top` down, blurred by
// at most half a row: a row or more off misses at every line's edges.
int offPixels(const QImage &image, const QImage &source, int top) {
    int off = 0;
    for (int y = 0; y < image.height(); ++y) {
        const int row = top + y;
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const QRgb *want = reinterpret_cast<const QRgb *>(source.constScanLine(row));
        const QRgb *above = reinterpret_cast<const QRgb *>(source.constScanLine(std::max(0, row - 1)));
        const QRgb *below =
            reinterpret_cast<const QRgb *>(source.constScanLine(std::min(source.height() - 1, row + 1)));
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(got[x]), w = qGray(want[x]);
            const int bound = std::max(std::abs(w - qGray(above[x])), std::abs(w - qGray(below[x]))) / 2 + 4;
            off += std::abs(g - w) > bound;
        }
    }
    return off;
}

const Face kFaces[] = {
    {"Noto Sans", 15}, {"Noto Sans", 22}, {"Noto Serif", 19}, {"DejaVu Sans Mono", 16}, {"DejaVu Sans Mono", 24}};

TEST(ScrollMidStep, FramesBetweenTwoRowsJoinWhereTheyStand) {
    // Moves in quarter rows: fractions of a row, whole rows, short ones at
    // the end of a smooth scroll's glide and one of half a row.
    const int moves[] = {150, 161, 10, 159, 2, 164, 154, 144, 99, 133};
    for (const int height : {240, 400})
        for (const Face &face : kFaces)
            for (const Style style : {Style::text, Style::list}) {
                const QImage &source = page(face, style);
                SCOPED_TRACE(nameOf(face) + (style == Style::list ? ", a list" : "") + ", " + std::to_string(height) +
                             " rows");
                // Each frame taken as it comes (scrolled by hand), or waited
                // for until it holds still (scrolled automatically).
                for (const bool force : {true, false}) {
                    SCOPED_TRACE(force ? "by hand" : "automatically");
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    double time = 0;
                    int at = 0;
                    if (!force) stitcher.addFrame(frameAt(source, at, height), false, time += 0.1);
                    ASSERT_EQ(stitcher.addFrame(frameAt(source, at, height), force, time += 0.1).kind, Kind::joined);
                    for (const int move : moves) {
                        at += move;
                        Kind kind = Kind::waiting;
                        for (int k = 0; k < 3 && kind == Kind::waiting; ++k)
                            kind = stitcher.addFrame(frameAt(source, at, height), force, time += 0.1).kind;
                        // A move of less than a row may as well be taken as none.
                        if (move < 4 && kind == Kind::unchanged) continue;
                        EXPECT_EQ(kind, Kind::joined) << "at " << at / 4.0;
                    }
                    ASSERT_EQ(at % 4, 0);
                    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                    ASSERT_EQ(image.height(), at / 4 + height);
                    EXPECT_EQ(offPixels(image, source, 0), 0);
                }
            }
}

TEST(ScrollMidStep, BlurredLinesAlikeButForTheirNumberAreNotJoinedAPeriodOff) {
    for (const Face &face : kFaces)
        for (const Style style : {Style::text, Style::list}) {
            const QImage &source = page(face, style);
            const int height = 300, period = 16 * face.pitch;
            SCOPED_TRACE(nameOf(face) + (style == Style::list ? ", a list" : ""));
            // Past the overlap by a whole period of the words, between two rows.
            for (const int move : {4 * (height + period) + 2, 4 * (2 * period) + 1, 4 * (3 * period) + 3}) {
                if (move / 4 < height) continue;
                ScrollStitcher stitcher(64'000'000, 48'000);
                ASSERT_EQ(stitcher.addFrame(frameAt(source, 0, height), true, 0.1).kind, Kind::joined);
                const Kind kind = stitcher.addFrame(frameAt(source, move, height), true, 0.2).kind;
                EXPECT_NE(kind, Kind::joined) << "moved by " << move / 4.0;
                EXPECT_EQ(stitcher.totalHeight(), height) << "moved by " << move / 4.0;
            }
        }
}

// The region `scroll` rows down, the line its foot cuts drawn a row lower.
QImage footLowerAt(const QImage &source, const Face &face, int scroll, int height) {
    QImage frame = source.copy(0, scroll, kWidth, height);
    // The lines' tops, as the page placed them.
    int y = 12;
    for (int l = 0; y < scroll + height; ++l) {
        const int top = y - scroll;
        if (top < height && top + face.pitch > height) {
            for (int row = height - 1; row > std::max(top, 0); --row)
                std::memcpy(frame.scanLine(row), frame.constScanLine(row - 1), std::size_t(kWidth) * sizeof(QRgb));
            break;
        }
        y += face.pitch;
        if (l % 5 == 4) y += face.pitch / 2;
    }
    return frame;
}

TEST(ScrollMidStep, TheLineTheFootCutsComesWhereThePageHasIt) {
    for (int height = 150; height <= 320; height += 10)
        for (const Face &face : kFaces)
            for (const int start : {3, face.pitch / 2 + 1})
                for (const int move : {2 * face.pitch + 5, height / 2, height - 64}) {
                    const QImage &source = page(face, Style::paragraphs);
                    SCOPED_TRACE(nameOf(face) + ", " + std::to_string(height) + " rows from row " +
                                 std::to_string(start) + ", moved by " + std::to_string(move));
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    double time = 0;
                    int at = start;
                    ASSERT_EQ(stitcher.addFrame(footLowerAt(source, face, at, height), true, time += 0.1).kind,
                              Kind::joined);
                    for (int k = 0; k < 4; ++k) {
                        at += move;
                        EXPECT_EQ(stitcher.addFrame(footLowerAt(source, face, at, height), true, time += 0.1).kind,
                                  Kind::joined);
                    }
                    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                    ASSERT_EQ(image.height(), at - start + height);
                    // All but the last frame's foot line, which no later frame showed.
                    int wrong = 0, firstWrong = -1;
                    for (int y = 0; y < image.height() - face.pitch; ++y)
                        if (std::memcmp(image.constScanLine(y), source.constScanLine(start + y),
                                        std::size_t(kWidth) * sizeof(QRgb)) != 0) {
                            ++wrong;
                            if (firstWrong < 0) firstWrong = y;
                        }
                    EXPECT_EQ(wrong, 0) << "rows wrong, the first at " << firstWrong;
                }
}

} // namespace
} // namespace tessaron
