#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/tests/test_helpers.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::testing;

namespace {
const QString kHeader =
    QStringLiteral("level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n");
QString row(const QString &key, double left, double top, double w, double h, const QString &conf, const QString &text,
            const QString &level = QStringLiteral("5")) {
    const QStringList k = key.split(QLatin1Char(':'));
    return QStringList{level,
                       k[0],
                       k[1],
                       k[2],
                       k[3],
                       QStringLiteral("1"),
                       QString::number(left),
                       QString::number(top),
                       QString::number(w),
                       QString::number(h),
                       conf,
                       text}
               .join(QLatin1Char('\t')) +
           QLatin1Char('\n');
}
TesseractTiles::Tile wholeTile(double w = 10000, double h = 10000) {
    return {QRectF(0, 0, w, h), QRectF(0, 0, w, h)};
}

QString bundleOcrRoot() {
    return QStringLiteral(TESSARON_BUNDLE_DIR) + QStringLiteral("/share/tessaron/OCR");
}
} // namespace

TEST(TesseractTSV, RowsAreFilteredAndGrouped) {
    EXPECT_TRUE(TesseractOcrProvider::lines(kHeader, wholeTile()).empty());
    EXPECT_TRUE(TesseractOcrProvider::lines(QString(), wholeTile()).empty());
    QString tsv = kHeader;
    tsv += row("1:1:1:2", 0, 0, 40, 10, "90", "b1");
    tsv += row("1:1:1:1", 0, 20, 40, 10, "96.5", "a");
    tsv += row("1:1:1:2", 45, 0, 40, 10, "70", "b2");
    tsv += row("1:1:1:3", 0, 40, 40, 10, "-1", "skipped");
    tsv += row("1:1:1:3", 0, 40, 0, 10, "90", "zero");
    tsv += row("1:1:1:3", 0, 40, 10, 10, "nan", "nan");
    tsv += row("1:1:1:3", 0, 40, 10, 10, "90", "   ");
    tsv += row("1:1:1:3", 0, 40, 10, 10, "90", "line", QStringLiteral("4"));
    tsv += QStringLiteral("5\t1\t1\t1\t4\t1\t0\t60\t10\t10\t150\n");        // eleven fields
    tsv += QStringLiteral("5\t1\t1\t1\t5\t1\t0\t80\t10\t10\t150\tx\ty \n"); // thirteen parts
    const auto lines = TesseractOcrProvider::lines(tsv, wholeTile());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, QStringLiteral("b1 b2"));
    EXPECT_DOUBLE_EQ(lines[0].confidence, 0.8);
    EXPECT_EQ(lines[1].text, QStringLiteral("a"));
    EXPECT_DOUBLE_EQ(lines[1].confidence, 0.965);
    EXPECT_EQ(lines[2].text, QStringLiteral("x\ty"));
    EXPECT_DOUBLE_EQ(lines[2].confidence, 1.0);
}

TEST(TesseractTSV, TileOffsetAndOwnership) {
    TesseractTiles::Tile tile{QRectF(1000, 2000, 600, 600), QRectF(1010, 2000, 100, 100)};
    QString tsv = kHeader + row("1:1:1:1", 10, 20, 10, 10, "90", "in") + row("1:1:1:2", 105, 20, 10, 10, "90", "edge") +
                  row("1:1:1:3", 5, 40, 10, 10, "90", "low");
    const auto lines = TesseractOcrProvider::lines(tsv, tile);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rect.topLeft(), QPointF(1010, 2020));
    EXPECT_EQ(lines[1].text, QStringLiteral("low")); // centre x 1010 == owned.minX
}

TEST(TesseractTSV, GapsAndCJKJoins) {
    using W = TesseractOcrProvider::Word;
    auto words = [](std::vector<std::pair<QString, std::pair<double, double>>> spec, double h) {
        std::vector<W> out;
        for (auto &[t, x] : spec) out.push_back({t, QRectF(x.first, 0, x.second - x.first, h), 0.9});
        return out;
    };
    auto l = TesseractOcrProvider::groupWords(words({{"a", {0, 40}}, {"b", {50, 90}}, {"c", {110, 150}}}, 10));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].text, QStringLiteral("a b"));
    EXPECT_EQ(TesseractOcrProvider::groupWords(words({{"a", {0, 10}}, {"b", {22, 30}}}, 6)).size(), 1u);
    EXPECT_EQ(TesseractOcrProvider::groupWords(words({{"a", {0, 10}}, {"b", {22.5, 30}}}, 6)).size(), 2u);
    struct Case {
        const char *a, *b, *joined;
    };
    for (const Case &c : {Case{"你好", "世界", "你好世界"}, Case{"Hello", "世界", "Hello世界"},
                          Case{"价格", "100", "价格100"}, Case{"Hello", "world", "Hello world"}}) {
        auto j = TesseractOcrProvider::groupWords(
            words({{QString::fromUtf8(c.a), {0, 10}}, {QString::fromUtf8(c.b), {12, 20}}}, 10));
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].text, QString::fromUtf8(c.joined));
    }
}

