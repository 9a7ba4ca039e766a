// A rescan of the knowledge folder after one note changed, with 3,000 notes:
// the refresh reads the changed note, merges the folder into the workspace
// and rebuilds the search index (goal: 100 ms). The peer is
// "find <folder> -name '*.md' -newer <stamp>", the bare walk any rescan makes.
#include "platform/user_defaults.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include "tests/support/test_ocr.h"

namespace tessaron {
namespace {

constexpr int noteCount = 3000;
QTemporaryDir *g_temp = nullptr;
KnowledgeWorkspaceModel *g_model = nullptr;
std::vector<double> g_ours, g_peer;

QString notes() {
    return g_temp->path() + QStringLiteral("/Knowledge");
}

QByteArray noteText(int index, int edit) {
    static const char *words[] = {"lantern", "harbour", "ledger",  "orchard", "compass", "meridian",
                                  "quarry",  "tide",    "granite", "ember",   "saffron", "vellum"};
    QByteArray text = "# Note " + QByteArray::number(index) + " edit " + QByteArray::number(edit) + "\n\n";
    QRandomGenerator random(quint32(index * 7919 + edit));
    for (int line = 0; line < 12; ++line) {
        for (int word = 0; word < 14; ++word) text += QByteArray(words[random.bounded(12)]) + ' ';
        text += '\n';
    }
    return text;
}

void write(const QString &path, const QByteArray &data) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(data);
}

void refresh() {
    QFuture<void> done = g_model->refresh(false);
    while (!done.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_RescanAfterOneChangedNote(benchmark::State &state) {
    int edit = 0;
    for (auto _ : state) {
        const int index = (edit * 37) % noteCount;
        write(notes() + QStringLiteral("/topic-%1/note-%2.md").arg(index % 30).arg(index), noteText(index, ++edit));
        QElapsedTimer clock;
        clock.start();
        refresh();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        g_ours.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
}
BENCHMARK(BM_RescanAfterOneChangedNote)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_FindNewerPeer(benchmark::State &state) {
    const QString stamp = g_temp->path() + QStringLiteral("/stamp");
    write(stamp, "x");
    for (auto _ : state) {
        write(notes() + QStringLiteral("/topic-3/note-3.md"), noteText(3, 999));
        QElapsedTimer clock;
        clock.start();
        QProcess find;
        find.start(QStringLiteral("find"),
                   {notes(), QStringLiteral("-name"), QStringLiteral("*.md"), QStringLiteral("-newer"), stamp});
        find.waitForFinished(-1);
        benchmark::DoNotOptimize(find.readAllStandardOutput());
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        g_peer.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
}
BENCHMARK(BM_FindNewerPeer)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// The part of the rescan that rebuilds the search index over the same items.
void BM_SearchIndexBuild(benchmark::State &state) {
    const QList<KnowledgeDraft> drafts = g_model->snapshot().drafts;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        KnowledgeSearchIndex index(drafts, true);
        benchmark::DoNotOptimize(index.size());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_SearchIndexBuild)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// What a rescan pays for the index now: the same items updated from the previous index with one item changed.
void BM_SearchIndexUpdate(benchmark::State &state) {
    QList<KnowledgeDraft> drafts = g_model->snapshot().drafts;
    const KnowledgeSearchIndex previous(drafts, true);
    int edit = 0;
    for (auto _ : state) {
        ++edit;
        drafts[(edit * 37) % drafts.size()].text += QStringLiteral(" edit %1").arg(edit);
        QElapsedTimer clock;
        clock.start();
        KnowledgeSearchIndex index(drafts, true, previous);
        benchmark::DoNotOptimize(index.size());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_SearchIndexUpdate)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace
} // namespace tessaron

int main(int argc, char **argv) {
    using namespace tessaron;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir temp;
    g_temp = &temp;
    for (int index = 0; index < noteCount; ++index)
        write(notes() + QStringLiteral("/topic-%1/note-%2.md").arg(index % 30).arg(index), noteText(index, 0));
    platform::UserDefaults defaults(temp.path() + QStringLiteral("/defaults.json"));
    VaultConnection connection(defaults, temp.path() + QStringLiteral("/Managed"));
    connection.connect(notes());
    KnowledgeWorkspaceModel model(temp.path() + QStringLiteral("/workspace"), tessaron::testing::testOcr(), &connection,
                                  [] { return false; });
    g_model = &model;
    refresh(); // the cold first scan
    if (model.snapshot().drafts.size() != noteCount) {
        std::fprintf(stderr, "expected %d notes, found %lld\n", noteCount, qlonglong(model.snapshot().drafts.size()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ours = median(g_ours), peer = median(g_peer);
    std::printf("rescan after one changed note, %d notes: median %.1f ms (goal 100 ms); find -newer %.1f ms; "
                "Tessaron/find ratio %.2f\n",
                noteCount, ours, peer, peer > 0 ? ours / peer : 0.0);
    return 0;
}
