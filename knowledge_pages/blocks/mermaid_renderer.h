#pragma once

// Mermaid diagrams to PNG pictures without showing anything: the Mermaid
// library and our render script run in an off-screen web page of an
// off-the-record profile (no network, no storage kept, navigation locked),
// kept warm between renders, one render at a time in the order they were
// asked for. Finished pictures stay in a small memory
// cache; callers asking for a diagram that is rendering share its render.
// Main thread only.

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace tessaron {

struct MermaidImage {
    QByteArray png;
    QSizeF size; // display size in points, as the render script reported it
    bool layoutFallback = false;
};

class MermaidError : public Error, public LocalizedError {
  public:
    enum Case { tooLarge = 1, configuration, unavailable, invalid, timeout };
    explicit MermaidError(Case c);
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

class MermaidRenderJob;
class MermaidPage;

class MermaidRenderer : public QObject {
    Q_OBJECT
  public:
    explicit MermaidRenderer(QObject *parent = nullptr);
    ~MermaidRenderer() override;

    static constexpr int cacheEntries = 24;
    static constexpr qint64 cacheBytes = 24'000'000;
    static constexpr int pendingLimit = 32;
    static constexpr int timeoutMilliseconds = 12'000;
    static constexpr int rendersPerPage = 40;
    static constexpr int idleMilliseconds = 90'000;

    // Throws MermaidError when the source may not be rendered; never changes it.
    static void prepareSource(const QString &source);

    // The picture of a source in the light or dark variant. The future fails
    // with MermaidError; cancelling it leaves the render running for others
    // (its picture is still cached).
    QFuture<MermaidImage> render(const QString &source, bool dark);

    // For views that draw the picture themselves: the decoded image scaled to
    // the device pixel ratio it was drawn at (display size kept as the image's
    // size in device-independent pixels).
    static QImage image(const MermaidImage &rendered);

    // The resource folder holding "mermaid.min.js", "presentation.js",
    // "mindmap.js" and "render.js" (default: "Mermaid" of the resources).
    void setScriptFolder(const QString &folder);
    bool isCached(const QString &source, bool dark) const;
    int jobsStarted() const { return jobsStarted_; }

  private:
    struct Pending;

    static QString key(const QString &source, bool dark);
    const QString *combinedScript();
    void startNext();
    void dropPage();
    void finish(const QString &key, std::optional<MermaidImage> image, std::exception_ptr error);

    QHash<QString, MermaidImage> cache_;
    std::deque<QString> order_;
    QHash<QString, std::shared_ptr<Pending>> pending_;
    std::deque<QString> queue_; // keys waiting for their job, in request order
    MermaidRenderJob *running_ = nullptr;
    MermaidPage *page_ = nullptr;
    QTimer idle_;
    QString scriptFolder_;
    bool scriptLoaded_ = false;
    std::optional<QString> script_;
    int jobsStarted_ = 0;
};

} // namespace tessaron
