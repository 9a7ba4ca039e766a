// The import's speed goals, each beside its peer with the ratio:
//   a 200-page Word document (made by LibreOffice) imported into a note
//       (peer: the converter program's own run plus the note write)        ratio <= 1.5
//   a 20-page scanned PDF imported into a note with page OCR through the
//       application's shared recogniser
//       (peer: Tesseract on the same 20 rendered pages)                    ratio <= 1.2
//   a 20-page English scan (prose set at 300 dpi, skewed, softened, grainy)
//       imported the same way, on two processors
//       (peer: Tesseract -l eng, the pages' own language, on them, at its
//       best on the same processors: the faster of one page after another
//       with its threads and two pages at a time with a thread each;
//       that form and the import in turn, five runs each, medians)      ratio <= 1.2
// "word", "pdf" or "english" runs only those. The program is also its own PDF
// worker: "--pdf-worker" runs the worker mode.
#include "core/child_process.h"
#include "import/document_conversion.h"
#include "import/import_preparation.h"
#include "import/local_document_converter.h"
#include "import/pdf_document_worker.h"
#include "knowledge/notes/vault_writer.h"
#include "import/monitored_process.h"
#include "ocr/engines/resilient_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "tasks/task_log.h"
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
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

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

// Prose nobody in the project wrote (the GNU licences every Debian system
// ships), set as the pages of a 300 dpi A4 scan: a serif face at 12 points,
// each page a little skewed, softened and grainy, as a flatbed scanner
// gives a printed page.
std::vector<QImage> englishScanPages(int pages) {
    QString prose;
    for (const char *name : {"GPL-3", "GPL-2", "Apache-2.0"}) {
        QFile file(QStringLiteral("/usr/share/common-licenses/") + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly)) prose += QString::fromUtf8(file.readAll()) + QStringLiteral("\n\n");
    }
    if (prose.trimmed().isEmpty()) return {};
    // Paragraphs are parted by blank lines; the file's own line breaks are spaces.
    QStringList paragraphs;
    for (const QString &paragraph : prose.split(QRegularExpression(QStringLiteral("\\n\\s*\\n"))))
        if (const QString p = paragraph.simplified(); !p.isEmpty()) paragraphs << p;
    const QSize page(2480, 3508);
    const int margin = 240, width = page.width() - 2 * margin;
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(50);
    const QFontMetrics metrics(font);
    const int line = metrics.lineSpacing() + 10;
    std::vector<QImage> out;
    qsizetype next = 0;
    quint32 seed = 12345;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    while (int(out.size()) < pages) {
        QImage sheet(page, QImage::Format_Grayscale8);
        sheet.fill(255);
        {
            QPainter painter(&sheet);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(font);
            painter.setPen(QColor(25, 25, 25));
            // A page's skew, a fraction of a degree either way.
            painter.translate(page.width() / 2.0, page.height() / 2.0);
            painter.rotate((uniform() - 0.5) * 0.8);
            painter.translate(-page.width() / 2.0, -page.height() / 2.0);
            int y = margin + metrics.ascent();
            while (y < page.height() - margin) {
                const QStringList words = paragraphs[next % paragraphs.size()].split(QLatin1Char(' '));
                ++next;
                QString row;
                for (const QString &word : words) {
                    const QString longer = row.isEmpty() ? word : row + QLatin1Char(' ') + word;
                    if (metrics.horizontalAdvance(longer) <= width) {
                        row = longer;
                        continue;
                    }
                    painter.drawText(margin, y, row);
                    y += line;
                    row = word;
                }
                painter.drawText(margin, y, row);
                y += 2 * line;
            }
        }
        // Softened by the optics (a 3 x 3 mean), then the sensor's grain.
        QImage scan(page, QImage::Format_Grayscale8);
        for (int y = 0; y < page.height(); ++y) {
            const uchar *above = sheet.constScanLine(std::max(0, y - 1)), *row = sheet.constScanLine(y),
                        *below = sheet.constScanLine(std::min(page.height() - 1, y + 1));
            uchar *to = scan.scanLine(y);
            for (int x = 0; x < page.width(); ++x) {
                const int l = std::max(0, x - 1), r = std::min(page.width() - 1, x + 1);
                const int sum =
                    above[l] + above[x] + above[r] + row[l] + row[x] + row[r] + below[l] + below[x] + below[r];
                const double grain = (uniform() + uniform() + uniform() - 1.5) * 10;
                to[x] = uchar(std::clamp(int(std::lround(sum / 9.0 + grain)), 0, 255));
            }
        }
        out.push_back(std::move(scan));
    }
    return out;
}

