#include "ocr/engines/local_ocr_process.h"
#include "ocr/tests/test_helpers.h"
#include "tests/support/wait.h"
#include "tools/ocr/image_loader.h"
#include "tools/ocr/ocr_failure.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessaron;
using namespace tessaron::testing;

namespace {

class LocalOCRProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp = std::make_unique<QTemporaryDir>();
        scripts = std::make_unique<QTemporaryDir>();
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp->path().toUtf8());
        image = QImage(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
    }
    void TearDown() override {
        EXPECT_TRUE(childFolders().isEmpty()) << "run folder left behind";
        qputenv("TMPDIR", previousTmp);
    }
    QString script(const char *name, const QByteArray &body) {
        return writeScript(scripts->path(), QString::fromLatin1(name), body);
    }
    QString run(const QString &program, double limit = 10, LocalOCRProcess *runner = nullptr) {
        LocalOCRProcess own(0.25);
        LocalOCRProcess &r = runner ? *runner : own;
        return r.runOcrProcess(
            image, program, [](const QString &input) { return QStringList{input}; }, limit,
            LocalOCRError::makeTileTimedOut(2, 5));
    }

    std::unique_ptr<QTemporaryDir> tmp, scripts;
    QByteArray previousTmp;
    QImage image;
};

} // namespace

TEST_F(LocalOCRProcessTest, ReturnsOutputWithFixedEnvironmentAndPrivateFiles) {
    qputenv("OMP_THREAD_LIMIT", "16");
    qputenv("TESSARON_SECRET_PROBE", "leak");
    const QString program = script(
        "env.sh",
        "d=$(dirname \"$1\")\n"
        "echo \"omp=$OMP_THREAD_LIMIT secret=$TESSARON_SECRET_PROBE home=$([ \"$HOME\" = \"$d\" ] && echo run)\"\n"
        "echo \"folder=$(stat -c %a \"$d\") input=$(stat -c %a \"$1\") png=$(head -c 4 \"$1\" | tail -c 3)\"\n"
        "echo \"out=$(stat -c %a \"$d/output.txt\")\"\n");
    const QString out = run(program);
    EXPECT_TRUE(out.contains(QStringLiteral("omp=2 secret= home=run"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("folder=700 input=600 png=PNG"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("out=600"))) << out.toStdString();
    qunsetenv("TESSARON_SECRET_PROBE");
}

TEST_F(LocalOCRProcessTest, EmptyOutputIsEmptyText) {
    EXPECT_EQ(run(script("empty.sh", "exit 0\n")), QString());
}

TEST_F(LocalOCRProcessTest, ExitStatusWinsOverOutput) {
    try {
        run(script("exit3.sh", "echo text\nexit 3\n"));
        FAIL();
    } catch (const LocalOCRError &e) {
        EXPECT_EQ(e, LocalOCRError::makeEngineExit(3));
    }
}

TEST_F(LocalOCRProcessTest, CrashIsEngineExitWithSignal) {
    try {
        run(script("crash.sh", "kill -SEGV $$\n"));
        FAIL();
    } catch (const LocalOCRError &e) {
        EXPECT_EQ(e.kind(), LocalOCRError::engineExit);
        EXPECT_NE(e.status(), 0);
    }
}

TEST_F(LocalOCRProcessTest, HangingChildIgnoringTermIsKilledWithTimeoutError) {
    const QString program = script("hang.sh", "trap '' TERM\nwhile :; do sleep 1; done\n");
    try {
        run(program, 0.3);
        FAIL();
    } catch (const LocalOCRError &e) {
        EXPECT_EQ(e, LocalOCRError::makeTileTimedOut(2, 5));
    }
}

TEST_F(LocalOCRProcessTest, CancelledBeforeRunStartsNothing) {
    LocalOCRProcess runner(0.25);
    runner.cancelOcrProcess(std::make_exception_ptr(CancellationError()));
    runner.cancelOcrProcess(std::make_exception_ptr(LocalOCRError::makeTotalTimedOut()));
    const QString marker = scripts->path() + QStringLiteral("/ran");
    const QString program = script("mark.sh", QByteArray("touch ") + marker.toUtf8() + "\n");
    EXPECT_THROW(run(program, 10, &runner), CancellationError);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(LocalOCRProcessTest, FirstRecordedFailureWins) {
    LocalOCRProcess runner(0.25);
    runner.cancelOcrProcess(std::make_exception_ptr(LocalOCRError::makeTotalTimedOut()));
    runner.cancelOcrProcess(std::make_exception_ptr(CancellationError()));
    EXPECT_THROW(run(script("ok.sh", "exit 0\n"), 10, &runner), LocalOCRError);
}

TEST_F(LocalOCRProcessTest, CancellationWhileRunningEndsTheChild) {
    const QString started = scripts->path() + QStringLiteral("/started");
    const QString program = script("slow.sh", QByteArray("touch ") + started.toUtf8() + "\nsleep 30\n");
    LocalOCRProcess runner(0.25);
    auto future = QtConcurrent::run([&] {
        try {
            run(program, 60, &runner);
            return 0;
        } catch (const CancellationError &) {
            return 1;
        } catch (...) {
            return 2;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(started); }));
    runner.cancelOcrProcess(std::make_exception_ptr(CancellationError()));
    EXPECT_EQ(future.result(), 1);
}

TEST_F(LocalOCRProcessTest, FloodingChildIsStopped) {
    LocalOCRProcess runner(0.25);
    EXPECT_THROW(runner.runOcrProcess(
                     image, script("flood.sh", "yes flood\n"), [](const QString &i) { return QStringList{i}; }, 20,
                     LocalOCRError::makeTotalTimedOut(), 1'000'000),
                 LocalOCRError);
}

TEST_F(LocalOCRProcessTest, InvalidUtf8IsRefusedAndMissingProgramFails) {
    EXPECT_THROW(run(script("bad.sh", "printf '\\377\\376'\n")), Error);
    EXPECT_THROW(run(scripts->path() + QStringLiteral("/missing")), Error);
}

// What a child reads is the image itself: every pixel back as it was, in
// colour, in grey and with transparency.
TEST(LocalOcrProcess, InputPngHoldsTheImageExactly) {
    QImage colour(301, 77, QImage::Format_RGB32);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x) colour.setPixel(x, y, qRgb(x % 256, (x * y) % 256, (7 * y) % 256));
    QImage grey(130, 41, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) grey.scanLine(y)[x] = uchar((x + 3 * y) % 256);
    QImage clear(64, 20, QImage::Format_ARGB32);
    for (int y = 0; y < clear.height(); ++y)
        for (int x = 0; x < clear.width(); ++x) clear.setPixel(x, y, qRgba(200, x * 4, y * 12, x * 4));
    for (const QImage &image : {colour, grey, clear, colour.convertToFormat(QImage::Format_RGB888)}) {
        const QByteArray png = encodeOcrInputPng(image);
        ASSERT_FALSE(png.isEmpty());
        const QImage read = QImage::fromData(png, "PNG");
        ASSERT_EQ(read.size(), image.size()) << image.format();
        EXPECT_EQ(read.hasAlphaChannel(), image.hasAlphaChannel()) << image.format();
        EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32))
            << image.format();
    }
    EXPECT_TRUE(encodeOcrInputPng(QImage()).isEmpty());

    // Rows are stored as they are, but a long capture past 64 MB of them is
    // compressed: the file and its copy stay small, the pixels the same.
    const QByteArray stored = encodeOcrInputPng(colour);
    EXPECT_GT(stored.size(), 301 * 77 * 3);
    QImage tall(4000, 5700, QImage::Format_RGB32);
    tall.fill(qRgb(250, 250, 250));
    for (int y = 0; y < tall.height(); y += 40)
        for (int x = 0; x < 3000; ++x) tall.setPixel(x, y, qRgb(20, x % 200, y % 256));
    const QByteArray packed = encodeOcrInputPng(tall);
    EXPECT_LT(packed.size(), 8 << 20);
    EXPECT_EQ(QImage::fromData(packed, "PNG").convertToFormat(QImage::Format_RGB32), tall);
}

