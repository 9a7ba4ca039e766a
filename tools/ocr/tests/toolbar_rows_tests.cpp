// Rows of toolbar icons and rows of short text, drawn by Qt at each pixel
// size from 12 to 32 on light and dark paper: a row made only of icons is
// no text and reads as nothing; short lines of letters, figures, kana and
// Han set apart keep their reading.
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/ocr/line_recognizer.h"
#include "tools/ocr/ocr_program.h"
#include "tools/ocr/tests/drawn_faces.h"
#include "tools/ocr/tests/test_support.h"

namespace ocrtool::test {
namespace {

struct Theme {
    const char *name;
    QColor paper, ink;
};

const Theme kThemes[] = {{"light", QColor(255, 255, 255), QColor(40, 40, 40)},
                         {"dark", QColor(43, 43, 43), QColor(222, 222, 222)}};

constexpr int kFirstSize = 12, kLastSize = 32;

// Draws one row at `left`, its middle at `middle`, its icons or letters
// `size` pixels tall.
using DrawRow = std::function<void(QPainter &, double left, double middle, int size)>;

// A drawn icon in a box `s` wide at (x, y), in strokes `w` wide.
using DrawIcon = std::function<void(QPainter &, double x, double y, double s, double w)>;

void page(QPainter &p, double x, double y, double s, double w) {
    const double f = 0.3 * s;
    p.drawPolygon(QPolygonF({{x + 0.15 * s, y},
                             {x + 0.85 * s - f, y},
                             {x + 0.85 * s, y + f},
                             {x + 0.85 * s, y + s},
                             {x + 0.15 * s, y + s}}));
    p.drawLine(QPointF(x + 0.85 * s - f, y), QPointF(x + 0.85 * s - f, y + f));
    p.drawLine(QPointF(x + 0.85 * s - f, y + f), QPointF(x + 0.85 * s, y + f));
    (void)w;
}

void folder(QPainter &p, double x, double y, double s, double) {
    p.drawPolygon(QPolygonF({{x, y + 0.15 * s},
                             {x + 0.4 * s, y + 0.15 * s},
                             {x + 0.5 * s, y + 0.3 * s},
                             {x + s, y + 0.3 * s},
                             {x + s, y + 0.9 * s},
                             {x, y + 0.9 * s}}));
}

void disk(QPainter &p, double x, double y, double s, double w) {
    p.drawRect(QRectF(x + w / 2, y + w / 2, s - w, s - w));
    p.drawRect(QRectF(x + 0.3 * s, y + w / 2, 0.4 * s, 0.3 * s));
    p.drawRect(QRectF(x + 0.2 * s, y + 0.6 * s, 0.6 * s, 0.4 * s - w / 2));
}

void magnifier(QPainter &p, double x, double y, double s, double w) {
    p.drawEllipse(QRectF(x + w / 2, y + w / 2, 0.65 * s, 0.65 * s));
    QPen pen = p.pen();
    pen.setWidthF(2 * w);
    p.save();
    p.setPen(pen);
    p.drawLine(QPointF(x + 0.6 * s, y + 0.6 * s), QPointF(x + s - w, y + s - w));
    p.restore();
}

void printer(QPainter &p, double x, double y, double s, double) {
    p.drawRect(QRectF(x + 0.25 * s, y, 0.5 * s, 0.3 * s));
    p.drawRect(QRectF(x, y + 0.3 * s, s, 0.4 * s));
    p.drawRect(QRectF(x + 0.25 * s, y + 0.6 * s, 0.5 * s, 0.4 * s));
}

void gear(QPainter &p, double x, double y, double s, double w) {
    const QPointF c(x + s / 2, y + s / 2);
    QPainterPath path;
    for (int k = 0; k < 16; ++k) {
        const double a = k * M_PI / 8, r = (k % 2 ? 0.36 : 0.5) * s - w / 2;
        const QPointF at = c + QPointF(r * std::cos(a), r * std::sin(a));
        if (k == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    path.closeSubpath();
    path.addEllipse(c, 0.14 * s, 0.14 * s);
    p.drawPath(path);
}

void play(QPainter &p, double x, double y, double s, double) {
    p.save();
    p.setBrush(p.pen().color());
    p.drawPolygon(QPolygonF({{x + 0.2 * s, y}, {x + 0.9 * s, y + 0.5 * s}, {x + 0.2 * s, y + s}}));
    p.restore();
}

void scissors(QPainter &p, double x, double y, double s, double w) {
    p.drawEllipse(QRectF(x + w / 2, y + 0.65 * s, 0.3 * s, 0.3 * s));
    p.drawEllipse(QRectF(x + 0.7 * s - w / 2, y + 0.65 * s, 0.3 * s, 0.3 * s));
    p.drawLine(QPointF(x + 0.25 * s, y + 0.7 * s), QPointF(x + 0.8 * s, y));
    p.drawLine(QPointF(x + 0.75 * s, y + 0.7 * s), QPointF(x + 0.2 * s, y));
}

void trash(QPainter &p, double x, double y, double s, double w) {
    p.drawLine(QPointF(x, y + 0.15 * s), QPointF(x + s, y + 0.15 * s));
    p.drawRect(QRectF(x + 0.35 * s, y + w / 2, 0.3 * s, 0.15 * s));
    p.drawPolygon(QPolygonF({{x + 0.12 * s, y + 0.25 * s},
                             {x + 0.88 * s, y + 0.25 * s},
                             {x + 0.8 * s, y + s - w / 2},
                             {x + 0.2 * s, y + s - w / 2}}));
    p.drawLine(QPointF(x + 0.5 * s, y + 0.4 * s), QPointF(x + 0.5 * s, y + 0.85 * s));
}

void pencil(QPainter &p, double x, double y, double s, double w) {
    QPen pen = p.pen();
    pen.setWidthF(3 * w);
    p.save();
    p.setPen(pen);
    p.drawLine(QPointF(x + 0.25 * s, y + 0.75 * s), QPointF(x + 0.9 * s, y + 0.1 * s));
    p.restore();
    p.save();
    p.setBrush(p.pen().color());
    p.drawPolygon(QPolygonF({{x, y + s}, {x + 0.12 * s, y + 0.65 * s}, {x + 0.35 * s, y + 0.88 * s}}));
    p.restore();
}

// A drop-down's small arrow beside an icon.
void dropDown(QPainter &p, double x, double y, double s) {
    p.save();
    p.setBrush(p.pen().color());
    p.drawPolygon(QPolygonF({{x, y + 0.4 * s}, {x + 0.35 * s, y + 0.4 * s}, {x + 0.175 * s, y + 0.6 * s}}));
    p.restore();
}

// A toolbar of `icons`, a drop-down arrow after those `withArrow` marks and
// a separator after the fourth.
DrawRow drawnToolbar(std::vector<DrawIcon> icons, std::vector<bool> withArrow) {
    return [icons = std::move(icons), withArrow = std::move(withArrow)](QPainter &p, double left, double middle,
                                                                        int size) {
        const double w = std::max(1.0, size / 12.0), top = middle - size / 2.0;
        QPen pen(p.pen().color());
        pen.setWidthF(w);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        double x = left;
        for (size_t k = 0; k < icons.size(); ++k) {
            icons[k](p, x, top, size, w);
            x += size + 0.5 * size;
            if (k < withArrow.size() && withArrow[k]) {
                dropDown(p, x - 0.3 * size, top, size);
                x += 0.35 * size;
            }
            if (k == 3) {
                p.drawLine(QPointF(x, top), QPointF(x, top + size));
                x += 0.5 * size;
            }
        }
    };
}

// A toolbar of a face's symbol glyphs, each set apart as its own button.
DrawRow glyphToolbar(const char *family, const QString &glyphs) {
    return [family, glyphs](QPainter &p, double left, double middle, int size) {
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(size);
        p.setFont(font);
        const QFontMetricsF metrics(font);
        double x = left;
        for (const QChar c : glyphs) {
            if (c == QLatin1Char(' ')) continue;
            p.drawText(QPointF(x, middle + 0.35 * size), QString(c));
            x += std::max(metrics.horizontalAdvance(c), double(size)) + 0.5 * size;
        }
    };
}

// A line of text in a face.
DrawRow textLine(const Face &face, const QString &text) {
    return [face, text](QPainter &p, double left, double middle, int size) {
        QFont font(QString::fromLatin1(face.family));
        font.setPixelSize(size);
        font.setBold(face.bold);
        p.setFont(font);
        p.drawText(QPointF(left, middle + 0.35 * size), text);
    };
}

struct RowRead {
    int size;
    std::string read;
};

class ToolbarRows : public ::testing::Test {
  protected:
    void SetUp() override {
        models_ = installedModelFolder();
        if (models_.empty()) GTEST_SKIP() << "OCR models not fetched; run ./dev deps and build again";
    }

    // Each of `rows` drawn at every size from `first` to `last`, one under
    // the other, and read back: the text read nearest each row's middle,
    // left to right, for each size and row in that order.
    std::vector<RowRead> read(const std::vector<DrawRow> &rows, const Theme &theme, int first = kFirstSize,
                              int last = kLastSize) {
        int height = 24;
        for (int size = first; size <= last; ++size) height += int(rows.size()) * (2 * size + 12);
        QImage image(24 * kLastSize + 64, height, QImage::Format_RGB888);
        image.fill(theme.paper);
        std::vector<double> middles;
        std::vector<int> sizes;
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            double y = 24;
            for (int size = first; size <= last; ++size)
                for (const DrawRow &row : rows) {
                    painter.setPen(theme.ink);
                    middles.push_back(y + size);
                    sizes.push_back(size);
                    row(painter, 16, middles.back(), size);
                    y += 2 * size + 12;
                }
        }
        const std::string path = folder_.file("rows.png");
        if (!image.save(QString::fromStdString(path))) {
            ADD_FAILURE() << "the page was not written";
            return {};
        }
        const QJsonArray lines = QJsonDocument::fromJson(QByteArray::fromStdString(recognizeImage(path, models_)))
                                     .object()
                                     .value(QStringLiteral("lines"))
                                     .toArray();
        std::vector<std::vector<std::pair<int, std::string>>> found(middles.size());
        for (const QJsonValue &value : lines) {
            const QJsonObject line = value.toObject();
            const double middle =
                line.value(QStringLiteral("y")).toDouble() + line.value(QStringLiteral("height")).toDouble() / 2;
            size_t nearest = 0;
            for (size_t i = 1; i < middles.size(); ++i)
                if (std::abs(middles[i] - middle) < std::abs(middles[nearest] - middle)) nearest = i;
            found[nearest].emplace_back(line.value(QStringLiteral("x")).toInt(),
                                        line.value(QStringLiteral("text")).toString().toStdString());
        }
        std::vector<RowRead> read;
        for (size_t i = 0; i < found.size(); ++i) {
            std::sort(found[i].begin(), found[i].end());
            std::string text;
            for (const auto &[x, t] : found[i]) text += (text.empty() ? "" : " ") + t;
            read.push_back({sizes[i], text});
        }
        return read;
    }

    std::string models_;
    TemporaryFolder folder_;
};

// A toolbar, and the sizes on light and dark paper where some of it is
// still read: boxes drawn square (a page, a folder, a disk, a printer) read
// as "ロ" surely, which tells them from no kana; rows read as kana alone
// whose icons stand as close as a loose word's kana; a few pieces of a row
// the detector finds as lines of their own.
struct Toolbar {
    const char *name;
    DrawRow draw;
    const char *stillReadLight;
    const char *stillReadDark;
};

std::vector<Toolbar> toolbars() {
    return {
        {"file icons",
         drawnToolbar({page, folder, disk, printer, magnifier, scissors, trash, pencil},
                      {false, true, false, false, false, false, false, true}),
         "12-32", "12-32"},
        {"edit icons",
         drawnToolbar({scissors, page, pencil, trash, gear, play, folder, magnifier},
                      {false, false, true, false, true, false, false, false}),
         "12-32", "12-32"},
        {"media icons", drawnToolbar({play, gear, disk, magnifier, trash, printer}, {}), "24-26,30,32",
         "18,20-22,25,31"},
        {"DejaVu Sans symbols", glyphToolbar("DejaVu Sans", QStringLiteral("⚙★▶✎⌂✂☆◆")), "12-13,20,27,29-32",
         "16-17,19-32"},
        {"Noto Sans CJK JP symbols", glyphToolbar("Noto Sans CJK JP", QStringLiteral("★▶■●▲◆▼☆")), "26-28,30-32",
         "19,21-22,24,32"},
    };
}

// A toolbar of icons, drawn shapes or a face's symbols, under a menu bar
// reads as nothing on light and dark paper at every size from 12 to 32 px
// but those listed.
TEST_F(ToolbarRows, ARowOfIconsIsLeftOutOfTheText) {
    const DrawRow menuBar = textLine({"DejaVu Sans", false, false}, QStringLiteral("File Edit View Help"));
    for (const char *family : {"DejaVu Sans", "Noto Sans CJK JP"})
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(family)))
            << family << " is not installed (cmake/debian-packages.txt lists its package)";
    for (const Toolbar &toolbar : toolbars())
        for (const Theme &theme : kThemes)
            for (int first = kFirstSize; first <= kLastSize; first += 11) {
                const std::vector<RowRead> rows =
                    read({menuBar, toolbar.draw}, theme, first, std::min(kLastSize, first + 10));
                for (size_t i = 1; i < rows.size(); i += 2) {
                    const RowRead &row = rows[i];
                    const bool dark = std::string(theme.name) == "dark";
                    if (sizeListed(dark ? toolbar.stillReadDark : toolbar.stillReadLight, row.size)) continue;
                    EXPECT_EQ(row.read, "") << toolbar.name << ", " << theme.name << ", " << row.size << " px";
                }
            }
}

// The sizes where each line of the pages below reads exactly, for each
// face, page and paper in turn, as measured before rows of icons were left
// out (TOOLBAR_ROWS_LIST=1 prints them as they read now).
const char *const kReadExactly[] = {
    "12-32",
    "",
    "12-30",
    "12,17,20,22,24-27,29",
    "",
    "",
    "14-32",
    "12-32",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "12-32",
    "20-21,23,25-32",
    "",
    "",
    "14-32",
    "12-31",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "",
    "14-32",
    "12-32",
    "",
    "12-32",
    "12-13,15,18,22",
    "12-32",
    "",
    "",
    "14-32",
    "12-32",
    "",
    "12-32",
    "13,15-16,32",
    "12-32",
    "",
    "12-32",
    "12,17,19-23,26-27,29",
    "",
    "",
    "14-17,24-32",
    "12-32",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "12-32",
    "12,20-21,23,25-32",
    "",
    "",
    "14-17,24-32",
    "12-32",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "",
    "14-17,24-32",
    "12-32",
    "",
    "12-32",
    "13-16,26,28",
    "12-32",
    "",
    "",
    "14-17,24-32",
    "12-32",
    "",
    "12-32",
    "13,15-17,28,30",
    "12-32",
    "",
    "13-32",
    "15,17,20,22-27",
    "",
    "23-24",
    "18-32",
    "13-32",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "13-32",
    "20-21,23,25-32",
    "",
    "",
    "18-32",
    "14-32",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "23-24,26-27,30",
    "16-32",
    "13-32",
    "",
    "12-32",
    "24,30-31",
    "12-32",
    "",
    "",
    "18-32",
    "14-32",
    "",
    "12-32",
    "18-19,29,32",
    "12-32",
    "",
    "12-25,27,29,31",
    "13,26",
    "",
    "",
    "12-17,24-29",
    "12-19,21,23-29",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "12-32",
    "12-13,21,23-27,29-32",
    "",
    "",
    "12-17,24-29",
    "12-19,21,23-28",
    "12-32",
    "",
    "",
    "",
    "",
    "",
    "12-32",
    "",
    "",
    "12,14-17,24-29",
    "12-19,21,23-29",
    "",
    "12-32",
    "12-17",
    "12-32",
    "",
    "",
    "12,14-17,24-29",
    "12-19,21,23-29",
    "",
    "12-32",
    "13-17,24-29",
};

// Short lines of text set apart as a toolbar's icons are keep their
// reading: single kana and Han, a button's word, a sign alone, figures and
// letters spaced apart, on a page with Japanese and on one of Latin alone,
// light and dark. Each reads exactly at the sizes listed for its face and
// paper, where it read so before rows of icons were left out.
TEST_F(ToolbarRows, ShortLinesOfTextSetApartKeepTheirReading) {
    const std::vector<std::vector<const char *>> pages{
        {"OK", "×", "1 2 3", "あ", "ア イ ウ", "× OK", "A B C D E F G", "1 2 3 4 5 6 7", "10 20 30 40 50",
         "月 火 水 木 金 土 日", "ア イ ウ エ オ カ", "あ い う え お か", "設定 表示 編集", "+ - × ÷ ="},
        {"OK", "×", "× OK", "A B C D E F G", "1 2 3 4 5 6 7", "+ - × ÷ =", "10 20 30 40 50", "x y z w v u"}};
    const std::vector<Face> faces{{"DejaVu Sans", false, false},
                                  {"Liberation Sans", false, false},
                                  {"Noto Sans CJK JP", false, false},
                                  {"DejaVu Sans", true, false}};
    const bool listing = std::getenv("TOOLBAR_ROWS_LIST") != nullptr;
    size_t entry = 0;
    for (const Face &face : faces) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(face.family)))
            << face.family << " is not installed (cmake/debian-packages.txt lists its package)";
        for (const auto &lines : pages) {
            std::vector<DrawRow> rows;
            for (const char *line : lines) rows.push_back(textLine(face, QString::fromUtf8(line)));
            for (const Theme &theme : kThemes) {
                std::vector<std::vector<int>> exact(lines.size());
                for (int first = kFirstSize; first <= kLastSize; first += 6) {
                    const std::vector<RowRead> read = this->read(rows, theme, first, std::min(kLastSize, first + 5));
                    for (size_t i = 0; i < read.size(); ++i) {
                        const char *line = lines[i % lines.size()];
                        if (read[i].read == line) exact[i % lines.size()].push_back(read[i].size);
                        if (listing || entry + i % lines.size() >= std::size(kReadExactly)) continue;
                        if (sizeListed(kReadExactly[entry + i % lines.size()], read[i].size)) {
                            EXPECT_EQ(read[i].read, line)
                                << describe(face) << ", " << theme.name << ", " << read[i].size << " px";
                        }
                    }
                }
                if (listing)
                    for (const std::vector<int> &sizes : exact) {
                        std::string list;
                        for (size_t k = 0; k < sizes.size(); ++k)
                            if (k == 0 || sizes[k] != sizes[k - 1] + 1) {
                                size_t end = k;
                                while (end + 1 < sizes.size() && sizes[end + 1] == sizes[end] + 1) ++end;
                                list += (list.empty() ? "" : ",") + std::to_string(sizes[k]) +
                                        (end > k ? "-" + std::to_string(sizes[end]) : "");
                            }
                        std::printf("\"%s\",\n", list.c_str());
                    }
                entry += lines.size();
            }
        }
    }
    if (!listing) {
        EXPECT_EQ(entry, std::size(kReadExactly));
    }
}

