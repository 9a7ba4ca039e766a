#pragma once

// How a collage is framed: the outer margin, the gap, the corner radius, the
// background (nine paper colours or any picked colour) and, for posters,
// whether the title area shows and what it says. Shown in the collage bar's
// popover; every change goes through the editor model.

#include <QWidget>

#include <functional>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class ImageEditorModel;

class CollageAppearanceControls : public QWidget {
    Q_OBJECT
  public:
    explicit CollageAppearanceControls(ImageEditorModel *model, QWidget *parent = nullptr);
    ~CollageAppearanceControls() override;

    void refresh();

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    struct Slider {
        QSlider *slider = nullptr;
        QLabel *value = nullptr;
    };
    Slider addSlider(QVBoxLayout *column, const QString &label, int high, std::function<void(int)> write);

    ImageEditorModel *model_;
    Slider margin_, gap_, radius_;
    std::vector<std::pair<QToolButton *, std::vector<double>>> swatches_;
    QWidget *posterSection_ = nullptr;
    QCheckBox *showTitle_ = nullptr;
    QWidget *posterFields_ = nullptr;
    QLineEdit *eyebrow_ = nullptr, *headline_ = nullptr, *subtitle_ = nullptr, *title_ = nullptr;
    bool refreshing_ = false;
};

} // namespace tessaron
