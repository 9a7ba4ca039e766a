#pragma once

// The collage bar under the composed board: the mode tabs, the zoom of the
// selected photo in its frame, linked frames, the canvas ratio and, by mode,
// the template or poster-style tiles, the step layout or the stitch
// direction. It holds no document data: it reads the editor model on every
// change and writes through its operations.

#include "ai/ai_client.h"
#include "image/document/image_document.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QSlider;
class QStackedWidget;
class QToolButton;

namespace tessaron {

class ImageEditorModel;

class CollageControls : public QWidget {
    Q_OBJECT
  public:
    // `ai`: where the step guide's captions take the provider settings.
    CollageControls(ImageEditorModel *model, AIClientSource ai, QWidget *parent = nullptr);

    void refresh();

    // The preview of a tile: the document with the template or style applied,
    // numbered grey boxes for the pieces (thumbnails for styles when given).
    static QImage tilePreview(const ImageDocument &document, const QSizeF &size, double devicePixelRatio,
                              const QHash<QUuid, QImage> &thumbnails);
    static ImageDocument withTemplate(ImageDocument document, CollageTemplate templ);

  private:
    void build();
    QToolButton *tile(const QString &title);
    void refreshTiles();

    ImageEditorModel *model_;
    AIClientSource ai_;
    QButtonGroup *modes_ = nullptr;
    QWidget *zoomGroup_ = nullptr;
    QSlider *zoom_ = nullptr;
    QLabel *zoomValue_ = nullptr;
    QComboBox *framing_ = nullptr;
    QPointer<QToolButton> appearance_;
    QComboBox *ratio_ = nullptr;
    QStackedWidget *second_ = nullptr;
    QWidget *templates_ = nullptr;
    QWidget *posters_ = nullptr;
    std::vector<QToolButton *> templateTiles_;
    std::vector<QToolButton *> posterTiles_;
    QButtonGroup *stepLayouts_ = nullptr;
    QButtonGroup *stitch_ = nullptr;
    QWidget *stepsRow_ = nullptr;
    QWidget *stitchRow_ = nullptr;
    std::vector<QWidget *> guideExports_;
    QString tilesKey_;
    bool refreshing_ = false;
};

} // namespace tessaron