// Lines of drawn ink with the glyphs a model might read on them, at every
// height from 12 to 32 rows, light and dark, under a menu bar read surely
// as Latin: a row of icons set apart, read
// doubtfully with kana, Han or a sign among its letters, is left out; the
// same ink read surely, read as Latin letters alone, read as kana alone
// where it stands as close as a loose word's kana, with fewer icons, with a
// word as wide as two icons, on a page with a line of words read as Han
// surely, or on one with no line of words read surely, stays.
TEST(ToolbarRowsOfInk, ARowOfIconsIsToldByItsPiecesAndItsDoubtfulReading) {
    // ロ, 用, a, ©, 設, " "
    const Dictionary dictionary{"", "\xE3\x83\xAD", "\xE7\x94\xA8", "a", "\xC2\xA9", "\xE8\xA8\xAD", " "};
    const int32_t ro = 1, han = 2, latin = 3, sign = 4, setting = 5, kanaAlone = -1;
    struct Case {
        const char *what;
        int icons;
        double gap;      // between icons, a share of their height
        bool wideWord;   // the second icon drawn as a word twice as wide
        float score;     // of every glyph read
        int32_t letters; // read on the icons: kana, Han and a sign in turn, or Latin or kana alone
        bool hanPage;    // a line of words read as Han surely beside it
        bool leftOut;
        int lowest = 12;       // rows: icons set closer are those of twice the scale
        bool latinPage = true; // a line of words read as Latin surely beside it
    };
    const Case cases[] = {
        {"six icons read doubtfully", 6, 0.4, false, 0.4f, ro, false, true},
        {"six icons set closer, as at twice the scale", 6, 0.23, false, 0.4f, ro, false, true, 24},
        {"five icons read doubtfully", 5, 0.4, false, 0.4f, ro, false, true},
        {"the icons read surely", 6, 0.4, false, 0.95f, ro, false, false},
        {"the icons read as Latin letters alone", 6, 0.4, false, 0.4f, latin, false, false},
        {"four icons", 4, 0.4, false, 0.4f, ro, false, false},
        {"a word among them", 6, 0.4, true, 0.4f, ro, false, false},
        {"pieces set as close as letters", 6, 0.1, false, 0.4f, ro, false, false},
        {"on a page of Han", 6, 0.4, false, 0.4f, ro, true, false},
        {"on a page with no line of words", 6, 0.4, false, 0.4f, ro, false, false, 12, false},
        {"read as kana alone, set wide apart", 6, 0.6, false, 0.4f, kanaAlone, false, true},
        {"read as kana alone, set as a loose word's kana", 6, 0.25, false, 0.4f, kanaAlone, false, false, 20},
    };
    for (const Case &c : cases)
        for (int h = c.lowest; h <= 32; ++h)
            for (const bool dark : {false, true}) {
                const cv::Scalar paper = dark ? cv::Scalar(43, 43, 43) : cv::Scalar(255, 255, 255),
                                 ink = dark ? cv::Scalar(222, 222, 222) : cv::Scalar(40, 40, 40);
                const int gap = std::max(1, int(std::lround(c.gap * h)));
                cv::Mat line(h + 8, 8 + c.icons * (2 * h + gap), CV_8UC3, paper);
                std::vector<Glyph> glyphs;
                int x = 4;
                for (int k = 0; k < c.icons; ++k) {
                    const int wide = c.wideWord && k == 1 ? 2 * h : h;
                    // A box with a bar across it, as a page or a disk is drawn,
                    // its strokes inside its `wide` by `h` pixels.
                    const int stroke = std::max(1, h / 12);
                    cv::rectangle(line, cv::Rect(x, 4, wide, h), ink, cv::FILLED);
                    cv::rectangle(line, cv::Rect(x + stroke, 4 + stroke, wide - 2 * stroke, h - 2 * stroke), paper,
                                  cv::FILLED);
                    cv::rectangle(line, cv::Rect(x, 4 + h / 2, wide, stroke), ink, cv::FILLED);
                    const int32_t read = c.letters == latin       ? latin
                                         : c.letters == kanaAlone ? ro
                                         : k % 3 == 0             ? ro
                                         : k % 3 == 1             ? han
                                                                  : sign;
                    if (k > 0) glyphs.push_back({6, c.score, x - gap / 2.0});
                    glyphs.push_back({read, c.score, x + wide / 2.0});
                    x += wide + gap;
                }
                line = line(cv::Rect(0, 0, x + 4 - gap, line.rows)).clone();
                std::vector<std::vector<Glyph>> page{glyphs};
                std::vector<cv::Mat> lines{line};
                // A line of words (a menu bar's) read surely as Latin, or as Han.
                const auto addWords = [&](int32_t letter) {
                    cv::Mat words(h + 8, 8 + 8 * h, CV_8UC3, paper);
                    cv::rectangle(words, cv::Rect(4, 4, 8 * h, h), ink, cv::FILLED);
                    std::vector<Glyph> read;
                    for (int k = 0; k < 8; ++k) read.push_back({letter, 0.98f, 4 + (k + 0.5) * h});
                    page.push_back(read);
                    lines.push_back(words);
                };
                if (c.latinPage) addWords(latin);
                if (c.hanPage) addWords(setting);
                const std::vector<bool> icons = linesOfIcons(page, dictionary, lines);
                ASSERT_EQ(icons.size(), page.size());
                EXPECT_EQ(icons[0], c.leftOut) << c.what << ", " << h << " rows" << (dark ? ", dark" : "");
                for (size_t i = 1; i < icons.size(); ++i) EXPECT_FALSE(icons[i]) << c.what << ": the line of words";
            }
}

} // namespace
} // namespace ocrtool::test
