// The note side's speed goals, each beside a peer with the ratio and the budget:
//   scanning a knowledge folder of 3,000 notes (40 MB) with an empty cache
//       (peer: `find -name '*.md' | xargs cat` over the same folder)          <= 1 s
//   the same scan with the stamp cache warm                                   <= 150 ms
//   converting a 200 KB HTML article to Markdown (peer: pandoc, when found)  <= 50 ms
#include "knowledge/html/note_html_conversion.h"
#include "knowledge/notes/note_library_scan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    std::printf("%-40s ours %9.2f ms   peer %9.2f ms   ratio %6.2f   budget %6.0f ms   %s\n", name, ours, peer,
                peer > 0 ? ours / peer : 0.0, budget, ok ? "ok" : "OVER BUDGET");
    std::fflush(stdout);
    return ok;
}

QString words(QRandomGenerator &random, int characters) {
    static const QStringList vocabulary = {"note",  "tide", "数据", "research", "kernel", "café", "截图",
                                           "graph", "pool", "研究", "summary",  "orbit",  "memo", "vector"};
    QString text;
    while (text.size() < characters) {
        text += vocabulary[random.bounded(vocabulary.size())];
        text += random.bounded(14) == 0 ? QStringLiteral(".\n\n") : QStringLiteral(" ");
    }
    return text.left(characters);
}

double runPeer(const QString &program, const QStringList &arguments, const QByteArray &input = {}) {
    return median(3, [&] {
        QProcess process;
        process.start(program, arguments);
        if (!input.isEmpty()) process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(-1);
        process.readAllStandardOutput();
    });
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Pages of this size are parsed by the parser program of the runtime layout.
    if (qEnvironmentVariableIsEmpty("TESSARON_RESOURCES"))
        qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
    QTemporaryDir temp;
    QRandomGenerator random(22);
    bool ok = true;
    // "html" as argument runs only the conversion.
    const bool htmlOnly = argc > 1 && QByteArray(argv[1]) == "html";

    // 3,000 notes of about 13 KB (40 MB) in 150 note folders of an inbox.
    const QString root = temp.filePath(QStringLiteral("vault"));
    for (int i = 0; i < (htmlOnly ? 0 : 3000); ++i) {
        const QString folder = QStringLiteral("%1/Tessaron/收件箱/摘录-%2").arg(root).arg(i / 20);
        QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/%2.md").arg(folder).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(("---\ntovik_schema: 2\n---\n\n# Note " + QString::number(i) + "\n\n").toUtf8() +
                   words(random, 6500).toUtf8().left(13'300));
    }

    qsizetype found = 0;
    if (!htmlOnly) {
        const double cold = median(3, [&] {
            NoteScanCache fresh;
            found = scanNoteLibrary(root, fresh).documents.size();
        });
        const double find =
            runPeer(QStringLiteral("sh"), {"-c", "find \"$0\" -name '*.md' -print0 | xargs -0 cat", root});
        const QByteArray coldName = QStringLiteral("scan 3,000 notes, empty cache (%1)").arg(found).toUtf8();
        ok &= report(coldName.constData(), cold, find, 1000);

        NoteLibraryScanner scanner;
        scanner.scan(root);
        const double warm = median(5, [&] { scanner.scan(root); });
        ok &= report("scan 3,000 notes, warm stamp cache", warm, find, 150);
    }

    // A 200 KB article: headings, paragraphs with inline markup, lists, a table and code.
    QString html = QStringLiteral("<html><head><title>Article</title><script>var x=1;</script></head><body><article>");
    while (html.size() < 200'000) {
        html += "<h2>" + words(random, 40) + "</h2><p>" + words(random, 300) + " <a href=\"/x\">link</a> <em>" +
                words(random, 20) + "</em> <code>a`b</code></p><ul><li>" + words(random, 60) + "</li><li>" +
                words(random, 60) + "</li></ul><table><tr><th>a</th><th>b</th></tr><tr><td>" + words(random, 20) +
                "</td><td>1</td></tr></table><pre><code class=\"language-cpp\">int main() { return 0; }</code></pre>";
    }
    html += "</article></body></html>";
    const double convert = median(htmlOnly ? 99 : 9, [&] { NoteHTMLConversion::convert(html); });
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    const double peer = pandoc.isEmpty() || htmlOnly ? 0 : runPeer(pandoc, {"-f", "html", "-t", "gfm"}, html.toUtf8());
    ok &= report("convert a 200 KB HTML article", convert, peer, 50);
    if (pandoc.isEmpty()) std::printf("pandoc not found: no peer figure for the conversion\n");
    return ok ? 0 : 1;
}
