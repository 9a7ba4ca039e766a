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
#include <deque>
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

// A 16-bit picture in the bands' own layout, drawn onto them without a
// conversion for every band; one with alpha premultiplied here: Qt's own
// conversion and its painter drawing straight 16-bit pixels onto
// premultiplied ones multiply the alpha by itself too (Qt 6.4).
QImage premultipliedDeep(const QImage &image) {
    if (image.format() == QImage::Format_RGBA64_Premultiplied) return image;
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGBA64_Premultiplied);
    const QImage straight = image.convertToFormat(QImage::Format_RGBA64);
    QImage out(straight.size(), QImage::Format_RGBA64_Premultiplied);
    if (straight.isNull() || out.isNull()) throw ImageExportError(ImageExportError::encode);
    out.setColorSpace(image.colorSpace());
    for (int y = 0; y < straight.height(); ++y) {
        const auto *in = reinterpret_cast<const quint16 *>(straight.constScanLine(y));
        auto *o = reinterpret_cast<quint16 *>(out.scanLine(y));
        for (int x = 0; x < straight.width() * 4; x += 4) {
            const quint32 a = in[x + 3];
            for (int c = 0; c < 3; ++c) o[x + c] = quint16((in[x + c] * a + 0x7fff) / 0xffff);
            o[x + 3] = quint16(a);
        }
    }
    return out;
}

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

    QHash<QUuid, QImage> prepared;
    png::PixelSurvey sources;
    for (const ImagePiece &piece : document.pieces) {
        check(cancelled);
        const auto it = images.constFind(piece.id);
        if (it == images.constEnd() || it->isNull()) throw ImageEditingError(ImageEditingError::missing);
        QImage ready = renderedImage(piece, *it, 0, true);
        if (png::isDeep(ready.format())) {
            ready = premultipliedDeep(ready);
            // A 16-bit piece keeps its depth unless its samples are 8-bit ones.
            const png::PixelSurvey deep = png::survey(ready, QImage::Format_RGBA64_Premultiplied);
            if (!deep.narrow) {
                sources.merge(deep);
                prepared.insert(piece.id, ready);
                continue;
            }
            ready = ready.convertToFormat(ready.hasAlphaChannel() ? QImage::Format_RGBA8888_Premultiplied
                                                                  : QImage::Format_RGBX8888);
        }
        sources.merge(png::survey(ready, QImage::Format_RGBA8888_Premultiplied));
        prepared.insert(piece.id, ready);
    }
    // Bands are drawn at 16 bits a sample when a piece has them.
    const QImage::Format bandFormat =
        sources.deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA8888_Premultiplied;

    // Each band is drawn, filtered and compressed on its own on the workers
    // (a band is a run of deflate blocks of the one stream), and this thread
    // writes them in order: a few bands are in hand at a time. Opaque
    // pictures are stored in the narrowest format their pieces fit (grey, a
    // palette, fewer bits, without alpha), as encoders store them; whether the whole
    // picture fits too (its background, the area its pieces leave, smoothed
    // edges) shows only in its bands, so a band that does not ends the
    // attempt and the picture is written again in a wider format.
    const int band = bandHeight(size.width());
    const auto attempt = [&](const png::PixelFormat &format) -> bool {
        if (::ftruncate(temp.fd, 0) != 0 || ::lseek(temp.fd, 0, SEEK_SET) != 0) throw posixError(errno);
        StreamingPNG png(temp.fd, size.width(), size.height(), space, format);
        auto make = [&](int y) -> StreamingPNG::Band {
            if (cancelled && cancelled->load()) throw ImageExportCancelled();
            const int rows = std::min(band, size.height() - y);
            QImage bitmap(size.width(), rows, bandFormat);
            if (bitmap.isNull()) throw ImageExportError(ImageExportError::encode);
            bitmap.setColorSpace(space);
            bitmap.fill(Qt::transparent);
            {
                QPainter painter(&bitmap);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.translate(0, -y);
                painter.setTransform(ImageComposition::canvasTransform(layout.size, size), true);
                ImageComposition::render(painter, document, layout, prepared);
            }
            return StreamingPNG::compressBand(bitmap.constBits(), rows, size.width(), bitmap.bytesPerLine(),
                                              y + rows >= size.height(), format);
        };
        // What a band threw comes back to this thread as it was.
        struct Made {
            StreamingPNG::Band band;
            std::exception_ptr failure;
        };
        auto makeBeside = [make](int y) -> Made {
            try {
                return {make(y), {}};
            } catch (...) {
                return {{}, std::current_exception()};
            }
        };
        // Waits for every band in hand on every exit: they read the document above.
        struct InHand {
            std::deque<QFuture<Made>> futures;
            ~InHand() {
                for (QFuture<Made> &f : futures) f.waitForFinished();
            }
        } inHand;
        const int inFlight = std::clamp(core::leafPool().maxThreadCount() + 1, 2, 17); // bounds the bands in memory
        check(cancelled);
        int next = 0;
        const auto launch = [&] {
            while (next < size.height() && int(inHand.futures.size()) < inFlight) {
                inHand.futures.push_back(QtConcurrent::run(&core::leafPool(), makeBeside, next));
                next += band;
            }
        };
        launch();
        while (!inHand.futures.empty()) {
            QFuture<Made> front = inHand.futures.front();
            front.waitForFinished();
            inHand.futures.pop_front();
            Made made = front.takeResult();
            if (made.failure) std::rethrow_exception(made.failure);
            if (!made.band.fits) return false;
            launch();
            png.appendBand(made.band);
            check(cancelled);
        }
        png.finish();
        return true;
    };
    std::vector<png::PixelFormat> formats{sources.format()};
    const int depth = sources.deep ? 16 : 8;
    const auto wider = [&](png::ColorType type) {
        const png::PixelFormat &last = formats.back();
        if (last.type != type || last.depth != depth) formats.push_back({type, {}, depth});
    };
    // Few grey levels in the pieces may meet others on the board (smoothed edges).
    if (formats.front().type == png::ColorType::gray) wider(png::ColorType::gray);
    if (sources.opaque) wider(png::ColorType::rgb);
    wider(png::ColorType::rgba);
    size_t chosen = 0;
    while (chosen < formats.size() && !attempt(formats[chosen])) ++chosen;
    // A small picture of many colours, each in few places, may be smaller
    // without its palette: written both ways, the smaller kept.
    if (chosen < formats.size() && png::paletteMayLose(formats[chosen], qint64(size.width()) * size.height())) {
        const off_t indexed = ::lseek(temp.fd, 0, SEEK_END);
        if (indexed < 0) throw posixError(errno);
        size_t wide = chosen + 1;
        while (wide < formats.size() && !attempt(formats[wide])) ++wide;
        const off_t sampled = ::lseek(temp.fd, 0, SEEK_END);
        if (sampled < 0) throw posixError(errno);
        if (wide == formats.size() || sampled >= indexed) attempt(formats[chosen]);
    }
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
