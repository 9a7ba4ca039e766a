#pragma once

// The watermark of one image editor's document: set as one undo step, or
// chosen in the watermark editor opened over the window on the rendered
// document (the answer is dropped when the document changed meanwhile).

#include "watermark/watermark_style.h"

#include <QObject>

#include <optional>

class QWidget;

namespace tessaron {

class ImageEditorModel;

class ImageEditorWatermark : public QObject {
    Q_OBJECT
  public:
    explicit ImageEditorWatermark(ImageEditorModel &model);

    void setWatermark(const std::optional<WatermarkStyle> &watermark);
    void openWatermarkEditor(QWidget *window);

  private:
    ImageEditorModel &model_;
};

} // namespace tessaron
