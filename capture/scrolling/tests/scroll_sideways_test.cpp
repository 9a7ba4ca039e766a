// A sheet whose row numbers get wider as it scrolls (the numbers of more
// digits, or of wider ones): the header widens and pushes the column
// letters and every cell right, while the toolbar above, the scroll bar
// beside and the status bar below stand where they were. The frames after
// it fit no frame before at any shift of whole rows; put back in their
// first place they join, and the image is the sheet as the first frame laid
// it out.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

constexpr int kWidth = 640, kHeight = 420, kToolbar = 40, kLetters = 18, kStatus = 20, kBar = 14, kRow = 17;
constexpr int kRows = 160, kHeaderWidth = 28;
constexpr int kGridTop = kToolbar + kLetters, kGridHeight = kHeight - kGridTop - kStatus, kGridRight = kWidth - kBar;

// The header's width for the rows from `top` down: wider past each
// threshold of the case.
struct Widening {
    int atRow = 0;
    int by = 0;
};

int headerWidth(int top, int start, const std::vector<Widening> &widenings) {
    int width = start;
    for (const Widening &w : widenings)
        if (top >= w.atRow * kRow) width += w.by;
    return width;
}

// How a sheet program may draw it beyond that: its row numbers standing
// where they were while the header's edge moves on (centred numbers round
// to the same place at one width and not at the next), and a column's line
// two pixels before the scroll bar, so that a move pushes it under the bar.
struct Look {
    int numbersRight = 0; // the numbers' right edge less the header's; 0: 3 pixels inside it
    bool lineAtBar = false;
};

// The column letters and the sheet's rows, its header `header` wide, from
// the sheet's pixel row `top`, `rows` pixels tall: grid lines, row numbers,
// and cells of their own words.
QImage sheetPart(int header, int top, int rows, const Look &look = {}) {
    QImage part(kGridRight, kLetters + rows, QImage::Format_RGB32);
    part.fill(Qt::white);
    QPainter painter(&part);
    painter.setFont(sans(11));
    painter.fillRect(QRect(0, 0, kGridRight, kLetters), QColor(0xe8, 0xe8, 0xe8));
    for (int c = 0; c < 8; ++c) {
        const int x = header + c * 80;
        painter.setPen(QColor(0xb0, 0xb0, 0xb0));
        painter.drawLine(x, 0, x, kLetters + rows);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, 0, 80, kLetters), Qt::AlignCenter, QString(QChar(u'A' + c)));
    }
    painter.setClipRect(QRect(0, kLetters, kGridRight, rows));
    for (int r = top / kRow; r * kRow < top + rows && r < kRows; ++r) {
        const int y = kLetters + r * kRow - top;
        painter.fillRect(QRect(0, y, header, kRow), QColor(0xe8, 0xe8, 0xe8));
        painter.setPen(QColor(0xb0, 0xb0, 0xb0));
        painter.drawLine(0, y + kRow - 1, kGridRight, y + kRow - 1);
        painter.setPen(Qt::black);
        if (look.numbersRight > 0)
            painter.drawText(QRect(0, y, look.numbersRight, kRow), Qt::AlignVCenter | Qt::AlignRight,
                             QString::number(r + 1));
        else
            painter.drawText(QRect(0, y, header - 3, kRow), Qt::AlignVCenter | Qt::AlignRight, QString::number(r + 1));
        painter.drawText(QRect(header + 4, y, 76, kRow), Qt::AlignVCenter,
                         QStringLiteral("L%1").arg(r + 1, 4, 10, QLatin1Char('0')));
        painter.drawText(QRect(header + 84, y, 72, kRow), Qt::AlignVCenter | Qt::AlignRight,
                         QString::number((r + 1) * 37 % 1000));
        painter.drawText(QRect(header + 164, y, 230, kRow), Qt::AlignVCenter,
                         QStringLiteral("%1 %2").arg(kWords[r % 16], kWords[(r * 7 + 3) % 16]));
    }
    if (look.lineAtBar) {
        painter.setPen(QColor(0xb0, 0xb0, 0xb0));
        painter.drawLine(kGridRight - 2 + header - kHeaderWidth, 0, kGridRight - 2 + header - kHeaderWidth,
                         kLetters + rows);
    }
    return part;
}

