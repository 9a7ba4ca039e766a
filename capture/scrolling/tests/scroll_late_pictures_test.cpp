// A web page whose pictures are drawn a few frames after they show (a grey
// placeholder until then), beside a scroll bar: the rows of a picture are
// often joined while it is still grey, and the frames after show it drawn.
// The image must hold each row as the last frame that showed it held it:
// a picture drawn while in view replaces its placeholder, wherever in the
// view it was drawn, one picture or two at a time, and the view standing at
// the page's end. A part that moves on every frame (a video, a spinner) is
// no picture drawn, nor is a caret or rows that come into a blank stretch.
#include "capture/scrolling/scroll_drawn_late.h"
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/stitch_record.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "tests/support/numbered_rows.h"

#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;
using Kind = ScrollStitchResult::Kind;

constexpr int kRow = 32, kPicture = 160;

// Whether `image` holds the page's own pixels over `area` (a picture drawn,
// not its grey placeholder); alpha left out.
bool drawnAsOnThePage(const QImage &image, const QImage &drawn, const QRect &area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const QRgb *want = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            if ((got[x] | 0xff000000) != (want[x] | 0xff000000)) return false;
    }
    return true;
}

// Rows of 32 pixels with words of their own, every eighth item a block of
// 160: a picture, or a part that plays (`playing`), at the left of its block.
struct LatePage {
    int width = 800, height = 900, bar = 15;
    bool playing = false;
    int items = 220;
    std::vector<int> tops;       // of the blocks, in page rows
    QImage plain, drawn;         // the page with every block grey, and drawn
    std::vector<int> firstShown; // per block, the frame index it first showed in, -1 before
    int delay = 2;               // frames from its first showing to its drawing
    int length = 0;              // page rows

    static QRect canvasIn(int top) { return QRect(0, top + 5, 360, 150); }
    static bool isPicture(int n, int lead) { return n % 8 == 0 && n > lead; }

    // `lead`: items of text before the first picture may come.
    explicit LatePage(int items_, bool playing_ = false, int lead = 0) : playing(playing_), items(items_) {
        for (int n = 1, y = 0; n <= items; ++n) {
            if (isPicture(n, lead)) {
                tops.push_back(y);
                y += kPicture;
            } else {
                y += kRow;
            }
            length = y;
        }
        firstShown.assign(tops.size(), -1);
        plain = QImage(width - bar, length, QImage::Format_RGB32);
        plain.fill(Qt::white);
        QPainter painter(&plain);
        painter.setFont(sans(15));
        std::size_t block = 0;
        for (int n = 1, y = 0; n <= items; ++n) {
            const bool picture = isPicture(n, lead);
            const int pitch = picture ? kPicture : kRow;
            painter.setPen(QColor(0xdd, 0xdd, 0xdd));
            painter.drawLine(0, y + pitch - 1, plain.width(), y + pitch - 1);
            if (picture) {
                painter.fillRect(canvasIn(y), QColor(0xcc, 0xcc, 0xcc));
                ++block;
            } else {
                painter.setPen(QColor(0x22, 0x22, 0x22));
                painter.drawText(QRect(12, y, plain.width() - 24, pitch - 1), Qt::AlignVCenter,
                                 QStringLiteral("Item %1: %2 %3 %4")
                                     .arg(n)
                                     .arg(QLatin1String(kWords[n % 16]), QLatin1String(kWords[(n * 7) % 16]),
                                          QLatin1String(kWords[(n >> 3) % 16])));
            }
            y += pitch;
        }
        painter.end();
        drawn = plain.copy();
        QPainter over(&drawn);
        over.setFont(sans(20));
        for (std::size_t k = 0; k < tops.size(); ++k) {
            const QRect canvas = canvasIn(tops[k]);
            QLinearGradient gradient(canvas.topLeft(), canvas.bottomRight());
            gradient.setColorAt(0, QColor::fromHsv(int(k * 47 % 360), 180, 220));
            gradient.setColorAt(1, QColor::fromHsv(int(k * 91 % 360), 150, 90));
            over.fillRect(canvas, gradient);
            over.setPen(Qt::white);
            over.drawText(canvas.adjusted(150, 60, 0, 0), QStringLiteral("Picture %1").arg(k + 1));
        }
    }
    int lastTop() const { return length - height; }
    // A part that plays at frame `index`: a spinner turning on the grey
    // placeholder of a picture that never loads.
    void play(QImage &image, const QRect &canvas, int index) const {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(canvas.x() + 40, canvas.y() + 40);
        for (int k = 0; k < 8; ++k) {
            const double angle = (index + k) * 3.14159265 / 4;
            painter.setPen(QPen(QColor::fromHsv(210, 200, 60 + 24 * k), 3));
            painter.drawLine(centre + QPointF(6 * std::cos(angle), 6 * std::sin(angle)),
                             centre + QPointF(13 * std::cos(angle), 13 * std::sin(angle)));
        }
    }
    // The view at `top` as the frame numbered `index` shows it; blocks first
    // seen now are drawn `delay` frames on.
    QImage frame(int top, int index) {
        QImage page = plain.copy(0, top, plain.width(), height);
        for (std::size_t k = 0; k < tops.size(); ++k) {
            const QRect canvas = canvasIn(tops[k]).translated(0, -top);
            if (canvas.bottom() < 0 || canvas.top() >= height) continue;
            if (firstShown[k] < 0) firstShown[k] = index;
            if (playing) {
                play(page, canvas, index);
            } else if (index >= firstShown[k] + delay) {
                QPainter(&page).drawImage(canvas.topLeft(), drawn, canvasIn(tops[k]));
            }
        }
        QImage out(width, height, QImage::Format_RGB32);
        out.fill(QColor(0xf1, 0xf1, 0xf1));
        QPainter painter(&out);
        painter.drawImage(QPoint(0, 0), page);
        const int thumb = std::max(20, height * height / length), at = (height - thumb) * top / (length - height);
        painter.fillRect(QRect(width - bar + 3, at, bar - 6, thumb), QColor(0x88, 0x88, 0x88));
        return out;
    }
};

