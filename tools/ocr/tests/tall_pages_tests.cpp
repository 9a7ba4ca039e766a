// Tall pages (a window scrolled over many screens, a long web page): small
// text on a page many times taller than wide reads as it does on a page of
// one screen. Each page of the table is drawn by Qt, lines of words, short
// words and identifiers one under the other, and read back row by row.
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ocr/ocr_program.h"
#include "tools/ocr/tests/test_support.h"

namespace ocrtool::test {
namespace {

// What a scrolled window shows: prose, identifiers of code, short words of
// buttons and menus, paths and numbers.
const char *const kLines[] = {
    "The request is sent once the form is valid",
    "XMLHttpRequest getElementById",
    "OK",
    "addEventListener onLinesChanged",
    "Save",
    "src/main.c line 42",
    "Edit View Help",
    "QAbstractItemModel NSNotification",
    "Yes",
    "Updated 12 files in 3 folders",
    "No",
    "setTimeoutHandler PostgreSQL",
};

struct TallPage {
    const char *name;
    int width, height, size;
    const char *family;
};

std::string nameOf(const ::testing::TestParamInfo<TallPage> &info) {
    return info.param.name;
}

struct ReadLine {
    std::string text;
    int x = 0, y = 0, height = 0;
};

int numberAfter(const std::string &json, size_t from, const char *key) {
    const size_t at = json.find(key, from);
    return at == std::string::npos ? 0 : std::atoi(json.c_str() + at + std::strlen(key));
}

std::vector<ReadLine> readLinesOf(const std::string &json) {
    std::vector<ReadLine> lines;
    for (size_t at = 0; (at = json.find("{\"text\":\"", at)) != std::string::npos;) {
        ReadLine line;
        for (at += 9; at < json.size() && json[at] != '"'; ++at) {
            if (json[at] == '\\' && at + 1 < json.size()) ++at;
            line.text += json[at];
        }
        line.x = numberAfter(json, at, "\"x\":");
        line.y = numberAfter(json, at, "\"y\":");
        line.height = numberAfter(json, at, "\"height\":");
        lines.push_back(line);
    }
    return lines;
}

// Levenshtein distance in bytes (the lines are ASCII).
size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

class TallPages : public ::testing::TestWithParam<TallPage> {
  protected:
    void SetUp() override {
        models_ = installedModelFolder();
        if (models_.empty()) GTEST_SKIP() << "OCR models not fetched; run ./dev deps and build again";
    }
    std::string models_;
    TemporaryFolder folder_;
};

// A page of `height` rows in the page's width, face and size, the lines of
// the table one under the other from the first, some indented; `expected`
// gets each row's line and `centres` its letters' middle row.
QImage drawnPage(const TallPage &drawn, int height, std::vector<std::string> &expected, std::vector<double> &centres) {
    QFont font(QString::fromLatin1(drawn.family));
    font.setPixelSize(drawn.size);
    // A pitch that is no divisor of the page's height, so that rows stand at
    // every offset from wherever the page may be parted.
    const int pitch = drawn.size * 2 + drawn.size / 2;
    QImage image(drawn.width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    expected.clear();
    centres.clear();
    for (int baseline = 24 + drawn.size; baseline + drawn.size < height; baseline += pitch) {
        const char *line = kLines[expected.size() % std::size(kLines)];
        // Some rows indented, as a tree's or a list's.
        const int x = 16 + int(expected.size() % 3) * drawn.size * 2;
        painter.drawText(x, baseline, QString::fromLatin1(line));
        expected.emplace_back(line);
        centres.push_back(baseline - 0.35 * drawn.size);
    }
    return image;
}

// The text read on each row of a page drawn so (the lines whose middle is
// nearest the row's, left to right), how many lines each row got, and
// whether the lines came top to bottom.
struct RowsRead {
    std::vector<std::string> texts;
    std::vector<size_t> lines;
    bool inOrder = true;
};

RowsRead rowsRead(const std::string &json, const std::vector<double> &centres) {
    std::vector<std::vector<ReadLine>> rows(centres.size());
    RowsRead read;
    size_t previous = 0;
    for (const ReadLine &line : readLinesOf(json)) {
        const double middle = line.y + line.height / 2.0;
        const auto nearest = std::lower_bound(centres.begin(), centres.end(), middle);
        size_t best = size_t(std::min<ptrdiff_t>(nearest - centres.begin(), ptrdiff_t(centres.size()) - 1));
        if (best > 0 && std::abs(centres[best - 1] - middle) < std::abs(centres[best] - middle)) --best;
        rows[best].push_back(line);
        read.inOrder = read.inOrder && best >= previous;
        previous = best;
    }
    for (auto &row : rows) {
        std::sort(row.begin(), row.end(), [](const ReadLine &a, const ReadLine &b) { return a.x < b.x; });
        std::string text;
        for (const ReadLine &line : row) text += (text.empty() ? "" : " ") + line.text;
        read.texts.push_back(text);
        read.lines.push_back(row.size());
    }
    return read;
}

size_t wordsOf(const std::string &text) {
    size_t words = 0;
    for (size_t i = 0; i < text.size(); ++i) words += text[i] != ' ' && (i == 0 || text[i - 1] == ' ');
    return words;
}

// Every row of the page is read once, whole, in Latin letters: none lost,
// none read twice, an identifier never parted ("XMLHttpR Request"), a short
// word never read as kana, wherever the row stands on the page; the rows
// come top to bottom, and the text of the page is within two characters in
// a hundred of what was drawn, and within one in a hundred of how the same
// rows read on a page of one screen in the same width.
TEST_P(TallPages, EveryRowReadsOnceAndWhole) {
    const TallPage &drawn = GetParam();
    std::vector<std::string> expected, onScreen;
    std::vector<double> centres, screenCentres;
    const std::string path = folder_.file("tall.png"), screen = folder_.file("screen.png");
    ASSERT_TRUE(drawnPage(drawn, drawn.height, expected, centres).save(QString::fromStdString(path)));
    ASSERT_TRUE(drawnPage(drawn, 1000, onScreen, screenCentres).save(QString::fromStdString(screen)));
    const RowsRead read = rowsRead(recognizeImage(path, models_), centres);
    EXPECT_TRUE(read.inOrder) << "rows out of order";
    size_t errors = 0, characters = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string &text = read.texts[i];
        const std::string where = "row " + std::to_string(i) + " at y " + std::to_string(int(centres[i])) + ": \"" +
                                  expected[i] + "\" read \"" + text + "\"";
        EXPECT_EQ(read.lines[i], 1u) << where;
        EXPECT_EQ(wordsOf(text), wordsOf(expected[i])) << where;
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; })) << where;
        errors += editDistance(expected[i], text);
        characters += expected[i].size();
    }
    const RowsRead reference = rowsRead(recognizeImage(screen, models_), screenCentres);
    size_t screenErrors = 0, screenCharacters = 0;
    for (size_t i = 0; i < onScreen.size(); ++i) {
        screenErrors += editDistance(onScreen[i], reference.texts[i]);
        screenCharacters += onScreen[i].size();
    }
    const double error = double(errors) / double(characters);
    const double screenError = double(screenErrors) / double(screenCharacters);
    EXPECT_LE(error, 0.02) << errors << " characters wrong of " << characters;
    EXPECT_LE(error, screenError + 0.01) << errors << " characters wrong of " << characters << ", on one screen "
                                         << screenErrors << " of " << screenCharacters;
    RecordProperty("characterError", std::to_string(error));
    RecordProperty("screenCharacterError", std::to_string(screenError));
}

// Scrolled windows and long pages, 800 to 1400 pixels wide, 3,000 to
// 20,000 high, body text of 11 to 16 pixels in three interface faces.
INSTANTIATE_TEST_SUITE_P(Drawn, TallPages,
                         ::testing::Values(TallPage{"Narrow3000DejaVu11", 800, 3000, 11, "DejaVu Sans"},
                                           TallPage{"Window4000Liberation12", 1000, 4000, 12, "Liberation Sans"},
                                           TallPage{"Window8000Noto13", 1000, 8000, 13, "Noto Sans"},
                                           TallPage{"Wide12000DejaVu14", 1400, 12000, 14, "DejaVu Sans"},
                                           TallPage{"Window20000Liberation15", 1000, 20000, 15, "Liberation Sans"},
                                           TallPage{"Wide5000Noto16", 1200, 5000, 16, "Noto Sans"}),
                         nameOf);

} // namespace
} // namespace ocrtool::test