int lastTop() {
    return kRows * kRow - kGridHeight;
}

// The window with the sheet's pixel row `top` at the grid's top.
QImage frame(int top, int header, const Look &look = {}) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(0xdc, 0xda, 0xd5));
    QPainter painter(&image);
    painter.setFont(sans(12));
    painter.setPen(Qt::black);
    painter.drawText(QRect(8, 0, 400, kToolbar), Qt::AlignVCenter, QStringLiteral("File  Edit  View  Insert  Format"));
    painter.drawImage(0, kToolbar, sheetPart(header, top, kGridHeight, look));
    painter.fillRect(QRect(kGridRight, kToolbar, kBar, kLetters + kGridHeight), QColor(0xe4, 0xe4, 0xe4));
    const int thumb = kToolbar + kLetters + top * (kGridHeight - 24) / lastTop();
    painter.fillRect(QRect(kGridRight + 2, thumb, kBar - 4, 24), QColor(0x8a, 0x8a, 0x8a));
    painter.drawText(QRect(8, kHeight - kStatus, 300, kStatus), Qt::AlignVCenter, QStringLiteral("Sheet 1 of 1"));
    return image;
}

struct Case {
    const char *name;
    int start;
    std::vector<Widening> widenings;
    int step; // rows a step
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class ScrollSideways : public ::testing::TestWithParam<Case> {};

TEST_P(ScrollSideways, ContentPushedSidewaysJoinsInItsFirstPlace) {
    const Case &c = GetParam();
    ScrollStitcher stitcher(64'000'000, 48'000);
    double time = 0;
    std::vector<int> tops;
    for (int top = 0; top < lastTop(); top += c.step * kRow) tops.push_back(top);
    tops.push_back(lastTop());
    for (const int top : tops) {
        const QImage shown = frame(top, headerWidth(top, c.start, c.widenings));
        ScrollStitchResult result = stitcher.addFrame(shown, false, time += 0.1);
        if (result.kind == ScrollStitchResult::Kind::waiting) result = stitcher.addFrame(shown, false, time += 0.1);
        ASSERT_EQ(result.kind, ScrollStitchResult::Kind::joined) << "the frame at sheet row " << top / kRow + 1;
    }
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.height(), kHeight + lastTop());
    // Every row of the sheet where the first frame had it, but for the
    // columns next to the scroll bar that a move may leave unseen.
    int most = 0;
    for (const Widening &w : c.widenings) most += std::abs(w.by);
    const QImage sheet = sheetPart(c.start, 0, kRows * kRow);
    int wrong = 0;
    for (int y = 0; y < kLetters + kRows * kRow; ++y) {
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(kToolbar + y));
        const QRgb *want = reinterpret_cast<const QRgb *>(sheet.constScanLine(y));
        wrong += !std::equal(want, want + kGridRight - most - 1, got);
    }
    EXPECT_EQ(wrong, 0) << "rows unlike the sheet's";
}

