#include "core/json_coding.h"
#include "ocr/engines/neural_line_reconciliation.h"
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/tests/test_helpers.h"
#include "ocr/text/ocr_document.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <QTimer>

using namespace tessaron;
using namespace tessaron::testing;

namespace {

// A neural OCR folder whose program is a shell stand-in.
struct FakeNeuralRoot {
    QTemporaryDir dir;
    QString marker() const { return dir.path() + "/ran"; }
    explicit FakeNeuralRoot(const QByteArray &body, bool withCls = true) {
        QDir().mkpath(dir.path() + "/x86_64/bin");
        QDir().mkpath(dir.path() + "/models");
        writeScript(dir.path() + "/x86_64/bin", "tessaron-ocr", "echo x >> " + marker().toUtf8() + "\n" + body);
        for (const char *m : {"det", "rec", "cls"})
            if (withCls || QByteArray(m) != "cls")
                QFile(dir.path() + "/models/" + m + ".onnx").open(QIODevice::WriteOnly);
    }
    // Prints the JSON held in a file (the child's environment is fixed).
    static FakeNeuralRoot printing(const QByteArray &json, QTemporaryDir &store) {
        const QString path = store.path() + "/response.json";
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(json);
        f.close();
        return FakeNeuralRoot("cat " + path.toUtf8() + "\n");
    }
    int runs() const {
        QFile f(marker());
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return int(f.readAll().count('\n'));
    }
};

class RecordingProvider : public OcrProvider {
  public:
    QString name() const override { return QStringLiteral("recording"); }
    OcrLines recognize(const QImage &) override {
        ++calls;
        seenDeadline = OCRWork::deadline();
        OCRWork::report({0, 1, false});
        if (fail) throw LocalOCRError::makeTotalTimedOut();
        return result;
    }
    std::atomic<int> calls{0};
    double seenDeadline = 0;
    bool fail = false;
    OcrLines result;
};

QByteArray response(const QByteArray &lines, int schema = 1) {
    return "{\"schema\": " + QByteArray::number(schema) + ", \"lines\": [" + lines + "]}";
}

QImage textImage(int width, int height = 200) {
    return renderText(QSize(width, height), {{QStringLiteral("Some text here"), 80}}, 28, 100);
}

} // namespace

TEST(NeuralProvider, ConstructionNeedsProgramAndAllModels) {
    FakeNeuralRoot complete("exit 0\n");
    EXPECT_NE(NeuralOcrProvider::make(complete.dir.path(), nullptr, {}), nullptr);
    FakeNeuralRoot noCls("exit 0\n", false);
    EXPECT_EQ(NeuralOcrProvider::make(noCls.dir.path(), nullptr, {}), nullptr);
    QFile::setPermissions(complete.dir.path() + "/x86_64/bin/tessaron-ocr", QFileDevice::ReadOwner);
    EXPECT_EQ(NeuralOcrProvider::make(complete.dir.path(), nullptr, {}), nullptr);
}

TEST(NeuralProvider, LineCheck) {
    const TesseractTiles::Tile tile{QRectF(1000, 0, 500, 100), QRectF(1256, 0, 200, 100)};
    using L = NeuralOcrProvider::Response::Line;
    auto make = [](double x, double w, double conf = 0.9, double h = 20) {
        return L{"t", conf, x, 10, w, h, std::nullopt};
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const L &bad : {make(300, 50, 1.2), make(-1, 50), make(300, 0), make(300, 50, 0.9, inf), make(460, 42)})
        EXPECT_THROW(NeuralOcrProvider::line(bad, tile), LocalOCRError);
    EXPECT_NO_THROW(NeuralOcrProvider::line(make(460, 41), tile));          // reaches exactly 1 px beyond the crop
    EXPECT_FALSE(NeuralOcrProvider::line(make(10, 40), tile).has_value());  // centre in the margin
    EXPECT_TRUE(NeuralOcrProvider::line(make(236, 40), tile).has_value());  // centre on the owned left edge
    EXPECT_FALSE(NeuralOcrProvider::line(make(436, 40), tile).has_value()); // centre on the owned right edge
    L spaces = make(300, 50);
    spaces.text = "   ";
    EXPECT_FALSE(NeuralOcrProvider::line(spaces, tile).has_value());
    L padded = make(300, 50);
    padded.text = " a b ";
    const auto kept = NeuralOcrProvider::line(padded, tile);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->text, QStringLiteral(" a b "));
    EXPECT_EQ(kept->rect, QRectF(1300, 10, 50, 20));
    EXPECT_EQ(kept->angle, 0);
}

TEST(NeuralProvider, DecodingLimits) {
    const TesseractTiles::Tile tile{QRectF(0, 0, 500, 100), QRectF(0, 0, 500, 100)};
    const QByteArray one = "{\"text\": \"a\", \"confidence\": 0.9, \"x\": 1, \"y\": 1, \"width\": 10, \"height\": 10}";
    EXPECT_THROW(decodeNeuralResponse(QString::fromUtf8(response(one, 2)), tile), LocalOCRError);
    EXPECT_EQ(decodeNeuralResponse(QString::fromUtf8(response(one)), tile).size(), 1u);
    EXPECT_TRUE(decodeNeuralResponse(QString::fromUtf8(response("")), tile).empty());
    EXPECT_THROW(decodeNeuralResponse(QStringLiteral("{\"schema\": 1, \"lines\": [{\"text\": \"a\", \"confidence\": 1, "
                                                     "\"x\": \"1\", \"y\": 1, \"width\": 1, \"height\": 1}]}"),
                                      tile),
                 core::JsonError);
    EXPECT_THROW(decodeNeuralResponse(QStringLiteral("not json"), tile), core::JsonError);
    QByteArray many;
    for (int i = 0; i < 10000; ++i) many += (i ? "," : "") + one;
    EXPECT_EQ(decodeNeuralResponse(QString::fromUtf8(response(many)), tile).size(), 10000u);
    EXPECT_THROW(decodeNeuralResponse(QString::fromUtf8(response(many + "," + one)), tile), LocalOCRError);
}

TEST(NeuralProvider, DigitConfidencesComeWithTheirLines) {
    const TesseractTiles::Tile tile{QRectF(100, 50, 500, 100), QRectF(100, 50, 500, 100)};
    const QByteArray lines = "{\"text\": \"34%\", \"confidence\": 0.84, \"digitConfidence\": 0.99, \"x\": 1, "
                             "\"y\": 2, \"width\": 30, \"height\": 10}, {\"text\": \"%\", \"confidence\": 0.5, "
                             "\"x\": 40, \"y\": 2, \"width\": 10, \"height\": 10}";
    std::vector<NeuralDigitReading> digits;
    EXPECT_EQ(decodeNeuralResponse(QString::fromUtf8(response(lines)), tile, &digits).size(), 2u);
    ASSERT_EQ(digits.size(), 1u);
    EXPECT_EQ(digits[0].text, QStringLiteral("34%"));
    EXPECT_EQ(digits[0].rect, QRectF(101, 52, 30, 10));
    EXPECT_DOUBLE_EQ(digits[0].confidence, 0.99);
    for (const char *bad : {"1.5", "-0.1"}) {
        const QByteArray wrong = "{\"text\": \"7\", \"confidence\": 0.9, \"digitConfidence\": " + QByteArray(bad) +
                                 ", \"x\": 1, \"y\": 1, \"width\": 10, \"height\": 10}";
        EXPECT_THROW(decodeNeuralResponse(QString::fromUtf8(response(wrong)), tile, &digits), LocalOCRError) << bad;
    }
}