// Frames `step` apart down the page and a few more where it ends, each
// offered twice as a settled frame is. Page row by page row, the frame
// whose view the image's row should come from: the last that showed it for
// pictures, the first for a part that plays. Returns the rows wrong.
struct Outcome {
    int wrongRows = 0, firstWrong = -1;
    std::string failure;
};
// `panel`: our panel over the region, its words new with each frame (a
// screen grabbed without a compositing manager), left out of the joins and
// of the comparison.
Outcome capture(LatePage &page, int step, int framesAtEnd, const QRect &panel = QRect()) {
    std::vector<int> tops;
    for (int top = 0; top < page.lastTop(); top += step) tops.push_back(top);
    for (int k = 0; k <= framesAtEnd; ++k) tops.push_back(page.lastTop());
    ScrollStitcher stitcher(64'000'000, 48'000);
    stitcher.leaveOut(panel);
    double time = 0;
    // Of each page row: the frame index that should be in the image, and its view's top.
    std::vector<std::pair<int, int>> source(std::size_t(page.length), {-1, 0});
    std::vector<QImage> frames;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        const int top = tops[i];
        QImage frame = page.frame(top, int(i));
        drawOurPanel(frame, panel, int(i));
        frames.push_back(frame);
        ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(frame, false, time += 0.1);
        const bool moved = i == 0 || top != tops[i - 1];
        if (moved && result.kind != Kind::joined)
            return {0, -1,
                    "the frame at " + std::to_string(top) + " did not join: " + std::to_string(int(result.kind))};
        for (int y = top; y < top + page.height; ++y) {
            auto &[index, at] = source[std::size_t(y)];
            if (index < 0 || !page.playing) index = int(i), at = top;
        }
    }
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    if (image.height() != page.length)
        return {0, -1,
                "the image is " + std::to_string(image.height()) + " rows, the page " + std::to_string(page.length)};
    Outcome out;
    const int content = page.width - page.bar;
    for (int y = 0; y < page.length; ++y) {
        const auto [index, top] = source[std::size_t(y)];
        const QRgb *want = reinterpret_cast<const QRgb *>(frames[std::size_t(index)].constScanLine(y - top));
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        bool same = true;
        for (int x = 0; x < content && same; ++x)
            same = (panel.isValid() && x >= panel.left() && x <= panel.right()) ||
                   (want[x] | 0xff000000) == (got[x] | 0xff000000);
        if (!same && out.firstWrong < 0) out.firstWrong = y;
        out.wrongRows += !same;
    }
    return out;
}

struct View {
    int height, step;
    QRect panel = QRect();
};

// Whole windows and regions, steps of several lengths, pictures drawn two
// and three frames after they show: every row as the page last showed it.
void expectPicturesAsLastShown(const std::vector<View> &views) {
    for (const View &view : views)
        for (const int delay : {2, 3}) {
            SCOPED_TRACE("a view of " + std::to_string(view.height) + " rows, steps of " + std::to_string(view.step) +
                         ", pictures drawn " + std::to_string(delay) + " frames after they show" +
                         (view.panel.isValid() ? ", our panel over it" : ""));
            LatePage page(200);
            page.height = view.height;
            page.delay = delay;
            const Outcome out = capture(page, view.step, 4, view.panel);
            ASSERT_TRUE(out.failure.empty()) << out.failure;
            EXPECT_EQ(out.wrongRows, 0) << "first at page row " << out.firstWrong;
        }
}

