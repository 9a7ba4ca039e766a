#include "knowledge_pages/blocks/math_renderer.h"

#include "core/serial_queue.h"
#include "knowledge/markdown/math_content.h"
#include "localization/failure_sentence.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "platform/script_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>

#include <atomic>
#include <mutex>

namespace tessaron {

namespace {

const QString renderFunction = QStringLiteral(
    "function tovikMath(source, display) { return katex.renderToString(source, {output:'htmlAndMathml', "
    "displayMode:display, throwOnError:true, trust:false, strict:'error', maxExpand:300, maxSize:20}); }");

// KaTeX expects a browser; these few globals are all it touches while rendering to a string.
const QString shim = QStringLiteral("var window = this; var self = this; var globalThis = this;");

} // namespace

MathRenderer::MathError::MathError(std::optional<LibraryLoadFailure> library)
    : Error(QStringLiteral("math"), unavailable, QStringLiteral("math engine unavailable")),
      library_(std::move(library)) {}

std::optional<QString> MathRenderer::MathError::errorDescription() const {
    const QString lead = L10n::knowledge(KnowledgeUIKey::math_engineUnavailable);
    return library_ ? LocalizedFailure::joined(lead, L10n::libraryFailure(*library_)) : lead;
}

struct MathRenderer::State {
    explicit State(QString folder) : folder(std::move(folder)) {}
    QString folder;
    // Touched on the queue only.
    std::unique_ptr<platform::ScriptEngine> engine;
    QHash<QString, QString> cache;
    std::atomic<bool> loaded{false};
    std::atomic<int> cacheCount{0};
    std::mutex styleMutex;
    std::optional<QString> style;
    // Last, so that it is destroyed first: a renderer going away finishes the
    // formulas it was given while the engine and cache are still there.
    core::SerialQueue queue{QStringLiteral("MathRenderer")};

    QString scriptFolder() const { return folder.isEmpty() ? platform::resourcePath(QStringLiteral("Math")) : folder; }

    void setUp() {
        const QString path = QDir(scriptFolder()).filePath(QStringLiteral("katex.min.js"));
        if (!QFileInfo(path).isFile()) throw MathError();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("file"), file.error(), QStringLiteral("cannot read the formula engine"));
        const QByteArray bytes = file.readAll();
        std::optional<LibraryLoadFailure> failure;
        std::unique_ptr<platform::ScriptEngine> fresh = platform::newScriptEngine(&failure);
        if (!fresh) throw MathError(failure);
        fresh->evaluate(shim);
        if (!fresh->evaluate(QString::fromUtf8(bytes), path)) throw MathError();
        if (!fresh->evaluate(renderFunction)) throw MathError();
        if (!fresh->isFunction(QStringLiteral("tovikMath"))) throw MathError();
        engine = std::move(fresh);
        loaded = true;
    }

    std::optional<QString> typeset(const QString &source, bool display) {
        std::optional<QString> result = engine->callForString(QStringLiteral("tovikMath"), {source, display});
        if (!result) return std::nullopt;
        QString text = std::move(*result);
        if (!text.contains(QStringLiteral("<math")) || text.toUtf8().size() > resultByteLimit) return std::nullopt;
        return text;
    }
};

MathRenderer::MathRenderer(QString scriptFolder) : state_(std::make_unique<State>(std::move(scriptFolder))) {}
MathRenderer::~MathRenderer() = default;

bool MathRenderer::engineLoaded() const {
    return state_->loaded;
}
int MathRenderer::cacheSize() const {
    return state_->cacheCount;
}

QFuture<MathRenderResult> MathRenderer::renderMath(const QString &markdown) {
    auto promise = std::make_shared<QPromise<MathRenderResult>>();
    QFuture<MathRenderResult> future = promise->future();
    promise->start();
    const auto expressions = MathContent::expressions(markdown);
    if (expressions.isEmpty()) {
        promise->addResult(MathRenderResult{});
        promise->finish();
        return future;
    }
    State *state = state_.get();
    state->queue.async([state, promise, expressions] {
        try {
            if (!state->engine) state->setUp();
            MathRenderResult result;
            for (qsizetype i = 0; i < expressions.size(); ++i) {
                if (promise->isCanceled()) break;
                const auto &expression = expressions[i];
                if (i >= expressionLimit || expression.source.toUtf8().size() > sourceByteLimit) {
                    ++result.failures;
                    continue;
                }
                const QString key = expression.key();
                if (auto hit = state->cache.constFind(key); hit != state->cache.constEnd()) {
                    result.markup.insert(key, *hit);
                    continue;
                }
                const auto text = state->typeset(expression.source, expression.display);
                if (!text) {
                    ++result.failures;
                    continue;
                }
                result.markup.insert(key, *text);
                state->cache.insert(key, *text);
                if (state->cache.size() > cacheLimit) state->cache.clear();
                state->cacheCount = int(state->cache.size());
            }
            if (!promise->isCanceled()) promise->addResult(std::move(result));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

QString MathRenderer::mathStyleSheet() {
    std::lock_guard lock(state_->styleMutex);
    if (state_->style) return *state_->style;
    const QDir folder(state_->scriptFolder());
    QFile file(folder.filePath(QStringLiteral("katex.min.css")));
    QString css;
    if (file.open(QIODevice::ReadOnly)) {
        css = QString::fromUtf8(file.readAll());
        // Each @font-face lists woff2, woff and ttf: keep the woff2 file, inlined.
        static const QRegularExpression sources(QStringLiteral("src:\\s*url\\(([^)]+\\.woff2)\\)[^;}]*"));
        QString out;
        qsizetype last = 0;
        for (auto it = sources.globalMatch(css); it.hasNext();) {
            const auto match = it.next();
            out += QStringView(css).mid(last, match.capturedStart() - last);
            QString name = match.captured(1);
            name.remove(u'"').remove(u'\'');
            QFile font(folder.filePath(name));
            if (font.open(QIODevice::ReadOnly))
                out += QStringLiteral("src:url(data:font/woff2;base64,") +
                       QString::fromLatin1(font.readAll().toBase64()) + QStringLiteral(") format(\"woff2\")");
            last = match.capturedEnd();
        }
        out += QStringView(css).mid(last);
        css = out;
    }
    state_->style = css;
    return css;
}

} // namespace tessaron
