// Cutting 200,000 characters into translation pieces must stay within 50 ms.
// A text may hold at most 20,000 characters, so the run cuts ten such texts
// (mixed Latin and Chinese, paragraphs and long runs without breaks). The
// peer in the same run is `fold -s -w 2800` on the same bytes (a plain
// width cut at spaces, without grapheme counting); printed as ours / peer.
#include "ai/translation/text_translation.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

using namespace tessaron;

namespace {

constexpr double kBudgetMs = 50;

QString text(int variant) {
    QString out;
    int i = 0;
    while (out.size() < 19'900) {
        if ((i + variant) % 13 == 0)
            out += QString::fromUtf8("这是一段没有空格的中文文字，用来检查切分时的字符计数是否正确。");
        else
            out += QStringLiteral("Sentence %1 of the sample text, with a few words to cut at. ").arg(i);
        if (i % 17 == 0) out += QStringLiteral("\n\n");
        ++i;
    }
    return out.left(20'000);
}

double oursMs = 0;

void BM_Chunk200000Characters(benchmark::State &state) {
    std::vector<QString> texts;
    for (int v = 0; v < 10; ++v) texts.push_back(text(v));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        qsizetype pieces = 0;
        for (const QString &t : texts) pieces += TextTranslation::translationChunks(t).size();
        benchmark::DoNotOptimize(pieces);
        oursMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.counters["pieces"] = double(pieces);
    }
}

} // namespace

BENCHMARK(BM_Chunk200000Characters)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    QByteArray all;
    for (int v = 0; v < 10; ++v) all += text(v).toUtf8();
    QProcess fold;
    const auto start = std::chrono::steady_clock::now();
    fold.start(QStringLiteral("fold"), {QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("2800")});
    double peerMs = 0;
    if (fold.waitForStarted(5000)) {
        fold.write(all);
        fold.closeWriteChannel();
        fold.waitForFinished(30'000);
        peerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("translation chunking: %.1f ms for 200,000 characters (budget %.0f ms, ratio %.2f); "
                "fold -s -w 2800 %.1f ms (process included), ratio ours/peer %.2f\n",
                oursMs, kBudgetMs, oursMs / kBudgetMs, peerMs, peerMs > 0 ? oursMs / peerMs : 0.0);
    return 0;
}
