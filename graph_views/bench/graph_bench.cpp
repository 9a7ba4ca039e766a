// The knowledge graph's speed goals:
//   the graph of 3,000 notes built and laid out (80 nodes, the sheet's limit)
//       (peer: Graphviz neato laying out the same nodes and links)            <= 500 ms
//   one frame of the turning galaxy at the sheet's size                        >= 30 frames/s
#include "graph_views/graph_motion_power.h"
#include "graph_views/workspace_graph_galaxy.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tessaron {
namespace {

QList<KnowledgeDraft> *g_drafts = nullptr;
KnowledgeSearchIndex *g_index = nullptr;
KnowledgeGraph g_graph;
QString g_neato;
std::vector<double> g_build, g_peer, g_frame;

QString words(QRandomGenerator &random, int count) {
    static const QStringList vocabulary = [] {
        QStringList list;
        static const char *syllables[] = {"ka", "lo", "mi", "tren", "sor", "vi", "pel", "dun", "ra", "zo"};
        for (const char *a : syllables)
            for (const char *b : syllables)
                for (const char *c : syllables)
                    list << QString::fromLatin1(a) + QString::fromLatin1(b) + QString::fromLatin1(c);
        return list;
    }();
    QStringList out;
    for (int i = 0; i < count; ++i) out << vocabulary[random.bounded(vocabulary.size())];
    return out.join(QLatin1Char(' '));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_BuildAndLayOut(benchmark::State &state) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        g_graph = KnowledgeGraph::build(*g_drafts, QString(), 80, g_index);
        g_build.push_back(double(clock.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(g_graph.nodes.size());
    }
    state.counters["nodes"] = double(g_graph.nodes.size());
    state.counters["edges"] = double(g_graph.edges.size());
}

void BM_NeatoPeer(benchmark::State &state) {
    QByteArray dot = "graph g {\n";
    for (const auto &n : g_graph.nodes) dot += "\"" + canonicalString(n.id()).toLatin1() + "\";\n";
    for (const auto &e : g_graph.edges)
        dot +=
            "\"" + canonicalString(e.source).toLatin1() + "\" -- \"" + canonicalString(e.target).toLatin1() + "\";\n";
    dot += "}\n";
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess neato;
        neato.start(g_neato, {QStringLiteral("-Tplain")});
        neato.write(dot);
        neato.closeWriteChannel();
        neato.waitForFinished(-1);
        g_peer.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
}

void BM_GalaxyFrame(benchmark::State &state) {
    GraphMotionPower power;
    WorkspaceGraphGalaxy galaxy(nullptr, &power);
    galaxy.resize(728, 390);
    galaxy.setInputs({g_graph, true, true, std::nullopt, {}});
    QImage target(galaxy.size() * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        galaxy.render(&target);
        g_frame.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
}

} // namespace
} // namespace tessaron

int main(int argc, char **argv) {
    using namespace tessaron;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QRandomGenerator random(3000);
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < 3000; ++i) {
        KnowledgeDraft d(QUuid::createUuid(), 780000000.0 + i * 60, words(random, 4), QString());
        d.text = words(random, 150);
        d.project = QStringLiteral("Project %1").arg(i % 25);
        d.recognition = KnowledgeDraft::Recognition::ready;
        drafts << d;
    }
    // The workspace hands the graph its own index, built when the items load.
    KnowledgeSearchIndex index(drafts, true);
    g_drafts = &drafts;
    g_index = &index;
    g_graph = KnowledgeGraph::build(drafts, QString(), 80, &index);
    g_neato = QStandardPaths::findExecutable(QStringLiteral("neato"));

    benchmark::RegisterBenchmark("KnowledgeGraph/build_and_lay_out_3000_notes", BM_BuildAndLayOut)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    if (!g_neato.isEmpty())
        benchmark::RegisterBenchmark("KnowledgeGraph/peer_neato_same_graph", BM_NeatoPeer)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    benchmark::RegisterBenchmark("KnowledgeGraph/galaxy_frame_728x390", BM_GalaxyFrame)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(120);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double build = median(g_build), peer = median(g_peer), frame = median(g_frame);
    std::printf("%-40s ours %8.2f ms   peer %8.2f ms   ratio %6.2f   budget 500 ms   %s\n",
                "graph of 3,000 notes (median of 10)", build, peer, peer > 0 ? build / peer : 0.0,
                build <= 500 ? "ok" : "OVER BUDGET");
    if (g_neato.isEmpty()) std::printf("neato not found: no peer figure for the layout\n");
    std::printf("%-40s %8.2f ms a frame = %6.0f frames/s possible   budget 30 frames/s   %s\n",
                "galaxy frame, 80 nodes", frame, frame > 0 ? 1000.0 / frame : 0.0,
                frame > 0 && 1000.0 / frame >= 30 ? "ok" : "UNDER BUDGET");
    return 0;
}
