#include "import/pdf_document_worker.h"

#include "import/local_document_converter.h"
#include "import/monitored_process.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "ocr/engines/local_ocr_process.h"
#include "platform/pdf_document.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

namespace tessaron {

namespace {

bool limitResource(int resource, rlim_t value) {
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

// Standard output is the parent's output file; a short or failed write means
// the result is incomplete.
bool writeStandardOutput(const QByteArray &bytes) {
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

int finish(const QByteArray &bytes) {
    return writeStandardOutput(bytes) ? PDFDocumentWorker::succeeded : PDFDocumentWorker::failed;
}

int writePageTexts(platform::PdfDocument &document, int pageCount) {
    QJsonArray texts;
    qint64 total = 0;
    for (int page = 0; page < pageCount; ++page) {
        const QString text = document.pageText(page);
        total += text.toUtf8().size();
        if (total > PDFDocumentWorker::outputLimit) return PDFDocumentWorker::limitReached;
        texts.append(text);
    }
    const QByteArray json = QJsonDocument(texts).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) return PDFDocumentWorker::failed;
    if (json.size() > PDFDocumentWorker::outputLimit) return PDFDocumentWorker::limitReached;
    return finish(json);
}

// The page in grey when every pixel of it is grey, else as it is.
QImage withoutColour(const QImage &image) {
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x])) return image;
    }
    QImage grey(image.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uchar *to = grey.scanLine(y);
        for (int x = 0; x < w; ++x) to[x] = uchar(qRed(row[x]));
    }
    return grey;
}

// A page without a transparent pixel (a scan covers it edge to edge) looks
// on white paper as it is: in grey when every pixel of it is grey, else as
// it is, found in one pass without a canvas of its size. A null image for
// any other page.
QImage coveredPage(const QImage &rendered) {
    const QImage::Format format = rendered.format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 &&
        format != QImage::Format_RGB32)
        return {};
    const bool alpha = format != QImage::Format_RGB32;
    const int w = rendered.width(), h = rendered.height();
    bool grey = true;
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rendered.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (alpha && qAlpha(row[x]) != 255) return {};
            grey = grey && qRed(row[x]) == qGreen(row[x]) && qGreen(row[x]) == qBlue(row[x]);
        }
    }
    if (!grey) return rendered.convertToFormat(QImage::Format_RGB32);
    QImage out(rendered.size(), QImage::Format_Grayscale8);
    if (out.isNull()) return out;
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rendered.constScanLine(y));
        uchar *to = out.scanLine(y);
        for (int x = 0; x < w; ++x) to[x] = uchar(qRed(row[x]));
    }
    return out;
}

int writePageImage(platform::PdfDocument &document, int pageCount, const QString &command) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(command).hasMatch()) return PDFDocumentWorker::failed;
    bool ok = false;
    const qlonglong page = command.toLongLong(&ok, 10);
    if (!ok || page < 0 || page >= pageCount) return PDFDocumentWorker::failed;

    const QSizeF size = document.pagePointSize(static_cast<int>(page));
    const double width = size.width();
    const double height = size.height();
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return PDFDocumentWorker::failed;
    const double scale =
        std::min(PDFDocumentWorker::maximumSidePoints / std::max(width, height), PDFDocumentWorker::maximumScale);
    const QSize pixels(std::max(1, static_cast<int>(std::lround(width * scale))),
                       std::max(1, static_cast<int>(std::lround(height * scale))));
    const QImage rendered = document.render(static_cast<int>(page), pixels);
    if (rendered.isNull()) return PDFDocumentWorker::failed;
    // Pages come back transparent where nothing is drawn; recognisers read
    // transparent pixels as black, so lay the page on white paper.
    QImage image = coveredPage(rendered);
    if (image.isNull()) {
        image = QImage(rendered.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.drawImage(0, 0, rendered);
        }
        image = withoutColour(image);
    }

    // The image is read once, by the parent: rows without filters and the
    // fastest compression, grey where the page has no colour (a scanned
    // page packed as a general PNG writer packs it took half the worker's time).
    const QByteArray png = encodeOcrInputPng(image);
    if (png.isEmpty() || png.size() > PDFDocumentWorker::outputLimit) return PDFDocumentWorker::limitReached;
    return finish(png);
}

} // namespace

