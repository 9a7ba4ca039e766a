// A word processor that draws one line of the next frame a row higher or
// lower than the lines round it, and every frame after the same way: the
// line and the blank row at its side change places, all else is where the
// move puts it. Pages of numbered lines in a few faces, lines packed with
// one blank row between them (a spelling mark under the words closes the
// rest) or with more, the moved line at the overlap's top, middle or foot,
// a scroll bar whose thumb moves beside them. The frame joins at its move,
// and the image is the page as the newer frame draws it, row for row; with
// lines alike but for their number it may be refused, never joined a row off.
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

constexpr int kPage = 560, kBar = 14, kWidth = kPage + kBar, kLines = 60, kTop = 8;
constexpr int kLeft = 24;

struct Face {
    const char *family;
    int pixels;
};

struct Page {
    Face face;
    int gap = 0;           // blank rows between two lines
    bool sameText = false; // lines alike but for their number

    // Rows a line inks, from its top row to its last.
    int ink() const { return face.pixels + 4; }
    int pitch() const { return ink() + gap; }
    // Where line k stands on the page where line `odd` has a blank row
    // more above it (`above`) or below it.
    int lineTop(int k, int odd = -1, bool above = false) const {
        return kTop + k * pitch() + (odd >= 0 && (k > odd || (k == odd && above)) ? 1 : 0);
    }
    int height() const { return lineTop(kLines) + kTop; }

