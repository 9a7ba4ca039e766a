#pragma once

// The captured pictures of one knowledge item inside the reading view: one
// at a time, fitted to the column (at most 300 high), previous and next for
// items with several pictures, and a larger preview. Pictures are read
// through the workspace store and decoded off the main thread as thumbnails
// of at most 2400 pixels on the longer side; only the shown one is decoded.

#include "imaging/material_image_source.h"
#include "knowledge/store/knowledge_draft.h"

#include <QFuture>
#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tessaron {

// The PNG bytes of an item's picture; the future fails (any exception) when
// the store cannot supply it.
using KnowledgePictureLoader = std::function<QFuture<QByteArray>(const QUuid &id, int index)>;

class KnowledgePictures : public QWidget {
    Q_OBJECT
  public:
    static constexpr int thumbnailLimit = 2400;

    // `preview`: the large preview the enlarge button opens.
    KnowledgePictures(const KnowledgeDraft &draft, KnowledgePictureLoader loader, MaterialImagePreviewOpener preview,
                      QWidget *parent = nullptr);

    // At most 16 pictures; none for a text-only item.
    static int pictureCount(const KnowledgeDraft &draft);
    // A thumbnail of the first image of the bytes, at most `limit` on its longer side.
    static QImage decodeThumbnail(const QByteArray &bytes, int limit = thumbnailLimit);

    int selected() const { return selected_; }
    const QImage &image() const { return image_; }
    const QString &error() const { return error_; }
    void previous();
    void next();
    void enlarge();

  signals:
    // The picture (or its failure) for the current selection arrived.
    void loaded();

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void load();
    void refresh();

    KnowledgeDraft draft_;
    KnowledgePictureLoader loader_;
    MaterialImagePreviewOpener preview_;
    int selected_ = 0;
    QImage image_;
    QString error_;
    int generation_ = 0;
    QLabel *label_ = nullptr;
    QToolButton *previous_ = nullptr;
    QToolButton *next_ = nullptr;
    QPushButton *enlarge_ = nullptr;
    QStackedWidget *area_ = nullptr;
    QPushButton *picture_ = nullptr;
    QLabel *errorLabel_ = nullptr;
};

} // namespace tessaron
