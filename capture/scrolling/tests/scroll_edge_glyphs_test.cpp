// An editor whose lines all begin with the same glyph beside a fixed part at
// the window's edge (a fringe, a gutter), a cursor block over the first
// glyph of its top line, scrolled past its last line as editors do. At the
// end the later frame holds fewer lines, so those glyphs' columns differ
// in a few runs only, as a scroll bar's do: they are still content, and
// the last lines keep their first glyph. The few lines left change a small
// block only, as a tip would: they moved, and the blank rows below the
// last line join as well.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 600, kPitch = 18, kLines = 60, kMenus = 30;

struct Editor {
    int height;   // the window's
    int fringe;   // a plain still column at the left edge
    bool gutter;  // a still gutter with a rule beside the text
    bool onRight; // the fixed part at the right edge, the lines right-aligned
    bool cursor;  // a block over the first glyph of the top line
    int left() const { return onRight ? 0 : fringe + (gutter ? 12 : 0); }
    int right() const { return onRight ? kWidth - fringe - (gutter ? 12 : 0) : kWidth; }
    int textHeight() const { return height - kMenus; }
    // The view stops with the last line at its top.
    int lastTop() const { return (kLines - 1) * kPitch; }

    QString line(int k) const {
        return onRight ? QStringLiteral("%1 %2 %3 %4L")
                             .arg(kWords[k % 16], kWords[(k * 7 + 3) % 16])
                             .arg(k, 4, 10, QLatin1Char('0'))
                             .arg(kWords[(k * 5 + 1) % 16])
                       : QStringLiteral("L%1 %2 %3 %4")
                             .arg(k, 4, 10, QLatin1Char('0'))
                             .arg(kWords[k % 16], kWords[(k * 7 + 3) % 16], kWords[(k * 5 + 1) % 16]);
    }

    // The document's rows from `from` on, `rows` of them, blank past its end.
    QImage document(int from, int rows, bool withCursor) const {
        QImage image(right() - left(), rows, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        const QFont font = mono(15);
        painter.setFont(font);
        const int glyph = QFontMetrics(font).horizontalAdvance(QLatin1Char('L'));
        for (int k = from / kPitch; k < kLines && k * kPitch < from + rows; ++k) {
            const QRect place(2, k * kPitch - from, image.width() - 4, kPitch);
            const Qt::Alignment align = Qt::AlignVCenter | (onRight ? Qt::AlignRight : Qt::AlignLeft);
            painter.setPen(Qt::black);
            painter.drawText(place, align, line(k));
            if (withCursor && k * kPitch == from) {
                const QRect cell = onRight ? QRect(place.right() - glyph + 1, place.top(), glyph, kPitch)
                                           : QRect(place.left(), place.top(), glyph, kPitch);
                painter.fillRect(cell, Qt::black);
                painter.setPen(Qt::white);
                painter.drawText(cell, Qt::AlignCenter, QStringLiteral("L"));
            }
        }
        return image;
    }

    QImage frame(int top) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(QColor(0xf2, 0xf2, 0xf2));
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, kWidth, kMenus), QColor(0xe8, 0xe8, 0xe8));
        painter.setFont(sans(13));
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, 0, 400, kMenus), Qt::AlignVCenter, QStringLiteral("File Edit Options Buffers Help"));
        painter.drawImage(QPoint(left(), kMenus), document(top, textHeight(), cursor));
        if (gutter) {
            const int x = onRight ? right() : left() - 12;
            painter.fillRect(QRect(x, kMenus, 12, textHeight()), QColor(0xe0, 0xe0, 0xe0));
            painter.fillRect(QRect(onRight ? x : x + 11, kMenus, 1, textHeight()), QColor(0x90, 0x90, 0x90));
        }
        return image;
    }
};

TEST(ScrollEdgeGlyphs, TheLastLinesBesideAFixedEdgeKeepTheirFirstGlyph) {
    std::vector<Editor> editors;
    for (const int height : {190, 220, 480})
        for (const int fringe : {0, 8})
            for (const bool gutter : {false, true})
                for (const bool onRight : {false, true})
                    for (const bool cursor : {true, false})
                        if (fringe || gutter) editors.push_back({height, fringe, gutter, onRight, cursor});
    for (const Editor &editor : editors) {
        SCOPED_TRACE(::testing::Message()
                     << editor.height << " px, fringe " << editor.fringe << ", gutter " << editor.gutter
                     << (editor.onRight ? ", right" : ", left") << (editor.cursor ? ", cursor" : ""));
        for (const int lines : {1, 2, 3, 4}) {
            SCOPED_TRACE(::testing::Message() << lines << " lines a step");
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            std::vector<int> tops;
            for (int top = 0; top < editor.lastTop(); top += lines * kPitch) tops.push_back(top);
            tops.push_back(editor.lastTop());
            bool joined = true;
            for (const int top : tops) {
                const QImage frame = editor.frame(top);
                ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
                if (result.kind == Kind::waiting) result = stitcher.addFrame(frame, false, time += 0.1);
                if (result.kind != Kind::joined) {
                    ADD_FAILURE() << "the frame at " << top << " did not join";
                    joined = false;
                    break;
                }
            }
            if (!joined) continue;
            const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(image.height(), kMenus + editor.lastTop() + editor.textHeight());
            // Every line below the first frame as the document shows it, its
            // first glyph too, and the blank rows past its end; the cursor
            // stayed at the top of each frame.
            const int from = editor.textHeight();
            const QImage page = editor.document(from, editor.lastTop(), false);
            const QImage shown = image.copy(editor.left(), kMenus + from, page.width(), page.height());
            int wrong = -1;
            for (int y = 0; y < page.height() && wrong < 0; ++y)
                if (std::memcmp(page.constScanLine(y), shown.constScanLine(y), std::size_t(page.width()) * 4) != 0)
                    wrong = y;
            EXPECT_EQ(wrong, -1) << "line " << (from + wrong) / kPitch << " differs";
        }
    }
}

} // namespace
} // namespace tessaron
