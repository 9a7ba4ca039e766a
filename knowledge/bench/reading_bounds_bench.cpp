// Hostile Markdown opened in a reading view: the CPU of the Preview's road
// (reading HTML into a Qt text document) and of Qt's own Markdown reader
// after the bounds, beside pandoc turning the same text into HTML.
// Budget: 5 s of CPU for each road.
#include "knowledge/markdown/reading_html.h"
#include "markdown/reading_bounds.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTextDocument>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <vector>

using namespace tessaron;

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpuOf(const std::function<void()> &work) {
    const double before = cpuSeconds(RUSAGE_SELF);
    work();
    return cpuSeconds(RUSAGE_SELF) - before;
}

QString times(const QString &unit, qsizetype count) {
    QString text;
    text.reserve(unit.size() * count);
    for (qsizetype i = 0; i < count; ++i) text += unit;
    return text;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    const struct {
        const char *name;
        QString markdown;
    } cases[] = {
        {"30,000 nested quotes (30 KB)", times(">", 30'000) + " x\n"},
        {"1,000,000 nested quotes", times(">", 1'000'000) + " x\n"},
        {"quote chains of 200, 1 MB", times(times("> ", 200) + "x\n\n", 2'500)},
        {"15,000 nested lists", times("- ", 15'000) + "x\n"},
        {"nested emphasis, 160 KB", times("*a ", 20'000) + "x" + times(" a*", 20'000) + "\n"},
        {"a list of 65,000 items", times("- x\n", 65'000)},
        {"a list of 1,000,000 items", times("- x\n", 1'000'000)},
        {"1,000,000 paragraphs", times("x\n\n", 1'000'000)},
        {"25 MB of prose", times(times("word ", 40) + "\n\n", 125'000)},
    };
    bool ok = true;
    std::printf("%-30s %8s %11s %11s %9s %7s  %s\n", "markdown", "size", "preview s", "qt reader s", "pandoc s",
                "ratio", "budget 5 s CPU");
    for (const auto &c : cases) {
        const double preview = cpuOf([&] {
            QTextDocument document;
            document.setHtml(readingHtml(c.markdown));
        });
        const double reader = cpuOf([&] {
            QTextDocument document;
            document.setMarkdown(markdown::readableMarkdown(c.markdown));
        });
        double peer = 0;
        bool peerEnded = true;
        if (!pandoc.isEmpty()) {
            QProcess process;
            const double before = cpuSeconds(RUSAGE_CHILDREN);
            process.start(pandoc, {"-f", "gfm", "-t", "html"});
            process.write(c.markdown.toUtf8());
            process.closeWriteChannel();
            peerEnded = process.waitForFinished(20'000);
            if (!peerEnded) {
                process.kill();
                process.waitForFinished(-1);
            }
            peer = cpuSeconds(RUSAGE_CHILDREN) - before;
        }
        const bool within = preview <= 5.0 && reader <= 5.0;
        ok &= within;
        std::printf("%-30s %7.2fM %11.2f %11.2f %8.2f%s %7.2f  %s\n", c.name, double(c.markdown.toUtf8().size()) / 1e6,
                    preview, reader, peer, peerEnded ? " " : "+", peer > 0 ? preview / peer : 0.0,
                    within ? "ok" : "OVER BUDGET");
        std::fflush(stdout);
    }
    if (pandoc.isEmpty()) std::printf("pandoc not found: no peer figures\n");
    std::printf("(ratio: the preview's CPU to pandoc's; + pandoc still running after 20 s and stopped)\n");
    return ok ? 0 : 1;
}
