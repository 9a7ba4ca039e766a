#pragma once

// The glowing outline around the window under the pointer in the capture
// overlay, and the dominant colour around a rectangle of an image.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace tessaron {

// A layered rounded outline (dark halo, white rim, gradient glow and core)
// whose glow breathes unless reduce-motion is on. Transparent to the mouse.
class WindowHoverOutlineView : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kGlowBaseOpacity = 0.38;

    explicit WindowHoverOutlineView(QWidget *parent = nullptr);

    // The hovered window's frame in the parent's coordinates; none or a
    // rectangle 4 points or less wide or high hides the outline.
    void update(const std::optional<QRectF> &windowRect);
    void updateBreathing(bool reduceMotion);
    // A rectangle in the parent's coordinates the outline is not drawn over
    // (the loupe the parent paints); none draws it whole.
    void setUncovered(const std::optional<QRectF> &parentRect);
    // Reduce-motion of the desktop (TESSARON_REDUCE_MOTION=1 or the desktop's
    // animation switch); re-evaluated on every update.
    static bool systemReduceMotion();

    bool breathing() const;
    double glowOpacity() const { return glowOpacity_; }
    QRectF outlinePath() const { return pathRect_; }
    double cornerRadius() const { return radius_; }
    static const std::vector<QColor> &gradientColors();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    QVariantAnimation *breathe_ = nullptr;
    double glowOpacity_ = kGlowBaseOpacity;
    QRectF pathRect_;
    double radius_ = 0;
    std::optional<QRectF> uncovered_;
};

// The most frequent opaque colour of the one-pixel ring just outside `rect`
// (grown by 2) of an image covering `space`; sRGB with alpha 1, or none.
std::optional<QColor> surroundingColor(const QImage &image, const QRectF &rect, const QSizeF &space);

// Raw-value reader of a style enumeration kept with this code.
enum class CaptureManuscriptPaper { ruled, grid, folded };
std::optional<CaptureManuscriptPaper> manuscriptPaperFromRawValue(const QString &raw);

} // namespace tessaron
