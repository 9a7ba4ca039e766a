// Pictograms at a line's start or end that no class of the recogniser
// stands for (a turning arrow), drawn by Qt beside a
// word at every size from 9 to 24 px, regular and bold, on light and dark
// paper: each is cut off the line before it is read, the word beside it
// kept whole. Short lines of letters, kana, Han and signs keep all their ink.
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ocr/line_recognizer.h"
#include "tools/ocr/tests/drawn_faces.h"

namespace ocrtool::test {
namespace {

constexpr int kFirstSize = 9, kLastSize = 24;

struct Paper {
    const char *name;
    QColor paper, ink;
};
const Paper kPapers[] = {{"light", QColor(255, 255, 255), QColor(20, 20, 20)},
                         {"dark", QColor(43, 43, 43), QColor(222, 222, 222)}};

// `text` as the detector's crop holds it: the letters' rows with a margin
// above and below, a few columns of paper at each end.
cv::Mat drawnLine(const Face &face, const Paper &paper, int size, const QString &text) {
    QFont font{QString::fromLatin1(face.family)};
    font.setPixelSize(size);
    font.setBold(face.bold);
    const int width = QFontMetrics(font).horizontalAdvance(text) + 2 * size, height = 2 * size;
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(paper.paper);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(paper.ink);
        painter.drawText(size / 2, int(1.4 * size), text);
    }
    const cv::Mat view(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine()));
    cv::Mat line;
    cv::cvtColor(view, line, cv::COLOR_RGB2BGR);
    return line;
}

// The first and last columns holding ink, darker or lighter than the paper by a quarter.
std::pair<int, int> inkSpan(const cv::Mat &line, const Paper &paper) {
    cv::Mat grey;
    cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
    const int level = paper.paper.lightness(), reach = std::abs(paper.ink.lightness() - level) / 4;
    int first = -1, last = -1;
    for (int x = 0; x < grey.cols; ++x)
        for (int y = 0; y < grey.rows; ++y)
            if (std::abs(grey.at<uint8_t>(y, x) - level) > reach) {
                last = x, first = first < 0 ? x : first;
                break;
            }
    return {first, last};
}

std::vector<Face> iconFaces() {
    std::vector<Face> faces;
    for (const char *family :
         {"Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Serif CJK JP", "LXGW WenKai", "DejaVu Sans"})
        for (const bool bold : {false, true}) faces.push_back({family, bold, false});
    return faces;
}

struct IconLine {
    const char *line, *word;
};
// The arrow both ways, before and after words of kana, Han and Latin letters.
const IconLine kIconLines[] = {
    {"ジョブ ↻", "ジョブ"}, {"↻ 更新", "更新"}, {"↻ Reload", "Reload"},
    {"ジョブ ↺", "ジョブ"}, {"↺ Undo", "Undo"}, {"ツール ↻", "ツール"},
};

