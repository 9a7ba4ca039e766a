#pragma once

// The window in which the user picks which sensitive text of a capture gets
// covered, and how. It only returns a choice; the overlay applies it.

#include "capture/privacy/privacy_scan.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;

namespace tessaron {

class PrivacyReviewModel : public QObject {
    Q_OBJECT
  public:
    PrivacyReviewModel(QImage image, std::vector<PrivacyRegion> regions, QObject *parent = nullptr);

    const QImage &image() const { return image_; }
    const std::vector<PrivacyRegion> &regions() const { return regions_; }
    const QSet<QUuid> &included() const { return included_; }
    PrivacyCoverStyle style() const { return style_; }

    bool isIncluded(const QUuid &id) const { return included_.contains(id); }
    void toggle(const QUuid &id);
    void setStyle(PrivacyCoverStyle style);
    // The included regions in detection order.
    std::vector<PrivacyRegion> chosen() const;

  signals:
    void changed();

  private:
    QImage image_;
    std::vector<PrivacyRegion> regions_;
    QSet<QUuid> included_;
    PrivacyCoverStyle style_ = PrivacyCoverStyle::charcoal;
};

class PrivacyReviewView : public QWidget {
    Q_OBJECT
  public:
    // `coverOutset`: how far a cover reaches beyond its region, in image
    // pixels, so that the marks show what will be applied.
    PrivacyReviewView(PrivacyReviewModel *model, double coverOutset, std::function<void()> apply,
                      std::function<void()> cancel, QWidget *parent = nullptr);

    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    // Image pixels to preview points at the current width and zoom.
    double previewScale() const;
    // A mark's rectangle in image pixels.
    QRectF markRect(const PrivacyRegion &region) const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void refresh();

    PrivacyReviewModel *model_;
    double coverOutset_;
    double zoom_ = 1.0;
    QScrollArea *scroll_ = nullptr;
    QWidget *canvas_ = nullptr;
    QSlider *slider_ = nullptr;
    QLabel *percent_ = nullptr;
    QLabel *count_ = nullptr;
    QPushButton *apply_ = nullptr;
    std::vector<QAbstractButton *> checks_;
    std::vector<QAbstractButton *> styles_;
    friend class PrivacyPreviewCanvas;
};

// The review's panel over the overlay window. It stays alive in
// `openReviews()` while its window is open.
class PrivacyReviewController : public QWidget {
    Q_OBJECT
  public:
    using Completion = std::function<void(const std::vector<PrivacyRegion> &, PrivacyCoverStyle)>;

    PrivacyReviewController(QImage image, std::vector<PrivacyRegion> regions, QWidget *parent,
                            std::function<void()> onDismiss, Completion completion, double coverOutset = 5);
    ~PrivacyReviewController() override;

    static std::vector<PrivacyReviewController *> &openReviews();

    PrivacyReviewModel *model() const { return model_; }
    PrivacyReviewView *view() const { return view_; }
    // Registers, places above the parent, shows and takes the keyboard.
    void present();
    void apply();
    void cancel();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void windowWillClose();

    QPointer<QWidget> parentWindow_;
    QPointer<QWidget> previousGrabber_;
    Completion completion_;
    std::function<void()> onDismiss_;
    bool parentClosing_ = false;
    bool closed_ = false;
    PrivacyReviewModel *model_;
    PrivacyReviewView *view_;
    std::optional<QPoint> moveFrom_;
};

} // namespace tessaron
