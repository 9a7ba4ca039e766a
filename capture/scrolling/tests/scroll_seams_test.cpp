// Seams between frames of a word processor's pages, drawn here so that the
// move is known: numbered lines on white pages, the grey gap between pages
// with each page's shadow, a sidebar of icons and a scroll bar beside them,
// above them a toolbar (still, or its title's page count changing, with a
// shadow under it or not) and below them a horizontal scroll bar over a
// status bar (still, or its count and the thumb above it changing). Regions
// short and tall, steps short, normal and long, the overlap over text, a
// page's end, the gap and a page's top, and a line at the first frame's
// foot drawn a row lower than the rest. Every frame must join at its move,
// or be refused where its overlap holds too little to place it: never
// joined a row or a line off, and never refused over lines of text.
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

constexpr int kWidth = 640, kSidebar = 44, kBar = 14, kHorizontal = 14;
constexpr int kPageLeft = 36, kPageRight = kWidth - kSidebar - kBar - 36;
constexpr int kFirstPage = 12, kMargin = 72, kLines = 30, kPitch = 16, kGap = 18, kPages = 5;
constexpr int kPageHeight = 2 * kMargin + kLines * kPitch, kPeriod = kPageHeight + kGap;
constexpr int kDocument = kFirstPage + kPages * kPeriod;
constexpr QRgb kDesk = 0xffd4d4d4;