TEST(TesseractRuntime, ConstructionChecksTheRuntime) {
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + "/x86_64/bin");
    QDir().mkpath(root + "/tessdata");
    QFile::link(QStringLiteral("/usr/bin/tesseract"), root + "/x86_64/bin/tesseract");
    auto manifest = [&](const QByteArray &json) {
        QFile f(root + "/x86_64/runtime.json");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(json);
    };
    for (const char *l : {"eng", "chi_sim", "chi_tra"})
        QFile(root + "/tessdata/" + l + ".traineddata").open(QIODevice::WriteOnly);
    manifest("{\"minimumSystemVersion\": [3, 0]}");
    EXPECT_EQ(TesseractOcrProvider::make(root, {}), nullptr) << "jpn missing";
    QFile(root + "/tessdata/jpn.traineddata").open(QIODevice::WriteOnly);
    EXPECT_NE(TesseractOcrProvider::make(root, {}), nullptr);
    struct Case {
        const char *json;
        bool ok;
    };
    for (const Case &c :
         {Case{"{\"minimumSystemVersion\": [3]}", false}, Case{"{\"minimumSystemVersion\": [\"3\", \"0\"]}", false},
          Case{"{}", false}, Case{"[1, 2]", false}, Case{"{\"minimumSystemVersion\": [3, 0, 7, 1]}", true},
          Case{"{\"minimumSystemVersion\": [999, 0]}", false}}) {
        manifest(c.json);
        EXPECT_EQ(TesseractOcrProvider::make(root, {}) != nullptr, c.ok) << c.json;
    }
}

TEST(TesseractEngine, ArgumentsAreExact) {
    EXPECT_EQ(TesseractOcrProvider::arguments("/t/input.png", "/r", 11),
              (QStringList{"/t/input.png", "stdout", "--tessdata-dir", "/r/tessdata", "-l", "chi_sim+eng+chi_tra+jpn",
                           "--psm", "11", "-c", "tessedit_create_tsv=1"}));
}

