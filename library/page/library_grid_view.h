#pragma once

#include <QListView>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaron {

class EditCommandEvent;
class LibraryEntryModel;

// The virtualised browsing list of the library page: tiles that wrap into a
// grid (or one row per entry in the list form) under day header rows. Only
// rows near the visible area are painted.
class LibraryGridView : public QListView {
    Q_OBJECT
  public:
    explicit LibraryGridView(QWidget *parent = nullptr);

    void setEntryModel(LibraryEntryModel *model);
    void setListMode(bool list);
    bool listMode() const { return listMode_; }
    void setTileWidth(double width);
    double tileWidth() const { return tileWidth_; }

    // Tiles per row for the arrow keys: 1 in the list form, else how many
    // tiles of the minimum width fit the measured width.
    int columns() const;
    static int columns(double gridWidth, double tileWidth);
    // Heights measured from the tile fonts: a text column of the title and
    // `smallLines` lines of the small font, a grid card and a list row.
    static constexpr int kTextSpacing = 4;
    static int textColumnHeight(int smallLines);
    static int tileHeight();
    static int rowHeight();
    // Cell sizes of the current layout (for the delegate).
    QSize tileSize() const { return tileSize_; }
    QSize headerSize() const { return headerSize_; }
    QSize rowSize() const { return rowSize_; }

    // Keys the page handles first; true means handled.
    std::function<bool(QKeyEvent *)> keyHandler;
    // The Edit menu's commands that reach the list; true means answered.
    std::function<bool(EditCommandEvent *)> editCommandHandler;

  signals:
    void entryPressed(int row, Qt::KeyboardModifiers modifiers);
    void entryActivated(int row); // double click released on the tile
    void entryContextMenu(int row, const QPoint &globalPos);

  protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    bool updateCellSizes();
    int entryRowAt(const QPoint &pos) const;

    LibraryEntryModel *model_ = nullptr;
    bool listMode_ = false;
    double tileWidth_ = 190;
    QSize tileSize_{190, 204}, headerSize_{600, 36}, rowSize_{600, 78};
    int doubleClickRow_ = -1;
};

} // namespace tessaron