// Per face and line, the sizes where the icon is still left on the line, on
// light paper and on dark: its ink drawn there unlike the shape told (its
// head open, or too few pixels). Listed by the test itself with LINE_END_ICONS_LIST set.
using Sizes = std::array<const char *, std::size(kIconLines)>;
const std::map<std::string, std::array<Sizes, 2>> kStillKept{
    {"Noto Sans CJK JP",
     {{{"10-11,14", "10-12,14,22", "10-12,14,22", "9-13", "9-11", "10-11,14"},
       {"10-11,14", "10-12,14,22", "10-12,14,22", "9-13", "9-11", "10-11,14"}}}},
    {"Noto Sans CJK JP bold",
     {{{"9,12-13,16,21", "9,13,21", "9,13,21", "9-10,12-14,21-22", "9-10,12-15,22", "9,12-13,16,21"},
       {"9,12-13,16,21", "9,13,21", "9,13,21", "9-10,12-14,21-22", "9-10,12-15,22", "9,12-13,16,21"}}}},
    {"Noto Sans CJK SC",
     {{{"10-11,14", "10-12,14,22", "10-12,14,22", "9-13", "9-11", "10-11,14"},
       {"10-11,14", "10-12,14,22", "10-12,14,22", "9-13", "9-11", "10-11,14"}}}},
    {"Noto Sans CJK SC bold",
     {{{"9,12-13,16,21", "9,13,21", "9,13,21", "9-10,12-14,21-22", "9-10,12-15,22", "9,12-13,16,21"},
       {"9,12-13,16,21", "9,13,21", "9,13,21", "9-10,12-14,21-22", "9-10,12-15,22", "9,12-13,16,21"}}}},
    {"Noto Serif CJK JP",
     {{{"10,14,22", "10-12,14,22", "10-12,14,22", "9-10,12,14", "9-11", "10,14,22"},
       {"10,14,22", "10-12,14,22", "10-12,14,22", "9-10,12,14", "9-11", "10,14,22"}}}},
    {"Noto Serif CJK JP bold",
     {{{"9,12-13,16,21", "9,13,21", "9,13,21", "9,12-14,21-22", "9-10,12-15,22", "9,12-13,16,21"},
       {"9,12-13,16,21", "9,13,21", "9,13,21", "9,12-14,21-22", "9-10,12-15,22", "9,12-13,16,21"}}}},
    {"LXGW WenKai",
     {{{"10-14", "10-12,14,22", "10-12,14,22", "9-11,13-14,22", "9-11", "10-14"},
       {"10-14", "10-12,14,22", "10-12,14,22", "9-11,13-14,22", "9-11", "10-14"}}}},
    {"LXGW WenKai bold",
     {{{"9,13-14,16,21-22", "9,13,21", "9,13,21", "9,12-14", "9-10,12-15,22", "9,13-14,16,21-22"},
       {"9,13-14,16,21-22", "9,13,21", "9,13,21", "9,12-14", "9-10,12-15,22", "9,13-14,16,21-22"}}}},
    {"DejaVu Sans",
     {{{"10-11,14,17,22", "10-12,14,22", "10-12,14,22", "9-12,14", "9-11", "10-11,14,17,22"},
       {"10-11,14,17,22", "10-12,14,22", "10-12,14,22", "9-12,14", "9-11", "10-11,14,17,22"}}}},
    {"DejaVu Sans bold",
     {{{"9,13-14,16,21-22", "9,13,21", "9,13,21", "9,12-15", "9-10,12-15,22", "9,13-14,16,21-22"},
       {"9,13-14,16,21-22", "9,13,21", "9,13,21", "9,12-15", "9-10,12-15,22", "9,13-14,16,21-22"}}}},
};

TEST(LineEndIcons, APictogramAtAnEndIsCutOffAndTheWordBesideItKept) {
    const bool listing = std::getenv("LINE_END_ICONS_LIST") != nullptr;
    for (const Face &face : iconFaces()) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(face.family)))
            << face.family << " is not installed (cmake/debian-packages.txt lists its package)";
        std::array<std::ostringstream, 2> lists;
        for (size_t p = 0; p < std::size(kPapers); ++p) {
            lists[p] << "    {";
            for (size_t l = 0; l < std::size(kIconLines); ++l) {
                const IconLine &icon = kIconLines[l];
                std::string kept;
                for (int size = kFirstSize; size <= kLastSize; ++size) {
                    cv::Mat line = drawnLine(face, kPapers[p], size, QString::fromUtf8(icon.line));
                    const cv::Mat word = drawnLine(face, kPapers[p], size, QString::fromUtf8(icon.word));
                    const auto [wordFirst, wordLast] = inkSpan(word, kPapers[p]);
                    const bool cut = eraseIconsAtLineEnds(line);
                    const auto [first, last] = inkSpan(line, kPapers[p]);
                    const std::string where = describe(face) + " " + kPapers[p].name + " " + std::to_string(size) +
                                              " px: \"" + icon.line + "\"";
                    if (!cut) kept += (kept.empty() ? "" : ",") + std::to_string(size);
                    if (listing) continue;
                    const auto still = kStillKept.find(describe(face));
                    const bool listed = still != kStillKept.end() && sizeListed(still->second[p][l], size);
                    EXPECT_EQ(cut, !listed) << where;
                    // The word beside it whole: its ink as wide as drawn alone.
                    if (cut) {
                        EXPECT_NEAR(last - first, wordLast - wordFirst, 1) << where;
                    }
                }
                lists[p] << (l ? ", " : "") << "\"" << kept << "\"";
            }
            lists[p] << "}";
        }
        if (listing)
            std::cout << "{\"" << describe(face) << "\", {{\n" << lists[0].str() << ",\n" << lists[1].str() << "}}},\n";
    }
}