TEST(NeuralProvider, BlankAndOversizedImagesRunNothing) {
    FakeNeuralRoot root("exit 0\n");
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    QImage white(1, 1, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_THROW(provider->recognize(white), OcrError);
    QImage huge(50000, 1, QImage::Format_RGB32);
    huge.fill(Qt::white);
    EXPECT_THROW(provider->recognize(huge), LocalOCRError);
    EXPECT_EQ(root.runs(), 0);
}

TEST(NeuralProvider, BadChildrenEndTheRecognition) {
    QTemporaryDir tmp;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    struct Case {
        const char *name;
        QByteArray body;
        int kind;
    };
    const Case cases[] = {
        {"crash", "kill -SEGV $$\n", LocalOCRError::engineExit},
        {"exit", "exit 4\n", LocalOCRError::engineExit},
        {"flood", "yes '{\"schema\": 1, \"lines\": []}'\n", LocalOCRError::imagePreparation},
        {"hang", "trap '' TERM\nwhile :; do sleep 1; done\n", LocalOCRError::tileTimedOut},
        {"invalid", "echo '{\"schema\": 1, \"lines\": ['\n", -1},
    };
    for (const auto &c : cases) {
        FakeNeuralRoot root(c.body);
        auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {0.5, 600, 0.1});
        try {
            provider->recognize(textImage(300));
            ADD_FAILURE() << c.name;
        } catch (const LocalOCRError &e) {
            EXPECT_EQ(int(e.kind()), c.kind) << c.name;
        } catch (const core::JsonError &) {
            EXPECT_EQ(c.kind, -1) << c.name;
        }
        EXPECT_TRUE(childFolders().isEmpty()) << c.name;
    }
    qputenv("TMPDIR", previous);
}

TEST(NeuralProvider, CancellationIsReportedAsCancellation) {
    FakeNeuralRoot root("sleep 30\n");
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    OCRWork::Context context;
    context.cancellation = std::make_shared<CancellationSource>();
    auto source = context.cancellation;
    QTimer::singleShot(0, [] {});
    // Cancelled once the child runs.
    std::thread canceller([source, &root] {
        tessaron::testing::waitUntil([&] { return root.runs() > 0; });
        source->cancel();
    });
    OCRWork::Scope scope(context);
    EXPECT_THROW(provider->recognize(textImage(300)), CancellationError);
    canceller.join();
}

// A program that reads "waited" when it was started ahead and given its
// image later, "plain" when started with it; the image must be there when
// it is read. `waiting` runs in place of the wait where the program started
// ahead has more to do (or refuses to wait).
QByteArray aheadOrPlain(const QByteArray &waiting = "cat > /dev/null\n") {
    return "echo $$ >> \"$(dirname \"$0\")/../../pids\"\n"
           "mode=plain\n"
           "if [ \"$1\" = --wait ]; then\n" +
           waiting +
           "  shift\n"
           "  mode=waited\n"
           "fi\n"
           "[ -f \"$1\" ] || exit 5\n"
           "printf '{\"schema\": 1, \"lines\": [{\"text\": \"%s\", \"confidence\": 0.95, \"x\": 100, \"y\": 60, "
           "\"width\": 200, \"height\": 30, \"angle\": 0}]}' \"$mode\"\n";
}

std::vector<qint64> startedPrograms(const FakeNeuralRoot &root) {
    QFile f(root.dir.path() + "/pids");
    std::vector<qint64> all;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty()) all.push_back(line.toLongLong());
    return all;
}

// Whether the first program started has ended (a zombie not reaped yet included).
bool ended(const FakeNeuralRoot &root) {
    const std::vector<qint64> pids = startedPrograms(root);
    if (pids.empty()) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pids.front()));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

TEST(NeuralProvider, AProgramStartedAheadTakesTheNextImage) {
    QTemporaryDir tmp;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    struct Case {
        const char *name;
        QByteArray body;
        int prepared;    // prepare() calls before the first run
        bool ends;       // the one started ahead ends by itself
        bool background; // the first run is background work
        QString first;   // what the first run reads
        int started;     // programs started by then
        QString second;  // what the next (foreground) run reads
    };
    const Case cases[] = {
        {"not prepared", aheadOrPlain(), 0, false, false, "plain", 1, "plain"},
        {"prepared", aheadOrPlain(), 1, false, false, "waited", 1, "plain"},
        {"prepared twice, one waits", aheadOrPlain(), 2, false, false, "waited", 1, "plain"},
        {"one that ended before the image came", aheadOrPlain("  exit 1\n"), 1, true, false, "plain", 2, "plain"},
        {"background work leaves it waiting", aheadOrPlain(), 1, false, true, "plain", 2, "waited"},
    };
    for (const Case &c : cases) {
        FakeNeuralRoot root(c.body);
        auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {5, 600, 0.1});
        ASSERT_TRUE(provider) << c.name;
        for (int i = 0; i < c.prepared; ++i) provider->prepare();
        // The one started ahead has gone before the run begins.
        if (c.ends) {
            ASSERT_TRUE(waitUntil([&] { return ended(root); })) << c.name;
        }
        OCRWork::Context context;
        context.isBackground = c.background;
        OcrLines first;
        {
            OCRWork::Scope scope(context);
            first = provider->recognize(textImage(800, 300));
        }
        ASSERT_EQ(first.size(), 1u) << c.name;
        EXPECT_EQ(first[0].text, c.first) << c.name;
        // The one started ahead writes its mark as it starts, which a
        // loaded machine can leave until after a plain run has ended.
        waitUntil([&] { return root.runs() >= c.started; });
        EXPECT_EQ(root.runs(), c.started) << c.name;
        // One that waited is used up: the run after it starts its own.
        const auto second = provider->recognize(textImage(800, 300));
        ASSERT_EQ(second.size(), 1u) << c.name;
        EXPECT_EQ(second[0].text, c.second) << c.name;
        EXPECT_TRUE(childFolders().isEmpty()) << c.name;
    }
    qputenv("TMPDIR", previous);
}

TEST(NeuralProvider, AProgramStartedAheadEndsWithTheRunOrWithTheProvider) {
    QTemporaryDir tmp;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    FakeNeuralRoot root(aheadOrPlain("  cat > /dev/null\n  echo > \"$(dirname \"$0\")/../../went\"\n  sleep 30\n"));
    const auto pids = [&root] { return startedPrograms(root); };
    const QString went = root.dir.path() + "/went";
    const auto gone = [](qint64 pid) { return ::kill(pid_t(pid), 0) != 0; };
    {
        // Cancelled while the one started ahead reads: a cancellation, and
        // neither the program nor its folder is left.
        auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
        provider->prepare();
        OCRWork::Context context;
        context.cancellation = std::make_shared<CancellationSource>();
        auto source = context.cancellation;
        std::thread canceller([source, went] {
            waitUntil([&] { return QFileInfo::exists(went); });
            source->cancel();
        });
        {
            OCRWork::Scope scope(context);
            EXPECT_THROW(provider->recognize(textImage(800, 300)), CancellationError);
        }
        canceller.join();
        ASSERT_EQ(pids().size(), 1u);
        EXPECT_TRUE(gone(pids()[0]));
        EXPECT_TRUE(childFolders().isEmpty());
        // One started ahead and never used goes with its provider.
        provider->prepare();
        waitUntil([&] { return pids().size() == 2; });
        ASSERT_EQ(pids().size(), 2u);
        EXPECT_FALSE(gone(pids()[1]));
        EXPECT_EQ(childFolders().size(), 1);
    }
    EXPECT_TRUE(gone(pids()[1]));
    EXPECT_TRUE(childFolders().isEmpty());
    qputenv("TMPDIR", previous);
}

