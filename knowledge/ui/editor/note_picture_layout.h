#pragma once

// The source editor's layout with the note's pictures shown below the line
// that references them. The text is untouched: a reference stays exactly the
// Markdown that was typed, and each line that holds one is laid out taller
// by the height of its pictures, which the editor paints into that space.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QPlainTextDocumentLayout>

#include <functional>

namespace tessaron {

class NotePictureLayout : public QPlainTextDocumentLayout {
  public:
    // `images` gives the note's pictures by the reference path as written.
    NotePictureLayout(QTextDocument *document, std::function<const QMap<QString, QByteArray> &()> images);

    static constexpr qreal gap = 6;
    static constexpr qreal maximumHeight = 360;

    struct Picture {
        QImage image;
        QSizeF size; // logical pixels
    };
    // The pictures shown below a line, in the order they are referenced.
    QList<Picture> pictures(const QTextBlock &block) const;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // The width pictures may take, in logical pixels.
    void setPictureWidth(qreal width);
    // The pictures changed: the editor lays its lines out again.
    void picturesChanged();

  private:
    QImage decoded(const QString &path, const QByteArray &bytes) const;

    std::function<const QMap<QString, QByteArray> &()> images_;
    qreal width_ = 600;
    struct Decoded {
        QByteArray bytes;
        QImage image;
    };
    mutable QHash<QString, Decoded> cache_;
};

} // namespace tessaron
