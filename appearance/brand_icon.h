#pragma once

#include <QIcon>
#include <QImage>
#include <QWidget>

namespace tessaron {

// The application's own icon at a given square size; an empty square of the
// same size when the icon is missing. Decoration only.
class BrandIcon : public QWidget {
  public:
    explicit BrandIcon(double size, QWidget *parent = nullptr);
    // Loaded once per process: "Branding/AppIcon.png" in the resources.
    static const QImage &image();
    // Starts reading the image above on a thread of its own, so that the
    // first window's paint does not decode it; image() waits for it.
    static void prepareImage();
    // The icon for windows and the task bar: the rendered sizes of the
    // runtime layout's hicolor theme folder, else the image above.
    static QIcon applicationIcon();
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    double size_;
};

} // namespace tessaron
