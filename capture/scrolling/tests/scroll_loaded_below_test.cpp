// A page at its end whose list loads more below the view (a browser's list):
// the view stands, only its scroll bar's thumb grows shorter and moves up.
// Nothing at the foot changed but the thumb, so the image keeps the page's
// last rows as they were joined, and the rows that come next join below them.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace tessaron {
namespace {

using namespace drawn;

// Rows of 32 pixels, each its own words and number, beside a scroll bar
// whose thumb shows the view within a list `length` rows of pixels long.
struct LoadingPage {
    int width = 800, height = 600, bar = 15, step = 150;
    QImage page;

    explicit LoadingPage(int rows) : page(width - bar, rows * 32, QImage::Format_RGB32) {
        page.fill(Qt::white);
        QPainter painter(&page);
        painter.setFont(mono(14));
        for (int row = 0; row < rows; ++row) {
            painter.setPen(QColor(0xdd, 0xdd, 0xdd));
            painter.drawLine(0, row * 32 + 31, page.width(), row * 32 + 31);
            painter.setPen(QColor(0x22, 0x22, 0x22));
            painter.drawText(QRect(12, row * 32, page.width() - 24, 31), Qt::AlignVCenter,
                             QStringLiteral("Item %1: %2 %3 %4")
                                 .arg(row + 1)
                                 .arg(QLatin1String(kWords[row % 16]), QLatin1String(kWords[(row * 7) % 16]),
                                      QLatin1String(kWords[(row / 16) % 16])));
        }
    }
    QImage frame(int top, int length) const {
        QImage out(width, height, QImage::Format_RGB32);
        out.fill(QColor(0xf1, 0xf1, 0xf1));
        QPainter painter(&out);
        painter.drawImage(QPoint(0, 0), page, QRect(0, top, page.width(), height));
        const int thumb = std::max(20, height * height / length), at = (height - thumb) * top / (length - height);
        painter.fillRect(QRect(width - bar + 3, at, bar - 6, thumb), QColor(0x88, 0x88, 0x88));
        return out;
    }
};

// Loaded lists of several lengths, views of a whole window and a region, and
// steps of several lengths: at the old end a frame whose only change is the
// shorter thumb, then the steps on through the loaded rows. Every row of the
// page is the image's, where the page has it.
TEST(ScrollLoadedBelow, AThumbThatShrankAtTheEndLeavesTheLastRowsAsTheyWere) {
    for (const int height : {600, 885})
        for (const int step : {217, 300})
            for (const int firstRows : {360, 480}) {
                SCOPED_TRACE("a view of " + std::to_string(height) + " rows, steps of " + std::to_string(step) + ", " +
                             std::to_string(firstRows) + " rows before the load");
                LoadingPage window(firstRows + 40);
                window.height = height;
                window.step = step;
                const int before = firstRows * 32, after = (firstRows + 40) * 32;
                ScrollStitcher stitcher(64'000'000, 48'000);
                double time = 0;
                const auto add = [&](int top, int length) {
                    const QImage frame = window.frame(top, length);
                    ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
                    if (result.kind == ScrollStitchResult::Kind::waiting)
                        result = stitcher.addFrame(frame, false, time += 0.1);
                    return result.kind;
                };
                int top = 0;
                for (; top < before - height; top += step)
                    ASSERT_EQ(add(top, before), ScrollStitchResult::Kind::joined);
                top = before - height;
                ASSERT_EQ(add(top, before), ScrollStitchResult::Kind::joined);
                // The list loaded below: the same view, the thumb shorter and higher.
                add(top, after);
                add(top, after);
                for (top += step; top < after - height; top += step)
                    ASSERT_EQ(add(top, after), ScrollStitchResult::Kind::joined);
                ASSERT_EQ(add(after - height, after), ScrollStitchResult::Kind::joined);
                const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                ASSERT_EQ(image.height(), after);
                int wrong = 0, firstWrong = -1;
                for (int y = 0; y < after; ++y) {
                    const auto *a = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                    const auto *b = reinterpret_cast<const QRgb *>(window.page.constScanLine(y));
                    if (!std::equal(b, b + window.page.width(), a)) {
                        if (firstWrong < 0) firstWrong = y;
                        ++wrong;
                    }
                }
                EXPECT_EQ(wrong, 0) << "first at row " << firstWrong;
            }
}

} // namespace
} // namespace tessaron