namespace {

// An image whose every pixel differs from its neighbours, so a shifted,
// dropped or repeated byte shows.
QImage patterned(int w, int h, QImage::Format format) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgba((x * 7 + y) % 256, (x * y + 3) % 256, (y * 13 + x * 5) % 256, (x + 2 * y) % 256));
    return format == QImage::Format_Grayscale8 ? image.convertToFormat(QImage::Format_RGB32).convertToFormat(format)
                                               : image.convertToFormat(format);
}

// The OCR program's own reader on a file holding `bytes`.
cv::Mat readByProgram(const QByteArray &bytes) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    file.close();
    return ocrtool::loadPageImage(path.toStdString());
}

} // namespace

// What the OCR program reads back is the image itself, in every shape the
// application hands over and in both forms (PNG and raw pixels): grey,
// colour and transparent pages (transparency over white, as the program
// draws it), one pixel, odd widths, rows that end exactly on or across the
// PNG's internal block bounds, and a page at scale 2.
TEST(LocalOcrProcess, ProgramReadsTheInputPixelsBack) {
    struct Case {
        int w, h;
        QImage::Format format;
    };
    const Case cases[] = {
        {1, 1, QImage::Format_Grayscale8},     {1, 1, QImage::Format_RGB32},
        {1, 1, QImage::Format_ARGB32},         {3, 5, QImage::Format_Grayscale8},
        {301, 77, QImage::Format_RGB32},       {301, 77, QImage::Format_RGB888},
        {17, 9, QImage::Format_ARGB32},        {33, 21, QImage::Format_ARGB32_Premultiplied},
        {4368, 15, QImage::Format_Grayscale8}, {4368, 30, QImage::Format_Grayscale8}, // one, two whole blocks
        {1456, 45, QImage::Format_RGB32},      {1457, 46, QImage::Format_RGB32},
        {2560, 1600, QImage::Format_RGB32},
    };
    for (const auto form : {OcrInputForm::png, OcrInputForm::rawPixels})
        for (const Case &c : cases) {
            const QImage image = patterned(c.w, c.h, c.format);
            SCOPED_TRACE(::testing::Message()
                         << c.w << "x" << c.h << " format " << int(c.format) << " form " << int(form));
            const cv::Mat read =
                readByProgram(form == OcrInputForm::png ? encodeOcrInputPng(image) : encodeOcrInputPixels(image));
            ASSERT_EQ(read.cols, c.w);
            ASSERT_EQ(read.rows, c.h);
            ASSERT_EQ(read.type(), CV_8UC3);
            const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
            int wrong = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const QRgb p = straight.pixel(x, y);
                    const int a = qAlpha(p);
                    const auto overWhite = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
                    const auto *bgr = read.ptr<uchar>(y) + 3 * x;
                    wrong +=
                        bgr[0] != overWhite(qBlue(p)) || bgr[1] != overWhite(qGreen(p)) || bgr[2] != overWhite(qRed(p));
                }
            EXPECT_EQ(wrong, 0);
        }
}

