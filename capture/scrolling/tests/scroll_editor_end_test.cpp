// A terminal editor scrolled by the wheel past its last line (vim): the
// view goes on until that line stands at the top over rows of filler, and
// the block cursor stays on the top line, so it stands on the last line in
// the last frame. The lines are alike but for their numbers. The last step
// brings only filler; the one line of detail it shares with the frame
// before has the cursor on it. Every frame joins, every line is in the
// image once and in order, and the image ends with the filler the last
// frame showed.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 484, kPad = 2;

struct Terminal {
    int pitch;      // one line's rows
    int rows;       // lines the view shows, the command line below them
    int lines;      // the document's
    bool tildes;    // filler marked at each line's start, else blank
    bool cursor;    // a block cursor inverted over a cell of the top line
    int column = 0; // the cursor's cell
    int cellWidth() const { return pitch <= 13 ? 6 : 8; }
    int height() const { return (rows + 1) * pitch + 2 * kPad; }

    // The document from its first line, with filler below its end.
    QImage document(int totalLines) const {
        QImage image(kWidth, totalLines * pitch, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(mono(pitch - 3));
        for (int k = 0; k < totalLines; ++k) {
            const QRect line(0, k * pitch, kWidth, pitch);
            if (k < lines) {
                painter.setPen(Qt::black);
                painter.drawText(line, Qt::AlignVCenter,
                                 QStringLiteral("L%1 the quick brown fox jumps over the lazy dog")
                                     .arg(k + 1, 4, 10, QLatin1Char('0')));
            } else if (tildes) {
                painter.setPen(QColor(0x00, 0x00, 0xcd));
                painter.drawText(line, Qt::AlignVCenter, QStringLiteral("~"));
            }
        }
        return image;
    }

    // The view with line `top` at its top.
    QImage frame(int top) const {
        QImage image(kWidth, height(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawImage(QPoint(0, kPad), document(top + rows).copy(0, top * pitch, kWidth, rows * pitch));
        painter.end();
        if (cursor)
            for (int y = kPad; y < kPad + pitch; ++y)
                for (int x = column * cellWidth(); x < (column + 1) * cellWidth(); ++x)
                    image.setPixel(x, y, ~image.pixel(x, y) | 0xff000000u);
        return image;
    }
};

TEST(ScrollEditorEnd, ALastStepOfFillerUnderTheLastLineJoinsAndEveryLineIsTakenOnce) {
    // Each case on its own: one that fails leaves the rest to run.
    const auto capture = [](const Terminal &terminal, int step) {
        ScrollStitcher stitcher(64'000'000, 48'000);
        const int last = terminal.lines - 1; // the top line of the last view
        std::vector<int> tops;
        for (int top = 0; top < last; top += step) tops.push_back(top);
        tops.push_back(last);
        double time = 0;
        for (const int top : tops) {
            SCOPED_TRACE("top line " + std::to_string(top));
            const ScrollStitchResult result = stitcher.addFrame(terminal.frame(top), true, time += 0.1);
            ASSERT_EQ(result.kind, Kind::joined);
        }
        // The wheel turned on at the end: nothing moved.
        EXPECT_EQ(stitcher.addFrame(terminal.frame(last), true, time += 0.1).kind, Kind::unchanged);
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        const int viewRows = terminal.rows * terminal.pitch;
        ASSERT_EQ(image.height(), last * terminal.pitch + terminal.height());
        // Row for row the document and the filler below it, the command
        // line aside; the cursor's cell left out where it stood.
        const QImage document = terminal.document(last + terminal.rows);
        int wrong = 0;
        const int cell = terminal.column * terminal.cellWidth();
        for (int y = 0; y < last * terminal.pitch + viewRows; ++y)
            for (int x = 0; x < kWidth; ++x)
                wrong +=
                    (x < cell || x >= cell + terminal.cellWidth()) && image.pixel(x, kPad + y) != document.pixel(x, y);
        EXPECT_EQ(wrong, 0);
    };
    for (const int pitch : {13, 15, 17})
        for (const int rows : {29, 22})
            for (const bool tildes : {true, false})
                for (const bool cursor : {true, false})
                    // Seven clicks of three lines where the view holds them
                    // with an overlap, three clicks, one click.
                    for (const int step : {std::min(21, rows - 8), 9, 3})
                        // At the line's start, and over a word where the
                        // line's glyphs stand on either side of it.
                        for (const int column : cursor ? std::vector<int>{0, 9} : std::vector<int>{0}) {
                            const Terminal terminal{pitch, rows, 120, tildes, cursor, column};
                            SCOPED_TRACE("pitch " + std::to_string(pitch) + ", " + std::to_string(rows) + " lines, " +
                                         (tildes ? "tildes" : "blank filler") +
                                         (cursor ? ", cursor in cell " + std::to_string(column) : "") + ", steps of " +
                                         std::to_string(step) + " lines");
                            capture(terminal, step);
                        }
}

// The guard beside it: the view's one line of detail over the filler is a
// line alike but for its number ("L0130" where "L0120" stood a few lines
// lower), the cursor on it. The cell and the digit that differs are no
// cursor's cell, so no shift fits and nothing is joined. The geometries are
// those where every other join refuses the frame too, so that only the
// cursor's rule decides.
TEST(ScrollEditorEnd, ALineAlikeButForItsNumberUnderTheCursorIsNotJoined) {
    struct Case {
        int pitch, rows, back;
    };
    for (const Case c : {Case{13, 29, 2}, Case{13, 22, 3}, Case{15, 22, 2}, Case{15, 22, 3}, Case{15, 29, 3},
                         Case{17, 22, 3}, Case{17, 29, 2}}) {
        SCOPED_TRACE("pitch " + std::to_string(c.pitch) + ", " + std::to_string(c.rows) + " lines, " +
                     std::to_string(c.back) + " lines back");
        const Terminal shown{c.pitch, c.rows, 120, true, true}, other{c.pitch, c.rows, 130, true, true};
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(shown.frame(119 - c.back), true, 0.1).kind, Kind::joined);
        EXPECT_NE(stitcher.addFrame(other.frame(129), true, 0.2).kind, Kind::joined);
        EXPECT_EQ(stitcher.totalHeight(), shown.height());
    }
}

} // namespace
} // namespace tessaron
