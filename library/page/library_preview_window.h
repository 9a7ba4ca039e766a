#pragma once

#include "library/pins/pin_window_stack.h"
#include "library/store/library_entry.h"
#include "imaging/image_board_viewport.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QPushButton;

namespace tessaron {

// One open preview: the entries it pages through, the one shown, its image
// once decoded (off the main thread) and the zoom. Main thread only.
class LibraryPreviewModel : public QObject {
    Q_OBJECT
  public:
    using Loader = std::function<QFuture<QImage>(const LibraryEntry &)>;

    // None when no entry has the id.
    static std::unique_ptr<LibraryPreviewModel> create(LibraryEntries entries, const QUuid &selected);

    const LibraryEntries &entries() const { return entries_; }
    int index() const { return index_; }
    const LibraryEntry &entry() const { return entries_[size_t(index_)]; }
    const QImage &image() const { return image_; }
    bool loading() const { return loading_; }
    const QString &error() const { return error_; }
    const ImageBoardViewport &viewport() const { return viewport_; }
    void setViewport(const ImageBoardViewport &viewport);
    // "Fit", "Fit Width" or the scale as a whole percentage.
    QString zoomLabel() const;

    std::function<void(const LibraryEntry &)> onSelect;
    Loader loadImage; // the shared background decoder by default

    void step(int offset);
    void load();
    void cancel();

    // Decodes the original of an entry on the shared one-at-a-time loader.
    static QFuture<QImage> decode(const LibraryEntry &entry);

  signals:
    void changed();

  private:
    LibraryPreviewModel(LibraryEntries entries, int index);

    LibraryEntries entries_;
    int index_ = 0;
    QImage image_;
    bool loading_ = false;
    QString error_;
    ImageBoardViewport viewport_;
    QUuid request_;
};

class ImagePreviewCanvas;

// The one preview window of the application, reused for every preview.
class LibraryPreviewController : public QWidget {
    Q_OBJECT
  public:
    LibraryPreviewController();

    // `openInEditor` is what the edit button calls; without it the button is
    // off. Copies and saves report through `pins`.
    void show(const LibraryEntries &entries, const QUuid &selected, std::function<void(const QUuid &)> onSelect,
              std::function<void(const LibraryEntry &)> openInEditor, PinServices pins);
    // Closes the preview when any of its entries has this id.
    void closeIfShowing(const QUuid &id);
    LibraryPreviewModel *model() const { return model_.get(); }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void refresh();
    void applyCanvas();
    void dropModel();

    std::unique_ptr<LibraryPreviewModel> model_;
    PinServices pins_;
    ImagePreviewCanvas *canvas_;
    QToolButton *previous_;
    QToolButton *next_;
    QLabel *counter_;
    QPushButton *readLong_;
    QToolButton *zoom_;
    QLabel *details_;
    QWidget *status_;
    QLabel *statusText_;
    QLabel *statusSymbol_;
    QWidget *spinner_;
    QPushButton *reload_;
    QPushButton *copy_;
    QPushButton *saveAs_;
    QPushButton *edit_;
    std::function<void(const LibraryEntry &)> openInEditor_;
};

} // namespace tessaron