// What the program is handed for a thin image: a crop of one line (under
// 128 rows, or its ink in one band of rows however wide its margins) as it
// is, for the program frames it itself where its ink nears the edges, as it
// does run alone; a crop of a few lines on a margin of its background;
// anything larger as it is.
TEST(NeuralProvider, OneLineCropsReachTheProgramAsTheyAre) {
    QTemporaryDir store;
    const QString sizes = store.path() + QStringLiteral("/sizes");
    FakeNeuralRoot root("head -n 2 \"$1\" | tail -n 1 >> " + sizes.toUtf8() + "\n" + "echo '" +
                        response("{\"text\": \"ink\", \"confidence\": 0.95, \"x\": 2, \"y\": 2, \"width\": 20, "
                                 "\"height\": 10}") +
                        "'\n");
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    ASSERT_NE(provider, nullptr);
    struct Band {
        int top, height;
    };
    const struct {
        const char *name;
        QSize image;
        std::vector<Band> ink;
        QByteArray handed;
    } cases[] = {
        {"a line at scale 2", {1946, 100}, {{20, 50}}, "1946 100"},
        {"a line at scale 1", {973, 36}, {{8, 20}}, "973 36"},
        {"a line just under 128 rows", {1800, 127}, {{40, 40}}, "1800 127"},
        {"a line on wide margins at scale 2", {2050, 188}, {{70, 48}}, "2050 188"},
        {"the same with an accent over a capital", {2050, 188}, {{60, 6}, {69, 44}}, "2050 188"},
        {"two lines: 47 and 23 pixels each side", {2050, 188}, {{30, 40}, {100, 40}}, "2144 234"},
        {"a table of small print: 57 and 28", {560, 230}, {{30, 8}, {60, 8}, {90, 8}, {120, 8}, {150, 8}}, "674 286"},
        {"no crop of lines", {800, 300}, {{100, 40}}, "800 300"},
    };
    for (const auto &c : cases) {
        QFile::remove(sizes);
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            for (const Band &b : c.ink) painter.fillRect(QRect(c.image.width() / 3, b.top, 200, b.height), Qt::black);
        }
        try {
            (void)provider->recognize(image);
        } catch (const std::exception &) {
            // Only what the program was handed counts here.
        }
        QFile handed(sizes);
        ASSERT_TRUE(handed.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(handed.readAll().split('\n').front(), c.handed) << c.name;
    }
}

TEST(NeuralProvider, TileLinesAndProgress) {
    QTemporaryDir store;
    auto root = FakeNeuralRoot::printing(response("{\"text\": \"Hello\", \"confidence\": 0.95, \"x\": 100, \"y\": 60, "
                                                  "\"width\": 200, \"height\": 30, \"angle\": 1.5}"),
                                         store);
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    std::vector<OCRProgress> reports;
    OCRWork::Context context;
    context.progress = [&](const OCRProgress &p) { reports.push_back(p); };
    OCRWork::Scope scope(context);
    // Tall enough to reach the program as it is (a thinner crop gets a margin).
    const auto lines = provider->recognize(textImage(800, 300));
    ASSERT_EQ(lines.size(), 1u);
    // The program's box is the detector's text kernel; the line is that box
    // grown as the program grows it to read it: by w h 1.6 / (2 (w + h)).
    const double d = 200 * 30 * 1.6 / (2 * (200 + 30));
    EXPECT_EQ(lines[0].rect, QRectF(100 - d, 60 - d, 200 + 2 * d, 30 + 2 * d));
    EXPECT_EQ(lines[0].angle, 1.5);
    EXPECT_EQ(reports, (std::vector<OCRProgress>{{0, 1, false}, {1, 1, false}}));
}

TEST(SeamJoining, ReReadsFragmentsAcrossTheSeam) {
    QTemporaryDir store;
    // The re-read of the seam region finds the whole line (in region coordinates).
    // The program reads the region's columns at the full height of this short image.
    auto root = FakeNeuralRoot::printing(response("{\"text\": \"Quarterly revenue report\", \"confidence\": 0.97, "
                                                  "\"x\": 16, \"y\": 50, \"width\": 300, \"height\": 20}"),
                                         store);
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    QImage image = textImage(3000);
    const TesseractTiles::Tile tile{QRectF(1280, 0, 1720, 200), QRectF(1536, 0, 1464, 200)};
    // The tiles cut the line in different places and share no characters:
    // only a second reading can join it.
    const OcrLines collected{line("Quarterly re", 1400, 50, 150, 20), line("elsewhere", 100, 150, 100, 20)};
    const OcrLines tileLines{line("venue report", 1520, 50, 180, 20), line("right side", 2000, 50, 100, 20)};
    const auto joined = provider->joinSeam(collected, tileLines, tile, image, OCRWork::uptime() + 30);
    QStringList texts;
    for (const auto &l : joined) texts << l.text;
    EXPECT_EQ(texts, (QStringList{"elsewhere", "Quarterly revenue report", "right side"}));
    EXPECT_EQ(joined[1].rect.topLeft(), QPointF(1400 - 16 + 16, 50 - 12 + 12));
    EXPECT_EQ(root.runs(), 1);

    // Geometry that never matches: a line ending left of the seam, heights 20/30
    // overlapping 14 px, an angle of 5 degrees.
    const OcrLines noMatch{line("ends", 1400, 50, 100, 20), line("tall", 1500, 100, 100, 20),
                           line("tilted", 1500, 150, 100, 20, 0.9, 5)};
    const OcrLines adding{line("start", 1530, 50, 100, 20), line("x", 1520, 106, 100, 30),
                          line("y", 1520, 150, 100, 20)};
    EXPECT_EQ(provider->joinSeam(noMatch, adding, tile, image, OCRWork::uptime() + 30).size(), 6u);
    EXPECT_EQ(root.runs(), 1);
    // First-column tiles never re-read.
    const TesseractTiles::Tile first{QRectF(0, 0, 1792, 200), QRectF(0, 0, 1536, 200)};
    EXPECT_EQ(provider->joinSeam(collected, tileLines, first, image, OCRWork::uptime() + 30).size(), 4u);
}

TEST(SeamJoining, FragmentsThatAgreeJoinWithoutAReRead) {
    // Both tiles read "lock" in their overlap: the fragments join by it and
    // the program is not run again.
    FakeNeuralRoot root("exit 1\n");
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    const TesseractTiles::Tile tile{QRectF(1280, 0, 1720, 200), QRectF(1536, 0, 1464, 200)};
    const auto joined =
        provider->joinSeam({line("Tidal lock", 1400, 50, 150, 20, 0.98)}, {line("locking", 1500, 50, 120, 20, 0.97)},
                           tile, textImage(3000), OCRWork::uptime() + 30);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].text, QStringLiteral("Tidal locking"));
    EXPECT_EQ(joined[0].rect, QRectF(1400, 50, 220, 20));
    EXPECT_EQ(root.runs(), 0);
}

TEST(SeamJoining, WeakOrPartialReReadsDoNotReplaceGoodReadings) {
    const TesseractTiles::Tile tile{QRectF(1280, 0, 1720, 200), QRectF(1536, 0, 1464, 200)};
    // Fragments that disagree in their overlap ("loc" against "kin").
    const OcrLines collected{line("Tidal loc", 1400, 50, 150, 20, 0.98)};
    const OcrLines adding{line("king", 1520, 50, 100, 20, 0.98)};
    struct Case {
        QByteArray reRead;
        QStringList expected;
    };
    const Case cases[] = {
        // A fragment of the line at low confidence: the tile readings stay.
        {"{\"text\": \"e\", \"confidence\": 0.21, \"x\": 200, \"y\": 50, \"width\": 10, \"height\": 20}",
         {"Tidal loc", "king"}},
        // Text that misses part of a fragment, however confident.
        {"{\"text\": \"Tidallo\", \"confidence\": 0.99, \"x\": 16, \"y\": 50, \"width\": 200, \"height\": "
         "20}",
         {"Tidal loc", "king"}},
        // The whole line, as confidently as the fragments: it replaces them.
        {"{\"text\": \"Tidal locking\", \"confidence\": 0.985, \"x\": 16, \"y\": 50, \"width\": 220, "
         "\"height\": 20}",
         {"Tidal locking"}},
    };
    for (const auto &c : cases) {
        QTemporaryDir store;
        auto root = FakeNeuralRoot::printing(response(c.reRead), store);
        auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
        const auto joined = provider->joinSeam(collected, adding, tile, textImage(3000), OCRWork::uptime() + 30);
        QStringList texts;
        for (const auto &l : joined) texts << l.text;
        EXPECT_EQ(texts, c.expected) << c.reRead.toStdString();
        EXPECT_EQ(root.runs(), 1);
    }
}

