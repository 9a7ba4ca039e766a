#pragma once

// The watermark editor panel for one capture or one image document. Its
// verdict goes back once through `completion`: a style to apply, or none to
// remove the watermark; closing it any other way hands back nothing, and
// `onDismiss` tells the opener once that the panel is gone.

#include "watermark/watermark_style.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

class WatermarkEditorModel;
class WatermarkEditorView;

class WatermarkEditorController : public QWidget {
    Q_OBJECT

  public:
    using Completion = std::function<void(std::optional<WatermarkStyle>)>;

    WatermarkEditorController(const std::optional<WatermarkStyle> &style, const QImage &image, const QSizeF &size,
                              QWidget *parentWindow, Completion completion, std::function<void()> onDismiss);
    ~WatermarkEditorController() override;

    // The editors whose panels are open (what keeps each alive while open).
    static std::vector<WatermarkEditorController *> &openEditors();

    // The opener's duty: listed, shown above the parent, made active.
    void present();

    void apply(std::optional<WatermarkStyle> style);
    void cancel();

    WatermarkEditorModel *model() const { return model_; }
    WatermarkEditorView *view() const { return view_; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void windowWillClose();

    QPointer<QWidget> parentWindow_;
    bool submitted_ = false;
    Completion completion_;
    std::function<void()> onDismiss_;
    bool parentClosing_ = false;
    bool closed_ = false;
    bool bypassesWindowManager_ = false;
    WatermarkEditorModel *model_ = nullptr;
    WatermarkEditorView *view_ = nullptr;
};

} // namespace tessaron
