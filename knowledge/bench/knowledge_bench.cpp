// The knowledge side's speed goals, each beside a peer with the ratio and the budget:
//   opening a workspace of 10,000 items and 100,000 activity events
//       (peer: reading and parsing the same files with QJsonDocument)          <= 300 ms
//   committing one change to it (peer: one atomic write of the same bytes)    <= 20 ms
//   building the search index over 10,000 notes of 2 KB                      <= 1.5 s
//   one query over them (peer: `rg -i -F` over the same notes as files)       <= 30 ms
#include "core/files.h"
#include "knowledge/search/knowledge_search_index.h"
#include "knowledge/store/knowledge_workspace_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tessaron;

namespace {

double median(int runs, const std::function<void()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool report(const char *name, double ours, double peer, double budget) {
    const bool ok = ours <= budget;
    std::printf("%-34s ours %9.2f ms   peer %9.2f ms   ratio %6.2f   budget %6.0f ms   %s\n", name, ours, peer,
                peer > 0 ? ours / peer : 0.0, budget, ok ? "ok" : "OVER BUDGET");
    std::fflush(stdout);
    return ok;
}

// A few thousand made-up words beside real ones in several scripts, so a
// query matches a share of the notes as in a real library.
const QStringList &vocabulary() {
    static const QStringList words = [] {
        QStringList list = {"database", "index",      "graph",  "meeting", "invoice",  "release", "design",  "budget",
                            "terminal", "screenshot", "note",   "project", "research", "paper",   "summary", "question",
                            "answer",   "kernel",     "数据库", "索引",    "会议",     "报告",    "设计",    "预算",
                            "截图",     "笔记",       "研究",   "café",    "naïve",    "résumé",  "Zürich",  "coffee",
                            "orbit",    "network",    "memory", "vector"};
        static const char *syllables[] = {"ka", "lo", "mi",  "tren", "sor", "vi",  "pel", "dun",
                                          "ra", "zo", "qua", "ber",  "nil", "tos", "gre", "hum"};
        for (int a = 0; a < 16; ++a)
            for (int b = 0; b < 16; ++b)
                for (int c = 0; c < 12; ++c)
                    list.append(QString::fromLatin1(syllables[a]) + QString::fromLatin1(syllables[b]) +
                                QString::fromLatin1(syllables[c]));
        return list;
    }();
    return words;
}

QString sentence(QRandomGenerator &random, int characters) {
    QString text;
    while (text.size() < characters) {
        text += vocabulary()[random.bounded(vocabulary().size())];
        text += random.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text.left(characters);
}

KnowledgeDraft makeDraft(QRandomGenerator &random, int i, int textSize) {
    KnowledgeDraft d(QUuid::createUuid(), 780000000.0 + i * 37.5, sentence(random, 30), QStringLiteral("Browser"));
    d.text = sentence(random, textSize);
    d.rawText = d.text;
    d.project = QStringLiteral("Project %1").arg(i % 40);
    d.recognition = KnowledgeDraft::Recognition::ready;
    if (i % 3 == 0) d.textOnly = true;
    if (i % 50 == 0) d.text += QStringLiteral(" [[%1]]").arg(sentence(random, 20));
    return d;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    QRandomGenerator random(21);
    bool ok = true;

    // "search" or "workspace" as argument runs only that half.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only != QLatin1String("search")) {
        // --- workspace -----------------------------------------------------------
        const QString folder = temp.filePath(QStringLiteral("workspace"));
        {
            WorkspaceSnapshot s;
            for (int i = 0; i < 10000; ++i) s.drafts.append(makeDraft(random, i, 240));
            for (int i = 100000 - 1; i >= 0; --i) {
                const auto &d = s.drafts[i % 10000];
                s.events.append(ActivityEvent(ActivityEvent::Kind::copied, d.id, d.title, 780000000.0 + i));
            }
            core::ensurePrivateDirectory(folder);
            core::writeFileAtomically(QDir(folder).filePath("workspace.json"), encodeSnapshot(s));
            KnowledgeWorkspaceStore store(folder);
            store.record(ActivityEvent(ActivityEvent::Kind::pinned, std::nullopt, QStringLiteral("archive"), 0));
        }
        const QStringList chunkFiles = QDir(QDir(folder).filePath("activity")).entryList(QDir::Files);
        std::printf("workspace: %lld bytes, %lld activity files\n",
                    qint64(QFileInfo(QDir(folder).filePath("workspace.json")).size()), qint64(chunkFiles.size()));

        const double open = median(5, [&] {
            KnowledgeWorkspaceStore store(folder);
            if (store.snapshot().events.size() != 100001) std::abort();
        });
        const double openPeer = median(5, [&] {
            QFile main(QDir(folder).filePath("workspace.json"));
            main.open(QIODevice::ReadOnly);
            QJsonDocument::fromJson(main.readAll());
            for (const auto &name : chunkFiles) {
                QFile chunk(QDir(folder).filePath("activity/" + name));
                chunk.open(QIODevice::ReadOnly);
                QJsonDocument::fromJson(chunk.readAll());
            }
        });
        ok &= report("open 10,000 items / 100,000 events", open, openPeer, 300);

        {
            KnowledgeWorkspaceStore store(folder);
            store.snapshot();
            int n = 0;
            const double commit = median(15, [&] {
                KnowledgeDraft d = store.snapshot().drafts[n % 100];
                d.intent = QStringLiteral("why %1").arg(n++);
                store.update(d);
            });
            QFile mainFile(QDir(folder).filePath("workspace.json"));
            mainFile.open(QIODevice::ReadOnly);
            const QByteArray bytes = mainFile.readAll();
            const double commitPeer =
                median(15, [&] { core::writeFileAtomically(temp.filePath(QStringLiteral("peer.json")), bytes); });
            ok &= report("commit one change", commit, commitPeer, 20);
        }
    }
    if (only == QLatin1String("workspace")) return ok ? 0 : 1;
    // --- search ----------------------------------------------------------------
    QList<KnowledgeDraft> notes;
    const QString notesFolder = temp.filePath(QStringLiteral("notes"));
    QDir().mkpath(notesFolder);
    for (int i = 0; i < 10000; ++i) {
        notes.append(makeDraft(random, i, 2048));
        QFile f(QStringLiteral("%1/%2.md").arg(notesFolder).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write((notes.last().title + "\n" + notes.last().text).toUtf8());
    }
    std::optional<KnowledgeSearchIndex> index;
    const double build = median(3, [&] { index.emplace(notes, true); });
    ok &= report("build index, 10,000 notes of 2 KB", build, 0, 1500);

    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
    const QStringList queries = {QStringLiteral("zurich"),   QStringLiteral("数据库"), QStringLiteral("kernel memory"),
                                 QStringLiteral("katrenvi"), QStringLiteral("xyzzy"),  QStringLiteral("e")};
    for (const QString &query : queries) {
        qsizetype hits = 0;
        const double ours = median(9, [&] {
            hits = index
                       ->search(query, std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
                                KnowledgeSearchIndex::Order::relevance)
                       .size();
        });
        double peer = 0;
        if (!rg.isEmpty()) {
            // ripgrep finds lines with the first word; our search ranks whole items and builds excerpts.
            peer = median(9, [&] {
                QProcess process;
                process.start(rg, {"-i", "-F", "-l", query.split(' ').first(), notesFolder});
                process.waitForFinished(-1);
                process.readAll();
            });
        }
        // "e" is in nearly every note: the worst case, every item a hit with its excerpt.
        const QByteArray name = QStringLiteral("query \"%1\" (%2 hits)").arg(query).arg(hits).toUtf8();
        ok &= report(name.constData(), ours, peer, 30);
    }
    if (rg.isEmpty()) std::printf("ripgrep not found: no peer figures for queries\n");
    return ok ? 0 : 1;
}
