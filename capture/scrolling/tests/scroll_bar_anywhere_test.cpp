// A scroll bar wherever a window puts it: at the window's edge, or inside it
// with a strip of tabs or a sidebar beyond it (a word processor's bar stands
// left of its sidebar's tabs), at the right or mirrored to the left. Its
// thumb is flat or shaded (a light top edge, a dark foot), with or without
// arrow buttons, under toolbars whose icons turn every column above it as
// often as text does. The bar and what stands beyond it are in the image
// once, as the first frame shows them, and their background below; every
// row of the list stays as the list shows it.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "capture/scrolling/tests/stitched_in_steps.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr QRgb kWindow = 0xffefefef, kTrough = 0xffcccccc, kFace = 0xffc0c0c0, kLight = 0xffffffff, kShade = 0xff808080,
               kDark = 0xff000000, kFlatThumb = 0xff8a8a8a, kStrip = 0xffe6e6e6, kSidebar = 0xfff6f5f4,
               kHandle = 0xff101010;
constexpr int kFootRows = 8;

// Rows of 26 pixels, each with its own words, on alternating backgrounds.
QImage listRows(int width, int height) {
    return stripedRows(width, height, 26, [](int row) {
        return QStringLiteral("%1 %2 %3 row %4")
            .arg(kWords[row % 16], kWords[(row * 5 + 3) % 16], kWords[(row * 7 + 1) % 16])
            .arg(row);
    });
}

enum class Beyond { nothing, strip, sidebar };

// How each frame draws the list: as the last one did, or anew a shade or
// two apart (a page drawn again with its own smoothing), so that no column
// of it fits the last frame pixel for pixel and the frames are placed by
// their likeness alone.
enum class Drawn { same, anew };

struct Window {
    static constexpr int kWidth = 640, kHeight = 480, kToolbar = 72, kStatus = 24, kButton = 15;
    Beyond beyond = Beyond::nothing;
    bool barLeft = false;
    int bar = 14; // its width
    int thumb = 24;
    bool shaded = false;
    bool arrows = false;
    int pageHeight = 2600;
    // Rows of a grey desk below the list's last row (a word processor's
    // last page): the last frames show them alike at their foot.
    int desk = 0;
    Drawn drawn = Drawn::same;
    // The strip's lowest icon drawn a column wider than the rest, its edge
    // there a few shaded rows (a round icon's smoothing): the one column of
    // the strip with nothing higher up.
    bool shadedIconEdge = false;
    int iconEdgeX() const { return barX() + bar + 32; }
    int iconEdgeTop() const { return kToolbar + 10 + 30 * 4 + 8; }

    int contentHeight() const { return kHeight - kToolbar - kStatus; }
    int beyondWidth() const { return beyond == Beyond::strip ? 40 : beyond == Beyond::sidebar ? 150 : 0; }
    int barX() const { return kWidth - beyondWidth() - bar; }
    int listWidth() const { return barX(); }
    int lastTop() const { return pageHeight - contentHeight(); }
    QImage page() const {
        QImage image = listRows(listWidth(), pageHeight);
        QPainter(&image).fillRect(QRect(0, pageHeight - desk, listWidth(), desk), QColor(0x9a, 0x9a, 0x9a));
        return image;
    }
    int handleTop() const { return kToolbar + contentHeight() / 2 - 30; }

