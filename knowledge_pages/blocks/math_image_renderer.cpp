#include "knowledge_pages/blocks/math_image_renderer.h"

#include "core/continuation.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "platform/web_engine.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QWidget>

namespace tessaron {

namespace {

constexpr int sheetWidth = 1600;

QColor background(bool dark) {
    return dark ? QColor(30, 30, 30) : QColor(Qt::white);
}

} // namespace

struct MathImageRenderer::Batch {
    QStringList keys; // expression keys
    bool dark = false;
    std::shared_ptr<QPromise<void>> promise;
};

// One batch: typeset, lay out in a hidden view, measure, grab, cut.
class MathImageRenderer::Job : public QObject {
  public:
    using Done = std::function<void(QHash<QString, QImage>)>;
    Job(platform::WebProfile &profile, QStringList keys, bool dark, Done done)
        : keys_(std::move(keys)), dark_(dark), done_(std::move(done)) {
        page_ = profile.page({.localFileAccess = false, .scrollBars = false});
        page_->setBackgroundColor(background(dark));
        view_ = page_->view();
        view_->setAttribute(Qt::WA_DontShowOnScreen);
        view_->resize(sheetWidth, 400);
        timeout_.setSingleShot(true);
        connect(&timeout_, &QTimer::timeout, this, [this] { complete({}); });
        page_->onLoadFinished([this](bool ok) {
            if (!ok) return complete({});
            measure();
        });
        page_->onRenderProcessTerminated([this] { complete({}); });
    }
    ~Job() override { release(); }

    void run(const QString &html) {
        timeout_.start(timeoutMilliseconds);
        view_->show();
        page_->setHtml(html);
    }

  private:
    // Waits for the fonts, then reads every formula's box.
    void measure() {
        if (finished_) return;
        QPointer<Job> self(this);
        page_->runJavaScript(
            QStringLiteral("(function(){ if (document.fonts.status !== 'loaded') return null;"
                           " var r = []; for (var i = 0; i < %1; ++i) {"
                           " var e = document.getElementById('f' + i);"
                           " var b = e ? e.getBoundingClientRect() : null;"
                           " r.push(b ? [b.left, b.top, b.width, b.height, b.height] : [0, 0, 0, 0, 0]); }"
                           " for (var j = 0; j < %1; ++j) {"
                           " var f = document.getElementById('f' + j); if (!f) continue;"
                           " var m = document.createElement('span');"
                           " m.style.cssText = 'display:inline-block;width:0;height:0;vertical-align:baseline';"
                           " f.appendChild(m); r[j][4] = m.getBoundingClientRect().top - r[j][1];"
                           " f.removeChild(m); }"
                           " return {height: document.documentElement.scrollHeight, boxes: r}; })()")
                .arg(keys_.size()),
            [self](const QVariant &value) {
                if (!self || self->finished_) return;
                if (value.isNull()) {
                    QTimer::singleShot(40, self, [self] { self->measure(); });
                    return;
                }
                self->measured(value.toMap());
            });
    }

    void measured(const QVariantMap &map) {
        boxes_.clear();
        baselines_.clear();
        for (const QVariant &entry : map.value(QStringLiteral("boxes")).toList()) {
            const QVariantList box = entry.toList();
            if (box.size() != 5) return complete({});
            boxes_.append(QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble()));
            baselines_.append(box[4].toDouble());
        }
        const int height = std::clamp(int(std::ceil(map.value(QStringLiteral("height")).toDouble())), 20, 12'000);
        view_->resize(sheetWidth, height);
        QTimer::singleShot(120, this, [this] { grab(); });
    }

    // The first frames after a resize may not be painted yet: grab until the
    // sheet shows something, within the time-out.
    void grab() {
        if (finished_) return;
        const QImage sheet = view_->grab().toImage();
        if (sheet.isNull() || blank(sheet)) {
            QTimer::singleShot(100, this, [this] { grab(); });
            return;
        }
        const double ratio = sheet.devicePixelRatio() > 0 ? sheet.devicePixelRatio() : 1.0;
        QHash<QString, QImage> images;
        for (qsizetype i = 0; i < keys_.size() && i < boxes_.size(); ++i) {
            const QRectF box = boxes_[i];
            if (box.width() < 1 || box.height() < 1) continue;
            const QRect pixels = QRectF(box.x() * ratio, box.y() * ratio, box.width() * ratio, box.height() * ratio)
                                     .toAlignedRect()
                                     .intersected(QRect(QPoint(0, 0), sheet.size()));
            if (pixels.isEmpty()) continue;
            QImage picture = sheet.copy(pixels);
            picture.setDevicePixelRatio(ratio);
            // Where the formula's baseline lies, in logical pixels from the picture's top.
            const double baseline =
                i < baselines_.size() ? baselines_[i] - (pixels.top() / ratio - box.y()) : box.height();
            picture.setText(QLatin1String(baselineKey),
                            QString::number(std::clamp(baseline, 0.0, pixels.height() / ratio)));
            images.insert(keys_[i], picture);
        }
        complete(images);
    }

    bool blank(const QImage &sheet) const {
        const QRgb first = sheet.pixel(0, 0);
        for (int y = 0; y < sheet.height(); y += 3)
            for (int x = 0; x < sheet.width(); x += 3)
                if (sheet.pixel(x, y) != first) return false;
        return true;
    }

    void complete(QHash<QString, QImage> images) {
        if (finished_) return;
        finished_ = true;
        timeout_.stop();
        release();
        Done done = std::move(done_);
        done(std::move(images));
    }

