#include "knowledge_pages/blocks/mermaid_renderer.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "platform/web_engine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace tessaron {

MermaidError::MermaidError(Case c) : Error(QStringLiteral("mermaid"), c, QStringLiteral("mermaid render failed")) {}

std::optional<QString> MermaidError::errorDescription() const {
    switch (errorCase()) {
    case tooLarge:
        return L10n::knowledge(KnowledgeUIKey::diagram_tooLarge);
    case configuration:
        return L10n::knowledge(KnowledgeUIKey::diagram_configuration);
    case unavailable:
        return L10n::knowledge(KnowledgeUIKey::diagram_unavailable);
    case invalid:
        return L10n::knowledge(KnowledgeUIKey::diagram_invalid);
    case timeout:
        return L10n::knowledge(KnowledgeUIKey::diagram_timeout);
    }
    return std::nullopt;
}

namespace {

const QString renderPage = QStringLiteral(
    "<!doctype html><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src "
    "'unsafe-inline'; connect-src 'none'; base-uri 'none'; form-action 'none'\">\n"
    "<style>body{margin:0;background:white;font-family:sans-serif,'Noto Sans CJK SC'}</style><body></body>");

// Strict Base64: only the alphabet and trailing padding, length a multiple of 4.
std::optional<QByteArray> strictBase64(const QString &text) {
    if (text.isEmpty() || text.size() % 4 != 0) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool alphabet =
            (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (alphabet) continue;
        if (c == u'=' && i >= text.size() - 2 && (i == text.size() - 1 || text[i + 1] == u'=')) continue;
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

} // namespace

// Decodes what the render script resolved to; nullopt for anything unusable.
std::optional<MermaidImage> decodeMermaidResult(const QVariant &value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant png = map.value(QStringLiteral("png"));
    if (png.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = png.toString();
    if (text.size() > 32'000'000) return std::nullopt;
    const auto bytes = strictBase64(text);
    if (!bytes) return std::nullopt;
    auto number = [&](const char *name) -> std::optional<double> {
        const QVariant v = map.value(QLatin1String(name));
        if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Int && v.typeId() != QMetaType::LongLong)
            return std::nullopt;
        const double d = v.toDouble();
        if (!(d > 0 && d <= 16'000)) return std::nullopt;
        return d;
    };
    const auto width = number("width"), height = number("height");
    if (!width || !height) return std::nullopt;
    if (QImage::fromData(*bytes).isNull()) return std::nullopt;
    MermaidImage image;
    image.png = *bytes;
    image.size = QSizeF(*width, *height);
    const QVariant fallback = map.value(QStringLiteral("layoutFallback"));
    image.layoutFallback = fallback.typeId() == QMetaType::Bool && fallback.toBool();
    return image;
}

// The warm page: an off-screen page of its own off-the-record profile with
// the scripts evaluated once, reused by the renders that follow. Each render
// starts from an empty document body and a fresh Mermaid configuration; a
// page that failed, timed out or served its share of renders is dropped.
class MermaidPage : public QObject {
  public:
    enum class State { loading, ready, broken };

    explicit MermaidPage(const QString &script) : script_(script) {
        platform::WebEngine *engine = platform::webEngine();
        if (!engine) {
            state_ = State::broken; // every render says the diagrams are unavailable
            return;
        }
        // The page's own scripts stay off; ours run in a world of their own.
        page_ = engine->profile()->page({.localFileAccess = false, .webGL = false});
        page_->onLoadFinished([this](bool ok) {
            if (!ok) return setState(State::broken);
            page_->runJavaScript(script_, [this](const QVariant &result) {
                // The combined script ends with "null;": anything else means it stopped early.
                setState(result.isNull() ? State::ready : State::broken);
            });
        });
        page_->onRenderProcessTerminated([this] { setState(State::broken); });
        page_->setHtml(renderPage);
    }

    State state() const { return state_; }
    platform::WebPage *page() const { return page_.get(); }
    const QString &script() const { return script_; }
    int renders = 0;
    std::function<void()> stateChanged;

  private:
    void setState(State state) {
        if (state_ == State::broken) return;
        script_.clear(); // evaluated; the renderer keeps its own copy
        state_ = state;
        if (stateChanged) stateChanged();
    }

    QString script_;
    State state_ = State::loading;
    std::unique_ptr<platform::WebPage> page_;
};

// One diagram on the warm page.
class MermaidRenderJob : public QObject {
  public:
    using Done = std::function<void(std::optional<MermaidImage>, std::exception_ptr)>;

    MermaidRenderJob(MermaidPage *page, QString source, bool dark, Done done)
        : page_(page), source_(std::move(source)), dark_(dark), done_(std::move(done)) {}

    void run() {
        timeout_.setSingleShot(true);
        connect(&timeout_, &QTimer::timeout, this, [this] { fail(MermaidError::timeout); });
        timeout_.start(MermaidRenderer::timeoutMilliseconds);
        poll_.setInterval(10);
        connect(&poll_, &QTimer::timeout, this, &MermaidRenderJob::pollResult);
        if (page_->state() == MermaidPage::State::ready) return callRender();
        if (page_->state() == MermaidPage::State::broken) return fail(MermaidError::unavailable);
        page_->stateChanged = [this] {
            page_->stateChanged = nullptr;
            if (page_->state() == MermaidPage::State::ready)
                callRender();
            else
                fail(MermaidError::unavailable);
        };
    }

  private:
    void callRender() {
        if (finished_) return;
        const QString source =
            QString::fromUtf8(QJsonDocument(QJsonArray{source_}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        // Nothing of an earlier render is left in the document.
        const QString call =
            QStringLiteral("(function(){ if (typeof window.tovikRenderDiagram !== 'function') return false;"
                           " document.body.replaceChildren();"
                           " window.tovikRenderState = {done:false};"
                           " Promise.resolve().then(function(){ return window.tovikRenderDiagram(%1, %2); })"
                           " .then(function(v){ window.tovikRenderState = {done:true, ok:true, value:v}; },"
                           " function(e){ window.tovikRenderState = {done:true, ok:false}; });"
                           " return true; })()")
                .arg(source, dark_ ? QStringLiteral("true") : QStringLiteral("false"));
        QPointer<MermaidRenderJob> self(this);
        page_->page()->runJavaScript(call, [self](const QVariant &started) {
            if (!self || self->finished_) return;
            if (!started.toBool()) return self->fail(MermaidError::unavailable);
            self->poll_.start();
        });
    }

    // The page writes its answer where we look for it: this Qt's script
    // call does not wait for promises.
    void pollResult() {
        if (finished_ || polling_) return;
        polling_ = true;
        QPointer<MermaidRenderJob> self(this);
        page_->page()->runJavaScript(
            QStringLiteral("(function(){ var s = window.tovikRenderState; if (!s || !s.done) return null;"
                           " window.tovikRenderState = null; document.body.replaceChildren(); return s; })()"),
            [self](const QVariant &state) {
                if (!self || self->finished_) return;
                self->polling_ = false;
                if (state.isNull()) return;
                const QVariantMap map = state.toMap();
                if (!map.value(QStringLiteral("ok")).toBool()) return self->fail(MermaidError::invalid);
                auto image = decodeMermaidResult(map.value(QStringLiteral("value")));
                if (!image) return self->fail(MermaidError::invalid);
                self->complete(std::move(*image), nullptr);
            });
    }

    void fail(MermaidError::Case c) { complete(std::nullopt, std::make_exception_ptr(MermaidError(c))); }

    void complete(std::optional<MermaidImage> image, std::exception_ptr error) {
        if (finished_) return; // the first result wins
        finished_ = true;
        timeout_.stop();
        poll_.stop();
        page_->stateChanged = nullptr;
        Done done = std::move(done_);
        done(std::move(image), error);
    }

    MermaidPage *page_;
    QString source_;
    bool dark_;
    Done done_;
    QTimer timeout_, poll_;
    bool finished_ = false, polling_ = false;
};

struct MermaidRenderer::Pending {
    QString source;
    bool dark = false;
    std::vector<std::shared_ptr<QPromise<MermaidImage>>> waiters;
};

MermaidRenderer::MermaidRenderer(QObject *parent) : QObject(parent) {
    // An unused page gives its memory back after a while.
    idle_.setSingleShot(true);
    idle_.setInterval(idleMilliseconds);
    connect(&idle_, &QTimer::timeout, this, [this] {
        if (!running_) dropPage();
    });
}
MermaidRenderer::~MermaidRenderer() {
    // The running job calls back into this renderer; its waiters are cancelled with their promises.
    delete running_;
    delete page_;
}

QString MermaidRenderer::key(const QString &source, bool dark) {
    return (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QChar(0) + source;
}

bool MermaidRenderer::isCached(const QString &source, bool dark) const {
    return cache_.contains(key(source, dark));
}

void MermaidRenderer::prepareSource(const QString &source) {
    if (source.toUtf8().size() > 20'000) throw MermaidError(MermaidError::tooLarge);
    if (source.count(u'\n') + 1 > 400) throw MermaidError(MermaidError::tooLarge);
    if (source.contains(QStringLiteral("%%{"))) throw MermaidError(MermaidError::configuration);
    const QString trimmed = source.trimmed();
    if (trimmed.startsWith(QStringLiteral("---"))) throw MermaidError(MermaidError::configuration);
    if (trimmed.isEmpty()) throw MermaidError(MermaidError::invalid);
}

void MermaidRenderer::dropPage() {
    if (!page_) return;
    MermaidPage *page = page_;
    page_ = nullptr;
    page->stateChanged = nullptr;
    page->deleteLater();
}

void MermaidRenderer::setScriptFolder(const QString &folder) {
    dropPage();
    scriptFolder_ = folder;
    scriptLoaded_ = false;
    script_.reset();
}

const QString *MermaidRenderer::combinedScript() {
    if (scriptLoaded_) return script_ ? &*script_ : nullptr;
    scriptLoaded_ = true; // a failed attempt stays failed for the life of the process
    const QString folder = scriptFolder_.isEmpty() ? platform::resourcePath(QStringLiteral("Mermaid")) : scriptFolder_;
    QString combined;
    for (const char *name : {"mermaid.min", "presentation", "mindmap", "render"}) {
        QFile file(QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".js")));
        if (!file.open(QIODevice::ReadOnly)) return nullptr;
        if (!combined.isEmpty()) combined += u'\n';
        combined += QString::fromUtf8(file.readAll());
        if (file.error() != QFileDevice::NoError) return nullptr;
    }
    combined += QStringLiteral("\nnull;");
    script_ = std::move(combined);
    return &*script_;
}

QFuture<MermaidImage> MermaidRenderer::render(const QString &source, bool dark) {
    auto promise = std::make_shared<QPromise<MermaidImage>>();
    QFuture<MermaidImage> future = promise->future();
    promise->start();
    auto failWith = [&](const auto &error) {
        promise->setException(std::make_exception_ptr(error));
        promise->finish();
        return future;
    };
    const QString k = key(source, dark);
    try {
        prepareSource(source);
    } catch (const MermaidError &error) {
        return failWith(error);
    }
    if (auto hit = cache_.constFind(k); hit != cache_.constEnd()) {
        promise->addResult(*hit);
        promise->finish();
        return future;
    }
    if (auto joined = pending_.constFind(k); joined != pending_.constEnd()) {
        (*joined)->waiters.push_back(promise);
        return future;
    }
    if (pending_.size() >= pendingLimit) return failWith(MermaidError(MermaidError::tooLarge));
    if (!combinedScript()) return failWith(MermaidError(MermaidError::unavailable));
    auto pending = std::make_shared<Pending>();
    pending->source = source;
    pending->dark = dark;
    pending->waiters.push_back(promise);
    pending_.insert(k, pending);
    queue_.push_back(k);
    if (!running_) QTimer::singleShot(0, this, &MermaidRenderer::startNext);
    return future;
}

void MermaidRenderer::startNext() {
    if (running_ || queue_.empty()) return;
    const QString k = queue_.front();
    queue_.pop_front();
    const auto pending = pending_.value(k);
    if (!pending) return startNext();
    ++jobsStarted_;
    idle_.stop();
    // A page whose content process ended while idle is not handed another render.
    if (page_ && page_->state() == MermaidPage::State::broken) dropPage();
    if (!page_) page_ = new MermaidPage(*script_);
    running_ = new MermaidRenderJob(
        page_, pending->source, pending->dark,
        [this, k](std::optional<MermaidImage> image, std::exception_ptr error) { finish(k, std::move(image), error); });
    running_->run();
}

void MermaidRenderer::finish(const QString &k, std::optional<MermaidImage> image, std::exception_ptr error) {
    if (running_) {
        running_->deleteLater();
        running_ = nullptr;
    }
    // A page that failed or timed out may hold anything: the next render gets a new one.
    if (page_ && (!image || ++page_->renders >= rendersPerPage)) dropPage();
    if (page_ && queue_.empty()) idle_.start();
    const auto pending = pending_.take(k);
    if (image) {
        cache_.insert(k, *image);
        order_.push_back(k);
        auto total = [this] {
            qint64 bytes = 0;
            for (const auto &entry : std::as_const(cache_)) bytes += entry.png.size();
            return bytes;
        };
        while (!order_.empty() && (cache_.size() > cacheEntries || total() > cacheBytes)) {
            cache_.remove(order_.front());
            order_.pop_front();
        }
    }
    if (pending) {
        for (const auto &waiter : pending->waiters) {
            if (!waiter->isCanceled()) {
                if (image)
                    waiter->addResult(*image);
                else
                    waiter->setException(error);
            }
            waiter->finish();
        }
    }
    QTimer::singleShot(0, this, &MermaidRenderer::startNext);
}

QImage MermaidRenderer::image(const MermaidImage &rendered) {
    QImage image = QImage::fromData(rendered.png, "PNG");
    if (image.isNull() || rendered.size.width() <= 0) return image;
    image.setDevicePixelRatio(image.width() / rendered.size.width());
    return image;
}

} // namespace tessaron
