#pragma once

// The image editor's side panel: a segmented switch over its tabs (the look
// of the whole composition, the selected image, its region notes) and the
// chosen tab's rows below it, scrolling. It keeps no document state: every
// row reads the editor model on refresh and writes through its operations.

#include "image/document/image_document.h"

#include <QHash>
#include <QImage>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class ImageLookCard;

class ImageEditorModel;
class ImageLookPreviewModel;

// Held as a value, never as the translated title.
enum class ImageInspectorTab { beautify, image, notes };

class ImageInspector : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 246;

    // `privacyReview` starts the sensitive-text review on the canvas.
    ImageInspector(ImageEditorModel *model, std::function<void()> privacyReview, QWidget *parent = nullptr);

    ImageInspectorTab tab() const { return tab_; }
    void setTab(ImageInspectorTab tab);
    // Reads the model again: values, and which rows are shown.
    void refresh();

    // A labelled slider row: the label, the whole-number value, a slider with step 1.
    struct SliderRow {
        QWidget *box = nullptr;
        QLabel *value = nullptr;
        QSlider *slider = nullptr;
        void set(double value) const;
    };

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QWidget *addPage(ImageInspectorTab tab, int spacing);
    SliderRow sliderRow(QWidget *page, const QString &label, int low, int high, std::function<void(int)> write);
    void buildBeautify(QWidget *page);
    void buildImage(QWidget *page);
    void buildNotes(QWidget *page);
    void refreshBeautify();
    void refreshImage();
    void refreshNotes();
    void refreshLookPreviews();

    ImageEditorModel *model_;
    std::function<void()> privacyReview_;
    ImageInspectorTab tab_ = ImageInspectorTab::beautify;
    QButtonGroup *segments_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    std::vector<ImageInspectorTab> pageTabs_;

    // Beautify.
    std::vector<QWidget *> freeLayoutRows_;
    std::vector<ImageLookCard *> lookCards_;
    ImageLookPreviewModel *lookPreviews_ = nullptr;
    QLabel *previewsFailed_ = nullptr;
    std::optional<ImageDocument> previewed_;
    QHash<QUuid, QImage> previewedImages_;
    QFrame *extend_ = nullptr;
    QCheckBox *showTitle_ = nullptr;
    QLineEdit *cardTitle_ = nullptr;
    QLabel *cardTitleHint_ = nullptr;
    QLabel *backgroundTitle_ = nullptr;
    QWidget *swatches_ = nullptr;
    SliderRow padding_, radius_, gap_;
    QLabel *gapLabel_ = nullptr;
    QComboBox *ratio_ = nullptr;
    QLabel *layoutHint_ = nullptr;

    // Image.
    QLabel *imageTitle_ = nullptr;
    QPushButton *privacy_ = nullptr;
    QPushButton *watermark_ = nullptr;
    QWidget *sizeGroup_ = nullptr;
    QWidget *framingGroup_ = nullptr;
    QButtonGroup *framing_ = nullptr;
    SliderRow positionX_, positionY_;
    QWidget *stepGroup_ = nullptr;
    QLineEdit *stepTitle_ = nullptr;
    QToolButton *stepUp_ = nullptr;
    QToolButton *stepDown_ = nullptr;
    QPlainTextEdit *caption_ = nullptr;
    QLabel *captionHint_ = nullptr;
    QWidget *removeGroup_ = nullptr;
    QPushButton *remove_ = nullptr;

    // Notes.
    QWidget *noteList_ = nullptr;
    QVBoxLayout *noteListLayout_ = nullptr;
    QString noteListKey_;
    QPlainTextEdit *noteText_ = nullptr;
    QWidget *noteActions_ = nullptr;
    QLabel *noteSaveHint_ = nullptr;

    bool refreshing_ = false;
};

} // namespace tessaron