TEST(SeamJoining, ReadingRectIsTallEnoughForTheDetector) {
    struct Case {
        QRectF region, image, expected;
    };
    const Case cases[] = {
        {QRectF(1384, 1000, 300, 44), QRectF(0, 0, 3000, 4000), QRectF(1384, 654, 300, 736)},
        {QRectF(1384, 10, 300, 44), QRectF(0, 0, 3000, 4000), QRectF(1384, 0, 300, 736)},
        {QRectF(1384, 3950, 300, 50), QRectF(0, 0, 3000, 4000), QRectF(1384, 3264, 300, 736)},
        {QRectF(1384, 38, 300, 44), QRectF(0, 0, 3000, 200), QRectF(1384, 0, 300, 200)},
        {QRectF(10, 100, 300, 900), QRectF(0, 0, 3000, 4000), QRectF(10, 100, 300, 900)},
    };
    for (const auto &c : cases) EXPECT_EQ(seamReadingRect(c.region, c.image), c.expected) << c.region.y();
}

TEST(SeamJoining, EmptyReReadKeepsFragments) {
    QTemporaryDir store;
    auto root = FakeNeuralRoot::printing(response(""), store);
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    const TesseractTiles::Tile tile{QRectF(1280, 0, 1720, 200), QRectF(1536, 0, 1464, 200)};
    const auto joined =
        provider->joinSeam({line("Quarterly re", 1400, 50, 150, 20)}, {line("venue report", 1520, 50, 180, 20)}, tile,
                           textImage(3000), OCRWork::uptime() + 30);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[1].text, QStringLiteral("venue report"));
    EXPECT_EQ(root.runs(), 1);
}

TEST(TablePass, RunsOnlyWhenNeededAndSurvivesTableFailure) {
    FakeNeuralRoot root("exit 0\n");
    auto table = std::make_shared<RecordingProvider>();
    auto provider = NeuralOcrProvider::make(root.dir.path(), table, {});
    const QImage wide(5000, 100, QImage::Format_RGB32);
    const OcrLines confident{line("a", 0, 0, 100, 20, 0.8), line("b", 0, 40, 100, 20, 0.95)};
    const double deadline = OCRWork::uptime() + 50;
    EXPECT_EQ(provider->tablePass(wide, confident, deadline).size(), 2u);
    EXPECT_EQ(table->calls, 0);

    OcrLines uncertain = confident;
    uncertain[0].confidence = 0.79;
    table->result = {line("a", 0, 0, 100, 20, 0.9)};
    std::vector<OCRProgress> reports;
    OCRWork::Context context;
    context.progress = [&](const OCRProgress &p) { reports.push_back(p); };
    OCRWork::Scope scope(context);
    const auto replaced = provider->tablePass(wide, uncertain, deadline);
    EXPECT_EQ(table->calls, 1);
    EXPECT_DOUBLE_EQ(table->seenDeadline, deadline - 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].tableVerification && reports[1].tableVerification);
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_DOUBLE_EQ(replaced[0].confidence, 0.9); // the weak line took the confident reading

    table->fail = true;
    const auto lowered = provider->tablePass(wide, uncertain, deadline);
    ASSERT_EQ(lowered.size(), 2u);
    for (const auto &l : lowered) EXPECT_LE(l.confidence, 0.4);
}

TEST(Reconciliation, SeamMergeByTextOverlap) {
    const OcrLines gathered{line("Quarterly rev", 1400, 50, 130, 20)};
    const auto merged = mergeSeamFragments(gathered, {line("revenue report", 1500, 50, 140, 20, 0.8)}, 1520);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].text, QStringLiteral("Quarterly revenue report"));
    EXPECT_EQ(merged[0].rect, QRectF(1400, 50, 240, 20));
    EXPECT_DOUBLE_EQ(merged[0].confidence, 0.8);
    EXPECT_TRUE(
        mergeSeamFragments({line("Total 12", 1400, 50, 80, 20)}, {line("12 units", 1470, 50, 80, 20)}, 1475).empty());
    EXPECT_TRUE(mergeSeamFragments({line("Quarterly rev", 1400, 50, 130, 20)},
                                   {line("revenue report", 1500, 50, 140, 20, 0.9, 5)}, 1520)
                    .empty());
    EXPECT_EQ(mergeSeamFragments({}, {line("a", 0, 0, 1, 1)}, 0).size(), 1u);
    // Two tiles that set the spaces around a Latin word amid Chinese text
    // differently still agree on their overlap: the line is joined once
    // instead of its overlap being kept twice.
    const auto mixed = mergeSeamFragments({line(QStringLiteral("换成zstd之后吞吐"), 1400, 50, 200, 20)},
                                          {line(QStringLiteral("成 zstd 之后吞吐量提升"), 1420, 50, 240, 20)}, 1500);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].text, QStringLiteral("换成 zstd 之后吞吐量提升"));
}

TEST(Reconciliation, WordFragmentsOfOneLineAreJoined) {
    struct Case {
        const char *name;
        OcrLines lines;
        QStringList texts;
    } cases[] = {
        {"the crop of the right part began with the left part's last letter",
         {line("over the lazy dog", 10, 10, 300, 34), line("g near Marble Bridge.", 318, 11, 330, 34)},
         {"over the lazy dog near Marble Bridge."}},
        {"a cut at a space without repeated letters",
         {line("Invoice number 48213", 10, 60, 330, 34), line("was paid.", 349, 60, 140, 34)},
         {"Invoice number 48213 was paid."}},
        {"three parts in detection order",
         {line("c d", 400, 10, 60, 30), line("a", 10, 10, 100, 30), line("b", 120, 10, 270, 30)},
         {"a b c d"}},
        {"a column apart stays apart",
         {line("Name", 10, 10, 100, 30), line("Total", 140, 10, 100, 30)},
         {"Name", "Total"}},
        {"another row stays apart",
         {line("first row", 10, 10, 200, 30), line("second row", 215, 30, 200, 30)},
         {"first row", "second row"}},
        {"a repeated letter not followed by a space is text",
         {line("big", 10, 10, 60, 30), line("gun", 75, 10, 60, 30)},
         {"big gun"}},
        {"a piece cut so close that its crop began with the tail of the left one's last glyph",
         {line("The quick brown fox jumps over the lazy dog", 10, 10, 1000, 60),
          line("J near Marble Bridge.", 988, 11, 500, 60)},
         {"The quick brown fox jumps over the lazy dog near Marble Bridge."}},
        {"a piece cut so close that it ends with the first glyph of the right one",
         {line("Invoice r", 10, 10, 200, 46), line("number 482131", 183, 10, 330, 46)},
         {"Invoice number 482131"}},
        {"a digit read from the left one's last one at a very close cut",
         {line("Invoice number 482131", 10, 10, 600, 26), line("I was paid.", 590, 10, 200, 26)},
         {"Invoice number 482131 was paid."}},
        {"a one-letter word at a close cut is a word",
         {line("There was", 10, 10, 200, 40), line("a cat.", 195, 10, 120, 40)},
         {"There was a cat."}},
        {"a lone letter at an ordinary cut is text",
         {line("Press", 10, 10, 100, 30), line("x to close", 112, 10, 150, 30)},
         {"Press x to close"}},
        {"tilted lines are left alone",
         {line("the left part", 10, 10, 200, 30, 0.9, 7), line("the right part", 215, 10, 200, 30, 0.9, 7)},
         {"the left part", "the right part"}},
        {"the slope of one short word is its letters' shape (the tail of a y), not the line's",
         {line("the", 17, 17, 97, 48, 1, 0.6), line("lazy", 92, 9, 159, 72, 0.99, 5.1),
          line("dog near", 240, 15, 260, 50, 1, 2.7)},
         {"the lazy dog near"}},
    };
    for (const Case &c : cases) {
        QStringList texts;
        for (const OcrLine &l : joinWordFragments(c.lines)) texts << l.text;
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    const OcrLines joined = joinWordFragments({line("a", 10, 10, 100, 30, 0.9), line("b", 120, 12, 50, 30, 0.7)});
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].rect, QRectF(10, 10, 160, 32));
    EXPECT_DOUBLE_EQ(joined[0].confidence, 0.7);
}

TEST(Reconciliation, WordFragmentsAcrossAPaneBorderStayApart) {
    // A symbol list's item and the editor's line number beside it, their
    // extents a few pixels apart across the list's border.
    const OcrLines pieces{line("operator > [9]", 54, 308, 98, 20), line("12", 158, 308, 24, 20)};
    EXPECT_EQ(joinWordFragments(pieces).size(), 1u) << "without the border they are one line";
    struct Case {
        const char *what;
        OcrSeparator separator;
        size_t lines;
    };
    for (const Case &c : {Case{"the border runs past the row", {155, 120, 520}, 2},
                          Case{"a short edge beside the row only", {155, 310, 320}, 1},
                          Case{"an edge away from the gap", {60, 120, 520}, 1}})
        EXPECT_EQ(joinWordFragments(pieces, {c.separator}).size(), c.lines) << c.what;
}