TEST(TesseractEngine, ScannedPagesLoadTheModelsOfTheirScript) {
    const struct {
        const char *detection, *languages;
    } cases[] = {
        {"Page number: 0\nOrientation in degrees: 0\nScript: Latin\nScript confidence: 22.67\n", "eng"},
        {"Script: Han\nScript confidence: 9.1\n", "chi_sim+chi_tra+eng"},
        {"Script: Japanese\nScript confidence: 4\n", "jpn+eng"},
        {"Script: Katakana\nScript confidence: 3.5\n", "jpn+eng"},
        // Scripts without a model here, unsure detections and none at all read with every model.
        {"Script: Cyrillic\nScript confidence: 12\n", "chi_sim+eng+chi_tra+jpn"},
        {"Script: Latin\nScript confidence: 0.4\n", "chi_sim+eng+chi_tra+jpn"},
        {"Script: Latin\n", "chi_sim+eng+chi_tra+jpn"},
        {"Too few characters. Skipping this page\n", "chi_sim+eng+chi_tra+jpn"},
        {"", "chi_sim+eng+chi_tra+jpn"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TesseractOcrProvider::languagesForScript(QString::fromUtf8(c.detection)),
                  QString::fromUtf8(c.languages))
            << c.detection;
    EXPECT_EQ(TesseractOcrProvider::arguments("/t/input.png", "/r", 3, QStringLiteral("eng")),
              (QStringList{"/t/input.png", "stdout", "--tessdata-dir", "/r/tessdata", "-l", "eng", "--psm", "3", "-c",
                           "tessedit_create_tsv=1"}));

    // The real detection on rendered pages: English prose reads with the
    // English model alone, and still whole; a page of two words is read
    // with every model.
    OCRWork::Limits limits;
    limits.tileTimeout = 120;
    auto provider = TesseractOcrProvider::make(bundleOcrRoot(), limits);
    ASSERT_NE(provider, nullptr) << "the build lays out the Tesseract runtime in " << bundleOcrRoot().toStdString();
    std::vector<std::pair<QString, int>> rows;
    const QStringList prose{QStringLiteral("The committee published its findings on Monday"),
                            QStringLiteral("after a long review of the public accounts and"),
                            QStringLiteral("the letters that readers had sent in over the"),
                            QStringLiteral("summer months, with a short note on the method")};
    for (int i = 0; i < prose.size(); ++i) rows.push_back({prose[i], 60 + 50 * i});
    const QImage page = renderText(QSize(1000, 280), rows, 28);
    EXPECT_EQ(provider->pageLanguages(page, 120), QStringLiteral("eng"));
    EXPECT_EQ(provider->pageLanguages(renderText(QSize(300, 80), {{QStringLiteral("Hi"), 50}}, 28), 120),
              TesseractOcrProvider::allLanguages());
    OCRWork::Context context;
    context.documentPage = true;
    OCRWork::Scope scope(context);
    QStringList read;
    for (const OcrLine &line : provider->recognize(page)) read << line.text;
    EXPECT_EQ(read, prose);
}

TEST(TesseractEngine, RecognisesRenderedTextWithTheRealProgram) {
    // A long tile limit: on two loaded cores (the sanitizer pass) one tile took
    // over the default 20 s; the limits have tests of their own.
    OCRWork::Limits limits;
    limits.tileTimeout = 120;
    auto provider = TesseractOcrProvider::make(bundleOcrRoot(), limits);
    ASSERT_NE(provider, nullptr) << "the build lays out the Tesseract runtime in " << bundleOcrRoot().toStdString();
    const QImage image = renderText(
        QSize(900, 200),
        {{QStringLiteral("Quarterly revenue report"), 60}, {QStringLiteral("Second line of text"), 130}}, 32);
    std::vector<OCRProgress> reports;
    OCRWork::Context context;
    context.progress = [&](const OCRProgress &p) { reports.push_back(p); };
    OCRWork::Scope scope(context);
    const auto lines = provider->recognize(image);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, QStringLiteral("Quarterly revenue report"));
    EXPECT_EQ(lines[1].text, QStringLiteral("Second line of text"));
    EXPECT_LT(lines[0].rect.bottom(), lines[1].rect.top());
    EXPECT_GT(lines[0].confidence, 0.5);
    EXPECT_EQ(reports, (std::vector<OCRProgress>{{0, 1, false}, {1, 1, false}}));
}

TEST(TesseractEngine, BadInputEndsAsSpecified) {
    auto provider = TesseractOcrProvider::make(bundleOcrRoot(), {});
    ASSERT_NE(provider, nullptr);
    QImage white(1, 1, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_THROW(provider->recognize(white), OcrError);
    EXPECT_THROW(provider->recognize(QImage()), LocalOCRError);
    // A deadline already past: nothing runs.
    OCRWork::Context context;
    context.deadline = OCRWork::uptime() - 1;
    OCRWork::Scope scope(context);
    try {
        provider->recognize(renderText(QSize(200, 60), {{QStringLiteral("late"), 40}}));
        FAIL();
    } catch (const LocalOCRError &e) {
        EXPECT_EQ(e.kind(), LocalOCRError::totalTimedOut);
    }
}

TEST(TesseractEngine, CancellationIsNotAFailure) {
    auto provider = TesseractOcrProvider::make(bundleOcrRoot(), {});
    ASSERT_NE(provider, nullptr);
    OCRWork::Context context;
    context.cancellation = std::make_shared<CancellationSource>();
    context.cancellation->cancel();
    OCRWork::Scope scope(context);
    EXPECT_THROW(provider->recognize(renderText(QSize(200, 60), {{QStringLiteral("text"), 40}})), CancellationError);
}

TEST(TableDash, NumericColumnsOnly) {
    OcrTableLayout layout;
    layout.bounds = QRectF(0, 0, 300, 200);
    layout.columns = {0, 100, 200, 300};
    layout.rowBoundaries = {0, 40, 80, 120, 160, 200};
    layout.rows = {{"h1", "h2", "h3"}, {"12", "a", "x"}, {"", "b", "y"}, {"3.5", "n/a", "z"}, {"–", "c", "w"}};
    const OcrLine dash = line("-", 30, 130, 40, 6);
    EXPECT_EQ(normalizeTableDash(dash, layout).text, QStringLiteral("—"));
    EXPECT_EQ(normalizeTableDash(line("-", 130, 130, 40, 6), layout).text, QStringLiteral("-"));
    EXPECT_EQ(normalizeTableDash(line(QStringLiteral("一"), 30, 130, 10, 10), layout).text, QStringLiteral("一"));
}