// The pages as a PDF of JPEG images, one A4 page each, as a scanner saves
// them (Qt's PDF writer keeps grey images without loss: 55 MB for 20 pages,
// past the import's limit).
QByteArray pdfOfPages(const std::vector<QImage> &pages) {
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    auto object = [&](const QByteArray &body) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qlonglong(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    const int count = int(pages.size());
    QByteArray kids;
    for (int i = 0; i < count; ++i) kids += QByteArray::number(3 + 3 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
    for (int i = 0; i < count; ++i) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        pages[size_t(i)].save(&buffer, "JPG", 80);
        // The component count of the frame header says grey or colour.
        int components = 3;
        for (qsizetype k = 0; k + 9 < jpeg.size(); ++k)
            if (uchar(jpeg[k]) == 0xFF && (uchar(jpeg[k + 1]) == 0xC0 || uchar(jpeg[k + 1]) == 0xC2)) {
                components = uchar(jpeg[k + 9]);
                break;
            }
        const QByteArray page = QByteArray::number(3 + 3 * i), contents = QByteArray::number(4 + 3 * i),
                         image = QByteArray::number(5 + 3 * i);
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Scan " + image +
               " 0 R >> >> /Contents " + contents + " 0 R >>");
        const QByteArray draw = "q 595 0 0 842 0 0 cm /Scan Do Q";
        object("<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
        object("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(pages[size_t(i)].width()) +
               " /Height " + QByteArray::number(pages[size_t(i)].height()) + " /ColorSpace " +
               (components == 1 ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent 8 /Filter /DCTDecode /Length " +
               QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream");
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(qlonglong(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(qlonglong(offset)).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(qlonglong(offsets.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(qlonglong(table)) + "\n%%EOF\n";
    return pdf;
}

// Holds every thread of this process, and so every child started from now
// on, to two processors, as the scan goals are measured; the first two it may use.
QString holdToTwoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return QStringLiteral("as given");
    cpu_set_t two;
    CPU_ZERO(&two);
    QStringList names;
    for (int c = 0; c < CPU_SETSIZE && names.size() < 2; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            names << QString::number(c);
        }
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(task.toInt()), sizeof two, &two);
    return names.join(QLatin1Char(','));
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
    // The provider as the application makes it: a budget that follows the
    // machine, its runs listed in a log of this run's own.
    BackgroundBudget budget;
    ExperienceTasks log(temp.filePath(QStringLiteral("tasks.json")));
    const std::shared_ptr<ScheduledOcrProvider> ocr = makeLocalOcrProvider(budget, log);

    const std::optional<QString> converter = LocalDocumentConverter::executableURL();
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    const bool pdfOnly = argc > 1 && (QByteArray(argv[1]) == "pdf" || QByteArray(argv[1]) == "english");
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
            DocumentConversionControl control;
            control.ocr = ocr.get();
            source.converted = convertDocumentWithOCR(bytes, QStringLiteral("docx"), control);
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
    const bool englishOnly = argc > 1 && QByteArray(argv[1]) == "english";
    if (englishOnly) {
    } else if (!converter) {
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
                (void)OcrDocument(ocr->runTrackedOCR([&image] { return image; }).lines).text;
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
            control.ocr = ocr.get();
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
            control.recognize = [&ocr](const QImage &image) {
                OCRWork::Context context = OCRWork::current();
                context.untrustedSource = true;
                OCRWork::Scope scope(context);
                try {
                    return OcrDocument(ocr->runTrackedOCR([&image] { return image; }).lines).text;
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
                    before, after, shared, ocr->name().toUtf8().constData(), sandboxed, rendering, oneByOne);
        std::printf("  before, with the pages read one after another: ratio %.2f\n", peer > 0 ? oneByOne / peer : 0.0);
        ok &= report("20-page scanned PDF", ours, peer, 1.2);
    }
    if (!converter) {
        std::printf("20-page English scan: skipped (converter missing)\n");
    } else {
        // A 20-page English scan, on two processors: the peer is Tesseract
        // with the pages' own language, on the pages as the import renders them.
        const QString processors = holdToTwoProcessors();
        const std::vector<QImage> sheets = englishScanPages(20);
        if (sheets.empty()) {
            std::printf("20-page English scan: skipped (no licence texts to set)\n");
            return ok ? 0 : 1;
        }
        const QByteArray scan = pdfOfPages(sheets);
        std::printf("  English scan: %.1f MB\n", double(scan.size()) / 1e6);
        std::fflush(stdout);
        const QString scanPath = write(temp.filePath(QStringLiteral("english-scan.pdf")), scan);
        const PDFDocumentWorker::Control worker{{}, self};
        QStringList files;
        for (int page = 0; page < int(sheets.size()); ++page) {
            const QString file = temp.filePath(QStringLiteral("english-%1.png").arg(page));
            PDFDocumentWorker::pageImage(scan, page, worker).save(file);
            files << file;
        }
        // One page after another with its threads, as its default form runs.
        // (Its threads waiting passively came out four to eight times
        // slower here, so that form is no longer run.)
        QString peerText;
        const auto tesseractEnglish = [&] {
            peerText.clear();
            for (const QString &file : files) {
                QProcess process;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("2"));
                process.setProcessEnvironment(env);
                process.start(QStringLiteral("tesseract"),
                              {file, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng")});
                process.waitForFinished(-1);
                peerText += QString::fromUtf8(process.readAllStandardOutput());
            }
        };
        // As Tesseract's users run it on two processors: two pages at a
        // time, one thread each.
        const auto tesseractTwoAtATime = [&] {
            peerText.clear();
            for (qsizetype first = 0; first < files.size(); first += 2) {
                QProcess pages[2];
                for (int k = 0; k < 2 && first + k < files.size(); ++k) {
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
                    pages[k].setProcessEnvironment(env);
                    pages[k].start(QStringLiteral("tesseract"), {files.at(first + k), QStringLiteral("stdout"),
                                                                 QStringLiteral("-l"), QStringLiteral("eng")});
                }
                for (int k = 0; k < 2 && first + k < files.size(); ++k) {
                    pages[k].waitForFinished(-1);
                    peerText += QString::fromUtf8(pages[k].readAllStandardOutput());
                }
            }
        };
        QString ourText;
        const auto importScan = [&] {
            DocumentConversionControl control;
            control.pdfWorker = self;
            control.ocr = ocr.get();
            NoteImportSource source;
            source.path = scanPath;
            source.pdfWorker = self;
            source.bytes = scan;
            source.converted = convertDocumentWithOCR(scan, QStringLiteral("pdf"), control);
            ourText.clear();
            for (const auto &page : source.converted->pages) ourText += page.markdown + QLatin1Char('\n');
            NoteImportPreparation::prepare(source);
        };
        // Processor time of this process and of its finished children, for
        // the record: the sandboxed pages' work does not all reach it, so the
        // comparison is on the clock, both on the same two processors.
        const auto processorSeconds = [] {
            double total = 0;
            for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
                rusage usage{};
                getrusage(who, &usage);
                total += double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                         double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
            }
            return total;
        };
        struct Timed {
            double processor = 0, clock = 0;
        };
        const auto timed = [&](const std::function<void()> &work) {
            const double before = processorSeconds();
            QElapsedTimer clock;
            clock.start();
            work();
            return Timed{processorSeconds() - before, double(clock.nsecsElapsed()) / 1e9};
        };
        // One run of each of Tesseract's forms says which is its best on
        // these processors (they part by a factor, not by the noise). Then
        // that form and the import take turns, five runs each: Tesseract's
        // own time moves by a quarter from one run to the next on a shared
        // machine, so the medians are compared, each with its spread, and no
        // single slow or fast run decides.
        const Timed alone = timed(tesseractEnglish);
        const Timed paired = timed(tesseractTwoAtATime);
        const bool pairedBest = paired.clock < alone.clock;
        const char *bestName =
            pairedBest ? "two pages at a time with a thread each" : "one page after another with its threads";
        const auto runBest = [&] {
            if (pairedBest)
                tesseractTwoAtATime();
            else
                tesseractEnglish();
        };
        constexpr int rounds = 5;
        std::vector<Timed> peerRuns, ourRuns;
        QString firstText;
        bool sameText = true;
        for (int round = 0; round < rounds; ++round) {
            peerRuns.push_back(timed(runBest));
            ourRuns.push_back(timed(importScan));
            if (round == 0)
                firstText = ourText;
            else
                sameText = sameText && ourText == firstText;
        }
        struct Spread {
            double median = 0, least = 0, most = 0;
        };
        const auto spreadOf = [](const std::vector<Timed> &runs, double Timed::*field) {
            std::vector<double> values;
            for (const Timed &run : runs) values.push_back(run.*field);
            std::sort(values.begin(), values.end());
            return Spread{values[values.size() / 2], values.front(), values.back()};
        };
        const Spread peerClock = spreadOf(peerRuns, &Timed::clock), ourClock = spreadOf(ourRuns, &Timed::clock),
                     ourProcessor = spreadOf(ourRuns, &Timed::processor);
        const auto listed = [](const std::vector<Timed> &runs) {
            QStringList seconds;
            for (const Timed &run : runs) seconds << QString::number(run.clock, 'f', 1);
            return seconds.join(QStringLiteral(", "));
        };
        const auto words = [](const QString &text) {
            return text.split(QRegularExpression(QStringLiteral("\\W+")), Qt::SkipEmptyParts).size();
        };
        std::printf("  English scan (%.1f MB) on processors %s: Tesseract -l eng on the clock %.1f s one page after "
                    "another with its threads, %.1f s two pages at a time with a thread each (processor time %.1f s, "
                    "%.1f s); its best here, %s, and the import in turn, %d runs each\n",
                    double(scan.size()) / 1e6, qPrintable(processors), alone.clock, paired.clock, alone.processor,
                    paired.processor, bestName, rounds);
        std::printf("  Tesseract %s s: median %.1f s, from %.1f to %.1f s (%.0f %% of the median)\n",
                    qPrintable(listed(peerRuns)), peerClock.median, peerClock.least, peerClock.most,
                    100 * (peerClock.most - peerClock.least) / peerClock.median);
        std::printf("  the import %s s: median %.1f s, from %.1f to %.1f s (%.0f %% of the median; this process "
                    "alone a median %.1f s of processor time)\n",
                    qPrintable(listed(ourRuns)), ourClock.median, ourClock.least, ourClock.most,
                    100 * (ourClock.most - ourClock.least) / ourClock.median, ourProcessor.median);
        QStringList ratios;
        for (int round = 0; round < rounds; ++round)
            ratios << QString::number(ourRuns[size_t(round)].clock / peerRuns[size_t(round)].clock, 'f', 2);
        std::printf("  each turn's ratio %s; words read: the import %lld%s, Tesseract %lld\n",
                    qPrintable(ratios.join(QStringLiteral(", "))), qlonglong(words(firstText)),
                    sameText ? " (the same text in every run)" : " (THE TEXT DIFFERED BETWEEN RUNS)",
                    qlonglong(words(peerText)));
        // The engine that read the scan: the neural program, unless it failed
        // and the wrapper turned to its fallback.
        if (const auto resilient = std::dynamic_pointer_cast<ResilientOcrProvider>(ocr->provider())) {
            const bool fellBack = resilient->fallback() && resilient->retrySystemAfter().has_value();
            const OcrProviderRef &used = fellBack ? resilient->fallback() : resilient->primary();
            std::printf("  the engine that read the scan: %s\n", used ? qPrintable(used->name()) : "none");
        }
        ok &= report("20-page English scan", ourClock.median * 1000, peerClock.median * 1000, 1.2);
    }
    return ok ? 0 : 1;
}
