#pragma once

// The appearance panel of the card editor: the illustration of a knowledge
// card, the typeface (a card preset or an installed family), the body and
// title sizes and a reset. It edits the model's document and keeps only
// which popover is open.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace tessaron {

class CaptureCardModel;
struct CaptureCardDocument;
struct CaptureCardLayout;

class CaptureCardAppearanceOptions : public QWidget {
    Q_OBJECT
  public:
    explicit CaptureCardAppearanceOptions(CaptureCardModel &model, QWidget *parent = nullptr);
    void refresh();

    // The sizes the controls show: the stored one, else what the layout drew, else the defaults.
    static double effectiveBodySize(const CaptureCardDocument &document, const CaptureCardLayout *layout);
    static double effectiveTitleSize(const CaptureCardDocument &document, const CaptureCardLayout *layout);
    static bool isDefaultTypography(const CaptureCardDocument &document);

  private:
    struct SizeControl {
        QWidget *row = nullptr;
        QLabel *follow = nullptr, *value = nullptr;
        QToolButton *minus = nullptr, *plus = nullptr;
        QSlider *slider = nullptr;
    };
    SizeControl makeSizeControl(const QString &label, bool title, double low, double high);
    void refreshSize(SizeControl &control, bool title, double low, double high);
    void showIllustrations();
    void showFonts();

    CaptureCardModel &model_;
    QWidget *illustrationRow_ = nullptr;
    QPushButton *illustration_ = nullptr;
    QPushButton *typeface_ = nullptr;
    QPushButton *reset_ = nullptr;
    SizeControl body_, title_;
};

} // namespace tessaron
