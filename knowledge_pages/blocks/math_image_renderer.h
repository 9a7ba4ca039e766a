#pragma once

// Formulas as pictures, for views that cannot host a web page (the note
// editor's preview). The formulas of one request are typeset by the math
// renderer, laid out together in one hidden web view of an off-the-record
// profile (page scripts off, navigation locked, nothing loaded from outside),
// measured, grabbed once and cut into one picture per formula. Requests run
// one after another; pictures stay in a small cache. Main thread only.

#include "knowledge/markdown/math_content.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

namespace platform {
class WebProfile;
}

class MathRenderer;

class MathImageRenderer : public QObject {
    Q_OBJECT
  public:
    explicit MathImageRenderer(MathRenderer &math, QObject *parent = nullptr);
    ~MathImageRenderer() override;

    static constexpr int cacheLimit = 160;
    static constexpr int batchLimit = 60;
    static constexpr int timeoutMilliseconds = 20'000;
    // The text of a picture that holds its formula's baseline, in logical
    // pixels from the picture's top (for setting it on a line of text).
    static constexpr char baselineKey[] = "baseline";

    // By expression key ("block:"/"inline:" + TeX); the picture carries the
    // device pixel ratio it was grabbed at.
    std::optional<QImage> image(const QString &key, bool dark) const;
    bool failed(const QString &key, bool dark) const;
    // failed() as it stands now, for a worker to ask.
    std::function<bool(const QString &key)> failedNow(bool dark) const;

    // Renders the formulas that are neither cached nor known to fail, at most
    // batchLimit per call; the future finishes once they are done either way.
    QFuture<void> render(const QList<MathContent::Expression> &expressions, bool dark);

  private:
    struct Batch;
    class Job;
    static QString cacheKey(const QString &key, bool dark);
    void startNext();
    void finish(const std::shared_ptr<Batch> &batch, const QHash<QString, QImage> &images);

    MathRenderer &math_;
    std::shared_ptr<platform::WebProfile> profile_;
    QHash<QString, QImage> cache_;
    std::deque<QString> order_;
    QSet<QString> failed_;
    QSet<QString> queued_;
    std::deque<std::shared_ptr<Batch>> batches_;
    bool running_ = false;
    QObject *current_ = nullptr;
};

} // namespace tessaron
