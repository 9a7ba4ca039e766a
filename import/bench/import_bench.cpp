// The import's speed goals, each beside its peer with the ratio:
//   a 200-page Word document (made by LibreOffice) imported into a note
//       (peer: the converter program's own run plus the note write)        ratio <= 1.5
//   a 20-page scanned PDF imported into a note with page OCR through the
//       application's shared recogniser
//       (peer: Tesseract on the same 20 rendered pages)                    ratio <= 1.2
// The program is also its own PDF worker: "--pdf-worker" runs the worker mode.
#include "core/child_process.h"
#include "import/document_conversion.h"
#include "import/import_preparation.h"
#include "import/local_document_converter.h"
#include "import/pdf_document_worker.h"
#include "knowledge/notes/vault_writer.h"
#include "import/monitored_process.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "platform/app_paths.h"
#include "ocr/text/ocr_document.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

int probeMain(int argc, char **argv);

using namespace tessaron;

namespace {

double median(int runs, const std::function<void()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool report(const char *name, double ours, double peer, double budget) {
    const double ratio = peer > 0 ? ours / peer : 0.0;
    const bool ok = ratio <= budget;
    std::printf("%-34s ours %10.1f ms   peer %10.1f ms   ratio %5.2f   budget %4.1f   %s\n", name, ours, peer, ratio,
                budget, ok ? "ok" : "OVER BUDGET");
    std::fflush(stdout);
    return ok;
}

QString write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

// A flat OpenDocument text of `pages` pages, each a heading and paragraphs.
QByteArray flatDocument(int pages) {
    QByteArray body;
    for (int page = 1; page <= pages; ++page) {
        body += "<text:h text:style-name=\"" + QByteArray(page > 1 ? "Break" : "Standard") +
                "\" text:outline-level=\"2\">Section " + QByteArray::number(page) + "</text:h>";
        for (int paragraph = 0; paragraph < 6; ++paragraph)
            body += "<text:p>Paragraph " + QByteArray::number(paragraph) +
                    " of the quarterly review: revenue, costs, hiring plans and the outlook for the next "
                    "period, written out at the length of an ordinary report so that each page holds text.</text:p>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
           "office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">"
           "<office:styles><style:style style:name=\"Break\" style:family=\"paragraph\">"
           "<style:paragraph-properties fo:break-before=\"page\"/></style:style></office:styles>"
           "<office:body><office:text>" +
           body + "</office:text></office:body></office:document>";
}

QByteArray scannedPdf(int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        QImage image(1200, 900, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter picture(&image);
        picture.setFont(QFont(QStringLiteral("DejaVu Sans"), 36));
        for (int line = 0; line < 6; ++line)
            picture.drawText(QPointF(40, 120 + line * 120),
                             QStringLiteral("Scanned page %1 line %2").arg(page + 1).arg(line + 1));
        picture.end();
        painter.drawImage(QRectF(20, 40, 380, 285), image);
    }
    painter.end();
    return bytes;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--pdf-worker") return probeMain(argc, argv);
    // Drawing the scanned pages needs fonts, not a screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qputenv("TESSARON_RESOURCES", TESSARON_BENCH_RESOURCES);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir temp;
    bool ok = true;

    const std::optional<QString> converter = LocalDocumentConverter::executableURL();
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    const bool pdfOnly = argc > 1 && QByteArray(argv[1]) == "pdf";
    if (pdfOnly) {
    } else if (!converter || office.isEmpty()) {
        std::printf("200-page Word document: skipped (converter or LibreOffice missing)\n");
    } else {
        const QString fodt = write(temp.filePath(QStringLiteral("report.fodt")), flatDocument(200));
        QProcess::execute(office, {QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("docx"),
                                   QStringLiteral("--outdir"), temp.path(), fodt});
        const QString docx = temp.filePath(QStringLiteral("report.docx"));
        int vaults = 0;
        const auto importOnce = [&] {
            NoteImportSource source;
            source.path = docx;
            const QByteArray bytes = NoteImportPreparation::readSource(docx);
            source.converted = convertDocumentWithOCR(bytes, QStringLiteral("docx"));
            source.bytes = bytes;
            const QString vault = temp.filePath(QStringLiteral("vault-%1").arg(++vaults));
            QDir().mkpath(vault);
            VaultWriter().saveImported(NoteImportPreparation::prepare(source), vault);
        };
        NoteImportSource plain;
        plain.path = docx;
        const PreparedNoteImport note = NoteImportPreparation::prepare(plain);
        const auto converterAlone = [&] {
            QProcess process;
            process.setStandardOutputFile(temp.filePath(QStringLiteral("converter.json")));
            process.start(*converter, {docx});
            process.waitForFinished(-1);
            const QString vault = temp.filePath(QStringLiteral("vault-%1").arg(++vaults));
            QDir().mkpath(vault);
            VaultWriter().saveImported(note, vault);
        };
        // Interleaved, so that both sides see the same load. As in the
        // application, the import sheet's opening starts a sandbox for the
        // first run, and each run one for the next, a quarter of a second
        // after it ends; a pause shorter than a user's between two imports
        // lets it come up before the peer's run, so that it does not
        // overlap either side.
        const auto pause = [] { QThread::msleep(1000); };
        prestartMonitoredProcess();
        pause();
        std::vector<double> ourTimes, peerTimes;
        for (int run = 0; run < 11; ++run) {
            ourTimes.push_back(median(1, importOnce));
            pause();
            peerTimes.push_back(median(1, converterAlone));
        }
        std::sort(ourTimes.begin(), ourTimes.end());
        std::sort(peerTimes.begin(), peerTimes.end());
        const double ours = ourTimes[ourTimes.size() / 2];
        const double peer = peerTimes[peerTimes.size() / 2];
        ok &= report("200-page Word document", ours, peer, 1.5);
        // Where the hand-over's time goes on this machine: the watched child
        // start alone, bubblewrap alone, and both together.
        const auto handOverOnce = [] {
            MonitoredProcess process;
            process.program = QStringLiteral("/bin/true");
            runMonitoredProcess(process);
        };
        std::vector<double> handOvers;
        for (int run = 0; run < 5; ++run) {
            pause();
            handOvers.push_back(median(1, handOverOnce));
        }
        std::sort(handOvers.begin(), handOvers.end());
        const double handOver = handOvers[handOvers.size() / 2];
        const double watched = median(5, [] {
            core::ChildProcessRequest request;
            request.program = QStringLiteral("/bin/true");
            core::runChildProcess(request);
        });
        const double bubblewrap = median(5, [&] {
            QProcess::execute(QStringLiteral("/usr/bin/bwrap"),
                              {QStringLiteral("--ro-bind"), QStringLiteral("/"), QStringLiteral("/"),
                               QStringLiteral("--dev"), QStringLiteral("/dev"), QStringLiteral("--proc"),
                               QStringLiteral("/proc"), QStringLiteral("--unshare-all"),
                               QStringLiteral("--die-with-parent"), QStringLiteral("--"), QStringLiteral("/bin/true")});
        });
        const double bare = median(5, [] { QProcess::execute(QStringLiteral("/bin/true"), {}); });
        const QByteArray docxBytes = NoteImportPreparation::readSource(docx);
        const double converted =
            median(3, [&] { (void)LocalDocumentConverter::convert(docxBytes, QStringLiteral("docx")); });
        NoteImportSource given = plain;
        given.bytes = docxBytes;
        given.converted = LocalDocumentConverter::convert(*given.bytes, QStringLiteral("docx"));
        const double preparation = median(3, [&] { NoteImportPreparation::prepare(given); });
        std::printf("  of which: the converter sandboxed and decoded %.1f ms, preparing the note %.1f ms\n"
                    "  a child doing nothing: watched in a waiting sandbox (%s) %.1f ms, watched alone %.1f ms, "
                    "bubblewrap alone %.1f ms, a plain start %.1f ms\n",
                    converted, preparation, monitoredProcessesSandboxed() ? "yes" : "no", handOver, watched, bubblewrap,
                    bare);
        std::fflush(stdout);
    }

    if (argc > 1 && QByteArray(argv[1]) == "word") return ok ? 0 : 1;
    if (!converter) {
        std::printf("20-page scanned PDF: skipped (converter missing)\n");
    } else {
        const QByteArray pdf = scannedPdf(20);
        const QString path = write(temp.filePath(QStringLiteral("scan.pdf")), pdf);
        // The peer is the bundled Tesseract, given room for a loaded machine.
        OCRWork::Limits limits;
        limits.tileTimeout = 600;
        limits.maximumTotal = 3600;
        const auto tesseract = TesseractOcrProvider::make(platform::resourcePath(QStringLiteral("OCR")), limits);
        if (!tesseract) {
            std::printf("20-page scanned PDF: skipped (no Tesseract runtime)\n");
            return ok ? 0 : 1;
        }
        const PDFDocumentWorker::Control worker{{}, self};
        std::vector<QImage> pages;
        const double rendering = median(1, [&] {
            pages.clear();
            for (int page = 0; page < 20; ++page) pages.push_back(PDFDocumentWorker::pageImage(pdf, page, worker));
        });
        const auto tesseractPages = [&] {
            for (const QImage &image : pages) (void)OcrDocument(tesseract->recognize(image)).text;
        };
        // The import recognises through the application's shared provider,
        // as a user's import does; the same provider alone on the same pages
        // says how much of the import is recognition.
        const auto sharedPages = [&] {
            for (const QImage &image : pages)
                (void)OcrDocument(sharedOcrProvider()->runTrackedOCR([&image] { return image; }).lines).text;
        };
        // The same, one page after another, each read in the sandbox as an
        // import reads a page of an untrusted document.
        const auto sandboxedPages = [&] {
            OCRWork::Context context = OCRWork::current();
            context.untrustedSource = true;
            OCRWork::Scope scope(context);
            sharedPages();
        };
        const auto importOnce = [&] {
            DocumentConversionControl control;
            control.pdfWorker = self;
            NoteImportSource source;
            source.path = path;
            source.pdfWorker = self;
            source.bytes = pdf;
            source.converted = convertDocumentWithOCR(pdf, QStringLiteral("pdf"), control);
            NoteImportPreparation::prepare(source);
        };
        // The import as it was, each page read after the one before (a given
        // recogniser takes that path), through the same sandboxed provider.
        const auto importOneByOne = [&] {
            DocumentConversionControl control;
            control.pdfWorker = self;
            control.recognize = [](const QImage &image) {
                OCRWork::Context context = OCRWork::current();
                context.untrustedSource = true;
                OCRWork::Scope scope(context);
                try {
                    return OcrDocument(sharedOcrProvider()->runTrackedOCR([&image] { return image; }).lines).text;
                } catch (const OcrError &) {
                    return QString();
                }
            };
            (void)convertDocumentWithOCR(pdf, QStringLiteral("pdf"), control);
        };
        // The machine's load drifts over minutes: the peer runs before and
        // after the import, and their mean is the comparison.
        const double before = median(1, tesseractPages);
        const double ours = median(1, importOnce);
        const double oneByOne = median(1, importOneByOne);
        const double shared = median(1, sharedPages);
        const double sandboxed = median(1, sandboxedPages);
        const double after = median(1, tesseractPages);
        const double peer = (before + after) / 2;
        std::printf("  Tesseract on the 20 rendered pages before the import %.1f ms, after it %.1f ms;\n"
                    "  one page after another, the shared provider alone on them %.1f ms (%s), sandboxed %.1f ms;\n"
                    "  rendering them one after another %.1f ms; the import one page after another %.1f ms\n",
                    before, after, shared, sharedOcrProvider()->name().toUtf8().constData(), sandboxed, rendering,
                    oneByOne);
        std::printf("  before, with the pages read one after another: ratio %.2f\n", peer > 0 ? oneByOne / peer : 0.0);
        ok &= report("20-page scanned PDF", ours, peer, 1.2);
    }
    return ok ? 0 : 1;
}