QFont face(const char *family, int pixels) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// The document as it scrolls, whole: the view shows rows of it.
QImage document() {
    static const QImage page = [] {
        QImage image(kWidth - kSidebar - kBar, kDocument, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(kDesk));
        QPainter painter(&image);
        painter.setFont(face("DejaVu Sans Mono", 12));
        for (int p = 0; p < kPages; ++p) {
            const int top = kFirstPage + p * kPeriod;
            // The page's shadow at its right and under it, a border round it.
            for (int k = 0; k < 4; ++k) {
                const QColor shade(0xa0 + 0x0c * k, 0xa0 + 0x0c * k, 0xa0 + 0x0c * k);
                painter.fillRect(QRect(kPageRight + k, top + 3 + k, 1, kPageHeight - k), shade);
                painter.fillRect(QRect(kPageLeft + 3 + k, top + kPageHeight + k, kPageRight - kPageLeft - k, 1), shade);
            }
            painter.fillRect(QRect(kPageLeft, top, kPageRight - kPageLeft, kPageHeight), Qt::white);
            painter.setPen(QColor(0xb0, 0xb0, 0xb0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRect(kPageLeft, top, kPageRight - kPageLeft - 1, kPageHeight - 1));
            // The text area's corners.
            painter.setPen(QColor(0xc0, 0xc0, 0xc0));
            for (const int y : {top + kMargin - 4, top + kPageHeight - kMargin + 4}) {
                const int dy = y < top + kPageHeight / 2 ? -10 : 10;
                for (const int x : {kPageLeft + 40, kPageRight - 40}) {
                    painter.drawLine(x, y, x + (x < kWidth / 2 ? -10 : 10), y);
                    painter.drawLine(x, y, x, y + dy);
                }
            }
            painter.setPen(Qt::black);
            for (int l = 0; l < kLines; ++l) {
                const int k = p * kLines + l, y = top + kMargin + l * kPitch;
                painter.drawText(
                    QRect(kPageLeft + 44, y, 400, kPitch), Qt::AlignVCenter,
                    QStringLiteral("P%1 %2 %3 %4 %5")
                        .arg(k, 4, 10, QLatin1Char('0'))
                        .arg(kWords[k % 16], kWords[(k * 7) % 16], kWords[(k * 3 + 5) % 16], kWords[(k / 16) % 16]));
                // A spelling check's wavy mark under a word now and then.
                if (k % 4 == 1)
                    for (int x = 0; x < 44; ++x)
                        painter.fillRect(QRect(kPageLeft + 140 + x, y + 14 + (x / 2) % 2, 1, 1),
                                         QColor(0xe0, 0x30, 0x30));
            }
        }
        return image;
    }();
    return page;
}

enum class Top { none, still, count, countAndShadow };
enum class Bottom { none, still, countAndThumb };

struct Layout {
    int height = 600;
    Top top = Top::none;
    Bottom bottom = Bottom::none;

    int toolbar() const { return top == Top::none ? 0 : height >= 600 ? 76 : 40; }
    int statusBar() const { return bottom == Bottom::none ? 0 : kHorizontal + 24; }
    int viewTop() const { return toolbar(); }
    int viewHeight() const { return height - toolbar() - statusBar(); }
    std::string name() const {
        return std::to_string(height) + " rows" +
               (top == Top::none    ? ""
                : top == Top::still ? ", a toolbar"
                : top == Top::count ? ", a toolbar whose count changes"
                                    : ", a toolbar whose count changes and a shadow under it") +
               (bottom == Bottom::none    ? ""
                : bottom == Bottom::still ? ", a status bar"
                                          : ", a status bar whose count and thumb change");
    }

    // The region `scroll` rows down the document, its page count `page`.
    QImage frame(int scroll, int page) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(QColor(0xef, 0xef, 0xef));
        QPainter painter(&image);
        const QImage doc = document();
        painter.drawImage(QPoint(0, viewTop()), doc, QRect(0, scroll, doc.width(), viewHeight()));
        // The scroll bar, its thumb where the view stands.
        const int trough = viewHeight();
        painter.fillRect(QRect(doc.width(), viewTop(), kBar, trough), QColor(0xe4, 0xe4, 0xe4));
        const int thumb = 24, span = trough - 2 * 14 - thumb;
        painter.fillRect(QRect(doc.width() + 2, viewTop() + 14 + scroll * span / (kDocument - trough), kBar - 4, thumb),
                         QColor(0x8a, 0x8a, 0x8a));
        // The sidebar's icons, still.
        painter.fillRect(QRect(kWidth - kSidebar, viewTop(), kSidebar, trough), QColor(0xf4, 0xf4, 0xf4));
        for (int y = viewTop() + 8; y + 24 < viewTop() + trough; y += 34)
            painter.fillRect(QRect(kWidth - kSidebar + 10, y, 24, 24), QColor(0x40, 0x90, 0x60));
        const QString count = QStringLiteral("Page %1 of 24").arg(page);
        painter.setFont(face("DejaVu Sans", 12));
        painter.setPen(Qt::black);
        // Items laid out one after another: a longer first one moves the rest.
        const auto items = [&](int y, int rows, const QString &first) {
            painter.fillRect(QRect(0, y, kWidth, rows), QColor(0xee, 0xee, 0xee));
            painter.fillRect(QRect(0, y, kWidth, 1), QColor(0xb0, 0xb0, 0xb0));
            int x = 6;
            for (const QString &word : {first, QStringLiteral("7,512 words"), QStringLiteral("English (UK)"),
                                        QStringLiteral("Default Page Style")}) {
                const int w = painter.fontMetrics().horizontalAdvance(word);
                painter.drawText(QRect(x, y + 2, w + 2, rows - 4), Qt::AlignVCenter, word);
                x += w + 24;
                painter.fillRect(QRect(x - 12, y + 4, 1, rows - 8), QColor(0x90, 0x90, 0x90));
            }
        };
        if (toolbar()) {
            const int half = toolbar() / 2;
            items(0, half, top == Top::still ? QStringLiteral("Report.odt") : QStringLiteral("Report.odt - ") + count);
            for (int x = 6; x + 22 < kWidth; x += 30)
                painter.fillRect(QRect(x, half + 4, 22, toolbar() - half - 8), QColor(0x5a, 0x7f, 0xb0));
            if (top == Top::countAndShadow && page % 2 == 0)
                for (int y = 0; y < 5; ++y)
                    painter.fillRect(QRect(0, toolbar() + y, doc.width(), 1), QColor(0, 0, 0, 60 - 12 * y));
        }
        if (statusBar()) {
            const int y = height - statusBar();
            painter.fillRect(QRect(0, y, kWidth, kHorizontal), QColor(0xe4, 0xe4, 0xe4));
            const int length = bottom == Bottom::still ? 300 : 300 - 12 * (page % 3);
            painter.fillRect(QRect(16, y + 3, length, kHorizontal - 6), QColor(0x8a, 0x8a, 0x8a));
            items(y + kHorizontal, 24, bottom == Bottom::still ? QStringLiteral("Page view") : count);
        }
        return image;
    }
};

// Where the view's foot cuts a line, that line drawn a row lower than the
// lines above it, as a word processor at times draws it.
QImage footLineLower(const Layout &layout, QImage frame, int scroll) {
    const int foot = layout.viewTop() + layout.viewHeight();
    for (int p = 0; p < kPages; ++p)
        for (int l = 0; l < kLines; ++l) {
            const int y = kFirstPage + p * kPeriod + kMargin + l * kPitch - scroll + layout.viewTop();
            if (y >= foot || y + kPitch <= foot) continue;
            const int width = document().width();
            for (int row = foot - 1; row > y; --row)
                std::memcpy(frame.scanLine(row), frame.constScanLine(row - 1), std::size_t(width) * sizeof(QRgb));
            return frame;
        }
    return frame;
}

struct Case {
    Layout layout;
    int start = 0, move = 0;
    bool footLower = false;

    std::string name() const {
        return layout.name() + ", from row " + std::to_string(start) + ", moved by " + std::to_string(move) +
               (footLower ? ", the first frame's foot line a row lower" : "");
    }
    // Whole lines of text the two frames share.
    int sharedLines() const {
        int n = 0;
        for (int p = 0; p < kPages; ++p)
            for (int l = 0; l < kLines; ++l) {
                const int y = kFirstPage + p * kPeriod + kMargin + l * kPitch;
                n += y >= start + move && y + kPitch <= start + layout.viewHeight();
            }
        return n;
    }
};