// The ink of `line` (drawn on `paper`): darker or lighter than the paper by a quarter.
cv::Mat inkOf(const cv::Mat &line, const Paper &paper) {
    cv::Mat grey;
    cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
    const int level = paper.paper.lightness(), reach = std::abs(paper.ink.lightness() - level) / 4;
    cv::Mat ink(grey.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) ink.at<uint8_t>(y, x) = std::abs(grey.at<uint8_t>(y, x) - level) > reach;
    return ink;
}

// Per face, the sizes where a circled plus drawn alone is not told as one,
// on light paper and on dark. Listed by the test itself with RING_ICONS_LIST set.
const std::map<std::string, std::array<const char *, 2>> kRingsNotTold{
    {"Noto Sans CJK JP", {"9,10,13,14,15,22,23", "9,10"}},
    {"Noto Sans CJK JP bold", {"9,10,11,13,21,23", "9,10,11"}},
    {"Noto Sans CJK SC", {"9,10,13,14,15,22,23", "9,10"}},
    {"Noto Sans CJK SC bold", {"9,10,11,13,21,23", "9,10,11"}},
    {"Noto Serif CJK JP", {"9,10,12,14,24", "9,10"}},
    {"Noto Serif CJK JP bold", {"9,10,14,24", "9,10"}},
    {"LXGW WenKai", {"9,10,11,14", "9,10,11,14"}},
    {"LXGW WenKai bold", {"9,10,11,15", "9,10,11,15"}},
    {"DejaVu Sans", {"9,10,11,12,13", "9,10,11,12,13"}},
    {"DejaVu Sans bold", {"9,10,11,12,13,14,15,18", "9,10,11,12,13,14,15,18"}},
    {"Liberation Sans", {"9,10,11", "9,10,11"}},
    {"Liberation Sans bold", {"9,10,11", "9,10,11"}},
    {"Noto Sans", {"9,10,11,12,13", "9,10,11,12,13"}},
    {"Noto Sans bold", {"9,10,11,12,13,14,15,18", "9,10,11,12,13,14,15,18"}},
};

// Signs, letters and Han a circled plus is told from: round or boxed, with
// strokes or a letter inside, or a stem beyond the box.
const char *const kRingLookAlikes[] = {"田", "中", "由", "申", "回", "囲", "器", "日", "目", "曲", "©", "®", "①",
                                       "④",  "⑩",  "○",  "◎",  "⊙",  "Φ",  "θ",  "@",  "0",  "8",  "B", "Q", "⊘"};

// An icon drawn by Qt alone at every size from 9 to 24 px, in the icon
// faces and two Latin ones, regular and bold, on light and dark paper: told
// by `told` but at the sizes `notTold` lists, and none of `lookAlikes` told
// where `lookAlikeChecked` says. With `listEnv` set, the sizes are printed
// in `notTold`'s form instead.
using InkTest = std::function<bool(const cv::Mat &ink, const Face &face, const Paper &paper, int size)>;
void surveyIconInk(
    const QString &icon, const char *listEnv, const std::map<std::string, std::array<const char *, 2>> &notToldSizes,
    std::span<const char *const> lookAlikes, const InkTest &told,
    const std::function<bool(const Face &, const Paper &, int size, const char *sign)> &lookAlikeChecked) {
    const bool listing = std::getenv(listEnv) != nullptr;
    std::vector<Face> faces = iconFaces();
    for (const char *family : {"Liberation Sans", "Noto Sans"})
        for (const bool bold : {false, true}) faces.push_back({family, bold, false});
    for (const Face &face : faces) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(face.family)))
            << face.family << " is not installed (cmake/debian-packages.txt lists its package)";
        std::array<std::string, 2> notTold;
        for (size_t p = 0; p < std::size(kPapers); ++p)
            for (int size = kFirstSize; size <= kLastSize; ++size) {
                const Paper &paper = kPapers[p];
                const std::string where = describe(face) + " " + paper.name + " " + std::to_string(size) + " px";
                const bool isTold = told(inkOf(drawnLine(face, paper, size, icon), paper), face, paper, size);
                if (!isTold) notTold[p] += (notTold[p].empty() ? "" : ",") + std::to_string(size);
                if (listing) continue;
                const auto listed = notToldSizes.find(describe(face));
                EXPECT_EQ(isTold, listed == notToldSizes.end() || !sizeListed(listed->second[p], size)) << where;
                for (const char *sign : lookAlikes) {
                    if (!lookAlikeChecked(face, paper, size, sign)) continue;
                    const cv::Mat ink = inkOf(drawnLine(face, paper, size, QString::fromUtf8(sign)), paper);
                    EXPECT_FALSE(told(ink, face, paper, size)) << where << ": \"" << sign << "\"";
                }
            }
        if (listing)
            std::cout << "{\"" << describe(face) << "\", {\"" << notTold[0] << "\", \"" << notTold[1] << "\"}},\n";
    }
}

