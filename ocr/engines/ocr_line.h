#pragma once

#include "analytics/analytics_failure.h"
#include "core/error.h"
#include "localization/localized_failure.h"
#include "ocr/table/ocr_table_layout.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

// A vertical rule or background edge of the image, at x from top to bottom
// (pixels of the recognised image), that parts two panes of a window.
struct OcrSeparator {
    double x = 0, top = 0, bottom = 0;
    bool operator==(const OcrSeparator &) const = default;
};

// One recognised line. `rect` is in pixels of the recognised image, origin at
// the top left, y growing downward. The separators of the image's panes ride
// on its first line, as a found table does.
struct OcrLine {
    QString text;
    QRectF rect;
    double confidence = 0;
    std::optional<OcrTableLayout> table;
    std::optional<QString> alternateNumber;
    double angle = 0;
    std::vector<OcrSeparator> separators;
};

using OcrLines = std::vector<OcrLine>;

// A recognition that found no text.
class OcrError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum Case { noText = 1 };
    explicit OcrError(Case c = noText);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("OcrError"); }
    QString analyticsCaseName() const override { return QStringLiteral("noText"); }
};

// Errors of the local (child-process) engines.
class LocalOCRError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum Case { engineExit = 1, tileTimedOut, imageLimit, imagePreparation, totalTimedOut };

    static LocalOCRError makeEngineExit(int status);
    static LocalOCRError makeTileTimedOut(int tile, int count);
    static LocalOCRError makeImageLimit();
    static LocalOCRError makeImagePreparation();
    static LocalOCRError makeTotalTimedOut();

    Case kind() const { return Case(code()); }
    int status() const { return a_; }
    int tile() const { return a_; }
    int count() const { return b_; }

    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("LocalOCRError"); }
    QString analyticsCaseName() const override;

    bool operator==(const LocalOCRError &other) const {
        return kind() == other.kind() && a_ == other.a_ && b_ == other.b_;
    }

  private:
    LocalOCRError(Case c, int a, int b);
    int a_ = 0;
    int b_ = 0;
};

// The interface of every OCR engine and wrapper. `recognize` blocks the calling
// thread (never the main thread); it reads the calling thread's OCRWork context
// for deadline, background flag, progress and cancellation, and throws
// CancellationError, OcrError, LocalOCRError or an engine error.
class OcrProvider {
  public:
    virtual ~OcrProvider() = default;
    virtual QString name() const = 0;
    virtual OcrLines recognize(const QImage &image) = 0;
    // A run is about to come (the user picks a region to read): an engine
    // may get ready for it. Called on the main thread.
    virtual void prepare() {}
};

using OcrProviderRef = std::shared_ptr<OcrProvider>;

// Geometry helpers shared by the OCR code: a point is inside a rectangle when
// left <= x < right and top <= y < bottom.
inline bool rectContains(const QRectF &r, const QPointF &p) {
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}
inline QPointF rectCenter(const QRectF &r) {
    return {r.x() + r.width() / 2, r.y() + r.height() / 2};
}

// Attaches `table` to the first line whose centre lies inside its bounds.
void attachTable(OcrLines &lines, const OcrTableLayout &table);

} // namespace tessaron