INSTANTIATE_TEST_SUITE_P(Widenings, ScrollSideways,
                         ::testing::Values(Case{"OnePixelAtRow30", kHeaderWidth, {{30, 1}}, 5},
                                           Case{"OneThenADigit", kHeaderWidth, {{30, 1}, {70, 7}}, 5},
                                           Case{"NarrowerByTwo", kHeaderWidth + 4, {{40, -2}}, 4},
                                           Case{"TwelvePixelsInShortSteps", kHeaderWidth, {{30, 12}}, 2},
                                           Case{"OnePixelInLongSteps", kHeaderWidth, {{50, 1}}, 11}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// As a sheet program shows it to the driver: the header one pixel wider at
// row 30, the numbers moving with its edge, and again at row 70, the
// numbers standing where they were; a tip with the top row's number over
// the cells, hidden in the frames after each widening until the view stands
// again; a line pushed under the scroll bar. At each widening the driver's
// step goes too far and is refused, it steps back to the frame it joined,
// takes a shorter step and takes its frame again.
TEST(ScrollSideways, SheetWidenedTwiceJoinsAsTheDriverStepsBack) {
    constexpr int kWidenedAt[] = {30, 70};
    const auto headerAt = [&](int top) {
        return kHeaderWidth + (top >= kWidenedAt[0] * kRow) + (top >= kWidenedAt[1] * kRow);
    };
    const auto shown = [&](int top, bool tip) {
        const Look look{kHeaderWidth - 3 + (top >= kWidenedAt[0] * kRow), true};
        QImage image = frame(top, headerAt(top), look);
        if (!tip || top == 0) return image;
        QPainter painter(&image);
        painter.setFont(sans(11));
        const QString words = QStringLiteral("Row %1").arg(top / kRow + 1);
        const QRect box(440, kGridTop + 60, painter.fontMetrics().horizontalAdvance(words) + 10,
                        painter.fontMetrics().height() + 6);
        painter.fillRect(box, QColor(0xff, 0xff, 0xe0));
        painter.setPen(Qt::black);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.drawText(box, Qt::AlignCenter, words);
        return image;
    };
    using Kind = ScrollStitchResult::Kind;
    ScrollStitcher stitcher(64'000'000, 48'000);
    double time = 0;
    // A frame taken until it stands (twice at most, as the driver's frames come).
    const auto take = [&](const QImage &image) {
        const ScrollStitchResult result = stitcher.addFrame(image, false, time += 0.1);
        return result.kind == Kind::waiting ? stitcher.addFrame(image, false, time += 0.1).kind : result.kind;
    };
    constexpr int kStep = 6 * kRow;
    int top = 0;
    ASSERT_EQ(take(shown(0, true)), Kind::joined);
    // Whole steps only: the last one stops short of the sheet's end.
    while (top + kStep <= lastTop()) {
        const int next = top + kStep;
        const bool widens = headerAt(next) != headerAt(top);
        if (widens) {
            // Too far: no row shared. Refused, then back where it joined.
            const int far = std::min(top + kGridHeight + 4 * kRow, lastTop());
            ASSERT_NE(take(shown(far, false)), Kind::joined)
                << "a frame sharing no row, from sheet row " << top / kRow + 1;
            const Kind back = take(shown(top, true));
            ASSERT_TRUE(back == Kind::unchanged || back == Kind::joined) << "back at sheet row " << top / kRow + 1;
        }
        // The first frame after a widening hides the tip.
        ASSERT_EQ(take(shown(next, !widens)), Kind::joined) << "the frame at sheet row " << next / kRow + 1;
        if (widens) {
            const Kind again = take(shown(next, false));
            ASSERT_TRUE(again == Kind::unchanged || again == Kind::joined)
                << "taken again at sheet row " << next / kRow + 1;
        }
        top = next;
    }
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.height(), kHeight + top);
    // The sheet as the first frame laid it out, row for row, no tip, but
    // for the columns next to the scroll bar the moves left unseen.
    const QImage sheet = sheetPart(kHeaderWidth, 0, kRows * kRow, Look{0, true});
    std::vector<int> wrong;
    for (int y = 0; y < kLetters + top + kGridHeight; ++y) {
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(kToolbar + y));
        const QRgb *want = reinterpret_cast<const QRgb *>(sheet.constScanLine(y));
        if (!std::equal(want, want + kGridRight - 3, got)) wrong.push_back(y);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows unlike the sheet's, the first at sheet pixel row "
                               << (wrong.empty() ? 0 : wrong.front());
}

} // namespace
} // namespace tessaron
