#include "studio/render/studio_html_export.h"

#include "core/continuation.h"
#include "knowledge/markdown/math_content.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"
#include "markdown/markdown_code_fence.h"
#include "studio/documents/content_export.h"
#include "appearance/bundled_fonts.h"
#include "appearance/reading_typography.h"

#include <QFile>
#include <QPromise>
#include <QtConcurrent>

#include <memory>

namespace tessaron::StudioHTMLExport {

namespace {

struct State {
    explicit State(const RichRenderers &renderers) : math(renderers.math), diagrams(renderers.diagrams) {}
    MathRenderer &math;
    MermaidRenderer &diagrams;
    QPromise<Page> promise;
    ContentDraft draft;
    bool includeSources = false;
    std::optional<ArticleShareStyle> shareStyle;
    DocumentPresentation presentation = DocumentPresentation::article;
    QStringList sources; // of the diagrams
    qsizetype next = 0;
    QHash<QString, QByteArray> pngs;
    qint64 pngBytes = 0;
    QHash<QString, QString> formulas;
    QString mathSheet;
    int omitted = 0;
};

void cancel(const std::shared_ptr<State> &state) {
    state->promise.future().cancel();
    state->promise.finish();
}

void write(const std::shared_ptr<State> &state) {
    // The page itself is pure work on the draft's text and pictures: off the
    // main thread, where a long draft would stall typing.
    QThreadPool::globalInstance()->start([state] {
        if (state->promise.isCanceled()) return cancel(state);
        Page page;
        page.omitted = state->omitted;
        page.typeset = !state->pngs.isEmpty() || !state->formulas.isEmpty();
        page.html =
            ContentExport::html(state->draft, state->includeSources, state->pngs, state->formulas,
                                fontData(state->draft, state->shareStyle, state->presentation), state->shareStyle,
                                state->presentation, state->formulas.isEmpty() ? QString() : state->mathSheet);
        state->promise.addResult(std::move(page));
        state->promise.finish();
    });
}

void typesetFormulas(const std::shared_ptr<State> &state) {
    const int count = int(MathContent::expressions(state->draft.body).size());
    if (count == 0) return write(state);
    MathRenderer &math = state->math;
    state->mathSheet = math.mathStyleSheet();
    math.renderMath(state->draft.body) | core::then(&state->diagrams, [state](QFuture<MathRenderResult> done) {
        if (state->promise.isCanceled()) return cancel(state);
        try {
            if (done.isCanceled()) return cancel(state);
            MathRenderResult result = done.result();
            state->formulas = std::move(result.markup);
            state->omitted += result.failures;
        } catch (const std::exception &) {
            // No formula engine: every formula keeps its source.
            state->formulas.clear();
            state->omitted += int(MathContent::expressions(state->draft.body).size());
        }
        write(state);
    });
}

// One diagram after another, each waiting for its picture.
void drawNext(const std::shared_ptr<State> &state) {
    if (state->promise.isCanceled()) return cancel(state);
    if (state->next >= state->sources.size()) return typesetFormulas(state);
    const QString source = state->sources[state->next++];
    if (state->next > diagramLimit) {
        state->omitted += 1;
        return drawNext(state);
    }
    state->diagrams.render(source, false) | core::then(&state->diagrams, [state, source](QFuture<MermaidImage> done) {
        try {
            if (done.isCanceled()) return cancel(state);
            const QByteArray png = done.result().png;
            if (state->pngs.contains(source)) {
                // The same diagram twice: one picture serves both.
            } else if (state->pngBytes + png.size() > diagramBytesLimit) {
                state->omitted += 1;
            } else {
                state->pngs.insert(source, png);
                state->pngBytes += png.size();
            }
        } catch (const std::exception &) {
            state->omitted += 1;
        }
        drawNext(state);
    });
}

} // namespace

std::optional<QByteArray> fontData(const ContentDraft &draft, std::optional<ArticleShareStyle> shareStyle,
                                   DocumentPresentation presentation) {
    std::optional<NoteTypeface> face;
    if (shareStyle) {
        switch (*shareStyle) {
        case ArticleShareStyle::handwritten:
            face = NoteTypeface::lorvanite;
            break;
        case ArticleShareStyle::mint:
        case ArticleShareStyle::technology:
        case ArticleShareStyle::editorial:
            break;
        case ArticleShareStyle::clean:
        case ArticleShareStyle::paper:
        case ArticleShareStyle::midnight:
            face = draft.typeface;
            break;
        }
    } else if (presentation == DocumentPresentation::article) {
        face = draft.typeface;
    }
    if (!face || (*face != NoteTypeface::lorvaniteRegular && *face != NoteTypeface::lorvanite)) return std::nullopt;
    const QString name = NoteTypefaces::fontName(*face);
    for (const BundledFonts::Entry &entry : BundledFonts::entries()) {
        if (entry.id != name) continue;
        const std::optional<QString> path = entry.url();
        if (!path) return std::nullopt;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        QByteArray bytes = file.readAll();
        if (bytes.isEmpty()) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

QFuture<Page> render(const RichRenderers &renderers, const ContentDraft &draft, bool includeSources,
                     std::optional<ArticleShareStyle> shareStyle, DocumentPresentation presentation) {
    auto state = std::make_shared<State>(renderers);
    state->promise.start();
    QFuture<Page> future = state->promise.future();
    state->draft = draft;
    state->includeSources = includeSources;
    state->shareStyle = shareStyle;
    state->presentation = presentation;
    state->sources = MarkdownCodeFence::mermaidSources(draft.body);
    drawNext(state);
    return future;
}

} // namespace tessaron::StudioHTMLExport
