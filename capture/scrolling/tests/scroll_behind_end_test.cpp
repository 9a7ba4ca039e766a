// Frames that come after the wheel turned back further than the last
// joined frame (a progressive wheel, an editor's own scrolling): they show
// rows the image already holds, above its end, some past the last joined
// frame's top, where only the frames before it show them. Each is placed
// there, not refused, and the steps down from it join on as far as the
// image ends and past it: every row of the document once, in order.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 560, kHeight = 480, kPitch = 17;

struct Editor {
    int menus = 0;        // a menu bar at the top
    int modeLine = 0;     // a mode line at the bottom, its line number changing
    bool fringes = false; // a still column at either side of the text
    int textHeight() const { return kHeight - menus - modeLine; }
    int textLeft() const { return fringes ? 10 : 0; }
    int textWidth() const { return kWidth - 2 * textLeft(); }

    QImage document(int from, int rows) const {
        QImage image(textWidth(), rows, QImage::Format_RGB32);
        image.fill(QColor(0x1e, 0x1e, 0x1e));
        QPainter painter(&image);
        painter.setFont(mono(13));
        painter.setPen(QColor(0xe0, 0xe0, 0xe0));
        for (int k = from / kPitch; k * kPitch < from + rows; ++k)
            painter.drawText(
                QRect(4, k * kPitch - from, image.width() - 8, kPitch), Qt::AlignVCenter,
                QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(k, 4)
                    .arg(kWords[k % 16], kWords[(k * 7 + 3) % 16], kWords[(k * 5 + 1) % 16], kWords[(k / 16) % 16]));
        return image;
    }

    QImage frame(int scroll) const {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(QColor(0x30, 0x30, 0x30));
        QPainter painter(&image);
        painter.drawImage(QPoint(textLeft(), menus), document(scroll, textHeight()));
        painter.setFont(mono(12));
        if (menus) {
            painter.fillRect(QRect(0, 0, kWidth, menus), QColor(0xd8, 0xd8, 0xd8));
            painter.setPen(Qt::black);
            painter.drawText(QRect(6, 0, 400, menus), Qt::AlignVCenter,
                             QStringLiteral("File Edit Options Buffers Tools Help"));
        }
        if (modeLine) {
            painter.fillRect(QRect(0, kHeight - modeLine, kWidth, modeLine), QColor(0xbf, 0xbf, 0xbf));
            painter.setPen(Qt::black);
            painter.drawText(QRect(6, kHeight - modeLine, 500, modeLine), Qt::AlignVCenter,
                             QStringLiteral("-UUU:----F1  notes.txt   L%1   (Text)").arg(scroll / kPitch + 1));
        }
        if (fringes) {
            for (const int x : {0, kWidth - textLeft()})
                for (int y = menus + 30; y + 8 < kHeight - modeLine; y += 97)
                    painter.fillRect(QRect(x + 2, y, 6, 8), QColor(0x70, 0x70, 0x70));
        }
        return image;
    }
};

TEST(ScrollBehindEnd, AFrameTurnedBackPastTheLastJoinIsPlacedAndTheStepsGoOn) {
    const Editor editors[] = {{0, 0, false}, {0, 20, false}, {22, 20, false}, {22, 0, true}};
    // Each case on its own: one that fails leaves the rest to run.
    const auto capture = [](const Editor &editor, int back, int after) {
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        std::vector<int> scrolls = {0, 300, 600, 900};
        // Down again from behind the end, past it and on.
        for (int scroll = 900 - back; scroll < 900 + 2 * after + 60; scroll += after) scrolls.push_back(scroll);
        int end = 0;
        for (const int scroll : scrolls) {
            SCOPED_TRACE(scroll);
            const ScrollStitchResult result = stitcher.addFrame(editor.frame(scroll), true, time += 0.1);
            ASSERT_EQ(result.kind, Kind::joined);
            end = std::max(end, scroll + kHeight);
            ASSERT_EQ(result.height, end);
        }
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.height(), end);
        const int rows = end - editor.menus - editor.modeLine;
        const QImage document = editor.document(0, rows);
        int wrong = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < document.width(); ++x)
                wrong += image.pixel(editor.textLeft() + x, editor.menus + y) != document.pixel(x, y);
        EXPECT_EQ(wrong, 0);
    };
    for (const Editor &editor : editors)
        // Back from the last joined frame by: a few rows, half a frame, all
        // but its top lines, past its top into the frame before.
        for (const int back : {5, 120, 400, 520})
            for (const int after : {18, 57, 230}) {
                SCOPED_TRACE("menus " + std::to_string(editor.menus) + ", mode line " +
                             std::to_string(editor.modeLine) + (editor.fringes ? ", fringes" : "") + ", back " +
                             std::to_string(back) + ", then steps of " + std::to_string(after));
                capture(editor, back, after);
            }
}

} // namespace
} // namespace tessaron