TEST(Reconciliation, RoundLettersAmongDigitsAreZeros) {
    const std::pair<const char *, const char *> cases[] = {{"saved at 1o:42.", "saved at 10:42."},
                                                           {"1O.5 kg", "10.5 kg"},
                                                           {"on 2o24-03-o4", "on 2024-03-04"},
                                                           {"Room 2o4", "Room 2o4"},
                                                           {"Go: 12", "Go: 12"},
                                                           {"too: 1.5", "too: 1.5"},
                                                           {"o:42", "o:42"},
                                                           {"1,284 orders", "1,284 orders"}};
    for (const auto &[read, expected] : cases)
        EXPECT_EQ(digitsForLookalikes(QString::fromUtf8(read)), QString::fromUtf8(expected)) << read;
}

// The application's whole neural path on clean 28 px text, as the OCR window
// reads it: one line of text per line of the image, boxes as tall as the text.
TEST(NeuralProvider, RealProgramReadsCleanLinesWholeWithTheirBoxes) {
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR) + "/share/tessaron/NeuralOCR";
    auto provider = NeuralOcrProvider::make(root, nullptr, {});
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    for (const QSize size : {QSize(1000, 150), QSize(760, 170), QSize(640, 200)}) {
        const QImage image = renderText(size,
                                        {{QStringLiteral("the lazy dog near Marble Bridge."), 40},
                                         {QStringLiteral("Invoice number 48213 was paid."), 90},
                                         {QStringLiteral("Shipping to 14 Elm Street."), 140}},
                                        28, 12);
        const OcrLines lines = provider->recognize(image);
        const QString text = assembleOcrText(lines);
        EXPECT_EQ(lines.size(), 3u) << size.width() << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('\t'))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("\n\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("dog near Marble"))) << text.toStdString();
        for (const OcrLine &l : lines) {
            // DejaVu at 28 px: capitals are 20 px high, ascender to descender 33.
            EXPECT_GE(l.rect.height(), 24) << l.text.toStdString();
            EXPECT_LE(l.rect.height(), 44) << l.text.toStdString();
        }
    }
}

TEST(Reconciliation, TableLikenessAndWeakLines) {
    OcrLines grid;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) grid.push_back(line("x", c * 100, r * 40, 50, 20));
    EXPECT_TRUE(ocrLinesLookLikeTable(grid));
    grid.pop_back();
    EXPECT_FALSE(ocrLinesLookLikeTable(grid));

    const OcrLine weak = line("weak", 0, 0, 300, 20, 0.6);
    OcrLines pieces{line("a", 0, 0, 90, 20, 0.9), line("b", 100, 0, 90, 20, 0.9), line("c", 200, 0, 100, 20, 0.9)};
    EXPECT_EQ(replaceLowConfidenceLines({weak}, pieces).size(), 3u);
    pieces[1].confidence = 0.79;
    EXPECT_EQ(replaceLowConfidenceLines({weak}, pieces).size(), 1u);
}

TEST(Reconciliation, NumericCells) {
    for (const char *yes : {"12.5%", "¥1,200", "3 m"}) EXPECT_TRUE(isNumericCellText(QString::fromUtf8(yes))) << yes;
    for (const char *no : {"12a", "", "  "}) EXPECT_FALSE(isNumericCellText(QString::fromUtf8(no))) << no;

    OcrTableLayout layout;
    layout.bounds = QRectF(0, 0, 300, 90);
    layout.columns = {0, 100, 200, 300};
    layout.rowBoundaries = {0, 30, 60, 90};
    layout.rows = {{"a", "b", "c"}, {"1", "2", "3"}, {"4", "5", "6"}};
    struct Case {
        const char *neural;
        const char *tess;
        double conf;
        const char *text;
        double outConf;
        const char *alt;
    };
    for (const Case &c :
         {Case{"1 200", "1200", 0.9, "1200", 0.95, nullptr}, Case{"1 200", "1200", 0.6, "1200", 0.95, nullptr},
          Case{"1200", "1280", 0.9, "1280", 0.4, "1200"}, Case{"1200", "1280", 0.5, "1200", 0.4, "1280"}}) {
        const auto out = reconcileTableLines({line(c.neural, 110, 35, 60, 20, 0.95)},
                                             {line(c.tess, 112, 35, 58, 20, c.conf)}, layout);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, QString::fromUtf8(c.text));
        EXPECT_DOUBLE_EQ(out[0].confidence, c.outConf);
        EXPECT_EQ(out[0].alternateNumber.has_value(), c.alt != nullptr);
        if (c.alt) {
            EXPECT_EQ(*out[0].alternateNumber, QString::fromUtf8(c.alt));
        }
    }
    EXPECT_EQ(reconcileTableLines({line("1", 10, 35, 20, 20)}, {line("9", 210, 65, 20, 20)}, layout).size(), 2u);
}

TEST(NeuralProvider, RealProgramReadsAScreenshot) {
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR) + "/share/tessaron/NeuralOCR";
    auto provider = NeuralOcrProvider::make(root, nullptr, {});
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const auto lines = provider->recognize(renderText(
        QSize(900, 200),
        {{QStringLiteral("Quarterly revenue report"), 60}, {QStringLiteral("Second line of text"), 130}}, 32));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("revenue"))) << lines[0].text.toStdString();
}

TEST(NeuralProvider, WideImagesAreTiledAndLinesBelongToOneTile) {
    QTemporaryDir store;
    // Every run reports the same line near the crop's left edge: only the
    // first tile owns it; in the second tile it lies in the margin.
    auto root = FakeNeuralRoot::printing(
        response("{\"text\": \"Left\", \"confidence\": 0.9, \"x\": 100, \"y\": 60, \"width\": 80, \"height\": 20}"),
        store);
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    std::vector<OCRProgress> reports;
    OCRWork::Context context;
    context.progress = [&](const OCRProgress &p) { reports.push_back(p); };
    OCRWork::Scope scope(context);
    // Wider than the program reads well in one run: four tiles, of which
    // the last two are blank.
    QImage image = textImage(5000);
    QPainter(&image).fillRect(QRect(2000, 150, 50, 20), Qt::black); // the second tile is not blank
    const auto lines = provider->recognize(image);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0].rect.x(), 100 - 80 * 20 * 1.6 / (2 * (80 + 20))); // the text around the kernel
    EXPECT_EQ(root.runs(), 2);
    EXPECT_EQ(reports,
              (std::vector<OCRProgress>{{0, 4, false}, {1, 4, false}, {2, 4, false}, {3, 4, false}, {4, 4, false}}));
}

TEST(NeuralProvider, TilePlanReadsScreenshotsWholeAndLargerImagesInTiles) {
    struct Case {
        long long width, height;
        size_t tiles; // 1: the whole image in one run
    };
    // A page far taller than wide and at most 2000 wide (a scrolled window)
    // is read in one run up to 32 million pixels: the program looks at it
    // band by band at one screen's scale. Wider, or larger, it is tiled.
    const Case cases[] = {
        {1, 1, 1},
        {1280, 800, 1},
        {2560, 1600, 1},
        {3200, 1800, 1},
        {4000, 4000, 1},
        {4001, 1000, 3},
        {1280, 4001, 1},
        {1280, 12000, 1},
        {1000, 20000, 1},
        {1600, 20000, 1},
        {1601, 20000, 32},
        {2001, 8000, 14},
        {2560, 12000, 2 * 10},
        {50000, 100, 0},
        {0, 100, 0},
        {48000, 1333, 32 * 2},
        {1000, 48000, 1 * 38},
    };
    for (const auto &c : cases) {
        const auto tiles = NeuralOcrProvider::planTiles(c.width, c.height);
        EXPECT_EQ(tiles.size(), c.tiles) << c.width << "x" << c.height;
        if (c.tiles == 1) {
            const QRectF whole(0, 0, double(c.width), double(c.height));
            EXPECT_EQ(tiles[0].rect, whole);
            EXPECT_EQ(tiles[0].owned, whole);
        } else if (c.tiles > 1) {
            // The grid of the tile planner, whose tiles with their margins
            // are as large as the detector's working side.
            const auto grid = TesseractTiles::plan(c.width, c.height, 1536);
            ASSERT_EQ(tiles.size(), grid.size());
            for (size_t i = 0; i < grid.size(); ++i) {
                EXPECT_EQ(tiles[i].rect, grid[i].rect);
                EXPECT_EQ(tiles[i].owned, grid[i].owned);
            }
        }
    }
}

