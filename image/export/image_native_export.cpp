#include "image/export/image_native_export.h"

#include "core/json_coding.h"
#include "core/leaf_pool.h"
#include "image/export/image_export_error.h"
#include "image/export/streaming_png.h"
#include "image/render/image_composition.h"
#include "localization/localized_failure.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace tessaron::ImageNativeExport {

QString proposedFileName(const QString &title) {
    QStringList parts;
    QString current;
    for (const QChar c : title) {
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('\n')) {
            if (!current.isEmpty()) parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) parts << current;
    QString name = parts.join(QLatin1Char('-'));
    if (name.isEmpty()) name = QStringLiteral("Tessaron");
    return cutToCharacters(name, 100) + QStringLiteral(".png");
}

int bandHeight(int width) {
    return width <= 7812 ? 128 : 4'000'000 / (width * 4);
}

QSize pixelSize(const QSizeF &layoutSize, double scale) {
    if (!std::isfinite(scale) || scale <= 0) throw ImageNativeExportError(0, 0);
    const double w = ImageComposition::pixelExtent(layoutSize.width(), scale),
                 h = ImageComposition::pixelExtent(layoutSize.height(), scale);
    if (!std::isfinite(w) || !std::isfinite(h)) throw ImageNativeExportError(0, 0);
    const qint64 width = qint64(std::min(w, 1e12)), height = qint64(std::min(h, 1e12));
    if (width < 1 || height < 1 || width > ImageLimits::maxSide || height > ImageLimits::maxSide ||
        quint32(width) > quint32(ImageLimits::streamedPixels) / quint32(height))
        throw ImageNativeExportError(width, height);
    return QSize(int(width), int(height));
}

namespace {

void check(const std::atomic<bool> *cancelled) {
    if (cancelled && cancelled->load()) throw ImageExportCancelled();
}

// Closes and removes the temporary on every exit.
struct Temporary {
    QString path;
    int fd = -1;
    ~Temporary() {
        if (fd >= 0) ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
    }
};

} // namespace

QSize writeNativePNG(const ImageDocument &document, const QHash<QUuid, QImage> &images, const QString &destination,
                     const std::atomic<bool> *cancelled) {
    const ImageLayout layout = ImageComposition::layout(document);
    const double scale = ImageComposition::nativeScale(document, layout, images);
    const QSize size = pixelSize(layout.size, scale);

    const QString folder = QFileInfo(destination).absolutePath();
    Temporary temp;
    temp.path = folder + QStringLiteral("/.tessaron-") + core::uuidString(QUuid::createUuid()) + QStringLiteral(".png");
    temp.fd = ::open(QFile::encodeName(temp.path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (temp.fd < 0) {
        const int error = errno;
        temp.path.clear(); // nothing of ours to remove
        throw posixError(error);
    }

    const QColorSpace space = ImageComposition::colorSpace(document, images);
    StreamingPNG png(temp.fd, size.width(), size.height(), space);

    QHash<QUuid, QImage> prepared;
    for (const ImagePiece &piece : document.pieces) {
        check(cancelled);
        const auto it = images.constFind(piece.id);
        if (it == images.constEnd() || it->isNull()) throw ImageEditingError(ImageEditingError::missing);
        prepared.insert(piece.id, renderedImage(piece, *it, 0, true));
    }

    // Bands are drawn on a worker while this thread compresses the band
    // before: the one deflate stream is most of an export's time and cannot
    // be split, the drawing can run beside it. Two bitmaps take turns.
    const int band = bandHeight(size.width());
    QImage bitmaps[2];
    auto draw = [&](QImage *bitmap, int y) {
        const int rows = std::min(band, size.height() - y);
        if (bitmap->height() != rows) {
            *bitmap = QImage(size.width(), rows, QImage::Format_RGBA8888_Premultiplied);
            if (bitmap->isNull()) throw ImageExportError(ImageExportError::encode);
            bitmap->setColorSpace(space);
        }
        bitmap->fill(Qt::transparent);
        QPainter painter(bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(0, -y);
        painter.setTransform(ImageComposition::canvasTransform(layout.size, size), true);
        ImageComposition::render(painter, document, layout, prepared);
    };
    // A band drawn beside: what it threw comes back to this thread as it was.
    auto drawBeside = [&](QImage *bitmap, int y) -> std::exception_ptr {
        try {
            draw(bitmap, y);
            return {};
        } catch (...) {
            return std::current_exception();
        }
    };
    // Waits for the band in drawing on every exit: it draws into the bitmaps above.
    struct Pending {
        QFuture<std::exception_ptr> future;
        void wait() {
            future.waitForFinished();
            const std::exception_ptr failure = future.isValid() && future.resultCount() ? future.result() : nullptr;
            future = {};
            if (failure) std::rethrow_exception(failure);
        }
        ~Pending() { future.waitForFinished(); }
    } pending;
    check(cancelled);
    draw(&bitmaps[0], 0);
    for (int y = 0, turn = 0; y < size.height(); y += band, turn ^= 1) {
        const QImage &bitmap = bitmaps[turn];
        if (y + band < size.height())
            pending.future = QtConcurrent::run(&core::leafPool(), drawBeside, &bitmaps[turn ^ 1], y + band);
        for (int r = 0; r < bitmap.height(); ++r) png.appendRows(bitmap.constScanLine(r), 1, size.width());
        pending.wait();
        check(cancelled);
    }
    png.finish();
    if (::fsync(temp.fd) != 0) throw posixError(errno);
    const int fd = std::exchange(temp.fd, -1);
    if (::close(fd) != 0) throw posixError(errno);
    check(cancelled);

    QImageReader reader(temp.path, "png");
    if (reader.size() != size) throw ImageExportError(ImageExportError::encode);
    if (::rename(QFile::encodeName(temp.path).constData(), QFile::encodeName(destination).constData()) != 0)
        throw posixError(errno);
    return size;
}

} // namespace tessaron::ImageNativeExport