// A damaged file is refused by the program, never read as other pixels, and
// an image with nothing in it gives no file at all.
TEST(LocalOcrProcess, DamagedInputFailsInTheProgram) {
    EXPECT_TRUE(encodeOcrInputPng(QImage()).isEmpty());
    const QByteArray good = encodeOcrInputPng(patterned(300, 200, QImage::Format_RGB32));
    ASSERT_FALSE(readByProgram(good).empty());
    const auto flipped = [&](qsizetype at) {
        QByteArray bytes = good;
        bytes[at] = char(bytes[at] ^ 0x5a);
        return bytes;
    };
    const QByteArray damaged[] = {
        {},                          // empty file
        good.left(good.size() / 2),  // cut in the middle of the rows
        good.left(good.size() - 20), // cut before the stream's end
        flipped(good.size() / 2),    // a pixel byte changed
        flipped(good.size() - 17),   // the stream's checksum changed
        flipped(good.size() - 13),   // the rows chunk's checksum changed
    };
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes");
        EXPECT_THROW(readByProgram(bytes), ocrtool::OcrFailure);
    }

    // Raw pixels carry no checksum: what guards them is their exact size.
    EXPECT_TRUE(encodeOcrInputPixels(QImage()).isEmpty());
    const QByteArray pixels = encodeOcrInputPixels(patterned(300, 200, QImage::Format_RGB32));
    ASSERT_FALSE(readByProgram(pixels).empty());
    const QByteArray damagedPixels[] = {
        pixels.left(pixels.size() / 2), // cut in the middle of the rows
        pixels.left(pixels.size() - 1), // a byte short
        pixels + '\0',                  // a byte more
        pixels.left(14),                // the header alone
    };
    for (const QByteArray &bytes : damagedPixels) {
        SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes of raw pixels");
        EXPECT_THROW(readByProgram(bytes), ocrtool::OcrFailure);
    }
}

// The neural program gets the raw pixels, a grey image as grey, in a file
// of their own name; any other program gets a PNG as before.
TEST_F(LocalOCRProcessTest, RawPixelsReachTheProgramInTheirOwnFile) {
    const QString program = script("form.sh", "echo \"$(basename \"$1\") $(head -c 2 \"$1\" | tr -c 'A-Z0-9' .)\"\n");
    QImage grey(5, 3, QImage::Format_Grayscale8);
    grey.fill(200);
    const struct {
        QImage image;
        OcrInputForm form;
        const char *seen;
    } cases[] = {
        {image, OcrInputForm::rawPixels, "input.pnm P6"},
        {grey, OcrInputForm::rawPixels, "input.pnm P5"},
        {image, OcrInputForm::png, "input.png .P"},
        {grey, OcrInputForm::png, "input.png .P"},
    };
    for (const auto &c : cases) {
        LocalOCRProcess runner(0.25);
        const QString out = runner.runOcrProcess(
            c.image, program, [](const QString &input) { return QStringList{input}; }, 10,
            LocalOCRError::makeTotalTimedOut(), 1024, nullptr, c.form);
        EXPECT_EQ(out.toLatin1(), QByteArray(c.seen) + '\n');
    }
}

// What the child finds in its file is the whole encoding, for a small page
// and for one large enough to be written into memory of its own.
TEST_F(LocalOCRProcessTest, TheChildGetsEveryByteOfItsPixels) {
    const QString copy = scripts->path() + QStringLiteral("/seen");
    const QString program = script("copy.sh", "cp \"$1\" " + copy.toUtf8() + "\n");
    for (const QSize size : {QSize(40, 30), QSize(2560, 1600), QSize(1201, 999)}) {
        QImage page(size, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) page.setPixel(x, y, qRgb(x % 251, y % 241, (x * y) % 239));
        LocalOCRProcess runner(0.25);
        runner.runOcrProcess(
            page, program, [](const QString &input) { return QStringList{input}; }, 20,
            LocalOCRError::makeTotalTimedOut(), 1024, nullptr, OcrInputForm::rawPixels);
        QFile seen(copy);
        ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
        EXPECT_TRUE(seen.readAll() == encodeOcrInputPixels(page)) << size.width() << "x" << size.height();
    }
}