TEST(NeuralProvider, ScannedPageLinesShareTheirHeightAndStandApart) {
    // Text kernels of a 300 dpi page, as the program reports them: a heading,
    // then two paragraphs at a pitch of 42 px whose kernels run from 20 to 27
    // px with the words' ascenders and descenders, each paragraph's last line
    // short.
    const QStringList words{QStringLiteral("The harbour committee met on a grey Tuesday to settle the"),
                            QStringLiteral("question of the new pier, and every member had read the"),
                            QStringLiteral("report of the engineer, which described the old timber"),
                            QStringLiteral("as sound in places.")};
    const double kernels[] = {26, 20, 27, 21};
    OcrLines lines{line(QStringLiteral("Harbour minutes"), 260, 150, 500, 48)};
    double top = 276;
    for (int paragraph = 0; paragraph < 2; ++paragraph) {
        for (int k = 0; k < 4; ++k) {
            const double h = kernels[k];
            lines.push_back(line(words[k], 260, top + (27 - h) / 2, k == 3 ? 420 : 1150, h));
            top += 42;
        }
        top += 42;
    }
    const OcrLines printed = NeuralOcrProvider::printedLineExtents(lines, QSizeF(2480, 3508));
    ASSERT_EQ(printed.size(), lines.size());
    // The heading keeps its own height; every body line gets the same one,
    // from the page's median kernel.
    EXPECT_DOUBLE_EQ(printed[0].rect.height(), 72);
    for (size_t i = 1; i < printed.size(); ++i) {
        EXPECT_DOUBLE_EQ(printed[i].rect.height(), 1.5 * 26) << i;
        EXPECT_DOUBLE_EQ(printed[i].rect.center().y(), lines[i].rect.center().y()) << i;
        EXPECT_LT(printed[i].rect.left(), lines[i].rect.left()) << i;
    }
    // Assembled, each paragraph is one, its lines joined by spaces alike.
    const QString joined = words.join(QLatin1Char(' '));
    EXPECT_EQ(OcrDocument(printed).text,
              QStringLiteral("Harbour minutes") + QStringLiteral("\n\n") + joined + QStringLiteral("\n\n") + joined);
}

TEST(NeuralProvider, ShrunkWholeImagesReadPoorlyAreReadAgainInTiles) {
    // Kernel heights, as the program reports them, against the scale at which
    // its detector reads the whole image (2000 / long side), and how sure the
    // reading was, weighted by characters.
    const auto read = [](double height, double confidence = 0.99) {
        return OcrLines{line("a line of text", 10, 10, 200, height, confidence), line("ok", 10, 40, 30, height)};
    };
    EXPECT_FALSE(NeuralOcrProvider::wholeImageReadPoorly(read(18), QSize(3200, 1800))); // 11.25 px seen
    EXPECT_TRUE(NeuralOcrProvider::wholeImageReadPoorly(read(8), QSize(3440, 1440)));   // 4.65 px
    EXPECT_TRUE(NeuralOcrProvider::wholeImageReadPoorly(read(14, 0.92), QSize(2560, 1440)));
    EXPECT_FALSE(NeuralOcrProvider::wholeImageReadPoorly(read(14, 0.96), QSize(2560, 1440)));
    // A grainy scanned page at 300 dpi: its text is large in the detector's
    // map (14.8 px), and tiles would read the same lines again.
    EXPECT_FALSE(NeuralOcrProvider::wholeImageReadPoorly(read(26, 0.90), QSize(2480, 3508)));
    EXPECT_FALSE(NeuralOcrProvider::wholeImageReadPoorly(read(4, 0.5), QSize(1920, 1080))); // not shrunk
    EXPECT_FALSE(NeuralOcrProvider::wholeImageReadPoorly({}, QSize(3440, 1440)));
    // A scrolled window, far taller than wide: the program looks at it band
    // by band at the scale of one screen, where 8 px kernels stand as they
    // are; one as wide as a large screen is seen at that screen's scale
    // (5.3 px).
    EXPECT_FALSE(NeuralOcrProvider::wholeImageReadPoorly(read(8), QSize(1000, 3000)));
    EXPECT_FALSE(NeuralOcrProvider::wholeImageReadPoorly(read(8, 0.9), QSize(1400, 4000)));
    EXPECT_TRUE(NeuralOcrProvider::wholeImageReadPoorly(read(8), QSize(3000, 3900)));

    QTemporaryDir store;
    auto root = FakeNeuralRoot::printing(
        response("{\"text\": \"Small\", \"confidence\": 0.9, \"x\": 100, \"y\": 60, \"width\": 80, \"height\": 8}"),
        store);
    auto provider = NeuralOcrProvider::make(root.dir.path(), nullptr, {});
    std::vector<OCRProgress> reports;
    OCRWork::Context context;
    context.progress = [&](const OCRProgress &p) { reports.push_back(p); };
    OCRWork::Scope scope(context);
    const auto lines = provider->recognize(textImage(3440));
    // The whole image, then the one tile of three that is not blank.
    EXPECT_EQ(root.runs(), 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(reports,
              (std::vector<OCRProgress>{{0, 1, false}, {1, 1, false}, {2, 4, false}, {3, 4, false}, {4, 4, false}}));
}

TEST(TablePass, ConfidentReadingsNeedNoSecondReading) {
    FakeNeuralRoot root("exit 0\n");
    auto table = std::make_shared<RecordingProvider>();
    auto provider = NeuralOcrProvider::make(root.dir.path(), table, {});
    const QImage blank(800, 200, QImage::Format_RGB32);
    // Three rows of three cells: the lines look like a table.
    OcrLines grid;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            grid.push_back(line(QStringLiteral("cell"), 20 + 200 * c, 20 + 50 * r, 80, 20, 0.97));
    const double deadline = OCRWork::uptime() + 50;
    EXPECT_EQ(provider->tablePass(blank, grid, deadline).size(), 9u);
    EXPECT_EQ(table->calls, 0);
    // A number read at 0.9 is settled; one below 0.85 the table engine reads too.
    grid[4].text = QStringLiteral("1,280");
    grid[4].confidence = 0.9;
    provider->tablePass(blank, grid, deadline);
    EXPECT_EQ(table->calls, 0);
    grid[4].confidence = 0.84;
    provider->tablePass(blank, grid, deadline);
    EXPECT_EQ(table->calls, 1);
    // A word the table engine would leave as it is, however unsure, or an
    // icon read as a letter, is no reason to run it.
    grid[4].text = QStringLiteral("North");
    provider->tablePass(blank, grid, deadline);
    grid[4].confidence = 0.85;
    provider->tablePass(blank, grid, deadline);
    grid[4].confidence = 0.45;
    provider->tablePass(blank, grid, deadline);
    grid[4].text = QStringLiteral("C");
    provider->tablePass(blank, grid, deadline);
    EXPECT_EQ(table->calls, 1);

    // A number unsure only in its sign: the program's reading of its digits,
    // where it is the line's own, decides.
    grid[4].text = QStringLiteral("34%");
    grid[4].confidence = 0.84;
    const QRectF cell = grid[4].rect;
    struct Digits {
        const char *what;
        std::vector<NeuralDigitReading> digits;
        int calls;
    };
    const Digits digitCases[] = {
        {"no digit reading", {}, 1},
        {"its digits sure", {{QStringLiteral("34%"), cell, 0.99}}, 0},
        {"its digits unsure too", {{QStringLiteral("34%"), cell, 0.6}}, 1},
        {"a sure reading of another text there", {{QStringLiteral("84%"), cell, 0.99}}, 1},
        {"a sure reading of the same text elsewhere", {{QStringLiteral("34%"), cell.translated(0, 50), 0.99}}, 1},
    };
    for (const Digits &c : digitCases) {
        table->calls = 0;
        provider->tablePass(blank, grid, deadline, c.digits);
        EXPECT_EQ(table->calls, c.calls) << c.what;
    }
    // Sure digits never make a number doubtful that its line's confidence settles.
    grid[4].confidence = 0.9;
    table->calls = 0;
    provider->tablePass(blank, grid, deadline, {{QStringLiteral("34%"), cell, 0.3}});
    EXPECT_EQ(table->calls, 0);
}

TEST(TablePass, WithoutATableOnlyADoubtfulNumberInAColumnOfNumbersCallsTheEngine) {
    FakeNeuralRoot root("exit 0\n");
    auto table = std::make_shared<RecordingProvider>();
    auto provider = NeuralOcrProvider::make(root.dir.path(), table, {});
    const QImage blank(900, 500, QImage::Format_RGB32);
    // Three tool bars of icons, each row's pieces set differently, so that no
    // table is found in them; the first icon is read as a doubtful "8".
    OcrLines bars;
    const char *icons[] = {"a", "直", "V", "M", "国", "B"};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c)
            bars.push_back(line(QString::fromUtf8(icons[(r + c) % 6]), 20 + 90 * c + 31 * r, 20 + 36 * r, 20, 20, 0.5));
    bars[0].text = QStringLiteral("8");
    bars[0].confidence = 0.4;
    struct Case {
        const char *what;
        std::vector<std::pair<QString, double>> below; // numbers under the icon: text and top
        int calls;
    };
    const Case cases[] = {
        {"an icon read as a digit among pictures", {}, 0},
        {"numbers under it, far below (a sheet under the bars)", {{"18200", 300}, {"15640", 330}}, 0},
        {"one number under it", {{"18200", 60}}, 0},
        {"two rows of numbers right under it", {{"18200", 60}, {"15640", 100}}, 1},
    };
    // A code editor's gutter under its bars: line numbers beside their
    // lines, one of them doubtful.
    OcrLines editor;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            editor.push_back(line(QString::fromUtf8(icons[(r + c) % 6]), 10 + 53 * c + 17 * r, 24 * r, 30, 14));
    for (int r = 0; r < 8; ++r) {
        editor.push_back(line(QString::number(r + 1), 10, 100 + 24 * r, 12, 18, r == 3 ? 0.6 : 0.99));
        editor.push_back(line(QStringLiteral("std::vector<int> ready;"), 60, 100 + 24 * r, 300, 18));
    }
    ASSERT_TRUE(ocrLinesLookLikeTable(editor));
    const double deadline = OCRWork::uptime() + 50;
    for (const Case &c : cases) {
        OcrLines lines = bars;
        for (const auto &[text, top] : c.below) lines.push_back(line(text, 14, top, 40, 20, 0.99));
        ASSERT_FALSE(OcrTableLayout::verify(blank, lines).has_value()) << c.what;
        table->calls = 0;
        provider->tablePass(blank, lines, deadline);
        EXPECT_EQ(table->calls, c.calls) << c.what;
    }
    ASSERT_FALSE(OcrTableLayout::verify(blank, editor).has_value());
    table->calls = 0;
    provider->tablePass(blank, editor, deadline);
    EXPECT_EQ(table->calls, 0) << "a line number beside its line";

    // A sheet's row numbers: a doubtful one that its neighbours' count
    // confirms needs no second reading; one that breaks the count does. At
    // the count's first or last place the two after it or before it say.
    struct Count {
        const char *what;
        int at; // the doubtful row
        QString read;
        int calls;
    };
    for (const Count &c : {Count{"the count goes on through it", 2, QStringLiteral("3"), 0},
                           Count{"a full-width digit goes on with it", 2, QStringLiteral("\uFF13"), 0},
                           Count{"it breaks the count", 2, QStringLiteral("8"), 1},
                           Count{"a full-width digit breaks it", 2, QStringLiteral("\uFF18"), 1},
                           Count{"the first goes on into the count", 0, QStringLiteral("1"), 0},
                           Count{"the first breaks it", 0, QStringLiteral("7"), 1},
                           Count{"the last ends the count", 4, QStringLiteral("5"), 0},
                           Count{"the last breaks it", 4, QStringLiteral("9"), 1}}) {
        OcrLines sheet;
        for (int r = 0; r < 5; ++r) {
            const double y = 20 + 24 * r;
            sheet.push_back(line(r == c.at ? c.read : QString::number(r + 1), 10, y, 12, 18, r == c.at ? 0.7 : 0.99));
            sheet.push_back(line(QStringLiteral("North"), 60, y, 60, 18));
            sheet.push_back(line(QString::number(18200 + 130 * r), 200, y, 60, 18));
        }
        table->calls = 0;
        provider->tablePass(blank, sheet, deadline);
        EXPECT_EQ(table->calls, c.calls) << c.what;
    }
}

