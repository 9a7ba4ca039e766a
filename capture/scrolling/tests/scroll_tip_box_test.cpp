// A tip the program draws where the pointer rests at every wheel step ("Row
// 13" beside a spreadsheet's scroll bar): the same place in both frames, its
// frame and fill the same, its words not. It is left out of the comparison,
// and the image shows the content under it, taken from the frame where it is
// not covered; rows alike but for a number still join only at their move.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/automatic_scroll_pacer.h"
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/scrolling_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 460, kHeight = 520, kRowHeight = 19, kRows = 120;

// Rows `top` to `top + height` of a list whose lines are alike but for their
// number, their words coming back every sixteen rows, in the left part; blank
// cells with their lines at the right.
QImage listAt(int top, int height = kHeight) {
    QImage image(kWidth, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::white);
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    painter.setFont(font);
    static const char *const words[] = {"amber",   "basin",   "cedar",  "delta",  "ember",   "fjord",
                                        "glacier", "harbour", "island", "kettle", "lantern", "meadow",
                                        "north",   "orchard", "pebble", "quarry"};
    for (int row = top / kRowHeight; row < kRows && row * kRowHeight < top + height; ++row) {
        const int y = row * kRowHeight - top;
        QString text = QStringLiteral("L%1 ").arg(row + 1, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 3; ++k) text += QString::fromLatin1(words[(row * 7 + k * 5) % 16]) + QLatin1Char(' ');
        painter.drawText(QRect(8, y, 270, kRowHeight), Qt::AlignVCenter, text);
        painter.fillRect(QRect(0, y + kRowHeight - 1, kWidth, 1), QColor(0xcc, 0xcc, 0xcc));
        painter.fillRect(QRect(280, y, 1, kRowHeight), QColor(0xcc, 0xcc, 0xcc));
    }
    return image;
}

struct Tip {
    int x, y;            // the side it keeps: its right edge when `right`, else its left
    bool right;          // its width grows to the left with its words
    int textSize;        // its words' pixel size
    bool atFirst = true; // shown before the first step too
};

// The frame with the tip for the row at its top drawn over it.
QImage withTip(QImage image, const Tip &tip, int top) {
    if (top == 0 && !tip.atFirst) return image;
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(tip.textSize);
    painter.setFont(font);
    const QString words = QStringLiteral("Row %1").arg(top / kRowHeight + 1);
    const QSize size(painter.fontMetrics().horizontalAdvance(words) + 10, painter.fontMetrics().height() + 6);
    const QRect box(tip.right ? tip.x - size.width() + 1 : tip.x, tip.y, size.width(), size.height());
    painter.fillRect(box, QColor(0xff, 0xff, 0xe0));
    painter.setPen(Qt::black);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawText(box, Qt::AlignCenter, words);
    return image;
}

int differingRows(const QImage &image, const QImage &truth) {
    int rows = 0;
    for (int y = 0; y < truth.height(); ++y)
        for (int x = 0; x < truth.width(); ++x)
            if (image.pixel(x, y) != truth.pixel(x, y)) {
                ++rows;
                break;
            }
    return rows;
}

TEST(ScrollTipBox, ATipThatStandsWhileItsWordsChangeIsLeftOutAndNotKept) {
    const struct {
        const char *name;
        Tip tip;
    } tips[] = {
        {"right, over the blank cells", {430, 240, true, 12}},
        {"right, over the words", {250, 200, true, 12}},
        {"left, over the words", {20, 300, false, 12}},
        {"left, over the blank cells", {300, 150, false, 12}},
        {"large, right, over both", {440, 260, true, 20}},
        {"small, left, high up", {120, 64, false, 9}},
        {"right, low, in the rows a step brings", {430, 420, true, 12}},
        {"right, showing up with the first step", {430, 240, true, 12, false}},
        {"left, over the words, showing up with the first step", {20, 300, false, 12, false}},
    };
    // Steps of whole rows and a step between them; rows alike but for a number throughout.
    const int steps[] = {57, 114, 95, 57, 171, 76};
    for (const auto &c : tips) {
        SCOPED_TRACE(c.name);
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        int top = 0;
        const auto add = [&](int at) {
            Kind kind = Kind::waiting;
            for (int k = 0; k < 3 && kind == Kind::waiting; ++k)
                kind = stitcher.addFrame(withTip(listAt(at), c.tip, at), false, time += 0.1).kind;
            return kind;
        };
        ASSERT_EQ(stitcher.addFrame(withTip(listAt(0), c.tip, 0), false, time += 0.1).kind, Kind::waiting);
        ASSERT_EQ(add(0), Kind::joined);
        for (const int step : steps) {
            top += step;
            SCOPED_TRACE(top);
            ASSERT_EQ(add(top), Kind::joined);
            ASSERT_EQ(stitcher.totalHeight(), top + kHeight);
        }
        // Every row the list's own, no tip and no hole where they stood.
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        const QImage truth = listAt(0, top + kHeight);
        ASSERT_EQ(image.size(), truth.size());
        EXPECT_EQ(differingRows(image, truth), 0);
    }
}

