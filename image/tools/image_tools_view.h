#pragma once

// The image tools sheet over a rendering of the whole document: size and
// compression of a copy (with the encoded result previewed as it will be
// saved) and pixel measuring with rulers kept on the image, which go back to
// the editor as measurement annotations when the sheet closes.

#include "ai/ai_client.h"
#include "library/pins/pin_services.h"
#include "image/export/image_export_model.h"
#include "imaging/image_board_viewport.h"
#include "imaging/pixel_ruler.h"

#include <QDialog>
#include <QImage>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace tessaron {

class ImagePreviewCanvas;
class TextTranslationModel;
class TextTranslationView;

enum class ImageToolTab { exportTab, measure, translate };

struct ImageToolsSession {
    QUuid id = QUuid::createUuid();
    QImage image;
    QString title;
    ImageToolTab tab = ImageToolTab::exportTab;
    std::optional<QSize> originalPixelSize;
    std::function<void()> exportOriginal; // set exactly when the image is a reduced rendering
    std::optional<QSizeF> logicalSize;
    std::function<void(const std::vector<PixelRulerReading> &)> retainMeasurements;
};

class ImageToolsView : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kMaxRulers = 2000;
    static constexpr int kHistoryLimit = 100;

    // `openAISettings`: the translate tab's way to the AI settings page.
    // `pins`: what the measurement picture's copy and save report to.
    ImageToolsView(ImageToolsSession session, std::function<void(bool)> savingChanged,
                   std::function<void()> openAISettings, PinServices pins, AIClientSource ai,
                   QWidget *parent = nullptr);
    ~ImageToolsView() override;

    ImageExportModel &exporter() { return *exporter_; }
    // The translate tab's model: kept for the sheet's whole life.
    TextTranslationModel &translator() { return *translator_; }
    TextTranslationView *translationView() const { return translation_; }
    ImageToolTab tab() const { return tab_; }
    void setTab(ImageToolTab tab);
    const std::vector<PixelRulerReading> &retainedRulers() const { return retainedRulers_; }
    bool canUndoRulers() const { return !past_.empty(); }
    bool canRedoRulers() const { return !future_.empty(); }

    void resetRuler();
    void commitRuler(const PixelRulerReading &reading);
    void stepRulerHistory(bool redo);
    void deleteLastRuler();
    // The session image with every kept ruler drawn on it; none when drawing fails.
    std::optional<QImage> measurementImage() const;
    QImage shownImage() const;
    QString sizeLabel() const;
    void setRulerMode(PixelRulerMode mode);
    PixelRulerMode rulerMode() const { return rulerMode_; }
    const std::optional<QRectF> &measurement() const { return measurement_; }
    const std::optional<PixelRulerReading> &ruler() const { return ruler_; }

    // Refused while a save runs; hands the kept rulers back.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void record(const std::vector<PixelRulerReading> &old);
    void refresh();
    void refreshExport();
    void applyCanvas();
    void finish();

    ImageToolsSession session_;
    std::function<void(bool)> savingChanged_;
    PinServices pins_;
    ImageExportModel *exporter_ = nullptr;
    std::unique_ptr<TextTranslationModel> translator_;
    ImageToolTab tab_;
    ImageBoardViewport viewport_;
    std::optional<QRectF> measurement_;
    PixelRulerMode rulerMode_ = PixelRulerMode::horizontal;
    std::optional<PixelRulerReading> ruler_;
    bool rulerLocked_ = false;
    QUuid rulerReset_ = QUuid::createUuid();
    std::vector<PixelRulerReading> retainedRulers_;
    std::vector<std::vector<PixelRulerReading>> past_, future_;
    bool showOriginal_ = false;
    bool finished_ = false;

    QButtonGroup *tabs_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    TextTranslationView *translation_ = nullptr;
    QPushButton *done_ = nullptr;
    QLabel *size_ = nullptr;
    QWidget *modeBar_ = nullptr;
    QButtonGroup *modes_ = nullptr;
    QCheckBox *original_ = nullptr;
    QToolButton *zoom_ = nullptr;
    ImagePreviewCanvas *canvas_ = nullptr;
    QWidget *measureBar_ = nullptr;
    QToolButton *undo_ = nullptr;
    QToolButton *redo_ = nullptr;
    QLabel *count_ = nullptr;
    QPushButton *copyAll_ = nullptr;
    QPushButton *exportAll_ = nullptr;
    QStackedWidget *status_ = nullptr;
    QLabel *exportHint_ = nullptr;
    QLabel *statusText_ = nullptr;
    QLabel *statusTag_ = nullptr;
    QPushButton *statusCopy_ = nullptr;
    QPushButton *statusSecond_ = nullptr;
    QWidget *exportColumn_ = nullptr;
    QComboBox *format_ = nullptr;
    QCheckBox *lock_ = nullptr;
    QLineEdit *width_ = nullptr;
    QLineEdit *height_ = nullptr;
    QPushButton *presetOriginal_ = nullptr;
    QWidget *lossyBlock_ = nullptr;
    QLabel *qualityValue_ = nullptr;
    QSlider *quality_ = nullptr;
    QComboBox *fill_ = nullptr;
    QLabel *pngHint_ = nullptr;
    QWidget *encodingRow_ = nullptr;
    QLabel *encodedSize_ = nullptr;
    QLabel *comparison_ = nullptr;
    QLabel *exportStatus_ = nullptr;
    QPushButton *save_ = nullptr;
};

} // namespace tessaron
