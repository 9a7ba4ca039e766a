// The quick search answers a keystroke over 10,000 notes and 10,000 library
// pictures (goal: 30 ms): the search of both indexes, the picture lookup and
// the ordering, as the model runs them after its debounce. The peer is
// "rg -i -F -l" over the same notes written as files.
#include "quicksearch/quick_search_hit.h"

#include "core/json_coding.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tessaron {
namespace {

constexpr int kNotes = 10000;
constexpr int kPictures = 10000;

KnowledgeSearchIndex *g_notes = nullptr;
QuickSearchImageIndex *g_pictures = nullptr;
QString g_folder;
QString g_rg;
std::vector<double> g_ours, g_peer;
const QStringList kQueries = {QStringLiteral("h"),    QStringLiteral("ha"),    QStringLiteral("har"),
                              QStringLiteral("harb"), QStringLiteral("harbo"), QStringLiteral("harbour")};

QString sentence(QRandomGenerator &random, int words) {
    static const QStringList vocabulary = [] {
        QStringList list = {"harbour", "ledger", "orchard", "compass", "meridian", "quarry",  "tide",
                            "granite", "ember",  "saffron", "vellum",  "invoice",  "meeting", "budget",
                            "kernel",  "数据库", "会议",    "截图",    "café",     "Zürich"};
        static const char *syllables[] = {"ka",  "lo",  "mi", "tren", "sor", "vi",
                                          "pel", "dun", "ra", "zo",   "qua", "ber"};
        for (const char *a : syllables)
            for (const char *b : syllables)
                for (const char *c : syllables)
                    list << QString::fromLatin1(a) + QString::fromLatin1(b) + QString::fromLatin1(c);
        return list;
    }();
    QStringList out;
    for (int i = 0; i < words; ++i) out << vocabulary[random.bounded(vocabulary.size())];
    return out.join(QLatin1Char(' '));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_QuickSearchKeystroke(benchmark::State &state) {
    qsizetype found = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto hits =
            quickSearchResults(*g_notes, *g_pictures, kQueries[i++ % kQueries.size()], QuickSearchScope::all);
        g_ours.push_back(double(clock.nsecsElapsed()) / 1e6);
        found += qsizetype(hits.size());
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["hits"] = double(found) / double(state.iterations());
}

void BM_RipgrepPeer(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess rg;
        rg.start(g_rg, {QStringLiteral("-i"), QStringLiteral("-F"), QStringLiteral("-l"),
                        kQueries[i++ % kQueries.size()], g_folder});
        rg.waitForFinished(-1);
        g_peer.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
}

} // namespace
} // namespace tessaron

int main(int argc, char **argv) {
    using namespace tessaron;
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    g_folder = temp.filePath(QStringLiteral("notes"));
    QDir().mkpath(g_folder);
    QRandomGenerator random(59);
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < kNotes; ++i) {
        KnowledgeDraft d(QUuid::createUuid(), 780000000.0 + i * 40, sentence(random, 5), QString());
        d.text = sentence(random, 220);
        d.project = QStringLiteral("Project %1").arg(i % 40);
        d.recognition = KnowledgeDraft::Recognition::ready;
        drafts << d;
        QFile f(QStringLiteral("%1/%2.md").arg(g_folder).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(("# " + d.title + "\n\n" + d.text + "\n").toUtf8());
    }
    LibraryEntries pictures;
    for (int i = 0; i < kPictures; ++i) {
        LibraryEntry e;
        e.id = QUuid::createUuid();
        e.file = QStringLiteral("%1.png").arg(i);
        e.createdAt = core::fromReferenceSeconds(780000000.0 + i * 50);
        e.ocr = sentence(random, 60);
        e.tags = {QStringLiteral("screen"), QStringLiteral("tag%1").arg(i % 30)};
        if (i % 2) e.title = sentence(random, 4);
        pictures.push_back(e);
    }
    QElapsedTimer build;
    build.start();
    KnowledgeSearchIndex notes(drafts, true);
    const double notesBuild = double(build.restart());
    QuickSearchImageIndex images(pictures);
    const double picturesBuild = double(build.elapsed());
    g_notes = &notes;
    g_pictures = &images;
    g_rg = QStandardPaths::findExecutable(QStringLiteral("rg"));

    benchmark::RegisterBenchmark("QuickSearch/keystroke_10k_notes_10k_pictures", BM_QuickSearchKeystroke)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
    if (!g_rg.isEmpty())
        benchmark::RegisterBenchmark("QuickSearch/peer_rg_10k_notes", BM_RipgrepPeer)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(30);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double ours = median(g_ours), peer = median(g_peer);
    std::printf("index build: notes %.0f ms, pictures %.0f ms (once per load, not per keystroke)\n", notesBuild,
                picturesBuild);
    std::printf("%-40s ours %8.2f ms   peer %8.2f ms   ratio %6.2f   budget 30 ms   %s\n", "keystroke (median of 30)",
                ours, peer, peer > 0 ? ours / peer : 0.0, ours <= 30 ? "ok" : "OVER BUDGET");
    if (g_rg.isEmpty()) std::printf("ripgrep not found: no peer figure\n");
    return 0;
}