TEST(TablePass, AChartsAxisBesideASheetIsNoColumnOfIt) {
    FakeNeuralRoot root("exit 0\n");
    auto table = std::make_shared<RecordingProvider>();
    auto provider = NeuralOcrProvider::make(root.dir.path(), table, {});
    // Left, rows of three pieces set unevenly (no table); right, a chart's
    // axis whose "0" is read unsure, level with the left's last row.
    OcrLines lines;
    for (int r = 0; r < 6; ++r) {
        const double y = 40 + 30 * r;
        lines.push_back(line(QStringLiteral("Route"), 20 + 9 * r, y, 50, 16));
        lines.push_back(line(QStringLiteral("Depot"), 120 + 13 * r, y, 50, 16));
        lines.push_back(line(QStringLiteral("open"), 260 - 11 * r, y, 40, 16));
        lines.push_back(line(QString::number(250 - 50 * r), 520, y, 24, 16, r == 5 ? 0.6 : 0.99));
    }
    lines.push_back(line(QStringLiteral("Deliveries per month"), 520, 12, 160, 16));
    lines.push_back(line(QStringLiteral("Vans"), 760, 70, 40, 16));
    lines.push_back(line(QStringLiteral("Trucks"), 760, 100, 50, 16));
    const double deadline = OCRWork::uptime() + 50;
    for (const bool framed : {false, true}) {
        QImage window(900, 260, QImage::Format_RGB32);
        window.fill(Qt::white);
        if (framed) // the chart's frame
            for (int y = 10; y < 250; ++y) window.setPixel(440, y, qRgb(120, 120, 120));
        ASSERT_FALSE(OcrTableLayout::verify(window, lines).has_value());
        table->calls = 0;
        provider->tablePass(window, lines, deadline);
        EXPECT_EQ(table->calls, framed ? 0 : 1) << (framed ? "the chart in a pane of its own" : "one pane");
    }
}