    void drawButton(QImage &image, int top, bool up) const {
        const int x = barX();
        QPainter painter(&image);
        painter.fillRect(QRect(x, top, bar, kButton), QColor::fromRgb(kFace));
        painter.fillRect(QRect(x, top, bar, 1), QColor::fromRgb(kLight));
        painter.fillRect(QRect(x, top + kButton - 2, bar, 1), QColor::fromRgb(kShade));
        painter.fillRect(QRect(x, top + kButton - 1, bar, 1), QColor::fromRgb(kDark));
        // The arrow, three rows of a triangle.
        for (int k = 0; k < 3; ++k) {
            const int row = up ? top + 6 + k : top + 8 - k, half = k + 1;
            painter.fillRect(QRect(x + bar / 2 - half, row, 2 * half, 1), QColor::fromRgb(kDark));
        }
    }
    void drawThumb(QImage &image, int top) const {
        const int x = barX();
        QPainter painter(&image);
        if (bar == 0) return;
        if (!shaded) {
            painter.fillRect(QRect(x + 3, top, bar - 6, thumb), QColor::fromRgb(kFlatThumb));
            return;
        }
        painter.fillRect(QRect(x + 1, top, bar - 2, thumb), QColor::fromRgb(kFace));
        painter.fillRect(QRect(x + 1, top, bar - 2, 1), QColor::fromRgb(kLight));
        painter.fillRect(QRect(x + 1, top, 1, thumb), QColor::fromRgb(kLight));
        painter.fillRect(QRect(x + bar - 3, top, 1, thumb), QColor::fromRgb(kShade));
        painter.fillRect(QRect(x + bar - 2, top, 1, thumb), QColor::fromRgb(kDark));
        painter.fillRect(QRect(x + 1, top + thumb - 2, bar - 3, 1), QColor::fromRgb(kShade));
        painter.fillRect(QRect(x + 1, top + thumb - 1, bar - 2, 1), QColor::fromRgb(kDark));
    }
    // Every pixel of the list a level or two of blue apart from the last
    // frame's, text and background alike.
    void drawAnew(QImage &image, int top) const {
        const QRgb level = QRgb(1 + top / 5 % 3);
        for (int y = kToolbar; y < kToolbar + contentHeight(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < listWidth(); ++x) row[x] ^= level;
        }
    }
    // The frame as it is drawn before mirroring.
    QImage unmirrored(int top) const {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(kWindow));
        {
            QPainter painter(&image);
            painter.setFont(sans(12));
            painter.setPen(Qt::black);
            painter.drawText(QRect(8, 2, kWidth - 16, 20), Qt::AlignVCenter,
                             QStringLiteral("File  Edit  View  Insert  Format  Styles  Table  Form  Tools  Window  "
                                            "Help  File  Edit  View"));
            // Icons striped down their height: every column above the bar
            // turns as often as a line of text does.
            for (int x = 4; x + 20 <= kWidth; x += 22)
                for (int y = 26; y < 26 + 20; y += 2)
                    painter.fillRect(QRect(x, y, 20, 1), (x / 22 + y) % 3 ? QColor(0x3a, 0x6e, 0xa5) : Qt::black);
            for (int y = 50; y < 70; y += 3) painter.fillRect(QRect(0, y, kWidth, 1), QColor(0x60, 0x60, 0x60));
            painter.drawImage(QPoint(0, kToolbar), page(), QRect(0, top, listWidth(), contentHeight()));
            if (drawn != Drawn::same) drawAnew(image, top);
            const int x = barX();
            painter.fillRect(QRect(x, kToolbar, bar, contentHeight()), QColor::fromRgb(kTrough));
            if (beyond != Beyond::nothing) {
                const int left = x + bar;
                painter.fillRect(QRect(left, kToolbar, beyondWidth(), contentHeight()),
                                 QColor::fromRgb(beyond == Beyond::strip ? kStrip : kSidebar));
                // Its hide handle at the edge next to the bar, halfway down.
                painter.fillRect(QRect(left, handleTop(), 7, 60), QColor::fromRgb(kHandle));
                if (beyond == Beyond::strip) {
                    for (int k = 0; k < 5; ++k)
                        for (int y = 0; y < 20; y += 2)
                            painter.fillRect(QRect(left + 12, kToolbar + 10 + 30 * k + y, 20, 1),
                                             QColor(0x2d, 0x5f + 20 * k, 0x9e));
                    if (shadedIconEdge)
                        for (int k = 0; k < 4; ++k)
                            painter.fillRect(QRect(iconEdgeX(), iconEdgeTop() + k, 1, 1),
                                             QColor(0xe1 - 8 * k, 0x96 + 12 * k, 0x58 + 30 * k));
                } else {
                    painter.drawText(QRect(left + 14, kToolbar + 6, beyondWidth() - 20, 20), Qt::AlignVCenter,
                                     QStringLiteral("Properties"));
                    painter.drawText(QRect(left + 14, kToolbar + 30, beyondWidth() - 20, 20), Qt::AlignVCenter,
                                     QStringLiteral("Character"));
                    painter.drawText(QRect(left + 14, kToolbar + 54, beyondWidth() - 20, 20), Qt::AlignVCenter,
                                     QStringLiteral("Paragraph"));
                }
            }
            painter.drawText(QRect(4, kHeight - kStatus, kWidth - 8, kStatus), Qt::AlignVCenter,
                             QStringLiteral("Page 1 of 4   1,500 words, 9,000 characters   Default Page Style"));
        }
        const int from = kToolbar + (arrows ? kButton : 0), travel = contentHeight() - (arrows ? 2 * kButton : 0);
        drawThumb(image, from + top * (travel - thumb) / lastTop());
        if (arrows && bar > 0) {
            drawButton(image, kToolbar, true);
            drawButton(image, kToolbar + contentHeight() - kButton, false);
        }
        return image;
    }
    // Our panel over the window where it found no room beside it (a screen
    // grabbed without a compositing manager), in the frame's pixels: it
    // stands where it stood whatever the bar's side, its words new in each
    // frame. Left out of the joins.
    QRect panel;
    // A region of the window the capture was given (its page and the bar
    // beside it, under the toolbars of a maximised window), in the window's
    // pixels; the whole window where null. The panel is in the region's.
    QRect region;
    QImage frame(int top) const {
        QImage image = barLeft ? unmirrored(top).mirrored(true, false) : unmirrored(top);
        if (!region.isNull()) image = image.copy(region);
        if (!panel.isEmpty()) {
            QPainter painter(&image);
            painter.fillRect(panel, QColor(0x2d, 0x2d, 0x30));
            painter.setPen(Qt::white);
            painter.setFont(mono(12));
            painter.drawText(panel.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignTop,
                             QStringLiteral("Joined %1 frames\nScrolling automatically").arg(top / 7));
        }
        return image;
    }
    // The panel where the frame stands before mirroring.
    QRect unmirroredPanel() const {
        return barLeft && !panel.isEmpty()
                   ? QRect(kWidth - 1 - panel.right(), panel.top(), panel.width(), panel.height())
                   : panel;
    }
    // What a column beside the list shows below the first frame.
    QRgb background(int x) const { return x < barX() + bar ? kTrough : beyond == Beyond::strip ? kStrip : kSidebar; }
};

