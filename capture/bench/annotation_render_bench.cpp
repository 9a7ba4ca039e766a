// Rendering 200 annotations of mixed kinds onto a 2880 x 1800 capture (a
// 1440 x 900 point canvas at scale 2) must stay within 30 ms on average so
// that drawing never makes the overlay stutter. The peer is that budget: the
// ratio printed at the end is the mean time / 30 ms (below 1 passes).
#include "capture/annotations/annotation_renderer.h"
#include "imaging/effect_images.h"

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

using namespace tessaron;

namespace {
constexpr double kBudgetMs = 30;
constexpr QSizeF kCanvas(1440, 900);

QImage screenshot() {
    QImage image(2880, 1800, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(245, 245, 240));
    QPainter p(&image);
    QFont font;
    font.setPixelSize(24);
    p.setFont(font);
    for (int y = 30; y < 1800; y += 36)
        p.drawText(20, y, QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789 ").repeated(3));
    for (int x = 0; x < 2880; x += 240) p.fillRect(x, 0, 6, 1800, QColor(40, 120, 200));
    return image;
}

std::vector<PaintItemRef> mixedItems() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(20, kCanvas.width() - 220), y(40, kCanvas.height() - 160), d(30, 180);
    const PaintKind kinds[] = {PaintKind::rect,    PaintKind::ellipse, PaintKind::line,        PaintKind::arrow,
                               PaintKind::pencil,  PaintKind::text,    PaintKind::highlighter, PaintKind::number,
                               PaintKind::sticker, PaintKind::cover,   PaintKind::mosaic,      PaintKind::blur,
                               PaintKind::arrow,   PaintKind::rect,    PaintKind::text,        PaintKind::pencil};
    std::vector<PaintItemRef> items;
    for (int i = 0; i < 200; ++i) {
        const PaintKind kind = kinds[i % std::size(kinds)];
        const QPointF a(x(rng), y(rng));
        auto item = std::make_shared<PaintItem>(kind, QColor(230, 40, 40), a, 3);
        if (kind == PaintKind::pencil || kind == PaintKind::highlighter) {
            // A freehand stroke as the pointer samples it: a wavy line, a point every 3 points.
            for (int k = 1; k < 40; ++k) item->points.push_back(a + QPointF(k * 3, 18 * std::sin(k / 5.0)));
        } else {
            item->points.push_back(a + QPointF(d(rng), d(rng) / 2));
        }
        item->arrowStyle = static_cast<ArrowStyle>(i % 7);
        item->sticker = static_cast<DoodleSticker>(i % 25);
        item->effectStrength = 3 + i % 2;
        if (kind == PaintKind::text) {
            item->text = QStringLiteral("Note %1: check this value").arg(i);
            item->textWidth = 180;
        }
        if (kind == PaintKind::number) item->text = QString::number(i / 16 + 1);
        items.push_back(item);
    }
    auto spot = std::make_shared<PaintItem>(PaintKind::spotlight, QColor(Qt::black), QPointF(300, 200), 1);
    spot->points.push_back(QPointF(900, 600));
    items.push_back(spot);
    return items;
}

double g_bestMs = 0;
double g_meanMs = 0;
int g_runs = 0;

// The overlay keeps one effect-image cache per capture, so it is warm here.
void BM_RenderMixedAnnotations(benchmark::State &state) {
    const QImage base = screenshot();
    const auto items = mixedItems();
    EffectImages effects(base, kCanvas.width());
    renderAnnotations(base, items, &effects, kCanvas); // warms the effect images and glyph caches
    double best = 1e9, total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto out = renderAnnotations(base, items, &effects, kCanvas);
        benchmark::DoNotOptimize(out);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
        ++runs;
    }
    g_bestMs = best;
    g_meanMs = total / std::max(1, runs);
    g_runs = runs;
    state.counters["best_ms"] = best;
    state.counters["mean_ms"] = g_meanMs;
}
BENCHMARK(BM_RenderMixedAnnotations)->Unit(benchmark::kMillisecond)->Iterations(20);

// First render of a capture: the mosaic and blur images are made too.
void BM_RenderMixedAnnotationsColdEffects(benchmark::State &state) {
    const QImage base = screenshot();
    const auto items = mixedItems();
    for (auto _ : state) {
        auto out = renderAnnotations(base, items, nullptr, kCanvas);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RenderMixedAnnotationsColdEffects)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_runs == 0) {
        // A filter that leaves out the warm run measures nothing: say so.
        std::printf("annotation render: not measured (the warm 200-annotation run did not run)\n");
        return 0;
    }
    std::printf("annotation render: mean %.2f ms, best %.2f ms over %d runs; budget %.0f ms mean, ratio %.2f (%s)\n",
                g_meanMs, g_bestMs, g_runs, kBudgetMs, g_meanMs / kBudgetMs,
                g_meanMs <= kBudgetMs ? "within budget" : "OVER BUDGET");
    return 0;
}
