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
