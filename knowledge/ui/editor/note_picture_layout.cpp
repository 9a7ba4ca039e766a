#include "knowledge/ui/editor/note_picture_layout.h"

#include "knowledge/markdown/note_image_reference.h"

#include <QTextBlock>
#include <QTextDocument>

namespace tessaron {

NotePictureLayout::NotePictureLayout(QTextDocument *document, std::function<const QMap<QString, QByteArray> &()> images)
    : QPlainTextDocumentLayout(document), images_(std::move(images)) {}

QImage NotePictureLayout::decoded(const QString &path, const QByteArray &bytes) const {
    auto it = cache_.find(path);
    if (it != cache_.end() && (it->bytes.constData() == bytes.constData() || it->bytes == bytes)) return it->image;
    Decoded entry{bytes, QImage::fromData(bytes)};
    cache_.insert(path, entry);
    return entry.image;
}

QList<NotePictureLayout::Picture> NotePictureLayout::pictures(const QTextBlock &block) const {
    QList<Picture> out;
    if (!images_ || !block.isValid()) return out;
    // Lines of fenced code (the highlighter marks them) show no pictures.
    if (block.userState() == 1) return out;
    const QString line = block.text();
    if (!line.contains(QLatin1String("!["))) return out;
    const QMap<QString, QByteArray> &images = images_();
    if (images.isEmpty()) return out;
    const qreal available = std::max<qreal>(48, width_);
    for (const NoteImageReference &reference : NoteImageReference::matches(line)) {
        auto found = images.constFind(reference.path);
        if (found == images.constEnd()) continue;
        const QImage image = decoded(reference.path, *found);
        if (image.isNull()) continue;
        QSizeF size = QSizeF(image.size()) / std::max<qreal>(1, image.devicePixelRatio());
        const qreal width = std::min(available, reference.width ? *reference.width : size.width());
        if (size.width() > width) size = size.scaled(width, size.height(), Qt::KeepAspectRatio);
        if (reference.width && size.width() < width) size = size.scaled(width, 1e9, Qt::KeepAspectRatio);
        if (size.height() > maximumHeight) size = size.scaled(1e9, maximumHeight, Qt::KeepAspectRatio);
        out.append({image, size});
    }
    return out;
}

QRectF NotePictureLayout::blockBoundingRect(const QTextBlock &block) const {
    QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    if (!block.isVisible()) return rect;
    qreal extra = 0;
    for (const Picture &picture : pictures(block)) extra += picture.size.height() + gap;
    if (extra > 0) rect.setHeight(rect.height() + extra + gap);
    return rect;
}

void NotePictureLayout::setPictureWidth(qreal width) {
    if (qFuzzyCompare(width, width_)) return;
    width_ = width;
    picturesChanged();
}

void NotePictureLayout::picturesChanged() {
    emit documentSizeChanged(documentSize());
    emit update();
}

} // namespace tessaron
