#pragma once

#include "ocr/engines/ocr_line.h"

#include <QImage>
#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QHBoxLayout;
class QScrollArea;

namespace tessaron {

// Goes through the recognised lines of one image beside the image, and
// carries a corrected line into the result text through `apply`.
class OCRReviewView : public QWidget {
    Q_OBJECT
  public:
    using Apply = std::function<bool(int index, const QString &oldText, const QString &newText)>;

    OCRReviewView(QImage image, OcrLines lines, Apply apply, std::function<void()> close, QMap<int, QString> edits,
                  QWidget *parent = nullptr);

    void selectInitialLine();
    void select(std::optional<int> index);
    void applyCorrection();
    void copyCorrection();

    int selected() const { return selected_; }
    QString value() const;
    void setValue(const QString &value);
    const QString &message() const { return message_; }
    const QMap<int, QString> &changes() const { return changes_; }
    // The text a line is listed with: its correction, else its reading.
    QString shownText(int index) const;
    bool isMarked(int index) const;
    QRect zoomRect() const; // the strip cut out of the image, empty when none

  private:
    std::optional<QString> editedText(int index) const;
    void refresh();

    QImage image_;
    OcrLines lines_;
    Apply apply_;
    std::function<void()> close_;
    int selected_ = 0;
    QString message_;
    QMap<int, QString> edits_;
    QMap<int, QString> changes_;

    class ImagePane;
    ImagePane *imagePane_ = nullptr;
    QLabel *zoom_ = nullptr;
    QScrollArea *zoomScroll_ = nullptr;
    QListWidget *list_ = nullptr;
    QWidget *readings_ = nullptr;
    QHBoxLayout *readingButtons_ = nullptr;
    QPlainTextEdit *editor_ = nullptr;
    QLabel *messageLabel_ = nullptr;
};

// The line's rectangle grown by 16 px left and right and 12 px above and
// below, clipped to the image and rounded outward; empty when nothing is left.
// With the other lines of the image, the growth above and below also stops
// at the nearest line over or under it, so that no half of a neighbouring
// row shows.
QRect ocrLineZoomRect(const QRectF &line, const QSize &image, const OcrLines &others = {});

} // namespace tessaron
