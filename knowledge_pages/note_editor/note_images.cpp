#include "knowledge_pages/note_editor/note_images.h"

#include "imaging/image_encoding.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/note_file_store.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>

namespace tessaron {

namespace {
QByteArray pngBytes(const QImage &image) {
    return encodePNG(image);
}

QImage decodeScaled(const QByteArray &data, int side) {
    DocumentImage::imagePixelCount(data);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > side) {
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) throw StudioMediaError(StudioMediaError::invalid);
    if (std::max(image.width(), image.height()) > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}
} // namespace

qint64 DocumentImage::imagePixelCount(const QByteArray &data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) throw StudioMediaError(StudioMediaError::invalid);
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > pixelLimit) throw StudioMediaError(StudioMediaError::invalid);
    return pixels;
}

QMap<QString, QByteArray> DocumentImage::thumbnails(const QString &markdown, const QString &noteURL,
                                                    const QString &root) {
    QMap<QString, QByteArray> out;
    const NoteFileStore store(root);
    for (const NoteImageReference &reference : NoteImageReference::matches(markdown)) {
        if (out.contains(reference.path) || reference.assetID()) continue;
        try {
            const QByteArray bytes = store.attachment(reference.path, noteURL);
            QByteArray png = pngBytes(decodeScaled(bytes, thumbnailSide));
            if (!png.isEmpty()) out.insert(reference.path, png);
        } catch (const std::exception &) {
            // An image that cannot be read gets no thumbnail.
        }
    }
    return out;
}

} // namespace tessaron
