#pragma once

// The large preview of source pictures (chat, knowledge): one picture at a
// time on the shared canvas, paging, a zoom menu, the pixel size and copy.
// Pictures are decoded one at a time on the shared loader, off the main thread.

#include "library/pins/pin_services.h"
#include "imaging/image_board_viewport.h"
#include "imaging/material_image_source.h"

#include <QDialog>
#include <QFuture>
#include <QImage>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace tessaron {

class ImagePreviewCanvas;

namespace MaterialImageLoader {
constexpr qint64 kMaxPixels = 64'000'000;
constexpr qint64 kMaxBytes = 64'000'000;
// Decodes a source: its file through the guarded image reader, else its
// bytes (at most 64,000,000 bytes and pixels). Throws on failure.
QImage decode(const MaterialImageSource &source);
// `decode` on the one shared loader thread.
QFuture<QImage> load(const MaterialImageSource &source);
} // namespace MaterialImageLoader

class MaterialImagePreview : public QDialog {
    Q_OBJECT
  public:
    // `pins`: what the copy reports to.
    MaterialImagePreview(std::vector<MaterialImageSource> items, int index, std::function<void()> close,
                         PinServices pins, QWidget *parent = nullptr);

    int index() const { return index_; }
    const QImage &image() const { return image_; }
    const QString &failure() const { return failure_; }
    const ImageBoardViewport &viewport() const { return viewport_; }
    QString zoomLabel() const;
    void move(int step);
    void setViewport(const ImageBoardViewport &viewport);
    void retry();

  signals:
    void loaded(); // the current entry's picture or failure arrived

  protected:
    void reject() override;

  private:
    void load();
    void refresh();

    std::vector<MaterialImageSource> items_;
    std::function<void()> close_;
    PinServices pins_;
    int index_ = 0;
    QImage image_;
    ImageBoardViewport viewport_;
    QString failure_;
    int retry_ = 0;
    quint64 generation_ = 0;

    QToolButton *previous_ = nullptr;
    QLabel *counter_ = nullptr;
    QToolButton *next_ = nullptr;
    QLabel *title_ = nullptr;
    QToolButton *zoom_ = nullptr;
    ImagePreviewCanvas *canvas_ = nullptr;
    QWidget *failureCard_ = nullptr;
    QLabel *failureText_ = nullptr;
    QWidget *spinner_ = nullptr;
    QLabel *size_ = nullptr;
    QPushButton *copy_ = nullptr;
};

// Opens the preview as a window-modal sheet that deletes itself when closed.
void presentMaterialImagePreview(const std::vector<MaterialImageSource> &items, int index, QWidget *parent,
                                 const PinServices &pins);

} // namespace tessaron