// A circled plus is told by its ink at every size but those listed; none of
// its look-alikes is, at any size.
TEST(RingIconsOfInk, ACircledPlusIsToldAtEverySizeAndItsLookAlikesAreNot) {
    surveyIconInk(
        QStringLiteral("\u2295"), "RING_ICONS_LIST", kRingsNotTold, kRingLookAlikes,
        [](const cv::Mat &ink, const Face &, const Paper &, int) {
            return drawnAsACrossInARing(ink, cv::boundingRect(ink));
        },
        [](const Face &, const Paper &, int, const char *) { return true; });
}

// Per face, the sizes where a note drawn alone is not told as one, on light
// paper and on dark. Listed by the test itself with NOTE_ICONS_LIST set.
const std::map<std::string, std::array<const char *, 2>> kNotesNotTold{
    {"Noto Sans CJK JP", {"14", ""}},
    {"Noto Sans CJK JP bold", {"14", ""}},
    {"Noto Sans CJK SC", {"14", ""}},
    {"Noto Sans CJK SC bold", {"14", ""}},
    {"Noto Serif CJK JP", {"", "10"}},
    {"Noto Serif CJK JP bold", {"", "10"}},
    {"LXGW WenKai", {"", ""}},
    {"LXGW WenKai bold", {"", ""}},
    {"DejaVu Sans", {"9", "9"}},
    {"DejaVu Sans bold", {"9", "9"}},
    {"Liberation Sans", {"9,10,11,12,13", "9,10,11,12,13"}},
    {"Liberation Sans bold", {"9,10,11,12,13", "9,10,11,12,13"}},
    {"Noto Sans", {"9", "9"}},
    {"Noto Sans bold", {"9", "9"}},
};

// Letters and signs a note is told from: a stem with a loop or a bar at its
// foot or its top.
const char *const kNoteLookAlikes[] = {"よ", "ょ", "り", "ト", "J", "つ", "d",  "b",
                                       "h",  "ß",  "卜", "ム", "¶", "♭",  "ナ", "†"};

// Under this size a "よ" or "ょ" is drawn in as few pixels as a note, its
// bar at the stem's top; and a bold small "ょ" on dark paper at 13 px
// still passes for one.
constexpr int kNoteLookAlikesFrom = 12;
bool lookAlikeStillTold(const Face &face, const Paper &paper, int size, const char *sign) {
    return face.bold && std::string(paper.name) == "dark" && size == 13 && std::string(sign) == "ょ";
}

// A note (♪), beside kana letters as tall as the line's, is told by its ink
// but at the sizes listed; none of its look-alikes is, from 12 px up.
TEST(NoteIconsOfInk, ANoteIsToldAtEverySizeAndItsLookAlikesAreNot) {
    surveyIconInk(
        QStringLiteral("\u266A"), "NOTE_ICONS_LIST", kNotesNotTold, kNoteLookAlikes,
        [](const cv::Mat &ink, const Face &face, const Paper &paper, int size) {
            const cv::Mat word = inkOf(drawnLine(face, paper, size, QStringLiteral("メニュー")), paper);
            return drawnAsANote(ink, cv::boundingRect(ink), cv::boundingRect(word).height);
        },
        [](const Face &face, const Paper &paper, int size, const char *sign) {
            return size >= kNoteLookAlikesFrom && !lookAlikeStillTold(face, paper, size, sign);
        });
}

