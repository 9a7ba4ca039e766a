#pragma once

// The tall image of a finished scrolling capture, previewed at window width,
// with what the user does next: edit, copy, save, collect or pin it. Every
// finished capture opens a window of its own.

#include "library/pins/pin_services.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessaron {

class ScrollingResultWindow : public QWidget {
    Q_OBJECT
  public:
    // Opening the image editor and collecting into the knowledge workspace
    // live in later parts of the application; an empty one is shown disabled.
    struct Services {
        std::function<void(const QImage &image, const QString &title)> openEditor;
        std::function<void(const QImage &image)> collect;
        // What the pin, the copy and the save report to.
        PinServices pins;
    };

    ScrollingResultWindow(Services services, const QImage &image, const std::optional<QString> &note);
    ~ScrollingResultWindow() override;
    static ScrollingResultWindow *show(Services services, const QImage &image, const std::optional<QString> &note);
    static const QList<ScrollingResultWindow *> &openWindows();
    // The window's content size on a screen's visible area.
    static QSize contentSize(const std::optional<QSize> &visible);
    // A pin's size: fitted into 600 x 500 without enlarging.
    static QSize pinSize(const QSize &pixels);

    const QImage &image() const { return image_; }
    void copy();
    void saveAs();
    void pin();

  private:
    Services services_;
    QImage image_;
};

} // namespace tessaron
