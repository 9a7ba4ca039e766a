// How far a click moved the content, read from two pictures of the source
// window's column over the region: what tells the panel that one click goes
// further than the area is tall, and only that. The pictures are drawn here:
// lines of text alike but for their number, a scroll bar whose thumb moves,
// a fixed bar at the top, blank page margins, and our own panel standing in
// the column with a text of its own in each picture.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/automatic_scroll_pacer.h"
#include "capture/scrolling/scrolling_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tessaron {
namespace {

constexpr int kWidth = 420, kLine = 19;

struct Page {
    int lines = 200;
    int margin = 0; // blank rows after every 20 lines (a page gap)
    bool scrollBar = false;
    int header = 0;          // a fixed bar this tall at the top
    bool alike = false;      // every line the same text
    std::vector<int> edited; // lines whose text the move changed
};

// The window's column with the content scrolled down by `top` pixels.
QImage column(const Page &page, int height, int top, const QString &panelText = {}, const QRect &panel = {},
              bool edited = false) {
    QImage image(kWidth, height, QImage::Format_RGB32);
    image.fill(QColor(0xfb, 0xfa, 0xf7));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int block = 20 * kLine + page.margin;
    for (int line = 0; line < page.lines; ++line) {
        const int y = (line / 20) * block + (line % 20) * kLine - top + page.header;
        if (y < -kLine || y > height) continue;
        QString text = page.alike
                           ? QStringLiteral("the quick brown fox jumps over the lazy dog")
                           : QStringLiteral("L%1 the quick brown fox jumps").arg(line + 1, 4, 10, QLatin1Char('0'));
        if (edited && std::find(page.edited.begin(), page.edited.end(), line) != page.edited.end())
            text += QStringLiteral(" (edited)");
        painter.drawText(QRect(24, y, kWidth - 48, kLine), Qt::AlignVCenter, text);
    }
    if (page.header > 0) painter.fillRect(QRect(0, 0, kWidth, page.header), QColor(0x30, 0x34, 0x3c));
    if (page.scrollBar) {
        painter.fillRect(QRect(kWidth - 12, 0, 12, height), QColor(0xdd, 0xdd, 0xdd));
        painter.fillRect(QRect(kWidth - 11, 4 + top / 20, 10, 60), QColor(0x88, 0x88, 0x88));
    }
    if (!panel.isEmpty()) {
        painter.fillRect(panel, QColor(0x2b, 0x2f, 0x36));
        painter.setPen(Qt::white);
        painter.drawText(panel.adjusted(8, 0, -8, 0), Qt::AlignVCenter, panelText);
    }
    return image;
}

TEST(ScrollClickMeasure, AClickIsMeasuredOnlyWhereTheRowsShowHowFarItWent) {
    const QRect panel(0, 240, 360, 90);
    const struct {
        const char *name;
        Page page;
        int height;
        std::optional<int> move; // none: the move is not told
        bool withPanel = false;
    } cases[] = {
        {"a terminal's half page", {}, 570, 285},
        {"three lines", {}, 570, 57},
        {"one line", {}, 570, 19},
        {"a word processor's 48 pixels", {}, 900, 48},
        {"all but 30 rows of the column", {}, 570, 540},
        {"with a scroll bar whose thumb moves", {.scrollBar = true}, 570, 285},
        {"under a fixed bar", {.header = 40}, 570, 133},
        {"across a page gap", {.margin = 120}, 570, 266},
        {"our panel in the column, its text changed", {}, 570, 285, true},
        {"our panel, and a short move", {}, 570, 38, true},
        {"three lines edited as it moved", {.edited = {5, 11, 17}}, 570, 57},
        {"a line edited, a short move in a short region", {.edited = {6}}, 220, 57},
        // Lines all alike: a move of whole lines leaves the picture as it was.
        {"lines all alike", {.alike = true}, 570, 57},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect masked = c.withPanel ? panel : QRect();
        const QImage before = column(c.page, c.height, 0, QStringLiteral("Capturing…"), masked);
        const QImage after =
            column(c.page, c.height, c.move.value_or(0), QStringLiteral("Waiting for the content"), masked, true);
        const std::optional<int> expected = c.page.alike ? std::nullopt : c.move;
        EXPECT_EQ(contentMove(before, after, masked), expected);
    }
}

TEST(ScrollClickMeasure, PicturesThatShowNoMoveTellNone) {
    const Page page;
    const QImage before = column(page, 570, 0);
    QImage recoloured = column(page, 570, 57);
    recoloured.invertPixels();
    QImage blank(kWidth, 570, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const struct {
        const char *name;
        QImage before, after;
    } cases[] = {
        {"nothing moved", before, before},
        {"every row drawn anew", before, recoloured},
        {"the content gone", before, blank},
        {"blank both times", blank, blank},
        {"moved past the whole column", before, column(page, 570, 900)},
        {"pictures of other sizes", before, column(page, 500, 57)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contentMove(c.before, c.after), std::nullopt);
    }
}

// The region's own frames, where no column of the window is there to read:
// a refused first click is said to go past the area only where none of the
// rows it shows were in the frame before, never where rows that are still
// there fit no single move (a sheet's rows alike but for a number, lines
// edited as they moved).
TEST(ScrollClickMeasure, TheRegionsFramesTellAClickWentPastItOnlyWhereTheyShareNoRow) {
    const int everyOther[] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24};
    const Page edited{.edited = std::vector<int>(std::begin(everyOther), std::end(everyOther))};
    const struct {
        const char *name;
        Page page;
        int height, move;
        std::optional<int> told; // none: nothing is known of the move
    } cases[] = {
        {"three lines", {}, 220, 57, 57},
        {"past the region", {}, 220, 285, 220},
        {"far past the region", {}, 220, 900, 220},
        {"past a taller region", {}, 600, 760, 600},
        {"four rows of lines all alike", {.alike = true}, 220, 76, std::nullopt},
        {"four rows, every other line edited as it moved", edited, 220, 76, std::nullopt},
        {"a line, every other line edited as it moved", edited, 220, 19, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage before = column(c.page, c.height, 0);
        const QImage after = column(c.page, c.height, c.move, {}, {}, true);
        EXPECT_EQ(regionClickMove(before, after), c.told);
    }
    QImage blank(kWidth, 220, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(regionClickMove(column({}, 220, 0), blank), std::nullopt) << "the content gone";
    EXPECT_EQ(regionClickMove(column({}, 220, 0), column({}, 200, 285)), std::nullopt) << "other sizes";
}

// The view moved where a row of the pictures' upper half differs, but for
// our panel standing over the region, whose words change as frames join: a
// list loading at the foot, an edge redrawn there, or the panel's words
// alone are no move.
TEST(ScrollViewMoved, OurPanelsWordsAreNoMoveOfTheView) {
    const Page page;
    const QRect panel(kWidth - 312, 12, 300, 60);
    const QImage at = column(page, 400, 300, QStringLiteral("Joined 4 frames"), panel);
    QImage footRedrawn = column(page, 400, 300, QStringLiteral("Joined 5 frames"), panel);
    QPainter(&footRedrawn).fillRect(QRect(0, 380, kWidth, 20), QColor(0xcc, 0xdd, 0xee));
    QImage besidePanel = column(page, 400, 300, QStringLiteral("Joined 5 frames"), panel);
    QPainter(&besidePanel).fillRect(QRect(20, 30, 40, 10), Qt::black);
    const struct {
        const char *name;
        QImage after;
        QRect masked;
        bool moved;
    } cases[] = {
        {"the panel's words changed", column(page, 400, 300, QStringLiteral("Joined 5 frames"), panel), panel, false},
        {"the panel's words changed, the foot redrawn", footRedrawn, panel, false},
        {"the same, nothing left out", footRedrawn, {}, true},
        {"a row scrolled in", column(page, 400, 319, QStringLiteral("Joined 5 frames"), panel), panel, true},
        {"a change beside the panel in its rows", besidePanel, panel, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewMoved(at, c.after, c.masked), c.moved);
    }
}

// At the document's end, under our panel: each step shows nothing but an
// edge that glows for a few frames at the foot, and the panel's count of
// joins. The joins of the glowing frames add no rows, and the view stood,
// so the steps show nothing: the capture ends at the bottom, well before
// its time limit, rather than stepping on for ever.
TEST(ScrollViewMoved, JoinsThatAddNothingUnderOurPanelEndTheCaptureAtTheBottom) {
    const Page page;
    const QRect panel(kWidth - 312, 12, 300, 60);
    constexpr int kHeight = 400, kEnd = 3400;
    int joins = 1;
    const auto frame = [&](int glow) {
        QImage image = column(page, kHeight, kEnd, QStringLiteral("Joined %1 frames").arg(joins), panel);
        if (glow > 0)
            QPainter(&image).fillRect(QRect(0, kHeight - 24, kWidth, 24), QColor(0x40 + 16 * glow, 0x90, 0xd0));
        return image;
    };
    // The stitcher leaves the panel out: a frame that differs elsewhere
    // joins, adding nothing; else it is unchanged.
    const auto differsBesidePanel = [&](const QImage &a, const QImage &b) {
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (!panel.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) return true;
        return false;
    };
    AutomaticScrollPacer pacer;
    std::optional<double> stepAt;
    QImage lastJoined, lastTaken;
    std::optional<AutomaticScrollPacer::Decision> stopped;
    double stoppedAt = 0;
    for (double t = 0; t < 170 && !stopped; t += 0.1) {
        // The glow fades over the six frames after each step.
        const int glow = stepAt ? std::max(0, 6 - int((t - *stepAt) / 0.1)) : 0;
        const QImage taken = frame(glow);
        ScrollStitchResult result = ScrollStitchResult::of(ScrollStitchResult::Kind::unchanged);
        if (lastJoined.isNull() || differsBesidePanel(lastJoined, taken))
            result = ScrollStitchResult::joined(joins, kHeight);
        pacer.frameSettled = !lastTaken.isNull() && taken == lastTaken;
        lastTaken = taken;
        const bool join = result.kind == ScrollStitchResult::Kind::joined;
        pacer.frameMoved = !join || viewMoved(lastJoined, taken, panel);
        if (join) {
            lastJoined = taken;
            ++joins; // the panel says so in the next frames
        }
        pacer.frameAt = t;
        pacer.mayStepBack = false;
        const AutomaticScrollPacer::Decision decision = pacer.decide(result, t);
        if (decision.kind == AutomaticScrollPacer::Decision::Kind::scroll) stepAt = t;
        if (decision.kind == AutomaticScrollPacer::Decision::Kind::stop) {
            stopped = decision;
            stoppedAt = t;
        }
    }
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->message.toStdString(), L10n::capture(CaptureUIKey::scroll_bottom).toStdString());
    EXPECT_LT(stoppedAt, 30);
}

} // namespace
} // namespace tessaron
