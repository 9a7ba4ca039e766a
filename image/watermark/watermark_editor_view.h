#pragma once

// The content of the watermark editor panel: a header with the show switch, a
// large live preview, a column of controls and Remove, Cancel and Apply.
// Every control edits the model's style in place.

#include "watermark/watermark_style.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace tessaron {

class BrandStampPicker;
class WatermarkCanvas;
class WatermarkEditorModel;

class WatermarkEditorView : public QWidget {
    Q_OBJECT

  public:
    struct Actions {
        std::function<void()> chooseLogo;
        std::function<void(std::optional<WatermarkStyle>)> apply;
        std::function<void()> cancel;
    };

    WatermarkEditorView(WatermarkEditorModel *model, Actions actions, QWidget *parent = nullptr);

    static const std::vector<QString> &presetNames(); // "署名", "内部资料", "草稿预览"
    static const std::vector<int> &angleStops();      // -45, 0, 45
    static QString presetTitle(const QString &name);
    static QString presetSample(const QString &name);
    // The text field's rule: line feeds become blanks, at most 100 characters.
    static QString storedText(const QString &edited);
    // (1 - opacity) in percent, rounded halves away from zero.
    static int transparencyPercent(double opacity);

    WatermarkCanvas *canvas() const { return canvas_; }

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void edit(const std::function<void(WatermarkStyle &)> &change);
    void selectContent(WatermarkContent content);
    void refresh();

    WatermarkEditorModel *model_;
    Actions actions_;
    WatermarkCanvas *canvas_ = nullptr;
    QCheckBox *show_ = nullptr;
    BrandStampPicker *stamps_ = nullptr;
    std::vector<QAbstractButton *> tabs_;
    QWidget *textSection_ = nullptr;
    QLineEdit *text_ = nullptr;
    QToolButton *dark_ = nullptr;
    QToolButton *light_ = nullptr;
    QWidget *logoSection_ = nullptr;
    QToolButton *logoButton_ = nullptr;
    QLabel *opacityValue_ = nullptr;
    QSlider *opacity_ = nullptr;
    QLabel *sizeValue_ = nullptr;
    QSlider *size_ = nullptr;
    QLabel *angleValue_ = nullptr;
    QSlider *angle_ = nullptr;
    QCheckBox *tile_ = nullptr;
    QWidget *spacingRow_ = nullptr;
    QSlider *spacing_ = nullptr;
    QLabel *message_ = nullptr;
    QPushButton *remove_ = nullptr;
    QPushButton *apply_ = nullptr;
};

} // namespace tessaron
