// Word spaces beside figures and in monospaced faces: lines drawn by Qt in
// each interface face, regular, bold and underlined, and in the terminal's
// faces, at each pixel size from 9 to 24, read back with their spaces where
// they stand and none where they do not.
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ocr/ocr_program.h"
#include "tools/ocr/tests/drawn_faces.h"
#include "tools/ocr/tests/test_support.h"

namespace ocrtool::test {
namespace {

// The terminal's monospaced faces, regular and bold.
std::vector<Face> monospacedFaces() {
    std::vector<Face> faces;
    for (const char *family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono CJK SC"})
        for (bool bold : {false, true}) faces.push_back({family, bold, false});
    return faces;
}

std::string withoutSpaces(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

struct Row {
    int size;
    std::string line;
    std::string read;
};

int numberAfter(const std::string &json, size_t from, const char *key) {
    const size_t at = json.find(key, from);
    return at == std::string::npos ? 0 : std::atoi(json.c_str() + at + std::strlen(key));
}

class SpacesBesideFigures : public ::testing::Test {
  protected:
    void SetUp() override {
        models_ = installedModelFolder();
        if (models_.empty()) GTEST_SKIP() << "OCR models not fetched; run ./dev deps and build again";
    }

    // `lines` at every size from `from` to `to`, one under the other on a
    // page in `face`, far enough apart to be lines of their own, read back:
    // a row for each size and line, the text read nearest its middle, left
    // to right.
    std::vector<Row> read(const Face &face, const std::vector<const char *> &lines, int from, int to) {
        std::vector<std::pair<QFont, QString>> drawn;
        std::vector<Row> rows;
        int width = 0, height = 16;
        for (int size = from; size <= to; ++size)
            for (const char *line : lines) {
                QFont font(QString::fromLatin1(face.family));
                font.setPixelSize(size);
                font.setBold(face.bold);
                font.setUnderline(face.underline);
                const QString text = QString::fromUtf8(line);
                width = std::max(width, QFontMetrics(font).horizontalAdvance(text) + 32);
                height += size * 2 + 6;
                drawn.emplace_back(font, text);
                rows.push_back({size, line, {}});
            }
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(Qt::white);
        std::vector<double> middles;
        {
            QPainter painter(&image);
            painter.setPen(QColor(20, 20, 20));
            int y = 16;
            for (const auto &[font, text] : drawn) {
                painter.setFont(font);
                y += font.pixelSize() * 2 + 6;
                const int baseline = y - font.pixelSize();
                painter.drawText(16, baseline, text);
                middles.push_back(baseline - 0.35 * font.pixelSize());
            }
        }
        const std::string path = folder_.file("page.png");
        if (!image.save(QString::fromStdString(path))) {
            ADD_FAILURE() << describe(face) << ": the page was not written";
            return {};
        }
        const std::string json = recognizeImage(path, models_);
        std::vector<std::vector<std::pair<int, std::string>>> found(rows.size());
        for (size_t at = 0; (at = json.find("{\"text\":\"", at)) != std::string::npos;) {
            std::string text;
            for (at += 9; at < json.size() && json[at] != '"'; ++at) {
                if (json[at] == '\\' && at + 1 < json.size()) ++at;
                text += json[at];
            }
            const double middle = numberAfter(json, at, "\"y\":") + numberAfter(json, at, "\"height\":") / 2.0;
            size_t nearest = 0;
            for (size_t i = 1; i < middles.size(); ++i)
                if (std::abs(middles[i] - middle) < std::abs(middles[nearest] - middle)) nearest = i;
            found[nearest].emplace_back(numberAfter(json, at, "\"x\":"), text);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            std::sort(found[i].begin(), found[i].end());
            for (const auto &[x, text] : found[i]) rows[i].read += (rows[i].read.empty() ? "" : " ") + text;
        }
        return rows;
    }

    static std::string where(const Face &face, const Row &row) {
        return describe(face) + " " + std::to_string(row.size) + " px: \"" + row.line + "\" read \"" + row.read + "\"";
    }

    std::string models_;
    TemporaryFolder folder_;
};

// A figure beside a word ("Page 1 of 9", "2 items", "3 min") or beside
// another figure ("1 2 3") keeps the space it stands apart by, in each
// interface face regular, bold and underlined, at the sizes listed; on
// pages of figures set close in every face and size, wherever the letters
// read right, no number is split ("3.14", "1,284", "12:30", "v2.0.1",
// "11:11", "1st", "x86"), not even beside figures set apart on its page
// ("1 2 3" over "2011", "1,250.00"), and a real space is kept ("10 px").
TEST_F(SpacesBesideFigures, AFigureKeepsTheSpaceItStandsApartBy) {
    const std::vector<std::vector<const char *>> spacedPages = {
        {"Page 1 of 9", "1 of 20", "Step 3 of 4", "Files and folders"},
        {"1 2 3", "2 items", "3 min", "Show all 12 items"},
    };
    const std::vector<std::string> spaced = {"Page 1 of 9", "1 of 20", "Step 3 of 4",      "1 2 3",
                                             "2 items",     "3 min",   "Show all 12 items"};
    // The sizes at which each face reads each of `spaced` exactly.
    const std::vector<std::pair<const char *, std::vector<const char *>>> exact = {
        {"DejaVu Sans", {"9-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9-24"}},
        {"DejaVu Sans bold", {"9-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9-24"}},
        {"DejaVu Sans underlined", {"10,12-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9,12-24"}},
        {"Noto Sans", {"9-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9-24"}},
        {"Noto Sans bold", {"9-12,14-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9-24"}},
        {"Noto Sans underlined", {"10,12-24", "9-24", "9-24", "9-24", "9-24", "9-24", "12-24"}},
        {"Liberation Sans", {"9-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9-24"}},
        {"Liberation Sans bold", {"9-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9,11-24"}},
        {"Liberation Sans underlined", {"9-24", "9-24", "9-14,16-24", "9-24", "9-24", "10-24", "9-10,12-24"}},
        {"Noto Sans CJK SC", {"9-21,23-24", "9-24", "9-24", "9-24", "9-24", "9-24", "9-24"}},
        {"Noto Sans CJK SC bold", {"9-24", "9-24", "10-24", "9-24", "9-24", "9-24", "9-24"}},
        {"Noto Sans CJK SC underlined", {"9-10,13-24", "9-10,13-24", "9,11-24", "9-24", "9-24", "9-24", "9-24"}},
    };
    const std::vector<std::vector<const char *>> closePages = {
        {"3.14", "1,284", "12:30", "v2.0.1"}, {"x86", "mp3", "utf8", "6kB"}, {"2011", "11:11", "1,111", "v2.1"},
        {"1st", "10px", "H2O", "3rd"},        {"4K", "i7", "A4", "10 px"},   {"1 2 3", "2011", "1,250.00", "1,111"},
    };
    for (const Face &face : interfaceFaces()) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(face.family)))
            << face.family << " is not installed (cmake/debian-packages.txt lists its package)";
        const auto sizes =
            std::find_if(exact.begin(), exact.end(), [&](const auto &row) { return describe(face) == row.first; });
        ASSERT_NE(sizes, exact.end()) << describe(face);
        for (const auto &lines : spacedPages)
            for (const Row &row : read(face, lines, 9, 24)) {
                const auto at = std::find(spaced.begin(), spaced.end(), row.line);
                if (at != spaced.end() && sizeListed(sizes->second[size_t(at - spaced.begin())], row.size)) {
                    EXPECT_EQ(row.read, row.line) << where(face, row);
                }
            }
        // Beside figures set apart ("1 2 3", judged above), numbers stay whole.
        for (const auto &lines : closePages)
            for (const Row &row : read(face, lines, 9, 24))
                if (std::find(spaced.begin(), spaced.end(), row.line) == spaced.end() &&
                    withoutSpaces(row.read) == withoutSpaces(row.line)) {
                    EXPECT_EQ(row.read, row.line) << where(face, row);
                }
    }
}

// In a terminal's face a letter stands in the middle of its cell, so a
// narrow letter's ink leaves a word space's blank beside it ("fellow",
// "skills"), and a space is a whole empty cell ("a b c", "1 2 3", "type l l
// to list"). Each monospaced face regular and bold: the lines listed read
// exactly at their sizes; wherever their letters read right, words gain no
// space inside ("allow", "pulling", "ill") and keep the ones between them
// ("Files and folders", "J. R. R. Tolkien", "Page 1 of 9").
TEST_F(SpacesBesideFigures, InAMonospacedFaceASpaceIsAWholeEmptyCell) {
    const std::vector<std::vector<const char *>> pages = {
        {"allow", "fellow", "skills", "Files and folders"},
        {"type l l to list", "Page 1 of 9", "1 2 3", "pulling"},
        {"ill", "fill it", "a b c", "J. R. R. Tolkien"},
    };
    const std::vector<std::string> listedLines = {"a b c", "1 2 3", "fellow", "skills", "fill it"};
    const std::vector<std::pair<const char *, std::vector<const char *>>> exact = {
        {"DejaVu Sans Mono", {"9-24", "9-20,22-24", "9-24", "9-24", "9-24"}},
        {"DejaVu Sans Mono bold", {"9-24", "9-24", "9-24", "9-24", "9-24"}},
        {"Liberation Mono", {"10-24", "9-22", "9-24", "9-24", "9-24"}},
        {"Liberation Mono bold", {"9-24", "9-22,24", "9-24", "9-24", "9-24"}},
        {"Noto Sans Mono CJK SC", {"9-24", "9-21,23-24", "9-24", "9-24", "9-24"}},
        {"Noto Sans Mono CJK SC bold", {"9-24", "9-24", "11-24", "9-24", "10-12,14-24"}},
    };
    for (const Face &face : monospacedFaces()) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(face.family)))
            << face.family << " is not installed (cmake/debian-packages.txt lists its package)";
        const auto sizes =
            std::find_if(exact.begin(), exact.end(), [&](const auto &row) { return describe(face) == row.first; });
        ASSERT_NE(sizes, exact.end()) << describe(face);
        for (const auto &lines : pages)
            for (const Row &row : read(face, lines, 9, 24)) {
                const auto at = std::find(listedLines.begin(), listedLines.end(), row.line);
                if (at != listedLines.end()) {
                    if (sizeListed(sizes->second[size_t(at - listedLines.begin())], row.size)) {
                        EXPECT_EQ(row.read, row.line) << where(face, row);
                    }
                } else if (withoutSpaces(row.read) == withoutSpaces(row.line)) {
                    EXPECT_EQ(row.read, row.line) << where(face, row);
                }
            }
    }
}

} // namespace
} // namespace ocrtool::test
