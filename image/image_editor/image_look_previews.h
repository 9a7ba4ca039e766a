#pragma once

#include "image/document/image_document.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

namespace tessaron {

// Small previews of the whole document in each look, rendered off the GUI
// thread one request at a time. A burst of edits is rendered once, 160 ms
// after the last; a newer request or cancel() drops an older one's result.
class ImageLookPreviewModel : public QObject {
    Q_OBJECT

  public:
    explicit ImageLookPreviewModel(QObject *parent = nullptr);
    ~ImageLookPreviewModel() override;

    // The looks previewed, in order (the extended-edge look is not).
    static const std::vector<ImageLook> &looks();
    // The four previews: a copy of the document in each look (its own
    // appearance kept for its current look), the longer side at most 320 pixels.
    static std::map<ImageLook, QImage> render(const ImageDocument &document, const QHash<QUuid, QImage> &images,
                                              const std::atomic<bool> *cancelled = nullptr);

    void refresh(const ImageDocument &document, const QHash<QUuid, QImage> &images);
    void cancel();

    const std::map<ImageLook, QImage> &images() const { return images_; }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }

  signals:
    void changed();

  private:
    void start();

    std::map<ImageLook, QImage> images_;
    bool loading_ = false;
    bool failed_ = false;
    QUuid generation_ = QUuid::createUuid();
    QTimer debounce_;
    std::optional<ImageDocument> pendingDocument_;
    QHash<QUuid, QImage> pendingImages_;
    std::shared_ptr<std::atomic<bool>> running_;
    // The render on the renderer's thread, waited for when the model goes.
    QFuture<std::map<ImageLook, QImage>> task_;
};

} // namespace tessaron