// Where the overlap falls on the page: text, a page's last lines and its
// end, the gap and the next page's top, a page's top margin.
std::vector<int> startsFor(const Layout &layout, int move) {
    std::vector<int> starts;
    const int view = layout.viewHeight();
    const int pageEnd = kFirstPage + kPeriod + kPageHeight; // the second page's foot
    for (const int at : {pageEnd - kMargin - 3 * kPitch, pageEnd - kMargin / 2, pageEnd + kGap / 2,
                         pageEnd + kGap + kMargin / 2, pageEnd + kGap + kMargin + 5 * kPitch + 7}) {
        // The overlap is the view's lower rows less the move: its middle there.
        const int start = at - move - (view - move) / 2;
        if (start >= 0 && start + move + view <= kDocument) starts.push_back(start);
    }
    return starts;
}

// How a pair joined: at the move, refused, or wrong.
enum class Outcome { joined, refused, wrong };

Outcome join(const Case &c, std::string *why) {
    const Layout &layout = c.layout;
    QImage first = layout.frame(c.start, 9);
    if (c.footLower) first = footLineLower(layout, first, c.start);
    const QImage second = layout.frame(c.start + c.move, 10);
    ScrollStitcher stitcher(64'000'000, 48'000);
    if (stitcher.addFrame(first, true, 0.1).kind != Kind::joined) {
        *why = "the first frame was not taken";
        return Outcome::wrong;
    }
    const ScrollStitchResult result = stitcher.addFrame(second, true, 0.2);
    if (result.kind == Kind::noJoin || result.kind == Kind::waiting) return Outcome::refused;
    if (result.kind != Kind::joined) {
        *why = "answered " + std::to_string(int(result.kind));
        return Outcome::wrong;
    }
    if (const int moved = result.height - layout.height; moved != c.move) {
        *why = "joined at " + std::to_string(moved);
        return Outcome::wrong;
    }
    // The view's rows once each, in order, beside the sidebar's and the
    // scroll bar's columns (their background below the first frame).
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    const QImage doc = document();
    const int rows = image.height() - layout.toolbar() - layout.statusBar();
    // The first frame's own rows where its foot line stood lower: the rows
    // the second frame shows take their place only from the join down.
    const int from = c.footLower ? layout.viewHeight() : 0;
    int wrong = 0, firstWrong = -1;
    for (int y = from; y < rows; ++y) {
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(layout.toolbar() + y));
        const QRgb *want = reinterpret_cast<const QRgb *>(doc.constScanLine(c.start + y));
        for (int x = 0; x < doc.width(); ++x)
            if (got[x] != want[x]) {
                ++wrong;
                if (firstWrong < 0) firstWrong = y;
            }
    }
    if (wrong > 0) {
        *why = std::to_string(wrong) + " pixels of the view wrong, from its row " + std::to_string(firstWrong);
        return Outcome::wrong;
    }
    return Outcome::joined;
}

// A region's layouts, steps and places on the page, each also with the
// first frame's foot line drawn a row lower.
std::vector<Case> cases(int height) {
    std::vector<Case> out;
    for (const Top top : {Top::none, Top::still, Top::count, Top::countAndShadow})
        for (const Bottom bottom : {Bottom::none, Bottom::still, Bottom::countAndThumb}) {
            const Layout layout{height, top, bottom};
            const int view = layout.viewHeight();
            if (view < 100) continue;
            // Short steps, a wheel's click or two, half the view, and long
            // ones that leave a little more than the join needs.
            for (const int move : {8, 24, 52, 104, view / 2, view - 64})
                for (const int start : startsFor(layout, move)) {
                    if (move < 1 || move > view - 56) continue;
                    out.push_back({layout, start, move, false});
                    out.push_back({layout, start, move, true});
                }
        }
    return out;
}

class ScrollSeams : public ::testing::TestWithParam<int> {};

TEST_P(ScrollSeams, EveryFrameJoinsAtItsMoveOrIsRefusedNeverARowOff) {
    const std::vector<Case> all = cases(GetParam());
    ASSERT_FALSE(all.empty());
    for (const Case &c : all) {
        std::string why;
        const Outcome outcome = join(c, &why);
        EXPECT_NE(outcome, Outcome::wrong) << c.name() << ": " << why;
        // Lines of text in the overlap place it.
        if (outcome == Outcome::refused) {
            EXPECT_LT(c.sharedLines(), 2) << c.name() << ": refused";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, ScrollSeams, ::testing::Values(180, 220, 300, 600),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "Rows"; });

} // namespace
} // namespace tessaron