// Joins the window's frames `step` rows apart: every frame joins, the
// list's rows each once and exactly as a frame that showed them drew them,
// the toolbars once at the top, the status bar once at the end, the bar and
// what stands beyond it as the first frame shows them and their background
// below. Under the window's panel the first frame was never seen.
void expectTakenOnce(const Window &window, int step) {
    QImage image = stitchedInSteps(window, step, window.panel);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.height(), Window::kHeight + window.lastTop());
    if (window.barLeft) image = image.mirrored(true, false);
    const QImage first = window.unmirrored(0), last = window.unmirrored(window.lastTop());
    const QRect panel = window.unmirroredPanel();
    // Whether image row `y` differs from `want` in columns `from` to `to`.
    const auto differs = [&](const QRgb *got, const QRgb *want, int y, int from, int to) {
        if (panel.isEmpty() || y > panel.bottom() || panel.right() < from || panel.left() >= to)
            return std::memcmp(got + from, want + from, std::size_t(to - from) * 4) != 0;
        for (int x = from; x < to; ++x)
            if ((x < panel.left() || x > panel.right()) && (got[x] | 0xff000000) != (want[x] | 0xff000000)) return true;
        return false;
    };
    std::vector<int> tops;
    for (int top = 0; top < window.lastTop(); top += step) tops.push_back(top);
    tops.push_back(window.lastTop());
    std::map<int, QImage> frames;
    // The frames that showed a list row: the row is as one of them drew it
    // (the first, or the next where the join took its rows).
    const auto shownAs = [&](int row, const QRgb *got, int y) {
        for (const int top : tops) {
            if (top > row || top + window.contentHeight() <= row) continue;
            auto it = frames.find(top);
            if (it == frames.end()) it = frames.emplace(top, window.unmirrored(top)).first;
            if (!differs(got, reinterpret_cast<const QRgb *>(it->second.constScanLine(Window::kToolbar + row - top)), y,
                         0, window.listWidth()))
                return true;
        }
        return false;
    };
    const int listRight = window.listWidth();
    int wrongList = 0, wrongFixed = 0, wrongBeside = 0, firstWrong = -1, firstBeside = -1;
    for (int y = 0; y < image.height(); ++y) {
        const int row = y - Window::kToolbar; // of the list
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        if (row < 0 || row >= window.pageHeight) {
            const QImage &fixed = row < 0 ? first : last;
            const int at = row < 0 ? y : y - (image.height() - Window::kHeight);
            wrongFixed += differs(got, reinterpret_cast<const QRgb *>(fixed.constScanLine(at)), y, 0, Window::kWidth);
            continue;
        }
        // Rows alike at the foot of the last two frames come with the
        // status bar, as the last frame shows them.
        const int lastRow = y - (image.height() - Window::kHeight);
        const bool foot = row >= window.pageHeight - kFootRows - window.desk;
        if (!shownAs(row, got, y) &&
            !(foot && std::memcmp(got, last.constScanLine(lastRow), std::size_t(listRight) * 4) == 0)) {
            ++wrongList;
            if (firstWrong < 0) firstWrong = row;
        }
        for (int x = listRight; x < Window::kWidth; ++x) {
            if (y <= panel.bottom() && x >= panel.left() && x <= panel.right()) continue;
            const QRgb expected = row < window.contentHeight() ? first.pixel(x, y) : window.background(x);
            const QRgb pixel = got[x] | 0xff000000;
            const bool wrong = pixel != expected && !(foot && pixel == last.pixel(x, lastRow));
            wrongBeside += wrong;
            if (wrong && firstBeside < 0) firstBeside = row;
        }
    }
    EXPECT_EQ(wrongList, 0) << "first at list row " << firstWrong;
    EXPECT_EQ(wrongFixed, 0);
    EXPECT_EQ(wrongBeside, 0) << "first at list row " << firstBeside;
}

const std::pair<Beyond, const char *> kPlaces[] = {
    {Beyond::nothing, "at the window's edge"},
    {Beyond::strip, "inside, a strip of tabs beyond it"},
    {Beyond::sidebar, "inside, a sidebar beyond it"},
};

