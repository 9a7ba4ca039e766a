// An editor scrolled to its end, where the view stands still while a glow at
// its foot (the toolkit's mark of an edge reached) grows, fades or shrinks
// from frame to frame: rows of one colour across, over the last lines or the
// blank rows past them. Nothing moved, so nothing joins: the image keeps the
// document's rows once, as tall as it was.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 700, kTitle = 46, kPitch = 17, kLines = 60;

enum class Change { fades, growsBySixths, growsARow, growsTwoRows, shrinksARow };

std::string name(Change change) {
    switch (change) {
    case Change::fades:
        return "fades";
    case Change::growsBySixths:
        return "grows by sixths";
    case Change::growsARow:
        return "grows a row a frame";
    case Change::growsTwoRows:
        return "grows two rows a frame";
    case Change::shrinksARow:
        return "shrinks a row a frame";
    }
    return {};
}

struct Editor {
    int height = 400; // the window's
    int glow = 45;    // the glow's rows at its fullest
    Change change = Change::fades;
    bool radial = false;    // an arc across the width, else a band
    bool blankTail = false; // the view may pass the last line by two thirds of itself

    int view() const { return height - kTitle; }
    int lastTop() const { return kLines * kPitch + 8 + (blankTail ? view() * 2 / 3 : 0) - view(); }

    // The window `top` rows down the document, `rows` tall, with the glow
    // at its `phase` (none below 0).
    QImage frame(int top, int phase, int rows = -1) const {
        if (rows < 0) rows = height;
        QImage image(kWidth, rows, QImage::Format_RGB32);
        image.fill(QColor(0xfa, 0xfa, 0xfa));
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, kWidth, kTitle), QColor(0xeb, 0xeb, 0xed));
        painter.setFont(sans(13));
        painter.setPen(Qt::black);
        painter.drawText(QRect(10, 0, 300, kTitle), Qt::AlignVCenter, QStringLiteral("listing-600.txt"));
        painter.setClipRect(QRect(0, kTitle, kWidth, rows - kTitle));
        painter.setFont(mono(kPitch - 3));
        for (int k = 0; k < kLines; ++k) {
            const int y = kTitle + 4 + k * kPitch - top;
            if (y + kPitch < kTitle || y > rows) continue;
            painter.drawText(QRect(40, y, kWidth - 60, kPitch), Qt::AlignVCenter,
                             QStringLiteral("L%1 the quick brown fox %2 %3")
                                 .arg(k + 1, 4, 10, QLatin1Char('0'))
                                 .arg(kWords[k % 16], kWords[(k * 7) % 16]));
        }
        if (phase < 0) return image;
        double alpha = 0.3;
        int rowsOfGlow = glow;
        switch (change) {
        case Change::fades:
            alpha = 0.3 * (6 - phase) / 6;
            break;
        case Change::growsBySixths:
            rowsOfGlow = glow * (phase + 1) / 6;
            break;
        case Change::growsARow:
            rowsOfGlow = glow + phase;
            break;
        case Change::growsTwoRows:
            rowsOfGlow = glow + 2 * phase;
            break;
        case Change::shrinksARow:
            rowsOfGlow = glow - phase;
            break;
        }
        if (rowsOfGlow <= 0 || alpha <= 0) return image;
        if (radial) {
            const double radius = kWidth / 2.0 - 10;
            QRadialGradient arc(QPointF(kWidth / 2.0, rows), radius);
            arc.setColorAt(0, QColor(0, 0, 0, int(255 * alpha)));
            arc.setColorAt(1, QColor(0, 0, 0, 0));
            painter.translate(0, rows);
            painter.scale(1.0, rowsOfGlow / radius);
            painter.translate(0, -rows);
            painter.fillRect(QRectF(10, rows - radius, kWidth - 20, radius), arc);
        } else {
            QLinearGradient band(0, rows, 0, rows - rowsOfGlow);
            band.setColorAt(0, QColor(0, 0, 0, int(255 * alpha)));
            band.setColorAt(1, QColor(0, 0, 0, 0));
            painter.fillRect(QRect(10, rows - rowsOfGlow, kWidth - 20, rowsOfGlow), band);
        }
        return image;
    }
};

// Windows of several heights x glows of two sizes, as a band or an arc, each
// way it changes x a document that ends at the view's foot or is scrolled
// past its end: steps of two thirds of the view down to the end all join,
// then six frames where only the glow changes add no rows, and the image is
// the document's own rows above the fullest glow.
TEST(ScrollRestingFoot, AGlowThatChangesAtTheEndAddsNoRows) {
    for (const int height : {220, 400, 800})
        for (const int glow : {45, 100})
            for (const Change change :
                 {Change::fades, Change::growsBySixths, Change::growsARow, Change::growsTwoRows, Change::shrinksARow})
                for (const bool radial : {false, true})
                    for (const bool blankTail : {false, true}) {
                        const Editor editor{height, glow, change, radial, blankTail};
                        SCOPED_TRACE(std::to_string(height) + " px, a glow of " + std::to_string(glow) + " rows, " +
                                     (radial ? "an arc" : "a band") + " that " + name(change) +
                                     (blankTail ? ", past the last line" : ", the last line at the foot"));
                        ScrollStitcher stitcher(64'000'000, 48'000);
                        double time = 0;
                        const int step = editor.view() * 2 / 3;
                        bool joined = true;
                        for (int top = 0; joined; top = std::min(top + step, editor.lastTop())) {
                            const QImage frame = editor.frame(top, -1);
                            ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
                            if (result.kind == Kind::waiting) result = stitcher.addFrame(frame, false, time += 0.1);
                            joined = result.kind == Kind::joined;
                            EXPECT_TRUE(joined) << "the frame at " << top;
                            if (top == editor.lastTop()) break;
                        }
                        const int rows = kTitle + editor.lastTop() + editor.view();
                        if (!joined || stitcher.totalHeight() != rows) {
                            ADD_FAILURE() << "the end was not reached: " << stitcher.totalHeight() << " rows";
                            continue;
                        }
                        bool grew = false;
                        for (int phase = 0; phase < 6 && !grew; ++phase) {
                            const ScrollStitchResult result =
                                stitcher.addFrame(editor.frame(editor.lastTop(), phase), false, time += 0.1);
                            EXPECT_NE(result.kind, Kind::invalidFrame) << "glow " << phase;
                            grew = stitcher.totalHeight() != rows;
                            EXPECT_FALSE(grew) << "glow " << phase << ": " << stitcher.totalHeight() << " rows";
                        }
                        if (grew) continue;
                        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                        ASSERT_EQ(image.height(), rows);
                        const QImage document = editor.frame(0, -1, rows);
                        const int fullest = editor.glow + 12;
                        int wrong = -1;
                        for (int y = 0; y < rows - fullest && wrong < 0; ++y)
                            if (std::memcmp(image.constScanLine(y), document.constScanLine(y),
                                            std::size_t(kWidth) * 4) != 0)
                                wrong = y;
                        EXPECT_EQ(wrong, -1) << "row " << wrong << " differs";
                    }
}

} // namespace
} // namespace tessaron