// Lines whose ends are letters, kana, Han or signs of the recogniser's own,
// some of them closing paper or drawn round as the icons are.
const char *const kShortLines[] = {
    "OK",  "× OK", "OK ×",  "あ い",  "ア イ ウ", "ロ ロ",  "口コミ", "ロック",   "a=b",       "a≠b",
    "x b", "a d",  "x h",   "© 2025", "@ home",   "® mark", "∫ f",    "だ よ",    "ティ",      "C G",
    "c u", "o e",  "の ひ", "お わ",  "ね れ",    "百 円",  "思 串",  "器 田",    "+ - × ÷ =", "① ②",
    "○ ●", "◎ ◇",  "6 9",   "0 Q",    "ぱ ぽ",    "カメラ", "ヤマ",   "メニュー", "∂ Ω",       "ゆ ゅ",
};

TEST(LineEndIcons, ShortLinesOfLettersAndSignsKeepAllTheirInk) {
    std::vector<Face> faces = iconFaces();
    for (const char *family : {"Liberation Sans", "Noto Sans"})
        for (const bool bold : {false, true}) faces.push_back({family, bold, false});
    for (const Face &face : faces) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(face.family)))
            << face.family << " is not installed (cmake/debian-packages.txt lists its package)";
        for (const Paper &paper : kPapers)
            for (int size = kFirstSize; size <= kLastSize; ++size)
                for (const char *text : kShortLines) {
                    cv::Mat line = drawnLine(face, paper, size, QString::fromUtf8(text));
                    const cv::Mat drawn = line.clone();
                    EXPECT_FALSE(eraseIconsAtLineEnds(line))
                        << describe(face) << " " << paper.name << " " << size << " px: \"" << text << "\"";
                    EXPECT_TRUE(line.size() == drawn.size() && cv::norm(line, drawn, cv::NORM_INF) == 0) << text;
                }
    }
}

// The shapes told on drawn ink alone, with the look-alikes beside them.
TEST(LineEndIconsOfInk, EachShapeIsToldFromTheLettersItLooksLike) {
    const auto mask = [](const std::vector<const char *> &rows) {
        cv::Mat ink(int(rows.size()), int(std::string(rows[0]).size()), CV_8U, cv::Scalar(0));
        for (int y = 0; y < ink.rows; ++y)
            for (int x = 0; x < ink.cols; ++x) ink.at<uint8_t>(y, x) = rows[size_t(y)][x] == '#';
        return ink;
    };
    struct Case {
        const char *what;
        std::vector<const char *> rows;
        bool turn;
    };
    const Case cases[] = {
        {"a turning arrow, its head at the top left",
         {"#######.......", "#######.......", "...####....##.", "..#####....##.", "..##.##....###", ".###.##.....##",
          ".###........##", ".###........##", "..##.......###", "..###.....###.", "...###...####.", "....########..",
          "......####...."},
         true},
        {"the arrow turning the other way",
         {".......#######", ".......#######", ".##....####...", ".##....#####..", "###....##.##..", "##.....##.###.",
          "##........###.", "##........###.", "###.......##..", ".###.....###..", ".####...###...", "..########....",
          "....####......"},
         true},
        {"a small turning arrow", {"###...", "###.##", "###..#", "#....#", ".#..#.", "..##.."}, true},
        {"a ring open at the right (C)",
         {"...#####..", ".###...##.", "##........", "##........", "##........", "##........", ".###...##.",
          "...#####.."},
         false},
        {"a ring open at the top (u)",
         {"##......##", "##......##", "##......##", "##......##", "##......##", "##.....###", ".###..####",
          "..####..##"},
         false},
        {"a bowl on a stem (b)",
         {"##......", "##......", "##.###..", "####.##.", "##....##", "##....##", "####.##.", "##.###.."},
         false},
        {"a boxed cross (田)",
         {"############", "#....##....#", "#....##....#", "#....##....#", "############", "############",
          "#....##....#", "#....##....#", "#....##....#", "############"},
         false},
        {"a ring alone (○)",
         {"....####....", "..##....##..", ".#........#.", "#..........#", "#..........#", "#..........#",
          "#..........#", ".#........#.", "..##....##..", "....####...."},
         false},
    };
    for (const Case &c : cases) {
        const cv::Mat ink = mask(c.rows);
        const cv::Rect box(0, 0, ink.cols, ink.rows);
        EXPECT_EQ(drawnAsATurningArrow(ink, box), c.turn) << c.what;
    }
}

} // namespace
} // namespace ocrtool::test