// Where the bar stands x side x thumb x its shading x arrows x step.
TEST(ScrollBarAnywhere, TheBarAndWhatStandsBeyondItAreTakenOnceAndTheRowsStayExact) {
    for (const auto &[beyond, place] : kPlaces)
        for (const bool barLeft : {false, true})
            for (const int thumb : {24, 70, 160})
                for (const bool shaded : {false, true})
                    for (const bool arrows : {false, true})
                        for (const double share : {0.3, 0.8}) {
                            Window window;
                            window.beyond = beyond;
                            window.barLeft = barLeft;
                            window.thumb = thumb;
                            window.shaded = shaded;
                            window.arrows = arrows;
                            const int step = int(share * window.contentHeight());
                            SCOPED_TRACE(std::string("bar ") + place + " at the " + (barLeft ? "left" : "right") +
                                         ", " + std::to_string(thumb) + "-pixel " + (shaded ? "shaded" : "flat") +
                                         " thumb, " + (arrows ? "arrow buttons" : "no arrows") + ", " +
                                         std::to_string(step) + "-pixel steps");
                            expectTakenOnce(window, step);
                        }
}

// The same at the end of a document whose last page ends above the frame's
// foot: the rows alike at the foot of the last frames (the desk below the
// page) are many, and the rows the frames share lie under our panel in its
// columns. The sidebar's handle below them stands still all the same.
TEST(ScrollBarAnywhere, TheBarIsTakenOnceUnderOurPanelWhereTheDocumentEndsAboveTheFoot) {
    for (const auto &[beyond, place] : kPlaces)
        for (const int thumb : {24, 70})
            for (const bool arrows : {false, true})
                for (const int panelFoot : {100, 140})
                    for (const double share : {0.3, 0.8}) {
                        Window window;
                        window.beyond = beyond;
                        window.thumb = thumb;
                        window.shaded = arrows;
                        window.arrows = arrows;
                        window.desk = 200;
                        window.panel = QRect(Window::kWidth - 300, 0, 300, panelFoot + 1);
                        const int step = int(share * window.contentHeight());
                        SCOPED_TRACE(std::string("bar ") + place + ", " + std::to_string(thumb) + "-pixel " +
                                     (arrows ? "shaded thumb and arrows" : "flat thumb") + ", the panel down to row " +
                                     std::to_string(panelFoot) + ", " + std::to_string(step) + "-pixel steps");
                        expectTakenOnce(window, step);
                    }
}

// The same where each frame draws the list anew: the bar and what stands
// beyond it are taken once all the same, and no row of the list is touched.
void expectTakenOnceWhereDrawnAnew(bool arrows) {
    for (const auto &[beyond, place] : kPlaces)
        for (const bool barLeft : {false, true})
            for (const int thumb : {24, 70, 160})
                for (const bool shaded : {false, true})
                    for (const double share : {0.3, 0.8}) {
                        Window window;
                        window.drawn = Drawn::anew;
                        window.beyond = beyond;
                        window.barLeft = barLeft;
                        window.thumb = thumb;
                        window.shaded = shaded;
                        window.arrows = arrows;
                        const int step = int(share * window.contentHeight());
                        SCOPED_TRACE(std::string("bar ") + place + " at the " + (barLeft ? "left" : "right") + ", " +
                                     std::to_string(thumb) + "-pixel " + (shaded ? "shaded" : "flat") + " thumb, " +
                                     std::to_string(step) + "-pixel steps");
                        expectTakenOnce(window, step);
                    }
}

TEST(ScrollBarAnywhere, TheBarIsTakenOnceWhereTheListIsDrawnAnewEachFrame) {
    expectTakenOnceWhereDrawnAnew(false);
}

// Its arrow buttons stand still where the thumb moves in their columns, the
// thumb at times against one of them: at the true shift they differ from
// the content in a few narrow places, and are no rows alike but for a number.
TEST(ScrollBarAnywhere, TheBarIsTakenOnceWithItsArrowButtonsWhereTheListIsDrawnAnewEachFrame) {
    expectTakenOnceWhereDrawnAnew(true);
}

// Our panel over the window's top right, over the bar's top and what stands
// beyond it (a maximised word processor's tab strip and its icons): the
// covered rows tell nothing of the bar, and the bar and what stands beyond
// it are taken once all the same. Bars of three widths, thumbs that start
// under the panel, cut by its edge or below it, panels that end inside the
// bar or at the window's edge.
TEST(ScrollBarAnywhere, TheBarIsTakenOnceUnderOurPanelOverTheWindowsTopRight) {
    for (const auto &[beyond, place] : kPlaces)
        for (const int bar : {10, 14, 17})
            for (const int thumb : {24, 70})
                for (const bool arrows : {false, true})
                    for (const int panelFoot : {100, 140})
                        for (const int margin : {0, 8})
                            for (const double share : {0.3, 0.8}) {
                                Window window;
                                window.beyond = beyond;
                                window.bar = bar;
                                window.thumb = thumb;
                                window.shaded = arrows;
                                window.arrows = arrows;
                                window.panel = QRect(Window::kWidth - margin - 300, 0, 300, panelFoot + 1);
                                const int step = int(share * window.contentHeight());
                                SCOPED_TRACE(std::string("bar ") + place + ", " + std::to_string(bar) +
                                             " pixels wide, " + std::to_string(thumb) + "-pixel " +
                                             (arrows ? "shaded thumb and arrows" : "flat thumb") +
                                             ", the panel down to row " + std::to_string(panelFoot) + ", " +
                                             std::to_string(margin) + " pixels from the edge, " + std::to_string(step) +
                                             "-pixel steps");
                                expectTakenOnce(window, step);
                            }
}

