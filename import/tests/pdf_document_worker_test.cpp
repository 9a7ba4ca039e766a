#include "import/pdf_document_worker.h"

#include "import/local_document_converter.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

namespace tessaron {
namespace {

const QString converterData = QStringLiteral(TESSARON_SOURCE_DIR "/tools/converter/tests/data/");

struct WorkerRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

WorkerRun runWorker(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral(PDF_WORKER_PROBE), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    WorkerRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

WorkerRun runWorker(const QString &path, const QString &command) {
    return runWorker({QStringLiteral("--pdf-worker"), path, command});
}

class PDFWorkerTest : public ::testing::Test {
  protected:
    QTemporaryDir folder;

    QString path(const QString &name) const { return folder.filePath(name); }

    // Pages of the given sizes in points; text on each unless `blank`.
    QString writePDF(const QString &name, const QList<QSizeF> &pages, bool blank = false) {
        const QString file = path(name);
        QPdfWriter writer(file);
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF());
        QPainter painter;
        for (qsizetype i = 0; i < pages.size(); ++i) {
            writer.setPageSize(QPageSize(pages[i], QPageSize::Point));
            if (i == 0) {
                painter.begin(&writer);
            } else {
                writer.newPage();
            }
            painter.fillRect(QRectF(10, 10, 20, 20), Qt::black);
            if (!blank) painter.drawText(QPointF(10, 45), QStringLiteral("Page %1").arg(i + 1));
        }
        painter.end();
        return file;
    }

    QString writeBytes(const QString &name, const QByteArray &bytes) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
};

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(PDFWorkerTest, ReadsAndRendersADocumentMadeByAnOfficeSuite) {
    const QString sample = converterData + QStringLiteral("sample.pdf");

    const WorkerRun inspect = runWorker(sample, QStringLiteral("inspect"));
    ASSERT_EQ(inspect.exitCode, 0);
    bool digits = false;
    const int pages = inspect.output.toInt(&digits);
    EXPECT_TRUE(digits) << inspect.output.constData();
    EXPECT_FALSE(inspect.output.endsWith('\n'));
    ASSERT_GE(pages, 1);

    const WorkerRun text = runWorker(sample, QStringLiteral("text"));
    ASSERT_EQ(text.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text.output, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    ASSERT_TRUE(json.isArray());
    ASSERT_EQ(json.array().size(), pages);
    EXPECT_FALSE(json.array().at(0).toString().trimmed().isEmpty());

    // "+0" is page 0 as well; both give the same, decodable PNG.
    const WorkerRun first = runWorker(sample, QStringLiteral("0"));
    const WorkerRun signedFirst = runWorker(sample, QStringLiteral("+0"));
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_EQ(signedFirst.exitCode, 0);
    EXPECT_TRUE(first.output.startsWith("\x89PNG"));
    EXPECT_EQ(first.output, signedFirst.output);
    const QImage image = QImage::fromData(first.output, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(std::max(image.width(), image.height()), 4000);
    EXPECT_GT(image.width(), 595); // a paper page is enlarged up to three times

    for (const WorkerRun &run : {inspect, text, first}) EXPECT_TRUE(run.errors.isEmpty()) << run.errors.constData();
}

TEST_F(PDFWorkerTest, RefusesBadCommandsAndBadInput) {
    const QString sample = converterData + QStringLiteral("sample.pdf");
    const QByteArray pdf = readAll(sample);
    ASSERT_FALSE(pdf.isEmpty());
    const QString truncated = writeBytes(QStringLiteral("truncated.pdf"), pdf.left(pdf.size() / 3));
    const QString garbage =
        writeBytes(QStringLiteral("garbage.pdf"), QByteArray("%PDF-1.7\n") + QByteArray(4096, '\x9c'));
    const QString empty = writeBytes(QStringLiteral("empty.pdf"), QByteArray());
    const QString oversized =
        writeBytes(QStringLiteral("oversized.pdf"), pdf + QByteArray(25'000'001 - pdf.size(), ' '));
    const QString pageCount = QString::number(runWorker(sample, QStringLiteral("inspect")).output.toInt());

    const struct {
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {{QStringLiteral("--pdf-worker"), sample}, 65},
        {{QStringLiteral("--pdf-worker"), sample, QStringLiteral("inspect"), QStringLiteral("extra")}, 65},
        {{QStringLiteral("--pdf-worker"), sample, QStringLiteral("-1")}, 65},
        {{QStringLiteral("--pdf-worker"), sample, pageCount}, 65},
        {{QStringLiteral("--pdf-worker"), sample, QStringLiteral("99999999999999999999")}, 65},
        {{QStringLiteral("--pdf-worker"), sample, QStringLiteral(" 0")}, 65},
        {{QStringLiteral("--pdf-worker"), sample, QStringLiteral("Inspect")}, 65},
        {{QStringLiteral("--pdf-worker"), sample, QString()}, 65},
        {{QStringLiteral("--pdf-worker"), path(QStringLiteral("missing.pdf")), QStringLiteral("inspect")}, 65},
        {{QStringLiteral("--pdf-worker"), folder.path(), QStringLiteral("inspect")}, 65},
        {{QStringLiteral("--pdf-worker"), truncated, QStringLiteral("0")}, 65},
        {{QStringLiteral("--pdf-worker"), garbage, QStringLiteral("inspect")}, 65},
        {{QStringLiteral("--pdf-worker"), empty, QStringLiteral("text")}, 65},
        {{QStringLiteral("--pdf-worker"), oversized, QStringLiteral("inspect")}, 65},
    };
    for (const auto &c : cases) {
        const WorkerRun run = runWorker(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.output.isEmpty()) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.constData();
    }
}

TEST_F(PDFWorkerTest, ALockedDocumentIsReportedBeforeTheCommand) {
    const QString encrypted = converterData + QStringLiteral("encrypted.pdf");
    for (const QString &command :
         {QStringLiteral("inspect"), QStringLiteral("text"), QStringLiteral("0"), QStringLiteral("nonsense")}) {
        const WorkerRun run = runWorker(encrypted, command);
        EXPECT_EQ(run.exitCode, 66) << command.toStdString();
        EXPECT_TRUE(run.output.isEmpty());
    }
}

TEST_F(PDFWorkerTest, PageCountLimits) {
    const QList<QSizeF> pages(500, QSizeF(100, 100));
    const QString atLimit = writePDF(QStringLiteral("500.pdf"), pages, true);
    const QString aboveLimit = writePDF(QStringLiteral("501.pdf"), pages + QList<QSizeF>{QSizeF(100, 100)}, true);

    const WorkerRun accepted = runWorker(atLimit, QStringLiteral("inspect"));
    EXPECT_EQ(accepted.exitCode, 0);
    EXPECT_EQ(accepted.output, "500");
    for (const QString &command : {QStringLiteral("inspect"), QStringLiteral("text"), QStringLiteral("0")})
        EXPECT_EQ(runWorker(aboveLimit, command).exitCode, 67) << command.toStdString();
}

TEST_F(PDFWorkerTest, RendersAtMostThreeTimesAndAtMostFourThousandPoints) {
    const QString pdf =
        writePDF(QStringLiteral("sizes.pdf"), {QSizeF(8000, 2000), QSizeF(100, 50), QSizeF(2000, 4000)});
    const struct {
        QString page;
        QSize pixels;
    } cases[] = {
        {QStringLiteral("0"), QSize(4000, 1000)},
        {QStringLiteral("1"), QSize(300, 150)},
        {QStringLiteral("2"), QSize(2000, 4000)},
    };
    for (const auto &c : cases) {
        const WorkerRun run = runWorker(pdf, c.page);
        ASSERT_EQ(run.exitCode, 0) << c.page.toStdString();
        const QImage image = QImage::fromData(run.output, "PNG");
        EXPECT_EQ(image.size(), c.pixels) << c.page.toStdString();
    }
    // The black square drawn at (10, 10) on the small page lands at three times that.
    const QImage small = QImage::fromData(runWorker(pdf, QStringLiteral("1")).output, "PNG");
    EXPECT_EQ(QColor(small.pixel(45, 45)), QColor(Qt::black));
    EXPECT_EQ(QColor(small.pixel(200, 120)), QColor(Qt::white));
}

TEST_F(PDFWorkerTest, APageCoveredEdgeToEdgeComesBackGreyOnlyWithoutColour) {
    // A scan covers its page: a grey one comes back in grey, a coloured one
    // in colour, each pixel as drawn; a page with paper showing lies on white.
    const struct {
        QColor paper;
        bool covered, grey;
    } cases[] = {
        {QColor(200, 200, 200), true, true},
        {QColor(200, 120, 40), true, false},
        {QColor(90, 90, 90), false, true},
    };
    int index = 0;
    for (const auto &c : cases) {
        const QString file = path(QStringLiteral("covered-%1.pdf").arg(index++));
        {
            QPdfWriter writer(file);
            writer.setResolution(72);
            writer.setPageMargins(QMarginsF());
            writer.setPageSize(QPageSize(QSizeF(100, 100), QPageSize::Point));
            QPainter painter(&writer);
            painter.fillRect(c.covered ? QRectF(0, 0, 100, 100) : QRectF(50, 0, 50, 100), c.paper);
            painter.fillRect(QRectF(10, 10, 20, 20), Qt::black);
        }
        const WorkerRun run = runWorker(file, QStringLiteral("0"));
        ASSERT_EQ(run.exitCode, 0) << index;
        const QImage image = QImage::fromData(run.output, "PNG");
        ASSERT_EQ(image.size(), QSize(300, 300)) << index;
        EXPECT_EQ(image.format() == QImage::Format_Grayscale8, c.grey) << index;
        EXPECT_EQ(QColor(image.pixel(45, 45)), QColor(Qt::black)) << index;
        EXPECT_EQ(QColor(image.pixel(250, 150)), c.paper) << index;
        EXPECT_EQ(QColor(image.pixel(100, 250)), c.covered ? c.paper : QColor(Qt::white)) << index;
    }
}

TEST_F(PDFWorkerTest, PagesWithoutATextLayerGiveEmptyStrings) {
    const QString withText = writePDF(QStringLiteral("text.pdf"), {QSizeF(200, 100), QSizeF(200, 100)});
    const QString blank = writePDF(QStringLiteral("blank.pdf"), {QSizeF(200, 100), QSizeF(200, 100)}, true);

    const WorkerRun written = runWorker(withText, QStringLiteral("text"));
    ASSERT_EQ(written.exitCode, 0);
    const QJsonArray texts = QJsonDocument::fromJson(written.output).array();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts.at(1).toString().contains(QStringLiteral("Page 2"))) << written.output.constData();

    const WorkerRun empty = runWorker(blank, QStringLiteral("text"));
    ASSERT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.output, "[\"\",\"\"]");

    const WorkerRun scan = runWorker(converterData + QStringLiteral("scan.pdf"), QStringLiteral("text"));
    ASSERT_EQ(scan.exitCode, 0);
    EXPECT_TRUE(QJsonDocument::fromJson(scan.output).isArray());
}

// The parent side against the real worker, and against stand-in programs
// that misbehave the ways a damaged or hostile document could make it.
class PDFWorkerParentTest : public PDFWorkerTest {
  protected:
    PDFDocumentWorker::Control worker{{}, QStringLiteral(PDF_WORKER_PROBE)};

