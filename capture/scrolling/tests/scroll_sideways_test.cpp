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

// The column letters and the sheet's rows, its header `header` wide, from
// the sheet's pixel row `top`, `rows` pixels tall: grid lines, row numbers,
// and cells of their own words.
QImage sheetPart(int header, int top, int rows) {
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
        painter.drawText(QRect(0, y, header - 3, kRow), Qt::AlignVCenter | Qt::AlignRight, QString::number(r + 1));
        painter.drawText(QRect(header + 4, y, 76, kRow), Qt::AlignVCenter,
                         QStringLiteral("L%1").arg(r + 1, 4, 10, QLatin1Char('0')));
        painter.drawText(QRect(header + 84, y, 72, kRow), Qt::AlignVCenter | Qt::AlignRight,
                         QString::number((r + 1) * 37 % 1000));
        painter.drawText(QRect(header + 164, y, 230, kRow), Qt::AlignVCenter,
                         QStringLiteral("%1 %2").arg(kWords[r % 16], kWords[(r * 7 + 3) % 16]));
    }
    return part;
}

int lastTop() {
    return kRows * kRow - kGridHeight;
}

// The window with the sheet's pixel row `top` at the grid's top.
QImage frame(int top, int header) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(0xdc, 0xda, 0xd5));
    QPainter painter(&image);
    painter.setFont(sans(12));
    painter.setPen(Qt::black);
    painter.drawText(QRect(8, 0, 400, kToolbar), Qt::AlignVCenter, QStringLiteral("File  Edit  View  Insert  Format"));
    painter.drawImage(0, kToolbar, sheetPart(header, top, kGridHeight));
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

} // namespace
} // namespace tessaron