// Our panel over the list's text, away from the bar: over the top right of
// a window whose bar stands at the left (its text mirrored to the right),
// over the top left or the middle of one whose bar stands at the right, or
// over a list without a bar. Under and beside the panel the list's columns
// are blank stripes that fit many shifts; only the text below the panel's
// foot places the frames, and what the panel covers is taken from the frame
// that showed it.
enum class Away { barLeft, barRight, noBar };

const char *const kWithoutBar[] = {"nothing at the edge", "a strip of tabs at the edge", "a sidebar at the edge"};

struct PanelPlace {
    int left; // in the frame's pixels
    const char *name;
};

// `shares`: the steps, as shares of the list's height.
void expectTakenOnceUnderOurPanelOverTheText(Away away, const std::vector<double> &shares) {
    std::vector<PanelPlace> places;
    if (away != Away::barRight) {
        places.push_back({Window::kWidth - 300, "over the top right"});
        places.push_back({Window::kWidth - 308, "over the top right, 8 pixels from the edge"});
    }
    if (away != Away::barLeft) {
        places.push_back({0, "over the top left"});
        places.push_back({Window::kWidth / 2 - 150, "over the middle"});
    }
    const std::vector<int> bars = away == Away::noBar ? std::vector<int>{0} : std::vector<int>{10, 14, 17};
    const std::vector<int> thumbs = away == Away::noBar ? std::vector<int>{24} : std::vector<int>{24, 70};
    const std::vector<bool> shading = away == Away::noBar ? std::vector<bool>{false} : std::vector<bool>{false, true};
    const std::vector<bool> sides =
        away == Away::noBar ? std::vector<bool>{false, true} : std::vector<bool>{away == Away::barLeft};
    for (const auto &[beyond, place] : kPlaces)
        for (const bool barLeft : sides)
            for (const int bar : bars)
                for (const int thumb : thumbs)
                    for (const bool arrows : shading)
                        for (const int panelFoot : {100, 140})
                            for (const PanelPlace &panel : places)
                                for (const double share : shares) {
                                    Window window;
                                    window.beyond = beyond;
                                    window.barLeft = barLeft;
                                    window.bar = bar;
                                    window.thumb = thumb;
                                    window.shaded = arrows;
                                    window.arrows = arrows;
                                    window.panel = QRect(panel.left, 0, 300, panelFoot + 1);
                                    const int step = int(share * window.contentHeight());
                                    const std::string what =
                                        bar == 0 ? std::string("no bar, ") + kWithoutBar[int(beyond)]
                                                 : std::string("bar ") + place + ", " + std::to_string(bar) +
                                                       " pixels wide, " + std::to_string(thumb) + "-pixel " +
                                                       (arrows ? "shaded thumb and arrows" : "flat thumb");
                                    SCOPED_TRACE(what + (barLeft ? ", mirrored" : "") + ", the panel " + panel.name +
                                                 " down to row " + std::to_string(panelFoot) + ", " +
                                                 std::to_string(step) + "-pixel steps");
                                    expectTakenOnce(window, step);
                                }
}

TEST(ScrollBarAnywhere, TheBarAtTheLeftIsTakenOnceUnderOurPanelOverTheTextAtTheTopRightInShortSteps) {
    expectTakenOnceUnderOurPanelOverTheText(Away::barLeft, {0.3});
}

// Steps that leave a few rows below the panel's foot to place the frames by.
TEST(ScrollBarAnywhere, TheBarAtTheLeftIsTakenOnceUnderOurPanelOverTheTextAtTheTopRightInLongSteps) {
    expectTakenOnceUnderOurPanelOverTheText(Away::barLeft, {0.8});
}

TEST(ScrollBarAnywhere, TheBarAtTheRightIsTakenOnceUnderOurPanelOverTheTextAwayFromItInShortSteps) {
    expectTakenOnceUnderOurPanelOverTheText(Away::barRight, {0.3});
}

TEST(ScrollBarAnywhere, TheBarAtTheRightIsTakenOnceUnderOurPanelOverTheTextAwayFromItInLongSteps) {
    expectTakenOnceUnderOurPanelOverTheText(Away::barRight, {0.8});
}