TEST(TablePass, ReadsOnlyTheCellsThatHoldADoubtfulNumber) {
    FakeNeuralRoot root("exit 0\n");
    // The engine finds the page's red mark in what it is given and answers
    // from there: the number read otherwise at the mark, and a piece of text
    // in the empty lower part of the cell above, which the margin let in.
    struct MarkReader : OcrProvider {
        int calls = 0;
        QSize seen;
        QString languages;
        QString name() const override { return QStringLiteral("mark reader"); }
        OcrLines recognize(const QImage &image) override {
            ++calls;
            seen = image.size();
            languages = OCRWork::current().languages;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == qRgb(255, 0, 0))
                        return {line("$12.80", x, y, 60, 16, 0.97), line("Sof", x, y - 22, 20, 10, 0.3)};
            return {};
        }
    };
    auto reader = std::make_shared<MarkReader>();
    auto provider = NeuralOcrProvider::make(root.dir.path(), reader, {});
    QImage page(900, 700, QImage::Format_RGB32);
    page.fill(Qt::white);
    // A header and five rows of name, city and amount, 40 pixels apart.
    OcrLines grid{line("Name", 40, 100, 60, 16), line("City", 300, 100, 50, 16), line("Total", 600, 100, 60, 16)};
    const char *names[] = {"Olivia", "Jackson", "Isabella", "William", "Sofia"};
    for (int r = 0; r < 5; ++r) {
        const double y = 140 + 40 * r;
        grid.push_back(line(names[r], 40, y, 80, 16));
        grid.push_back(line("Denver", 300, y, 70, 16));
        grid.push_back(line(QStringLiteral("$%1.50").arg(10 + r), 600, y, 60, 16, 0.99));
    }
    ASSERT_TRUE(OcrTableLayout::verify(page, grid).has_value());
    OcrLine &number = grid[3 * 3 + 2]; // "$12.50" in the third row
    number.confidence = 0.82;
    page.setPixel(int(number.rect.left()), int(number.rect.top()), qRgb(255, 0, 0));

    const auto lines = provider->tablePass(page, grid, OCRWork::uptime() + 50);
    ASSERT_EQ(reader->calls, 1);
    // The doubtful cell and its margins, not the page or the row.
    EXPECT_LT(reader->seen.height(), 140);
    EXPECT_LT(reader->seen.width(), 450);
    auto at = [&](const QString &text) {
        return std::find_if(lines.begin(), lines.end(), [&](const OcrLine &l) { return l.text == text; });
    };
    // Back in page coordinates, the second reading settles the number.
    ASSERT_NE(at("$12.80"), lines.end());
    EXPECT_EQ(at("$12.80")->rect, number.rect);
    EXPECT_EQ(at("$12.80")->alternateNumber, QStringLiteral("$12.50"));
    EXPECT_EQ(at("$12.50"), lines.end());
    // What it read outside the doubtful row takes no part.
    EXPECT_EQ(at("Sof"), lines.end());
    EXPECT_EQ(lines.size(), grid.size());
    // The cut holds no Han or kana: one language model reads it; Chinese
    // in the cell under the number takes every model.
    EXPECT_EQ(reader->languages, QStringLiteral("eng"));
    OcrLines chinese = grid;
    chinese[4 * 3 + 2].text = QStringLiteral("13.50元");
    provider->tablePass(page, chinese, OCRWork::uptime() + 50);
    EXPECT_EQ(reader->calls, 2);
    EXPECT_TRUE(reader->languages.isEmpty());

    // A scrolled sheet's half row at its foot: its numbers read unsure and
    // short, cut by the view's edge; no second reading can settle them.
    number.confidence = 0.99;
    OcrLines scrolled = grid;
    scrolled.push_back(line("Liam", 40, 340, 50, 9, 0.6));
    scrolled.push_back(line("Denver", 300, 340, 70, 9, 0.7));
    scrolled.push_back(line("$15.50", 600, 340, 60, 9, 0.55));
    ASSERT_TRUE(OcrTableLayout::verify(page, scrolled).has_value());
    provider->tablePass(page, scrolled, OCRWork::uptime() + 50);
    EXPECT_EQ(reader->calls, 2) << "a half row at the foot";
    // A whole last row read unsure is read again.
    scrolled.back().rect.setHeight(16);
    provider->tablePass(page, scrolled, OCRWork::uptime() + 50);
    EXPECT_EQ(reader->calls, 3) << "a whole last row";
}

// A drawn sheet as a spreadsheet shows it: row numbers, a grid of rules,
// four columns of a name and numbers. The second reading runs only where
// a number in a whole cell is doubtful, whatever else stands on the sheet:
// its cell cursor, a half row cut by the view, a chart beside it, rows
// scrolled past its header.
TEST(TablePass, ASheetIsReadAgainOnlyForADoubtfulNumber) {
    FakeNeuralRoot root("exit 0\n");
    auto table = std::make_shared<RecordingProvider>();
    auto provider = NeuralOcrProvider::make(root.dir.path(), table, {});
    enum Extra { plain, cursor, cutRow, chart, scrolled };
    struct Case {
        const char *what;
        Extra extra;
        bool doubtfulCell;
        int calls;
    };
    const Case cases[] = {
        {"a sheet read surely", plain, false, 0},
        {"a doubtful number in a cell", plain, true, 1},
        {"a cell cursor on a sure sheet", cursor, false, 0},
        {"a cell cursor and a doubtful number", cursor, true, 1},
        {"a half row at the foot, read unsure", cutRow, false, 0},
        {"a half row and a doubtful number above it", cutRow, true, 1},
        {"a chart's sure axis beside the sheet", chart, false, 0},
        {"a chart beside and a doubtful number", chart, true, 1},
        {"scrolled past its header", scrolled, false, 0},
        {"scrolled, a doubtful number", scrolled, true, 1},
    };
    constexpr int kRows = 8, kRowHeight = 24, kTop = 40, kColumn = 110;
    const double deadline = OCRWork::uptime() + 50;
    for (const Case &c : cases) {
        const int rows = c.extra == cutRow ? kRows + 1 : kRows;
        const int height = kTop + kRows * kRowHeight + (c.extra == cutRow ? kRowHeight / 2 : 20);
        QImage sheet(c.extra == chart ? 900 : 560, height, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        const int gridRight = 40 + 4 * kColumn;
        const int gridBottom = std::min(height - 1, kTop + rows * kRowHeight);
        for (int k = 0; k <= 4; ++k)
            for (int y = kTop; y <= gridBottom; ++y) sheet.setPixel(40 + k * kColumn, y, qRgb(200, 200, 200));
        for (int r = 0; r <= rows; ++r)
            for (int x = 4; x <= gridRight && kTop + r * kRowHeight < height; ++x)
                sheet.setPixel(x, kTop + r * kRowHeight, qRgb(200, 200, 200));
        if (c.extra == cursor) // two pixels thick around the third row's second cell
            for (int t = 0; t < 2; ++t) {
                const QRect cell(40 + kColumn - t, kTop + 2 * kRowHeight - t, kColumn + 2 * t, kRowHeight + 2 * t);
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    sheet.setPixel(x, cell.top(), qRgb(0, 0, 0));
                    sheet.setPixel(x, cell.bottom(), qRgb(0, 0, 0));
                }
                for (int y = cell.top(); y <= cell.bottom(); ++y) {
                    sheet.setPixel(cell.left(), y, qRgb(0, 0, 0));
                    sheet.setPixel(cell.right(), y, qRgb(0, 0, 0));
                }
            }
        OcrLines lines;
        const int first = c.extra == scrolled ? 14 : 1;
        const char *names[] = {"North", "South", "East", "West"};
        for (int r = 0; r < rows; ++r) {
            const bool cut = c.extra == cutRow && r == kRows;
            const double y = kTop + r * kRowHeight + 5, h = cut ? 7 : 14, sure = cut ? 0.6 : 0.99;
            lines.push_back(line(QString::number(first + r), 10, y, 18, h, sure));
            lines.push_back(line(QString::fromLatin1(names[r % 4]), 46, y, 50, h, sure));
            lines.push_back(line(QString::number(18200 + 130 * r), 46 + kColumn, y, 50, h, sure));
            lines.push_back(line(QString::number(310 + 7 * r), 46 + 2 * kColumn, y, 30, h, sure));
            lines.push_back(line(QStringLiteral("%1%").arg(20 + r), 46 + 3 * kColumn, y, 30, h, sure));
        }
        if (c.doubtfulCell) lines[5 * 3 + 2].confidence = 0.6; // a number in the fourth row
        if (c.extra == chart) {
            for (int y = 20; y < height - 10; ++y) sheet.setPixel(560, y, qRgb(120, 120, 120));
            lines.push_back(line(QStringLiteral("Sales per region"), 600, 16, 140, 14));
            for (int t = 0; t < 5; ++t)
                lines.push_back(line(QString::number(400 - 100 * t), 580, 50 + 36 * t, 24, 14, 0.97));
        }
        table->calls = 0;
        const OcrLines read = provider->tablePass(sheet, lines, deadline);
        EXPECT_EQ(table->calls, c.calls) << c.what;
        if (c.calls == 0) { // what the program read stands as it was
            ASSERT_EQ(read.size(), lines.size()) << c.what;
            for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].text, lines[i].text) << c.what;
        }
    }
}