TEST(ScrollLatePictures, PicturesDrawnInTheWholeWindowReplaceTheirPlaceholders) {
    // With our panel over the window's top right corner too: its words
    // change with every frame, where nothing tells how its place moved.
    expectPicturesAsLastShown({{900, 150}, {900, 217}, {900, 301}, {900, 217, QRect(620, 0, 160, 240)}});
}

TEST(ScrollLatePictures, PicturesDrawnInRegionsReplaceTheirPlaceholders) {
    // A short region: steps that leave rows of text beside a picture in the overlap.
    expectPicturesAsLastShown({{600, 120}, {600, 199}, {220, 40}, {220, 47}});
}

// What changed in the overlap between two frames 120 rows apart, told
// apart: a picture drawn over its grey placeholder is taken, wherever it is
// cut by the rows compared; parts that play in place (a spinner turning on
// a placeholder, a video's next frame), a caret that blinked, rows that came
// into a blank stretch of the page, and a picture whose drawn edge is the
// placeholder's colour next to another's are told as they are.
TEST(ScrollLatePictures, PicturesDrawnAreToldFromPartsThatPlay) {
    constexpr int kShift = 120;
    LatePage page(60);
    page.height = 600;
    const QRect canvas = LatePage::canvasIn(page.tops[1]);        // page rows
    const int viewA = canvas.top() - 320, viewB = viewA + kShift; // B, 120 rows on, shows it 200 rows down
    struct Case {
        const char *name;
        std::function<void(QImage &a, QImage &b)> change; // on frames of the view, in their own rows
        int taken;
        bool others; // told as changes of another kind
    };
    const QRect inA = canvas.translated(0, -viewA), inB = canvas.translated(0, -viewB);
    const auto drawnAt = [&](QImage &frame, const QRect &at) {
        QPainter(&frame).drawImage(at.topLeft(), page.drawn, canvas);
    };
    const auto spinner = [&](QImage &frame, const QRect &at, int index) { page.play(frame, at, index); };
    const auto video = [&](QImage &frame, const QRect &at, int index) {
        QPainter painter(&frame);
        painter.fillRect(at, QColor(0x20, 0x20, 0x28));
        for (int k = 0; k < 6; ++k)
            painter.fillRect(QRect(at.x() + (index * 23 + k * 61) % (at.width() - 20), at.y() + 10 + k * 22, 20, 16),
                             QColor::fromHsv((index * 40 + k * 50) % 360, 200, 230));
    };
    const Case cases[] = {
        {"nothing changed", [](QImage &, QImage &) {}, 0, false},
        {"a picture drawn", [&](QImage &, QImage &b) { drawnAt(b, inB); }, 1, false},
        {"a picture drawn, cut by the frame's top",
         [&](QImage &a, QImage &b) {
             // The same picture 40 rows under B's top: A, 120 rows on, shows it whole.
             const QRect at = inB.translated(0, -inB.top() - 40);
             QPainter(&a).fillRect(at.translated(0, kShift), QColor(0xcc, 0xcc, 0xcc));
             QPainter(&b).drawImage(at.topLeft(), page.drawn, canvas);
         },
         1, false},
        {"two pictures drawn",
         [&](QImage &a, QImage &b) {
             const QRect second = inB.translated(0, 200);
             QPainter(&a).fillRect(second.translated(0, kShift), QColor(0xcc, 0xcc, 0xcc));
             drawnAt(b, inB);
             QPainter(&b).drawImage(second.topLeft(), page.drawn, canvas);
         },
         2, false},
        {"a spinner turning on the placeholder",
         [&](QImage &a, QImage &b) {
             spinner(a, inA, 3);
             spinner(b, inB, 4);
         },
         0, true},
        {"a video's next frame",
         [&](QImage &a, QImage &b) {
             video(a, inA, 3);
             video(b, inB, 4);
         },
         0, true},
        {"a caret that blinked", [&](QImage &, QImage &b) { QPainter(&b).fillRect(QRect(420, 100, 2, 18), Qt::black); },
         0, true},
        {"rows that came into a blank stretch",
         [&](QImage &a, QImage &b) {
             QPainter(&a).fillRect(QRect(0, 300 + kShift, a.width() - page.bar, 600 - 300 - kShift), Qt::white);
             QPainter painter(&b);
             painter.fillRect(QRect(0, 300, b.width() - page.bar, 300), Qt::white);
             painter.setPen(Qt::black);
             painter.setFont(sans(15));
             painter.drawText(QRect(12, 300, 400, 31), Qt::AlignVCenter, QStringLiteral("Item 61: loaded"));
         },
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage a = page.frame(viewA, 0), b = page.frame(viewB, 0);
        c.change(a, b);
        std::vector<QRect> others;
        const std::vector<QRect> taken =
            drawnOverPlaceholders(a, b, kShift, 0, b.height() - kShift, {}, QRect(), &others);
        // The scroll bar's thumb, which moves by its own measure, is no change of the page's.
        std::erase_if(others, [&](const QRect &r) { return r.left() >= page.width - page.bar; });
        EXPECT_EQ(int(taken.size()), c.taken);
        EXPECT_EQ(!others.empty(), c.others);
    }
}

// A frame's placeholders are found by their look alone, wherever the view
// stands and whatever its height: every grey box with 32 rows or more in
// view, cut by the frame's edge or not, and nothing where the pictures are
// drawn, nor in rows of text or the page's ground between them.
TEST(ScrollLatePictures, APlaceholderIsToldByItsLookInOneFrame) {
    for (const int height : {220, 600, 900})
        for (const bool drawnYet : {false, true}) {
            LatePage page(60);
            page.height = height;
            page.delay = drawnYet ? 0 : 1 << 20;
            for (int top = 0; top <= page.lastTop(); top += 37) {
                SCOPED_TRACE(std::to_string(height) + " rows from page row " + std::to_string(top) +
                             (drawnYet ? ", the pictures drawn" : ", the pictures still grey"));
                const QImage frame = page.frame(top, 1);
                std::vector<QRect> expected;
                if (!drawnYet)
                    for (const int blockTop : page.tops) {
                        const QRect shown = LatePage::canvasIn(blockTop).translated(0, -top) & frame.rect();
                        if (shown.height() >= 32) expected.push_back(shown);
                    }
                const std::vector<QRect> found = placeholdersIn(frame, 0, frame.height());
                ASSERT_EQ(found.size(), expected.size());
                for (std::size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k], expected[k]);
            }
        }
}