// Steps longer than the tip stands down the frame: no later frame shows the
// rows under a tip that came in with a step. The tip goes a moment after the
// step (as a tooltip does), and shows first with the first step; the frame
// without it shows them.
TEST(ScrollTipBox, TheRowsUnderATipThatWentAreTakenFromTheFrameWithoutIt) {
    const Tip tips[] = {{430, 240, true, 12, false}, {20, 200, false, 12, false}};
    for (const Tip &tip : tips) {
        SCOPED_TRACE(tip.x);
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        ASSERT_EQ(stitcher.addFrame(withTip(listAt(0), tip, 0), false, time += 0.1).kind, Kind::waiting);
        ASSERT_EQ(stitcher.addFrame(withTip(listAt(0), tip, 0), false, time += 0.1).kind, Kind::joined);
        int top = 0;
        for (int step = 0; step < 3; ++step) {
            top += 285;
            Kind kind = Kind::waiting;
            for (int k = 0; k < 3 && kind == Kind::waiting; ++k)
                kind = stitcher.addFrame(withTip(listAt(top), tip, top), false, time += 0.1).kind;
            ASSERT_EQ(kind, Kind::joined);
            // The tip went; nothing moved.
            EXPECT_EQ(stitcher.addFrame(listAt(top), false, time += 0.1).kind, Kind::unchanged);
        }
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        const QImage truth = listAt(0, top + kHeight);
        ASSERT_EQ(image.size(), truth.size());
        EXPECT_EQ(differingRows(image, truth), 0);
    }
}

// A frame that shares no row with the last one, the tip standing where it
// was: rows alike but for a number would fit it a whole period on.
TEST(ScrollTipBox, RowsAlikeButForANumberPastTheOverlapAreNotJoinedAroundATip) {
    const Tip tip{430, 240, true, 12};
    for (const int moved : {kHeight, kHeight + 3 * kRowHeight}) {
        SCOPED_TRACE(moved);
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        ASSERT_EQ(stitcher.addFrame(withTip(listAt(0), tip, 0), false, time += 0.1).kind, Kind::waiting);
        ASSERT_EQ(stitcher.addFrame(withTip(listAt(0), tip, 0), false, time += 0.1).kind, Kind::joined);
        Kind kind = Kind::waiting;
        for (int k = 0; k < 3 && kind == Kind::waiting; ++k)
            kind = stitcher.addFrame(withTip(listAt(moved), tip, moved), false, time += 0.1).kind;
        EXPECT_EQ(kind, Kind::noJoin);
        EXPECT_EQ(stitcher.totalHeight(), kHeight);
    }
}

// Two frames of a spreadsheet each: the whole window nine rows apart, its
// tip "Row 4" and then "Row 13" beside the scroll bar, a little wider the
// second time; a 600-pixel region three rows apart, the tip showing with the
// first step. They join at their move; the image holds the older frame's
// rows, those under its tip taken from the newer frame, then the newer
// frame's rows.
TEST(ScrollTipBox, RecordedSpreadsheetTipsJoinAtTheirMove) {
    const struct {
        const char *first, *second;
        int shift;
        QRect firstTip; // with a margin
    } cases[] = {
        {"spreadsheet-row-tip-1.png", "spreadsheet-row-tip-2.png", 9 * 17, QRect(640, 436, 56, 26)},
        {"spreadsheet-tip-shows-1.png", "spreadsheet-tip-shows-2.png", 3 * 17, QRect()},
    };
    constexpr int kSheetRight = 690; // the scroll bar, the sidebar and the capture's panel beyond
    constexpr int kFoot = 80;        // the sheet's tabs and the status bar at most
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const QImage first = QImage(data + QLatin1String(c.first)).convertToFormat(QImage::Format_RGB32);
        const QImage second = QImage(data + QLatin1String(c.second)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(first.isNull());
        ASSERT_FALSE(second.isNull());
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(first, true, 0.1).kind, Kind::joined);
        ScrollStitchResult result = stitcher.addFrame(second, true, 0.2);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(second, true, 0.3);
        ASSERT_EQ(result.kind, Kind::joined);
        const int h = first.height(), s = c.shift;
        ASSERT_EQ(result.height, h + s);
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        int wrong = 0;
        for (int y = 0; y < h + s - kFoot; ++y)
            for (int x = 0; x < kSheetRight; ++x) {
                const QRgb truth =
                    y >= h - kFoot || c.firstTip.contains(x, y) ? second.pixel(x, y - s) : first.pixel(x, y);
                wrong += image.pixel(x, y) != truth;
            }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

constexpr int kBar = 40;

// The sheet's fixed bar above its rows: a field and its button at the right,
// where the tip's columns are.
QImage withBar(const QImage &rows) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, kWidth, kBar), QColor(0xe8, 0xe8, 0xe8));
    painter.fillRect(QRect(60, 8, kWidth - 80, 24), Qt::white);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(QRect(60, 8, kWidth - 81, 23));
    painter.fillRect(QRect(kWidth - 40, 9, 19, 22), QColor(0xc0, 0xc0, 0xc0));
    painter.setPen(Qt::black);
    painter.drawText(QRect(8, 0, 50, kBar), Qt::AlignVCenter, QStringLiteral("A1"));
    painter.drawText(QRect(66, 8, 200, 24), Qt::AlignVCenter, QStringLiteral("L0001"));
    painter.drawImage(0, kBar, rows);
    return image;
}