TEST(ScrollBarAnywhere, AListWithoutABarJoinsUnderOurPanelOverItsText) {
    expectTakenOnceUnderOurPanelOverTheText(Away::noBar, {0.3, 0.8});
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// Two frames of a word processor's whole window, its right part: the page,
// the scroll bar 47 pixels in from the window's edge (shaded arrows and
// thumb), then the sidebar's tab strip with its black hide handle, all under
// toolbars. The newer frame is 624 rows on. The bar's down arrow and thumb
// and the handle are in the image once, with the older frame; below it their
// columns are their background, and the page's rows are the newer frame's.
TEST(ScrollBarAnywhere, RecordedBarBesideAWordProcessorsSidebarIsTakenOnce) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage first =
        QImage(data + QStringLiteral("word-processor-inner-bar-1.png")).convertToFormat(QImage::Format_RGB32);
    const QImage second =
        QImage(data + QStringLiteral("word-processor-inner-bar-2.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    constexpr int kShift = 624, kFooter = 48; // the horizontal bar and the status bar, with the page's last rows
    constexpr int kBar = 448;                 // the scroll bar's first column; the page left of it
    constexpr int kTroughRow = 600;           // where the newer frame shows the bar's trough and the strip's grey
    ScrollStitcher stitcher(64'000'000, 48'000);
    ASSERT_EQ(stitcher.addFrame(first, true, 0.1).kind, Kind::joined);
    ScrollStitchResult result = stitcher.addFrame(second, true, 0.2);
    if (result.kind == Kind::waiting) result = stitcher.addFrame(second, true, 0.3);
    ASSERT_EQ(result.kind, Kind::joined);
    ASSERT_EQ(result.height, first.height() + kShift);
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    const int h = first.height(), w = first.width();
    int wrongPage = 0, wrongBeside = 0, firstBeside = -1;
    for (int y = h - kFooter; y < h + kShift - kFooter; ++y) {
        for (int x = 0; x < kBar; ++x) wrongPage += image.pixel(x, y) != second.pixel(x, y - kShift);
        for (int x = kBar; x < w; ++x)
            if (image.pixel(x, y) != second.pixel(x, kTroughRow)) {
                ++wrongBeside;
                if (firstBeside < 0) firstBeside = y;
            }
    }
    EXPECT_EQ(wrongPage, 0);
    EXPECT_EQ(wrongBeside, 0) << "first at row " << firstBeside;
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// A region of a maximised word processor's window: its page, the bar and
// the sidebar's tab strip (its icons, the hide handle halfway down) beside
// it, our panel over its top right where it found no room beside it. Steps
// of about half the region put the handle's rows in the last frame where
// the panel hides them in the next; the document's last page ends over the
// desk, whose rows alike at the foot leave the last frames few rows to
// share. The wheel's driver takes frames again and steps back. Every row of
// the page is in the image once, as the page shows it, and the bar, the
// icons and the handle as the first frame shows them, their background
// below; the rows alike at the foot of the last two frames come as the last
// one shows them, or as the rest.
void expectRegionTakenOnce(const Window &window, const std::vector<int> &tops) {
    const QImage image = stitchedAt(window, tops, window.panel);
    ASSERT_FALSE(image.isNull());
    const QRect region = window.region;
    const int off = region.top() - Window::kToolbar; // the page's row at the region's top in the first frame
    const int h = region.height();
    ASSERT_EQ(image.height(), h + window.lastTop());
    const QImage first = window.frame(0), page = window.page(), last = window.frame(window.lastTop());
    int foot = 0;
    for (auto top = tops.rbegin(); top != tops.rend(); ++top)
        if (*top != window.lastTop()) {
            const QImage before = window.frame(*top);
            while (foot < h && std::memcmp(before.constScanLine(h - 1 - foot), last.constScanLine(h - 1 - foot),
                                           std::size_t(region.width()) * 4) == 0)
                ++foot;
            break;
        }
    const int listRight = window.listWidth() - region.left();
    int wrongList = 0, wrongBeside = 0, firstWrong = -1, firstBeside = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const bool atFoot = y >= image.height() - foot;
        for (int x = 0; x < region.width(); ++x) {
            if (y < h && window.panel.contains(x, y)) continue;
            const bool list = x < listRight;
            const QRgb want = y < h  ? first.pixel(x, y)
                              : list ? page.pixel(region.left() + x, off + y)
                                     : window.background(region.left() + x);
            const QRgb pixel = got[x] | 0xff000000;
            if (pixel == want || (atFoot && pixel == last.pixel(x, y - (image.height() - h)))) continue;
            ++(list ? wrongList : wrongBeside);
            if (list && firstWrong < 0) firstWrong = y;
            if (!list && firstBeside < 0) firstBeside = y;
        }
    }
    EXPECT_EQ(wrongList, 0) << "first at image row " << firstWrong;
    EXPECT_EQ(wrongBeside, 0) << "first at image row " << firstBeside;
}

// How the driver moves from one frame to the next.
enum class Moves { straight, takenTwice, steppedBack };

std::vector<int> topsOf(const Window &window, int step, Moves moves) {
    std::vector<int> tops;
    for (int top = 0; top < window.lastTop(); top += step) {
        tops.push_back(top);
        // Each frame taken again; or every other step a third of it back
        // (a join refused), then the same frame again.
        if (moves == Moves::takenTwice && top > 0) tops.push_back(top);
        if (moves == Moves::steppedBack && top > 0 && top / step % 2 == 1) {
            tops.push_back(top - step / 3);
            tops.push_back(top);
        }
    }
    tops.push_back(window.lastTop());
    if (moves != Moves::straight) tops.push_back(window.lastTop());
    return tops;
}

// Where the region stands in the list: from its top (the up arrow in it,
// the thumb leaving through the region's foot), some rows in (the thumb
// cut by the region's top edge at first), or down to its foot (the down
// arrow in it, the thumb coming in cut by the region's top edge).
enum class RegionAt { listTop, inside, listFoot };

void expectRegionsTakenOnce(RegionAt at, const std::vector<int> &thumbs) {
    const std::pair<Moves, const char *> moves[] = {{Moves::straight, "straight steps"},
                                                    {Moves::takenTwice, "each frame taken twice"},
                                                    {Moves::steppedBack, "steps back and the frame taken again"}};
    for (const int thumb : thumbs)
        for (const Beyond beyond : {Beyond::strip, Beyond::sidebar})
            for (const bool arrows : {false, true})
                for (const int height : {200, 300})
                    for (const int panelFoot : {-1, 60})
                        for (const bool desk : {false, true})
                            for (const double share : {0.45, 0.7})
                                for (const auto &[move, how] : moves) {
                                    Window window;
                                    window.beyond = beyond;
                                    window.thumb = thumb;
                                    window.shaded = arrows;
                                    window.arrows = arrows;
                                    const int listFoot = Window::kToolbar + window.contentHeight();
                                    const int top = at == RegionAt::listTop  ? Window::kToolbar
                                                    : at == RegionAt::inside ? Window::kToolbar + 20
                                                                             : listFoot - height;
                                    window.region = QRect(0, top, Window::kWidth, height);
                                    // The desk from the last frame's row 70: below our panel, but
                                    // fewer than 16 rows below it that the last two frames share.
                                    if (desk) window.desk = listFoot - top - 70;
                                    if (panelFoot >= 0)
                                        window.panel = QRect(Window::kWidth - 300, 0, 300, panelFoot + 1);
                                    // A share of the rows the panel leaves seen, as the driver steps.
                                    const int step = int(share * (height - panelFoot - 1));
                                    // The last step a whole one: the last frames share the fewest rows.
                                    window.pageHeight = window.contentHeight() + step * (2400 / step);
                                    SCOPED_TRACE(std::string(beyond == Beyond::strip ? "a tab strip" : "a sidebar") +
                                                 " beyond the bar, " + std::to_string(thumb) + "-pixel " +
                                                 (arrows ? "shaded thumb and arrows" : "flat thumb") + ", a " +
                                                 std::to_string(height) + "-pixel region from list row " +
                                                 std::to_string(top - Window::kToolbar) + ", " +
                                                 (panelFoot < 0
                                                      ? std::string("no panel over it")
                                                      : "the panel down to row " + std::to_string(panelFoot)) +
                                                 ", " + std::to_string(window.desk) + " rows of desk, " +
                                                 std::to_string(step) + "-pixel steps, " + how);
                                    expectRegionTakenOnce(window, topsOf(window, step, move));
                                }
}

TEST(ScrollBarAnywhere, TheBarAndTheStripBesideItAreTakenOnceInARegionUnderOurPanel) {
    expectRegionsTakenOnce(RegionAt::inside, {24});
}

// Thumbs from a few rows of the region to more than half of it; each table
// by the thumb's length, so that they run side by side.
TEST(ScrollBarAnywhere, AShortThumbIsTakenOnceInARegionInsideTheList) {
    expectRegionsTakenOnce(RegionAt::inside, {20});
}

// One thumb's length and one place of the region each: a table of two
// thumbs ran a third of its time limit alone and past it on a loaded
// machine. From the list's top, the thumb leaves through the region's foot;
// down to the list's foot, it comes in cut by the region's top edge and
// ends against the down arrow.
struct ThumbPlace {
    RegionAt at;
    int thumb;
};
class ScrollBarThumbs : public ::testing::TestWithParam<ThumbPlace> {};

TEST_P(ScrollBarThumbs, AreTakenOnceInTheRegion) {
    expectRegionsTakenOnce(GetParam().at, {GetParam().thumb});
}

std::vector<ThumbPlace> thumbPlaces() {
    std::vector<ThumbPlace> places = {{RegionAt::inside, 70}, {RegionAt::inside, 120}};
    for (const RegionAt at : {RegionAt::listTop, RegionAt::listFoot})
        for (const int thumb : {20, 24, 70, 120}) places.push_back({at, thumb});
    return places;
}

INSTANTIATE_TEST_SUITE_P(Places, ScrollBarThumbs, ::testing::ValuesIn(thumbPlaces()),
                         [](const ::testing::TestParamInfo<ThumbPlace> &info) {
                             const char *at = info.param.at == RegionAt::inside    ? "insideTheList"
                                              : info.param.at == RegionAt::listTop ? "fromTheListsTop"
                                                                                   : "downToTheListsFoot";
                             return std::string(at) + "_" + std::to_string(info.param.thumb) + "px";
                         });

// A region whose right edge leaves one to three columns of the thumb, the
// strip's hide handle or one of its icons, or the lowest icon's shaded edge
// column and one or two past it, in steps long and short by turns: a long one
// leaves the thumb, the handle and that edge below the rows the frames share,
// blank there in those columns, which then fit the shift as the page does.
// Alone at the edge, or beside the icon's other columns, each stands where
// the joins that saw it found it, and is in the image once.
TEST(ScrollBarAnywhere, AFewColumnsOfAThumbAHandleOrAnIconAtARegionsEdgeAreTakenOnce) {
    struct Part {
        const char *name;
        int left; // its first column, from the strip's
    };
    Window probe;
    probe.beyond = Beyond::strip;
    const int strip = probe.barX() + probe.bar;
    const Part parts[] = {{"thumb", probe.barX() + 3 - strip},
                          {"handle", 0},
                          {"icon", 12},
                          {"icon's shaded edge", probe.iconEdgeX() - strip}};
    const std::pair<double, double> steps[] = {{0.2, 0.6}, {0.3, 0.75}, {0.25, 0.5}};
    for (const auto &[name, left] : parts)
        for (const int columns : {1, 2, 3})
            for (const int height : {200, 300})
                for (const auto &[shortStep, longStep] : steps) {
                    Window window;
                    window.beyond = Beyond::strip;
                    window.shadedIconEdge = left == probe.iconEdgeX() - strip;
                    window.region = QRect(0, Window::kToolbar + 20, strip + left + columns, height);
                    const int shortRows = int(shortStep * height), longRows = int(longStep * height);
                    window.pageHeight = window.contentHeight() + 8 * (shortRows + longRows);
                    std::vector<int> tops;
                    for (int top = 0, k = 0; top < window.lastTop(); top += k++ % 2 ? longRows : shortRows)
                        tops.push_back(top);
                    tops.push_back(window.lastTop());
                    SCOPED_TRACE(std::to_string(columns) + " column(s) of the " + name + ", a " +
                                 std::to_string(height) + "-pixel region, steps of " + std::to_string(shortRows) +
                                 " and " + std::to_string(longRows) + " rows");
                    expectRegionTakenOnce(window, tops);
                }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// Three frames of a 220-pixel region of a maximised word processor, each
// 104 rows on from the last: the page, the bar 62 pixels in from the edge,
// the tab strip's icons beyond it. The third join keeps 12 rows of the
// overlap (the rows below them are drawn anew, their marks under words
// late), too few to tell the columns that stand still: they stand as the
// join before found them. Below the first frame the bar and the strip are
// each column's own colour, and the page's rows are the newest frame's.
TEST(ScrollBarAnywhere, RecordedRegionBesideATabStripKeepsItsIconsOnceWhereAJoinSharesFewRows) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    std::vector<QImage> frames;
    for (int k = 1; k <= 3; ++k) {
        frames.push_back(
            QImage(data + QStringLiteral("word-processor-region-%1.png").arg(k)).convertToFormat(QImage::Format_RGB32));
        ASSERT_FALSE(frames.back().isNull());
    }
    constexpr int kShift = 104, kBar = 1218; // the bar's first column; the page left of it
    ScrollStitcher stitcher(64'000'000, 48'000);
    double time = 0;
    for (const QImage &frame : frames) {
        stitcher.expectShift(kShift, 1);
        ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(frame, false, time += 0.1);
        ASSERT_EQ(result.kind, Kind::joined);
    }
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    const QImage &last = frames.back();
    const int h = last.height(), w = last.width();
    ASSERT_EQ(image.height(), h + 2 * kShift);
    int wrongPage = 0, wrongBeside = 0, firstBeside = -1;
    for (int x = kBar; x < w; ++x) {
        std::map<QRgb, int> counts;
        for (int y = 0; y < h; ++y) ++counts[last.pixel(x, y)];
        const QRgb own =
            std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
        for (int y = h; y < image.height(); ++y)
            if (image.pixel(x, y) != own) {
                ++wrongBeside;
                if (firstBeside < 0 || y < firstBeside) firstBeside = y;
            }
    }
    for (int y = h; y < image.height(); ++y)
        for (int x = 0; x < kBar; ++x) wrongPage += image.pixel(x, y) != last.pixel(x, y - 2 * kShift);
    EXPECT_EQ(wrongPage, 0);
    EXPECT_EQ(wrongBeside, 0) << "first at row " << firstBeside;
}

} // namespace
} // namespace tessaron