// A capture paced as the session paces it: a frame every tick of 50 ms of
// a browser's view 900 rows tall, the region its top `region` rows; a step
// of `step` rows once the view's frame joined and `interval` passed since
// the last and its frame held still, unless the wait holds it. The page draws each picture `delay`
// ticks after it shows in the browser's view, which may reach below the
// region. Counts the pictures the image keeps grey or half drawn: the
// page's first (shown before any was seen drawn late) and the later ones.
struct Paced {
    int firstGrey = 0, laterGrey = 0, heldTicks = 0;
    std::string failure;
};
constexpr double kTick = 0.05;

Paced pacedCapture(LatePage &page, int region, int step, double interval) {
    Paced out;
    ScrollStitcher stitcher(64'000'000, 48'000);
    PlaceholderWait wait;
    const int lastTop = page.lastTop();
    const auto failed = [](const std::string &why) { return Paced{0, 0, 0, why}; };
    int top = 0, joinedTop = 0, stepNow = step, endTicks = 0, backs = 0;
    bool joinedHere = false, moved = true;
    double lastStep = -1;
    for (int tick = 0; endTicks < 40; ++tick) {
        if (tick > 20'000) return failed("the capture never reached the end");
        const double now = tick * kTick;
        const QImage frame = page.frame(top, tick).copy(0, 0, page.width, region);
        const ScrollStitchResult result = stitcher.addFrame(frame, false, now);
        if (result.kind == Kind::joined) {
            joinedHere = true;
            moved = false;
            joinedTop = top;
            stepNow = step;
        }
        if (result.kind != Kind::joined && result.kind != Kind::waiting && result.kind != Kind::unchanged &&
            result.kind != Kind::noJoin)
            return failed("the frame at " + std::to_string(top) + " gave " + std::to_string(int(result.kind)));
        // A moved frame refused (its rows fit more than one shift): back to
        // the view that joined, then half the step, as the pacer does.
        if (moved && result.kind == Kind::noJoin) {
            if (++backs > 50 || top == joinedTop)
                return failed("the frame at " + std::to_string(top) + " did not join");
            stepNow = std::max(8, (top - joinedTop) / 2);
            top = joinedTop;
            lastStep = now;
            moved = false;
            joinedHere = true;
            continue;
        }
        if (top == lastTop) {
            endTicks += joinedHere;
            continue;
        }
        // As the pacer: the step goes from a frame that held still (a
        // picture just drawn is taken from the frame after); from one
        // refused after this view's frame joined, a while after.
        const bool still = result.kind == Kind::joined || result.kind == Kind::unchanged;
        const bool refused = result.kind == Kind::noJoin && now - lastStep >= std::max(0.4, interval) - 1e-9;
        if (!joinedHere || !(still || refused) || now - lastStep < interval - 1e-9) continue;
        const int next = std::min(top + stepNow, lastTop);
        if (still && wait.due(frame, stitcher.totalHeight() - region, next - top, QRect(),
                              stitcher.picturesDrawnLate() > 0, now)) {
            ++out.heldTicks;
            continue;
        }
        top = next;
        lastStep = now;
        joinedHere = false;
        moved = true;
    }
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    if (image.height() != lastTop + region)
        return {0, 0, 0,
                "the image is " + std::to_string(image.height()) + " rows, the page's rows shown " +
                    std::to_string(lastTop + region)};
    for (std::size_t k = 0; k < page.tops.size(); ++k) {
        const QRect canvas = LatePage::canvasIn(page.tops[k]);
        if (canvas.bottom() >= image.height()) continue;
        if (!drawnAsOnThePage(image, page.drawn, canvas)) ++(k == 0 ? out.firstGrey : out.laterGrey);
    }
    return out;
}

// Every picture drawn in the image, whenever the page draws it (at once or
// up to 800 ms after it shows), at slow and fast paces, in a short and a
// tall region and the whole window, where the page's first picture shows
// in the first frame or far down, before any picture was seen drawn late.
void expectEveryPictureDrawn(int region) {
    for (const int lead : {0, 60})
        for (const int delayMs : {0, 200, 400, 600, 800})
            for (const double share : {0.3, 0.55})
                for (const double interval : {0.1, 0.25}) {
                    const int step = int(region * share);
                    SCOPED_TRACE(::testing::Message()
                                 << "a " << region << " px region, steps of " << step << " rows every " << interval
                                 << " s, pictures drawn " << delayMs << " ms after they show, the first after " << lead
                                 << " rows of text");
                    LatePage page(lead + 40, false, lead);
                    page.delay = int(std::lround(delayMs / 1000.0 / kTick));
                    const Paced out = pacedCapture(page, region, step, interval);
                    ASSERT_TRUE(out.failure.empty()) << out.failure;
                    EXPECT_EQ(out.firstGrey, 0) << "the first picture kept grey";
                    EXPECT_EQ(out.laterGrey, 0) << "later pictures kept grey";
                }
}

TEST(ScrollLatePictures, EveryPictureIsDrawnInAShortRegion) {
    expectEveryPictureDrawn(220);
}
TEST(ScrollLatePictures, EveryPictureIsDrawnInATallRegion) {
    expectEveryPictureDrawn(600);
}
TEST(ScrollLatePictures, EveryPictureIsDrawnInTheWholeWindow) {
    expectEveryPictureDrawn(900);
}

// Grey boxes a page never draws (panels, margins): on a page not seen
// drawing a picture late they hold the capture once, for one wait, however
// many there are, in every region and at every pace; and the image holds
// them as they are.
TEST(ScrollLatePictures, PlainGreyBoxesHoldTheCaptureOnceAtMost) {
    for (const int region : {220, 600, 900})
        for (const double share : {0.3, 0.55})
            for (const double interval : {0.1, 0.25}) {
                const int step = int(region * share);
                SCOPED_TRACE(::testing::Message() << "a " << region << " px region, steps of " << step << " rows every "
                                                  << interval << " s");
                LatePage page(80);
                page.delay = 1 << 20;
                const Paced out = pacedCapture(page, region, step, interval);
                ASSERT_TRUE(out.failure.empty()) << out.failure;
                EXPECT_LE(out.heldTicks * kTick, PlaceholderWait::kWait + kTick);
                // None is drawn: each the image holds stays grey, as the page shows it.
                const auto inImage = std::count_if(page.tops.begin(), page.tops.end(), [&](int blockTop) {
                    return LatePage::canvasIn(blockTop).bottom() < page.lastTop() + region;
                });
                EXPECT_EQ(out.firstGrey + out.laterGrey, int(inImage));
            }
}

// A word processor's window as it opens: a page between grey margins that
// run down the view, toolbars and a ruler above it in the whole window, a
// status bar below, and our panel standing over the top of the right-hand
// margin, so that the margin looks like a grey box ended by the panel.
// `border`: rows and columns of the panel's frame outside its rectangle.
struct DocumentView {
    static constexpr int kWidth = 1280, kLeft = 190, kRight = 1026, kSide = 1218;
    int height = 600, pageTop = 16, panelBottom = 98, border = 0;
    bool window = false; // the whole window, with its toolbars and status bar
    QRect picture;       // a placeholder on the page, empty for none

    int viewTop() const { return window ? 100 : 0; }
    int viewBottom() const { return window ? height - 24 : height; }
    QRect panel() const { return QRect(700, 0, kWidth - 700, panelBottom); }
    QImage frame() const {
        const QColor surround(0xdf, 0xdf, 0xde);
        QImage out(kWidth, height, QImage::Format_RGB32);
        out.fill(surround);
        QPainter painter(&out);
        painter.setFont(sans(13));
        if (window) {
            // Icons on the toolbars, the ruler over the page, the status bar.
            for (int x = 8; x < 680; x += 36) painter.fillRect(QRect(x, 12, 20, 20), QColor(0x44, 0x66, 0x99));
            painter.fillRect(QRect(kLeft, 80, kRight - kLeft, 18), QColor(0xfa, 0xfa, 0xfa));
            for (int x = kLeft; x < kRight; x += 24) painter.fillRect(QRect(x, 90, 1, 6), QColor(0x55, 0x55, 0x55));
            painter.fillRect(QRect(0, viewBottom(), kWidth, height - viewBottom()), QColor(0xf0, 0xf0, 0xf0));
            painter.setPen(QColor(0x22, 0x22, 0x22));
            painter.drawText(QRect(12, viewBottom(), 400, height - viewBottom()), Qt::AlignVCenter,
                             QStringLiteral("Page 1 of 24"));
        }
        const int top = std::max(viewTop(), viewTop() + pageTop);
        painter.fillRect(QRect(kLeft, top, kRight - kLeft, viewBottom() - top), Qt::white);
        painter.setPen(QColor(0x22, 0x22, 0x22));
        for (int n = 0, y = viewTop() + pageTop + 40; y + 16 < viewBottom(); ++n, y += 16)
            if (y >= top)
                painter.drawText(QRect(kLeft + 76, y, 500, 16), Qt::AlignVCenter,
                                 QStringLiteral("P%1 %2 %3")
                                     .arg(n + 1)
                                     .arg(QLatin1String(kWords[n % 16]), QLatin1String(kWords[(n * 5) % 16])));
        if (!picture.isEmpty()) painter.fillRect(picture.translated(kLeft + 70, viewTop()), QColor(0xcc, 0xcc, 0xcc));
        // A side bar of its own and the scroll bar at the right.
        painter.fillRect(QRect(kSide, viewTop(), kWidth - kSide, viewBottom() - viewTop()), QColor(0xf5, 0xf5, 0xf5));
        painter.fillRect(QRect(kWidth - 12, viewTop() + 20, 8, 60), QColor(0x88, 0x88, 0x88));
        // Our panel, its frame's border a shade darker.
        painter.fillRect(panel().adjusted(-border, 0, 0, border), QColor(0x80, 0x80, 0x80));
        painter.fillRect(panel(), QColor(0xef, 0xef, 0xef));
        painter.drawText(panel().adjusted(16, 8, 0, 0), Qt::AlignTop | Qt::AlignLeft, QStringLiteral("Capturing"));
        return out;
    }
};

// The margin beside a document, ended by our panel standing over it, is no
// grey box: it holds no step as the capture starts, in a short or tall region
// or the whole window, whatever rows the panel covers, its frame's border,
// and whether the page's top shows; nor on a page seen drawing late.
TEST(ScrollLatePictures, TheMarginOurPanelEndsHoldsNoStep) {
    for (const int height : {220, 600, 1000})
        for (const int panelBottom : {48, 98, 180})
            for (const int border : {0, 1, 3})
                for (const int pageTop : {-40, 16})
                    for (const bool drawnLate : {false, true}) {
                        DocumentView view;
                        view.height = height;
                        view.window = height == 1000;
                        view.panelBottom = view.viewTop() + panelBottom;
                        view.border = border;
                        view.pageTop = pageTop;
                        SCOPED_TRACE(::testing::Message()
                                     << height << " rows" << (view.window ? " (the whole window)" : "")
                                     << ", the panel to row " << view.panelBottom << " with a border of " << border
                                     << ", the page from view row " << pageTop
                                     << (drawnLate ? ", a picture seen drawn late" : ""));
                        PlaceholderWait wait;
                        const QImage frame = view.frame();
                        ASSERT_FALSE(placeholdersIn(frame, 0, height).empty()) << "the margin looks like a box";
                        for (int k = 0; k < 4; ++k)
                            EXPECT_FALSE(wait.due(frame, 0, height / 2, view.panel(), drawnLate, k * 0.3));
                    }
}

// A placeholder near the top of that page still holds the step that takes it
// out of view, the panel standing over the margin beside it.
TEST(ScrollLatePictures, APlaceholderBesideTheMarginOurPanelEndsHoldsTheStep) {
    for (const int height : {220, 600, 1000})
        for (const int panelBottom : {48, 98})
            for (const int pictureTop : {6, 24, 60})
                for (const bool drawnLate : {false, true}) {
                    DocumentView view;
                    view.height = height;
                    view.window = height == 1000;
                    view.panelBottom = view.viewTop() + panelBottom;
                    view.pageTop = -40;
                    view.picture = QRect(0, pictureTop, 360, 120);
                    SCOPED_TRACE(::testing::Message()
                                 << height << " rows" << (view.window ? " (the whole window)" : "")
                                 << ", the panel to row " << view.panelBottom << ", a picture from view row "
                                 << pictureTop << (drawnLate ? ", a picture seen drawn late" : ""));
                    PlaceholderWait wait;
                    const QImage frame = view.frame();
                    const int leaves = view.viewTop() + pictureTop + 40;
                    EXPECT_TRUE(wait.due(frame, 0, leaves, view.panel(), drawnLate, 0));
                    EXPECT_FALSE(wait.due(frame, 0, leaves, view.panel(), drawnLate, PlaceholderWait::kWait + 0.1))
                        << "held past the wait";
                }
}

// Our panel stands over the window (a screen without a compositing manager)
// and its words change with each join: pictures drawn in place in the frame
// after a join are taken all the same, wherever the panel stands, the words
// changed in part or the whole panel drawn anew.
TEST(ScrollLatePictures, OurPanelsWordsChangingDoNotKeepAPictureFromBeingTaken) {
    const QRect panels[] = {QRect(708, 0, 92, 237), QRect(560, 300, 220, 90), QRect(620, 700, 160, 180)};
    for (const QRect &panel : panels)
        for (const int lead : {0, 3})
            for (const bool wholePanel : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "our panel at " << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                             << panel.height() << ", the first picture after " << lead << " rows of text"
                             << (wholePanel ? ", the panel drawn anew" : ""));
                LatePage page(lead + 40, false, lead);
                page.delay = 10;
                const auto withPanel = [&](QImage view, int joined) {
                    QPainter painter(&view);
                    painter.fillRect(panel,
                                     wholePanel && joined % 2 ? QColor(0xe8, 0xe8, 0xe8) : QColor(0xf6, 0xf6, 0xf6));
                    painter.setPen(Qt::black);
                    painter.setFont(drawn::sans(11));
                    painter.drawText(panel.adjusted(6, panel.height() / 2 - 10, -6, 0), Qt::AlignLeft | Qt::AlignTop,
                                     QStringLiteral("%1 frames joined").arg(joined));
                    return view;
                };
                ScrollStitcher stitcher(64'000'000, 48'000);
                stitcher.leaveOut(panel);
                // The first frame joins once it stood for two; then a step.
                const QImage first = withPanel(page.frame(0, 0), 0);
                stitcher.addFrame(first, false, 0);
                ASSERT_EQ(stitcher.addFrame(first, false, 0.05).kind, Kind::joined);
                constexpr int kStep = 256;
                const QImage moved = withPanel(page.frame(kStep, 1), 1);
                ScrollStitchResult result = stitcher.addFrame(moved, false, 0.1);
                if (result.kind != Kind::joined) result = stitcher.addFrame(moved, false, 0.15);
                ASSERT_EQ(result.kind, Kind::joined);
                ASSERT_EQ(stitcher.totalHeight(), page.height + kStep);
                // The next frame: the pictures drawn where the view stood, the
                // panel's count gone up. The only one: the wait, seeing them
                // drawn, lets the step go from it.
                stitcher.addFrame(withPanel(page.frame(kStep, 20), 2), false, 0.2);
                EXPECT_GT(stitcher.picturesDrawnLate(), 0);
                const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                ASSERT_EQ(image.height(), page.height + kStep);
                int grey = 0, shown = 0;
                for (const int blockTop : page.tops) {
                    const QRect canvas = LatePage::canvasIn(blockTop);
                    // In the last frame's view, clear of our panel's rows.
                    if (canvas.top() < kStep || canvas.bottom() >= page.height + kStep) continue;
                    ++shown;
                    grey += !drawnAsOnThePage(image, page.drawn, canvas);
                }
                EXPECT_GT(shown, 0);
                EXPECT_EQ(grey, 0) << "pictures kept grey";
            }
}

// Where our panel stands over the frame, its place is filled from the frames
// joined before, and two frames of one view may show it filled differently:
// its counter gone up, the whole panel drawn anew, or the page's rows under
// it taken from another frame at another place. None of that is the page's
// change: the pictures drawn in place beside it are taken, and nothing else
// is told. A change that only reaches into its place is still the page's.
TEST(ScrollLatePictures, ChangesInsideOurPanelsPlaceAreNoOnesChange) {
    LatePage page(60);
    page.delay = 1; // the pictures the first frame shows grey, the next drawn
    const int top = LatePage::canvasIn(page.tops[0]).top() - 128; // a picture 128 rows down
    struct Inside {
        const char *name;
        std::function<void(QImage &b, const QRect &panel)> change;
    };
    const Inside insides[] = {
        {"its counter gone up",
         [](QImage &b, const QRect &panel) {
             QPainter painter(&b);
             painter.fillRect(QRect(panel.x() + 8, panel.y() + 49, 40, 9), QColor(0x2d, 0x2d, 0x30));
             painter.setPen(Qt::white);
             painter.setFont(mono(8));
             painter.drawText(QRect(panel.x() + 8, panel.y() + 47, 40, 12), Qt::AlignLeft, QStringLiteral("60"));
         }},
        {"the whole panel drawn anew",
         [](QImage &b, const QRect &panel) { QPainter(&b).fillRect(panel, QColor(0x3a, 0x3a, 0x3e)); }},
        {"the rows under it from another place, from its middle down",
         [&](QImage &b, const QRect &panel) {
             const QRect lower = panel.adjusted(0, panel.height() / 2, 0, 0);
             QPainter(&b).drawImage(lower.topLeft(), page.frame(top + 13, 0), lower);
         }},
    };
    const QRect panels[] = {QRect(708, 0, 92, 237), QRect(560, 300, 220, 90), QRect(620, 700, 160, 180)};
    for (const QRect &panel : panels)
        for (const Inside &inside : insides)
            for (const bool reachesOut : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "our panel at " << panel.x() << "," << panel.y() << " "
                                                  << panel.width() << "x" << panel.height() << ", " << inside.name
                                                  << (reachesOut ? ", and a change reaching into it" : ""));
                // Its place as the fill left it in the frame joined last: the page's rows.
                page.firstShown.assign(page.tops.size(), -1);
                const QImage a = page.frame(top, 0);
                QImage b = page.frame(top, 1);
                ASSERT_NE(a, b);
                inside.change(b, panel);
                // A square half inside its left edge: the page's change.
                if (reachesOut) QPainter(&b).fillRect(QRect(panel.x() - 20, panel.y() + 40, 40, 40), Qt::black);
                std::vector<QRect> others;
                const std::vector<QRect> taken = drawnOverPlaceholders(a, b, 0, 0, b.height(), {}, panel, &others);
                int inView = 0;
                for (const int blockTop : page.tops)
                    inView += LatePage::canvasIn(blockTop).translated(0, -top).intersects(b.rect());
                EXPECT_GT(inView, 0);
                EXPECT_EQ(int(taken.size()), inView);
                EXPECT_EQ(!others.empty(), reachesOut);
            }
}

// Chromium's whole window on a page whose pictures (every eighth item) are
// drawn 800 ms after they first show, our panel over its top right corner:
// the frames a live capture handed its stitcher, with what it told each.
// Replayed through the stitcher, each item is in the image once and in
// order, and every picture drawn: in the frame where item 96 was drawn in
// place, our panel's count of frames went up too (57 pixels in its place),
// and taken for the page's change it kept the picture out; gone from view
// after the next step, it stayed grey.
TEST(ScrollLatePictures, RecordedBrowserWindowKeepsEveryPictureBesideOurPanel) {
    const std::vector<StitchCall> calls = StitchRecord::read(
        QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/browser-late-pictures-window"));
    ASSERT_GT(calls.size(), 10u);
    ScrollStitcher stitcher(64'000'000, 48'000);
    for (const StitchCall &call : calls) {
        if (call.kind == StitchCall::Kind::resetMotion) {
            stitcher.resetMotionTracking();
            continue;
        }
        ASSERT_FALSE(call.image.isNull());
        if (call.kind == StitchCall::Kind::retake) {
            stitcher.retake(call.image);
            continue;
        }
        stitcher.leaveOut(call.covered);
        stitcher.expectShift(call.expected, call.slack);
        stitcher.addFrame(call.image, call.force, call.time);
    }
    const std::vector<int> read = testing::rowNumbersRead(stitcher.makeImage());
    ASSERT_GT(read.size(), 20u);
    std::vector<int> doubled, lost;
    for (std::size_t i = 1; i < read.size(); ++i) {
        if (read[i] <= read[i - 1]) doubled.push_back(read[i]);
        for (int n = read[i - 1] + 1; n < read[i]; ++n) lost.push_back(n);
    }
    EXPECT_EQ(doubled, std::vector<int>{});
    EXPECT_EQ(lost, std::vector<int>{}) << "items lost (every eighth a picture left grey)";
    // Items 52 to 119: eight pictures, each read where it was drawn.
    EXPECT_GE(std::count_if(read.begin(), read.end(), [](int n) { return n % 8 == 0; }), 8);
}

} // namespace
} // namespace tessaron
