#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>

namespace tessaron {

class LibraryEntryModel;
class LibraryGridView;
class LibraryThumbnailLoader;
struct LibraryEntry;

// Paints the rows of the library page: day headers, grid cards and list rows
// with their thumbnail, badges, title, size and processing state.
class LibraryTileDelegate : public QStyledItemDelegate {
  public:
    LibraryTileDelegate(LibraryGridView *view, LibraryEntryModel *model, LibraryThumbnailLoader *thumbnails,
                        QObject *parent = nullptr);

    std::function<bool(const QUuid &)> isSelected;
    std::function<bool(const QUuid &)> hasFailedWrite;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The state line of a tile: save failure, processing status, recognised
    // or waiting for recognition.
    static QString stateText(const LibraryEntry &entry, bool writeFailed);

  private:
    void paintHeader(QPainter *p, const QRect &rect, int row) const;
    void paintTile(QPainter *p, const QRect &rect, const LibraryEntry &entry, bool compact) const;
    void paintThumbnail(QPainter *p, const QRectF &area, const LibraryEntry &entry) const;
    // A card's frame or an empty thumbnail well, drawn once per size and
    // colours: antialiased rounded paths were most of a repaint's cost.
    const QPixmap &cached(const QString &key, const QSize &size, qreal ratio,
                          const std::function<void(QPainter *)> &draw) const;

    LibraryGridView *view_;
    LibraryEntryModel *model_;
    LibraryThumbnailLoader *thumbnails_;
    mutable QHash<QString, QPixmap> pieces_;
};

// A small picture glyph, the placeholder of a thumbnail not loaded yet.
void paintPhotoGlyph(QPainter *p, const QRectF &area, const QColor &color);

} // namespace tessaron