    void release() {
        page_.reset(); // stops it; the page and its view go once the events under way are done
        view_ = nullptr;
    }

    QStringList keys_;
    bool dark_;
    Done done_;
    std::unique_ptr<platform::WebPage> page_;
    QWidget *view_ = nullptr;
    QList<QRectF> boxes_;
    QList<double> baselines_;
    QTimer timeout_;
    bool finished_ = false;
};

MathImageRenderer::MathImageRenderer(MathRenderer &math, QObject *parent) : QObject(parent), math_(math) {}

MathImageRenderer::~MathImageRenderer() = default;

QString MathImageRenderer::cacheKey(const QString &key, bool dark) {
    return (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QChar(0) + key;
}

std::optional<QImage> MathImageRenderer::image(const QString &key, bool dark) const {
    auto it = cache_.constFind(cacheKey(key, dark));
    if (it == cache_.constEnd()) return std::nullopt;
    return *it;
}

bool MathImageRenderer::failed(const QString &key, bool dark) const {
    return failed_.contains(cacheKey(key, dark));
}

std::function<bool(const QString &key)> MathImageRenderer::failedNow(bool dark) const {
    return [failed = failed_, dark](const QString &key) { return failed.contains(cacheKey(key, dark)); };
}

QFuture<void> MathImageRenderer::render(const QList<MathContent::Expression> &expressions, bool dark) {
    auto batch = std::make_shared<Batch>();
    batch->dark = dark;
    batch->promise = std::make_shared<QPromise<void>>();
    batch->promise->start();
    QFuture<void> future = batch->promise->future();
    for (const auto &expression : expressions) {
        const QString key = expression.key();
        const QString k = cacheKey(key, dark);
        if (cache_.contains(k) || failed_.contains(k) || queued_.contains(k) || batch->keys.contains(key)) continue;
        if (batch->keys.size() >= batchLimit) break;
        batch->keys.append(key);
        queued_.insert(k);
    }
    if (batch->keys.isEmpty()) {
        batch->promise->finish();
        return future;
    }
    batches_.push_back(batch);
    if (!running_) QTimer::singleShot(0, this, &MathImageRenderer::startNext);
    return future;
}

void MathImageRenderer::startNext() {
    if (running_ || batches_.empty()) return;
    running_ = true;
    auto batch = batches_.front();
    batches_.pop_front();
    // Each formula on a line of its own, in the delimiters its key names.
    QString markdown;
    for (const QString &key : std::as_const(batch->keys)) {
        if (key.startsWith(QStringLiteral("block:")))
            markdown += QStringLiteral("$$") + key.mid(6) + QStringLiteral("$$\n\n");
        else
            markdown += QStringLiteral("\\(") + key.mid(7) + QStringLiteral("\\)\n\n");
    }
    QPointer<MathImageRenderer> self(this);
    math_.renderMath(markdown) | core::then(this, [self, batch](QFuture<MathRenderResult> f) {
        if (!self) return;
        MathRenderResult result;
        try {
            result = f.result();
        } catch (...) {
            // A failed typesetting leaves the batch without images: its formulas stay as source text.
            return self->finish(batch, {});
        }
        QStringList typeset;
        QString body;
        for (const QString &key : std::as_const(batch->keys)) {
            const auto markup = result.markup.constFind(key);
            if (markup == result.markup.constEnd()) continue;
            body += QStringLiteral("<div class=\"row\"><span class=\"f\" id=\"f%1\">").arg(typeset.size()) + *markup +
                    QStringLiteral("</span></div>");
            typeset.append(key);
        }
        if (typeset.isEmpty()) return self->finish(batch, {});
        const QColor ink = batch->dark ? QColor(235, 235, 235) : QColor(28, 28, 30);
        const QString html =
            QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">"
                           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
                           "data:; font-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">"
                           "<style>") +
            self->math_.mathStyleSheet() +
            QStringLiteral("html,body{margin:0;padding:0;background:%1;color:%2;font-size:16px}"
                           ".row{padding:6px 0}.f{display:inline-block;padding:2px 4px}"
                           ".f .katex-display{margin:0}</style></head><body>")
                .arg(background(batch->dark).name(), ink.name()) +
            body + QStringLiteral("</body></html>");
        if (!self->profile_) {
            platform::WebEngine *engine = platform::webEngine();
            // Without the web engine the formulas stay as source text.
            if (!engine) return self->finish(batch, {});
            self->profile_ = engine->profile();
        }
        auto *job = new Job(*self->profile_, typeset, batch->dark, [self, batch](QHash<QString, QImage> images) {
            if (self) self->finish(batch, images);
        });
        job->setParent(self);
        QPointer<Job> guard(job);
        QTimer::singleShot(0, self, [guard, html] {
            if (guard) guard->run(html);
        });
        self->current_ = job;
    });
}

void MathImageRenderer::finish(const std::shared_ptr<Batch> &batch, const QHash<QString, QImage> &images) {
    for (const QString &key : std::as_const(batch->keys)) {
        const QString k = cacheKey(key, batch->dark);
        queued_.remove(k);
        auto it = images.constFind(key);
        if (it == images.constEnd()) {
            failed_.insert(k);
            continue;
        }
        cache_.insert(k, *it);
        order_.push_back(k);
        while (cache_.size() > cacheLimit && !order_.empty()) {
            cache_.remove(order_.front());
            order_.pop_front();
        }
    }
    if (current_) {
        current_->deleteLater();
        current_ = nullptr;
    }
    running_ = false;
    batch->promise->finish();
    QTimer::singleShot(0, this, &MathImageRenderer::startNext);
}

} // namespace tessaron