int PDFDocumentWorker::run(const QStringList &arguments) {
    if (arguments.size() != 4) return failed;
    if (!limitResource(RLIMIT_CPU, 30) || !limitResource(RLIMIT_FSIZE, outputLimit)) return failed;

    QByteArray bytes;
    try {
        // A relative path is read from the working folder, as any program would.
        const QString &path = arguments.at(2);
        bytes = NoteImportIO::read(path.startsWith(u'/') || path.isEmpty() ? path : QDir::currentPath() + u'/' + path,
                                   inputLimit);
    } catch (const std::exception &) {
        return failed;
    }

    const std::unique_ptr<platform::PdfDocument> pdf = platform::newPdfDocument();
    if (!pdf) return failed;
    platform::PdfDocument &document = *pdf;
    switch (document.read(bytes)) {
    case platform::PdfDocument::Status::ready:
        break;
    case platform::PdfDocument::Status::locked:
        return locked;
    case platform::PdfDocument::Status::unreadable:
        return failed;
    }

    const int pageCount = document.pageCount();
    if (pageCount < 1 || pageCount > maximumPages) return limitReached;

    const QString &command = arguments.at(3);
    if (command == QLatin1String("inspect")) return finish(QByteArray::number(pageCount));
    if (command == QLatin1String("text")) return writePageTexts(document, pageCount);
    return writePageImage(document, pageCount, command);
}

bool PDFDocumentWorker::sandboxed() {
    return monitoredProcessesSandboxed();
}

std::optional<QString> PDFDocumentWorker::executableURL() {
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (path.isEmpty() || QFileInfo(path).fileName() != QLatin1String("tessaron")) return std::nullopt;
    return path;
}

QByteArray PDFDocumentWorker::perform(const QByteArray &data, const QString &command, const Control &control) {
    if (data.size() > inputLimit) throw NoteImportError(NoteImportError::tooLarge);
    // The worker reads the document with the PDF module: one that cannot be
    // loaded is said here, with the library and why.
    std::optional<LibraryLoadFailure> unavailable;
    if (!platform::newPdfDocument(&unavailable) && unavailable) throw OnDemandLibraryUnavailable(*unavailable);
    const std::optional<QString> executable =
        control.executable.isEmpty() ? executableURL() : std::optional<QString>(control.executable);
    if (!executable) throw LocalDocumentConverter::Failure(LocalDocumentConverter::Failure::unavailable);
    if (control.isCancelled && control.isCancelled()) throw OperationCancelled();

    MonitoredProcess process;
    process.program = *executable;
    process.arguments = [&](const QString &folder) {
        return QStringList{QStringLiteral("--pdf-worker"), folder + QStringLiteral("/input.pdf"), command};
    };
    process.inputFiles.insert(QStringLiteral("input.pdf"), data);
    process.memoryLimit = memoryCeiling;
    process.timeoutSeconds = timeoutMs / 1000.0;
    process.outputLimit = outputLimit;
    process.isCancelled = control.isCancelled;

    // Anything but a clean exit discards what the child wrote; a child ended
    // by a signal (CPU or file-size limit, a crash) gives an unreadable file.
    MonitoredResult result = runMonitoredProcess(process);
    if (result.status == succeeded) return std::move(result.output);
    if (result.status == locked) throw NoteImportError(NoteImportError::locked);
    if (result.status == limitReached) throw NoteImportError(NoteImportError::tooLarge);
    throw NoteImportError(NoteImportError::unreadable);
}

QImage PDFDocumentWorker::pageImage(const QByteArray &data, int page, const Control &control) {
    QByteArray png = perform(data, QString::number(page), control);
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // The size comes from the header, before any pixel is decoded.
    const QSize size = reader.size();
    if (size.width() < 1 || size.height() < 1 || size.width() > maximumImageSide || size.height() > maximumImageSide)
        throw NoteImportError(NoteImportError::unreadable);
    const QImage image = reader.read();
    if (image.isNull() || image.size() != size) throw NoteImportError(NoteImportError::unreadable);
    return image;
}

QStringList PDFDocumentWorker::pageTexts(const QByteArray &data, const Control &control) {
    const QByteArray json = perform(data, QStringLiteral("text"), control);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw Error(QStringLiteral("json"), error.error == QJsonParseError::NoError ? 1 : int(error.error),
                    QStringLiteral("the page texts are not a JSON array of strings"));
    const QJsonArray array = document.array();
    QStringList texts;
    texts.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isString())
            throw Error(QStringLiteral("json"), 1, QStringLiteral("the page texts are not a JSON array of strings"));
        texts << value.toString();
    }
    if (texts.isEmpty() || texts.size() > maximumPages) throw NoteImportError(NoteImportError::unreadable);
    return texts;
}

} // namespace tessaron
