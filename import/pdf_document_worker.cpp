#include "import/pdf_document_worker.h"

#include "knowledge/notes/note_import.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QJsonDocument>
#include <QPdfDocument>
#include <QPdfSelection>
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

// Loading from a device may report progress through the event loop before
// it settles; an in-memory buffer settles at once or after a few events.
QPdfDocument::Status settle(QPdfDocument &document) {
    if (document.status() == QPdfDocument::Status::Loading) {
        QEventLoop loop;
        QObject::connect(&document, &QPdfDocument::statusChanged, &loop, [&] {
            if (document.status() != QPdfDocument::Status::Loading) loop.quit();
        });
        if (document.status() == QPdfDocument::Status::Loading) loop.exec();
    }
    return document.status();
}

int pageTexts(QPdfDocument &document, int pageCount) {
    QJsonArray texts;
    qint64 total = 0;
    for (int page = 0; page < pageCount; ++page) {
        const QString text = document.getAllText(page).text();
        total += text.toUtf8().size();
        if (total > PDFDocumentWorker::outputLimit) return PDFDocumentWorker::limitReached;
        texts.append(text);
    }
    const QByteArray json = QJsonDocument(texts).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) return PDFDocumentWorker::failed;
    if (json.size() > PDFDocumentWorker::outputLimit) return PDFDocumentWorker::limitReached;
    return finish(json);
}

int pageImage(QPdfDocument &document, int pageCount, const QString &command) {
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
    QImage image(rendered.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.drawImage(0, 0, rendered);
    }

    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly)) return PDFDocumentWorker::failed;
    QImageWriter writer(&buffer, "png");
    if (!writer.canWrite()) return PDFDocumentWorker::failed;
    if (!writer.write(image) || png.size() > PDFDocumentWorker::outputLimit) return PDFDocumentWorker::limitReached;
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

    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return failed;
    QPdfDocument document;
    document.load(&buffer);
    if (settle(document) != QPdfDocument::Status::Ready) {
        const QPdfDocument::Error error = document.error();
        // Without a password an encrypted document reports a wrong one.
        if (error == QPdfDocument::Error::IncorrectPassword || error == QPdfDocument::Error::UnsupportedSecurityScheme)
            return locked;
        return failed;
    }

    const int pageCount = document.pageCount();
    if (pageCount < 1 || pageCount > maximumPages) return limitReached;

    const QString &command = arguments.at(3);
    if (command == QLatin1String("inspect")) return finish(QByteArray::number(pageCount));
    if (command == QLatin1String("text")) return pageTexts(document, pageCount);
    return pageImage(document, pageCount, command);
}

} // namespace tessaron
