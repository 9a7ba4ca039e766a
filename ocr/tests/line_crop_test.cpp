#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/tests/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

using namespace tessaron;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// One line of DejaVu Sans drawn on a large canvas, then cut out with the
// given margins around its ink, as a capture of part of the screen cuts it.
QImage croppedLine(const QString &text, int pixelSize, int left, int top, int right, int bottom,
                   QColor background = Qt::white, QColor ink = Qt::black) {
    QImage canvas(2000, 200, QImage::Format_RGB32);
    canvas.fill(background);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    {
        QPainter p(&canvas);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(100, 100, text);
    }
    const QRect ink_ = QFontMetrics(font).tightBoundingRect(text).translated(100, 100);
    return canvas.copy(ink_.adjusted(-left, -top, right, bottom));
}

} // namespace

TEST(NeuralProvider, ThinImagesGetAMarginOfTheirBackground) {
    // Wide at the sides, narrower above and below: the detector's work
    // grows with the rows.
    EXPECT_EQ(thinImageMargin(QSize(1800, 200)), QSize(50, 25));
    EXPECT_EQ(thinImageMargin(QSize(1600, 72)), QSize(18, 12));
    // A line narrower than a window reaches that width.
    EXPECT_EQ(thinImageMargin(QSize(1000, 36)), QSize(220, 12));
    EXPECT_EQ(thinImageMargin(QSize(100, 1000)), QSize(25, 12));
    EXPECT_EQ(thinImageMargin(QSize(1280, 800)), QSize(0, 0));
    EXPECT_EQ(thinImageMargin(QSize()), QSize(0, 0));
    // Dark text on a dark card: the margin is the card's colour, not white.
    const QImage crop = croppedLine(QStringLiteral("Dark card"), 20, 2, 2, 2, 2, QColor(0x1f, 0x21, 0x25), Qt::white);
    const QImage framed = withMargin(crop, QSize(16, 6));
    EXPECT_EQ(framed.size(), crop.size() + QSize(32, 12));
    EXPECT_EQ(QColor(framed.pixel(0, 0)), QColor(0x1f, 0x21, 0x25));
    EXPECT_EQ(QColor(framed.pixel(framed.width() - 1, framed.height() - 1)), QColor(0x1f, 0x21, 0x25));
    EXPECT_EQ(framed.pixel(16 + crop.width() / 2, 6 + crop.height() / 2),
              crop.pixel(crop.width() / 2, crop.height() / 2));
    // A capture of a screen at scale 2 carries that ratio: framed pixel for
    // pixel all the same, not drawn at half its size.
    QImage hidpi = crop;
    hidpi.setDevicePixelRatio(2);
    EXPECT_EQ(withMargin(hidpi, QSize(16, 6)).copy(16, 6, crop.width(), crop.height()), crop);
}

// Crops of clean rendered lines, their text touching the crop's edges or not,
// read by the real program: each one line, as it reads on screen, with no
// stray letter and no word torn off.
TEST(NeuralProvider, RealProgramReadsCropsOfOneLineWhole) {
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR) + "/share/tessaron/NeuralOCR";
    auto provider = NeuralOcrProvider::make(root, nullptr, {});
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QString texts[] = {QStringLiteral("the lazy dog near Marble Bridge."),
                             QStringLiteral("Invoice number 482131 was paid on 14 March 2024."),
                             QStringLiteral("Please restart the application to finish installing the update.")};
    struct Cut {
        int size, left, top, right, bottom;
    };
    const Cut cuts[] = {{28, 1, 1, 1, 1},   {28, 6, 2, 40, 3}, {28, 0, 12, 300, 0}, {16, 1, 1, 2, 1},
                        {16, 20, 6, 6, 20}, {20, 3, 0, 90, 8}, {36, 2, 4, 2, 4},    {56, 1, 2, 1, 2}};
    for (const QString &text : texts)
        for (const Cut &c : cuts) {
            const QImage crop = croppedLine(text, c.size, c.left, c.top, c.right, c.bottom);
            const OcrLines lines = provider->recognize(crop);
            QStringList read;
            for (const auto &l : lines) read << l.text;
            EXPECT_EQ(read.join(QStringLiteral(" | ")), text)
                << c.size << " px, margins " << c.left << " " << c.top << " " << c.right << " " << c.bottom << ", "
                << crop.width() << " x " << crop.height();
        }
}

// Browser-rendered lines cut a few device pixels around their ink (the
// benchmark's tight crops): the detector parts words so close there that a
// piece's crop holds a glyph of its neighbour ("lazy dog J near", "482131 .
// was") or reads a zero as "o"; each reads as its line.
TEST(NeuralProvider, RealProgramReadsTightScreenCropsWithoutStrayGlyphs) {
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR) + "/share/tessaron/NeuralOCR";
    auto provider = NeuralOcrProvider::make(root, nullptr, {});
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QDir data(QStringLiteral(TESSARON_SOURCE_DIR "/ocr/bench/data/crops"));
    const QStringList crops = data.entryList({QStringLiteral("tight*.png")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(crops.isEmpty());
    for (const QString &name : crops) {
        QFile truth(data.filePath(name.section(QLatin1Char('@'), 0, 0) + QStringLiteral(".txt")));
        ASSERT_TRUE(truth.open(QIODevice::ReadOnly)) << name.toStdString();
        const QImage crop(data.filePath(name));
        ASSERT_FALSE(crop.isNull()) << name.toStdString();
        QStringList read;
        for (const auto &l : provider->recognize(crop)) read << l.text;
        EXPECT_EQ(read.join(QStringLiteral(" | ")), QString::fromUtf8(truth.readAll()).trimmed()) << name.toStdString();
    }
}

// Rendered lines cut as a capture cuts them (tools/ocr/tests/data/letters):
// capitals, prices with the euro, pound and yen signs, middle dots, a
// bullet and an arrow, descenders cut at the lower edge, and half of the
// next or the previous line at an edge. The path reads each as it stands,
// case and signs included, and leaves the half line out.
TEST(NeuralProvider, RealProgramReadsEveryLetterAsItStands) {
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR) + "/share/tessaron/NeuralOCR";
    auto provider = NeuralOcrProvider::make(root, nullptr, {});
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QDir data(QStringLiteral(TESSARON_SOURCE_DIR "/tools/ocr/tests/data/letters"));
    QFile cases(data.filePath(QStringLiteral("cases.txt")));
    ASSERT_TRUE(cases.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList rows = QString::fromUtf8(cases.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(rows.isEmpty());
    for (const QString &row : rows) {
        const QString name = row.section(QLatin1Char('\t'), 0, 0), text = row.section(QLatin1Char('\t'), 1);
        const QImage crop(data.filePath(name + QStringLiteral(".png")));
        ASSERT_FALSE(crop.isNull()) << name.toStdString();
        QStringList read;
        for (const auto &l : provider->recognize(crop)) read << l.text;
        EXPECT_EQ(read.join(QStringLiteral(" | ")).toStdString(), text.toStdString()) << name.toStdString();
    }
}