    QImage render(int odd, bool above) const {
        QImage image(kPage, height(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font(QString::fromLatin1(face.family));
        font.setPixelSize(face.pixels);
        font.setHintingPreference(QFont::PreferFullHinting);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int k = 0; k < kLines; ++k) {
            const int y = lineTop(k, odd, above);
            // A dotted rule on its top row, a spelling mark on its last two:
            // the line inks its first row and its last.
            for (int x = kLeft + (k % 3); x < kLeft + 300; x += 3) painter.fillRect(QRect(x, y, 1, 1), Qt::gray);
            const int words = sameText ? 0 : k;
            const QString text = QStringLiteral("P%1 %2 %3 %4 %5")
                                     .arg(k, 4, 10, QLatin1Char('0'))
                                     .arg(kWords[words % 16], kWords[(words * 7 + 3) % 16],
                                          kWords[(words * 3 + 5) % 16], kWords[(words / 16 + 9) % 16]);
            // Inside the line's rows, a spelling mark under its last rows.
            painter.save();
            painter.setClipRect(QRect(0, y + 1, kPage, ink() - 3));
            painter.drawText(QRect(kLeft, y + 1, kPage, ink() - 3), Qt::AlignVCenter, text);
            painter.restore();
            for (int x = 0; x < 120; ++x)
                painter.fillRect(QRect(kLeft + 40 + x, y + ink() - 2 + (x / 2) % 2, 1, 1), QColor(0xe0, 0x30, 0x30));
        }
        return image;
    }
};

// The view `scroll` rows down the page, with a scroll bar whose thumb
// follows it.
QImage frameOf(const QImage &page, int scroll, int height) {
    QImage image(kWidth, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.drawImage(QPoint(0, 0), page, QRect(0, scroll, kPage, height));
    painter.fillRect(QRect(kPage, 0, kBar, height), QColor(0xe4, 0xe4, 0xe4));
    painter.fillRect(QRect(kPage + 2, 4 + scroll * (height - 40) / page.height(), kBar - 4, 28),
                     QColor(0x8a, 0x8a, 0x8a));
    return image;
}

struct Case {
    Page page;
    int height = 220, move = 104;
    int where = 0; // the moved line: 0 the overlap's first whole line, 1 its middle one, 2 its last
    int dir = -1;

    std::string name() const {
        return std::string(page.face.family) + " " + std::to_string(page.face.pixels) + " px, " +
               std::to_string(page.gap) + " blank rows between lines" +
               (page.sameText ? ", alike but for a number" : "") + ", region " + std::to_string(height) + ", moved " +
               std::to_string(move) + ", the overlap's " +
               (where == 0   ? "first"
                : where == 1 ? "middle"
                             : "last") +
               " line drawn a row " + (dir < 0 ? "higher" : "lower");
    }
};

TEST(ScrollMovedLine, ALineDrawnARowOffInTheNewFrameJoinsAsTheNewFrameShowsIt) {
    std::vector<Case> cases;
    for (const Face face : {Face{"DejaVu Sans Mono", 12}, Face{"DejaVu Sans", 13}, Face{"DejaVu Serif", 15}})
        for (const int gap : {0, 2})
            for (const bool sameText : {false, true})
                for (const auto &[height, move] : {std::pair{220, 104}, std::pair{300, 52}})
                    for (const int where : {0, 1, 2})
                        for (const int dir : {-1, 1})
                            cases.push_back({{face, gap, sameText}, height, move, where, dir});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name());
        const Page &page = c.page;
        // Starting mid-line, a few lines down.
        const int start = page.lineTop(3) + page.pitch() / 2;
        // The lines in the overlap with the foot of the line above them and
        // a row to spare below: what places a line's top inside the overlap.
        std::vector<int> inside;
        for (int k = 0; k < kLines; ++k)
            if (page.lineTop(k) - page.gap - 2 >= start + c.move &&
                page.lineTop(k) + page.ink() + 2 <= start + c.height)
                inside.push_back(k);
        ASSERT_GE(inside.size(), 3u);
        const int k = c.where == 0 ? inside.front() : c.where == 1 ? inside[inside.size() / 2] : inside.back();
        // The blank row that comes with line k: above it in the last frame
        // and below it in the new one (drawn a row higher), or the other way.
        const QImage doc = page.render(k, c.dir < 0), moved = page.render(k, c.dir > 0);

        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(frameOf(doc, start, c.height), true, 0.1).kind, Kind::joined);
        const ScrollStitchResult result = stitcher.addFrame(frameOf(moved, start + c.move, c.height), true, 0.2);
        if (page.sameText && result.kind != Kind::joined) {
            EXPECT_TRUE(result.kind == Kind::noJoin || result.kind == Kind::waiting) << int(result.kind);
            EXPECT_EQ(stitcher.totalHeight(), c.height);
            continue;
        }
        EXPECT_EQ(result.kind, Kind::joined);
        EXPECT_EQ(result.height, c.height + c.move);
        if (result.kind != Kind::joined || result.height != c.height + c.move) continue;
        // The page as the newer frame draws it, every row of it.
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        int wrong = 0, firstWrong = -1;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            const QRgb *want = reinterpret_cast<const QRgb *>(moved.constScanLine(start + y));
            for (int x = 0; x < kPage; ++x)
                if (got[x] != want[x]) {
                    ++wrong;
                    if (firstWrong < 0) firstWrong = y;
                }
        }
        EXPECT_EQ(wrong, 0) << "from row " << firstWrong << "; the moved line at row "
                            << page.lineTop(k, k, c.dir > 0) - start;
    }
}

// Two frames a word processor drew 104 rows apart, a 220-row region of its
// page with its scroll bar and sidebar: the new one draws one line a row
// higher than the last one did, its blank row below it now. It joins at the
// move, and the image ends with the new frame's page, row for row.
TEST(ScrollMovedLine, RecordedFramesWithOneLineDrawnARowHigherJoin) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage first(data + QStringLiteral("word-processor-line-off-1.png"));
    const QImage second(data + QStringLiteral("word-processor-line-off-2.png"));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    ScrollStitcher stitcher(64'000'000, 48'000);
    ASSERT_EQ(stitcher.addFrame(first, true, 0.1).kind, Kind::joined);
    const ScrollStitchResult result = stitcher.addFrame(second, true, 0.2);
    ASSERT_EQ(result.kind, Kind::joined);
    EXPECT_EQ(result.height, first.height() + 104);
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = second.convertToFormat(QImage::Format_RGB32);
    const int from = image.height() - shown.height();
    // The page, left of the scroll bar and the sidebar.
    int wrong = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < 620; ++x) wrong += image.pixel(x, from + y) != shown.pixel(x, y);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace tessaron