// A sheet under its fixed bar whose tip shows the row at its top from a
// wheel click on until a moment after the last (0.3 s, as a spreadsheet's
// does): at the driver's pace it never goes between steps.
class SheetWithTip : public platform::WindowlessScreenSource {
  public:
    explicit SheetWithTip(Tip tip, int perClick) : tip_(tip), perClick_(perClick) {}
    bool available() const override { return true; }
    bool offers(platform::ScreenCapability capability) const override {
        return capability == platform::ScreenCapability::scrollAutomatically ||
               capability == platform::ScreenCapability::scrollBack;
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &, int notches, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        if (notches == 0) return false;
        view_ = std::clamp(view_ + notches * perClick_, 0, lastTop());
        lastWheel_ = now;
        return true;
    }
    QImage frame() const {
        const QImage sheet = withBar(listAt(view_, kHeight - kBar));
        return lastWheel_ && now - *lastWheel_ < 0.3 ? withTip(sheet, tip_, view_) : sheet;
    }
    // A sheet moves by whole rows: its last view too.
    static int lastTop() { return (kRows * kRowHeight - (kHeight - kBar) + kRowHeight - 1) / kRowHeight * kRowHeight; }
    // The bar once, every row of the sheet below it.
    static QImage whole() {
        QImage image(kWidth, lastTop() + kHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.drawImage(0, 0, withBar(QImage()));
        painter.drawImage(0, kBar, listAt(0, lastTop() + kHeight - kBar));
        return image;
    }
    double now = 0;

  private:
    Tip tip_;
    int perClick_;
    int view_ = 0;
    std::optional<double> lastWheel_;
};

// The automatic capture as the session runs it, a frame every 0.1 s, to its end.
QImage capturedAutomatically(SheetWithTip &sheet, QString *stop) {
    ScrollStitcher stitcher(64'000'000, 48'000);
    AutomaticScrollDriver driver(sheet, 0, QRect(100, 50, kWidth, kHeight), std::nullopt);
    driver.seesWindows = false;
    AutomaticScrollPacer pacer;
    QImage last;
    int height = 0;
    for (double t = 0; t < 120; t += 0.1) {
        sheet.now = t;
        const QImage frame = sheet.frame();
        pacer.frameSettled = frame == last;
        last = frame;
        const ScrollStitchResult result = stitcher.addFrame(frame, false, t);
        pacer.frameAt = t;
        pacer.mayStepBack = driver.canStepBack();
        pacer.mayStepBackAgain = driver.canStepBackAgain();
        pacer.endInSight = driver.metTheEnd();
        if (result.kind == Kind::joined) {
            height = result.height;
            driver.notePace(height);
            driver.noteTip(stitcher.tipReach());
        }
        pacer.rest = driver.restBetweenSteps();
        const AutomaticScrollPacer::Decision decision = pacer.decide(result, t);
        using D = AutomaticScrollPacer::Decision::Kind;
        if (decision.kind == D::back && !(driver.canStepBack() ? driver.stepBack() : driver.stepBackAgain()))
            pacer.unmatchedSince = t;
        if (decision.kind == D::scroll) {
            driver.noteProgress(height, kHeight, stitcher.fixedRows());
            EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
        }
        if (decision.kind == D::stop) {
            *stop = decision.message;
            break;
        }
    }
    return stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
}

// Steps as long as the frame allows would carry the rows under the tip past
// the next frame's top before any frame shows them: once a join saw the tip,
// the steps keep those rows inside the next frame, and the image holds every
// row of the sheet, no tip anywhere.
TEST(ScrollTipBox, TheWheelsStepsLeaveTheRowsUnderATipInTheNextFrame) {
    const struct {
        const char *name;
        Tip tip;
    } tips[] = {
        {"right, over the blank cells, mid-frame", {430, 240, true, 12}},
        {"left, over the words", {20, 300, false, 12}},
        {"right, low down", {430, 420, true, 12}},
        {"large, right, high up", {440, 120, true, 20}},
    };
    for (const auto &c : tips)
        for (const int perClick : {3 * kRowHeight, 2 * kRowHeight, 4 * kRowHeight}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(perClick) + " pixels a click");
            SheetWithTip sheet(c.tip, perClick);
            QString stop;
            const QImage image = capturedAutomatically(sheet, &stop);
            EXPECT_EQ(stop, L10n::capture(CaptureUIKey::scroll_bottom));
            const QImage truth = SheetWithTip::whole();
            ASSERT_EQ(image.size(), truth.size());
            EXPECT_EQ(differingRows(image, truth), 0);
        }
}

} // namespace
} // namespace tessaron
