// Lists whose rows are alike but for a number or a name (a process list, a
// log, a file list) under fixed rows of meters or titles, in regions of
// several heights and line pitches. Whatever the step, a frame joins where
// it stands or is refused: every list row comes once, in order, never
// doubled or lost, and a refused frame leaves the image as it was.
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

constexpr int kWidth = 360;
constexpr QRgb kBack = 0xff101010;

// Where the row's own number (or name) stands.
enum class Place { left, middle, right, several };

struct List {
    int pitch = 13;
    int height = 220;
    int header = 0;            // fixed rows at the top: meters, titles
    Place place = Place::left; // where the rows differ
    bool digits = false;       // several digits change from row to row, else mostly one
    bool name = false;         // a name differs, not a number
    int period = 7;            // a column whose words come back every `period` rows

    int shown() const { return height - header; }

    QString own(int row) const {
        if (name)
            return QString::fromLatin1(kWords[row % 16]).left(4) + QString::fromLatin1(kWords[row / 16 % 16]).left(3);
        // Coprime to the modulus: every row's number is its own.
        return digits ? QStringLiteral("%1").arg(row * 7919 % 100000, 5, 10, QLatin1Char('0'))
                      : QStringLiteral("%1").arg(row + 1000, 5);
    }

    // The list `top` rows down, in a frame `rows` tall.
    QImage frame(int top, int rows = -1) const {
        if (rows < 0) rows = height;
        QImage image(kWidth, rows, QImage::Format_RGB32);
        image.fill(kBack);
        QPainter painter(&image);
        painter.setFont(mono(pitch - 4));
        const int columns[] = {4, kWidth / 2 - 30, kWidth - 60};
        const int ownAt = place == Place::left ? 0 : place == Place::middle ? 1 : 2;
        for (int row = top; header + (row - top) * pitch < rows; ++row) {
            const int y = header + (row - top) * pitch;
            const QRect line(0, y, kWidth, pitch);
            painter.setPen(QColor(0xe0, 0xe0, 0xe0));
            // The words every row shows, the own number's place left free.
            for (int c = 0; c < 3; ++c)
                if (c != ownAt && !(place == Place::several && c != 1))
                    painter.drawText(line.adjusted(columns[c], 0, 0, 0), Qt::AlignVCenter, QStringLiteral("root  S"));
            painter.setPen(QColor(0x40, 0xc0, 0xc0));
            painter.drawText(line.adjusted(columns[0] + 80, 0, 0, 0), Qt::AlignVCenter,
                             QString::fromLatin1(kWords[(row % period) * 5 % 16]));
            painter.setPen(Qt::white);
            if (place == Place::several) {
                painter.drawText(line.adjusted(columns[0], 0, 0, 0), Qt::AlignVCenter, own(row));
                painter.drawText(line.adjusted(columns[2], 0, 0, 0), Qt::AlignVCenter, own(row * 3 + 1));
            } else {
                painter.drawText(line.adjusted(columns[ownAt], 0, 0, 0), Qt::AlignVCenter, own(row));
            }
        }
        // The fixed rows over the list, drawn last: lines of meters, the
        // last one cut by the list's edge where the header is no whole
        // number of lines.
        if (header > 0) {
            painter.fillRect(QRect(0, 0, kWidth, header), QColor(0x20, 0x20, 0x30));
            painter.setClipRect(QRect(0, 0, kWidth, header));
            for (int line = 0; line * pitch < header; ++line) {
                const QRect at(0, line * pitch, kWidth, pitch);
                painter.setPen(QColor(0x00, 0xcc, 0x00));
                painter.drawText(at.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                                 QStringLiteral("%1 [").arg(line) + QString(line * 7 % 24 + 1, QLatin1Char('|')));
                painter.setPen(Qt::white);
                painter.drawText(at.adjusted(kWidth - 70, 0, 0, 0), Qt::AlignVCenter,
                                 QStringLiteral("%1.0%]").arg(line * 11 % 100));
            }
        }
        return image;
    }
};

std::string describe(const List &list) {
    static const char *const places[] = {"left", "middle", "right", "several"};
    return std::to_string(list.height) + "-row region, " + std::to_string(list.pitch) + "-row lines, " +
           std::to_string(list.header) + " fixed rows, " +
           (list.name     ? "a name"
            : list.digits ? "digits"
                          : "a digit") +
           " at " + places[int(list.place)] + ", words every " + std::to_string(list.period) + " rows";
}