    PDFDocumentWorker::Control script(const QString &name, const QByteArray &body) {
        const QString file = writeBytes(name, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return {{}, file};
    }
};

template <typename E> std::optional<int> caseOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const E &error) {
        return error.code();
    } catch (...) {
        return -1;
    }
    return std::nullopt;
}

TEST_F(PDFWorkerParentTest, RunsTheWorkerOnBytes) {
    const QByteArray sample = readAll(converterData + QStringLiteral("sample.pdf"));
    const QByteArray pages = PDFDocumentWorker::perform(sample, QStringLiteral("inspect"), worker);
    ASSERT_GE(pages.toInt(), 1);
    EXPECT_EQ(PDFDocumentWorker::pageTexts(sample, worker).size(), pages.toInt());
    const QImage image = PDFDocumentWorker::pageImage(sample, 0, worker);
    EXPECT_FALSE(image.isNull());
    EXPECT_LE(std::max(image.width(), image.height()), 4000);

    // Exactly the input limit still starts a child (trailing blanks after the
    // end of a PDF are harmless); one byte more is refused before any start.
    QByteArray padded = sample + QByteArray(PDFDocumentWorker::inputLimit - sample.size(), ' ');
    EXPECT_EQ(PDFDocumentWorker::perform(padded, QStringLiteral("inspect"), worker), pages);
    padded.append(' ');
    const PDFDocumentWorker::Control nowhere{{}, path(QStringLiteral("no-such-program"))};
    EXPECT_EQ(caseOf<NoteImportError>([&] { PDFDocumentWorker::perform(padded, QStringLiteral("inspect"), nowhere); }),
              NoteImportError::tooLarge);
}

TEST_F(PDFWorkerParentTest, TurnsEveryFailureIntoAnImportError) {
    const QByteArray sample = readAll(converterData + QStringLiteral("sample.pdf"));
    const QByteArray encrypted = readAll(converterData + QStringLiteral("encrypted.pdf"));
    const QByteArray manyPages = readAll(writePDF(QStringLiteral("501.pdf"), QList<QSizeF>(501, QSizeF(50, 50)), true));
    QByteArray wide;
    {
        QBuffer buffer(&wide);
        buffer.open(QIODevice::WriteOnly);
        QImage(4001, 2, QImage::Format_RGB32).save(&buffer, "PNG");
    }
    const QString widePNG = writeBytes(QStringLiteral("wide.png"), wide);

    const auto inspect = [&](const QByteArray &data, const PDFDocumentWorker::Control &control) {
        return [&data, control] { PDFDocumentWorker::perform(data, QStringLiteral("inspect"), control); };
    };
    EXPECT_EQ(caseOf<NoteImportError>(inspect(encrypted, worker)), NoteImportError::locked);
    EXPECT_EQ(caseOf<NoteImportError>(inspect(manyPages, worker)), NoteImportError::tooLarge);
    EXPECT_EQ(caseOf<NoteImportError>(inspect(sample.left(200), worker)), NoteImportError::unreadable);
    EXPECT_EQ(caseOf<NoteImportError>(inspect(sample, script(QStringLiteral("crash"), "kill -SEGV $$"))),
              NoteImportError::unreadable);
    EXPECT_EQ(caseOf<NoteImportError>(inspect(sample, script(QStringLiteral("partial"), "printf 12; exit 65"))),
              NoteImportError::unreadable);
    EXPECT_EQ(caseOf<NoteImportError>([&] {
                  PDFDocumentWorker::pageImage(sample, 0, script(QStringLiteral("wide"), "cat " + widePNG.toUtf8()));
              }),
              NoteImportError::unreadable);
    EXPECT_EQ(caseOf<NoteImportError>(
                  [&] { PDFDocumentWorker::pageImage(sample, 0, script(QStringLiteral("notpng"), "printf GIF89a")); }),
              NoteImportError::unreadable);
    EXPECT_EQ(caseOf<NoteImportError>(
                  [&] { PDFDocumentWorker::pageTexts(sample, script(QStringLiteral("none"), "printf '[]'")); }),
              NoteImportError::unreadable);
    for (const QByteArray &body :
         {QByteArray("printf '[\"a\",1]'"), QByteArray("printf '{}'"), QByteArray("printf '[\"a'")}) {
        const auto control = script(QStringLiteral("texts"), body);
        EXPECT_EQ(caseOf<NoteImportError>([&] { PDFDocumentWorker::pageTexts(sample, control); }), -1)
            << body.constData();
    }

    // The test program is not the application: no worker to start.
    EXPECT_EQ(caseOf<LocalDocumentConverter::Failure>(inspect(sample, {})),
              LocalDocumentConverter::Failure::unavailable);
    const PDFDocumentWorker::Control cancelled{[] { return true; }, QStringLiteral(PDF_WORKER_PROBE)};
    EXPECT_EQ(caseOf<OperationCancelled>(inspect(sample, cancelled)), 1);
}

} // namespace
} // namespace tessaron