// Frames a step apart, the step growing from one row to past the list: each
// frame joins at its step from the last joined one, or is refused and the
// image stays as it was; the steps go on from the last joined frame. The
// image at the end is the window drawn that tall, each row once. Returns
// what went wrong, empty where nothing did; `joined` counts the joins.
// `wholeRepeats`: also frames a whole number of the words' repeats (and of
// a name's first word) from a frame joined before, where every column but
// the rows' own numbers stands where it stood.
std::string stepThrough(const List &list, bool wholeRepeats, int &joined) {
    ScrollStitcher stitcher(64'000'000, 48'000);
    double time = 0;
    const auto add = [&](int at) {
        ScrollStitchResult result = stitcher.addFrame(list.frame(at), true, time += 0.1);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(list.frame(at), true, time += 0.1);
        return result.kind;
    };
    if (add(0) != Kind::joined) return "the first frame was not taken";
    int top = 0, rows = list.height;
    std::vector<int> tops{0};
    const auto repeats = [&](int at) {
        for (const int t : tops)
            if ((at - t) % list.period == 0 || (list.name && (at - t) % 16 == 0)) return true;
        return false;
    };
    for (int step = 1; step <= list.shown() / list.pitch + 2; ++step) {
        if (!wholeRepeats && repeats(top + step)) continue;
        const Kind kind = add(top + step);
        const int want = kind == Kind::joined ? rows + step * list.pitch : rows;
        // One row on, with lines enough shared, the frame is placed.
        if (step == 1 && list.header <= list.height / 2 && list.shown() - list.pitch >= 64 && kind != Kind::joined)
            return "a step of one row from the top was refused";
        if (stitcher.totalHeight() != want)
            return "a step of " + std::to_string(step) + " rows from row " + std::to_string(top) + " made the image " +
                   std::to_string(stitcher.totalHeight()) + " rows, not " + std::to_string(want);
        if (kind == Kind::joined) {
            top += step;
            rows = want;
            ++joined;
            tops.push_back(top);
            if (tops.size() > 4) tops.erase(tops.begin());
        }
    }
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = list.frame(0, rows);
    if (image.size() != whole.size()) return "the image is " + std::to_string(image.height()) + " rows";
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(image.constScanLine(y), whole.constScanLine(y), std::size_t(kWidth) * 4) != 0)
            return "row " + std::to_string(y) + " of the image is not the window's";
    return {};
}

// Regions x fixed rows x where the rows differ, at one line pitch, each
// way of differing beside words that come back every 2 to 10 rows, all nine
// periods met in each region.
void stepThroughAll(int pitch, bool wholeRepeats = false) {
    struct Face {
        Place place;
        bool digits, name;
    };
    const Face faces[] = {{Place::left, false, false},   {Place::left, true, false},   {Place::middle, false, false},
                          {Place::middle, true, false},  {Place::right, false, false}, {Place::right, true, false},
                          {Place::several, true, false}, {Place::left, false, true},   {Place::middle, false, true},
                          {Place::right, false, true}};
    int joined = 0;
    for (const int height : {220, 260, 300, 600})
        for (const int header : {0, height / 4, height / 2, 170}) {
            if (header >= height - pitch) continue;
            for (std::size_t f = 0; f < std::size(faces); ++f) {
                List list;
                list.pitch = pitch;
                list.height = height;
                list.header = header;
                list.place = faces[f].place;
                list.digits = faces[f].digits;
                list.name = faces[f].name;
                list.period = 2 + int(f + std::size_t(header / 10 + height / 20)) % 9;
                const std::string fault = stepThrough(list, wholeRepeats, joined);
                EXPECT_TRUE(fault.empty()) << describe(list) << ": " << fault;
            }
        }
    // Refusing every frame would pass the rest.
    EXPECT_GT(joined, 0);
}

TEST(ScrollAlikeRows, EachRowOnceOrRefusedWhateverTheStepAt13RowLines) {
    stepThroughAll(13);
}

TEST(ScrollAlikeRows, EachRowOnceOrRefusedWhateverTheStepAt17RowLines) {
    stepThroughAll(17);
}

TEST(ScrollAlikeRows, EachRowOnceOrRefusedWhateverTheStepAt20RowLines) {
    stepThroughAll(20);
}

// Also frames a whole number of repeats from one joined before: every
// column but the rows' own numbers stands where it stood, and columns of
// words that stand pass for a sidebar, or place the frame among the last
// ones, a few rows off.
TEST(ScrollAlikeRows, EachRowOnceOrRefusedAtWholeRepeatsTooAt13RowLines) {
    stepThroughAll(13, true);
}

TEST(ScrollAlikeRows, EachRowOnceOrRefusedAtWholeRepeatsTooAt17RowLines) {
    stepThroughAll(17, true);
}

TEST(ScrollAlikeRows, EachRowOnceOrRefusedAtWholeRepeatsTooAt20RowLines) {
    stepThroughAll(20, true);
}

} // namespace
} // namespace tessaron
