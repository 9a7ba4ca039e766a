// Hostile HTML pages imported as notes: the CPU each costs until it is
// converted or refused, beside pandoc converting the same page (given up
// after 10 s; not tried at 10^6). Budget: 5 s of CPU for each. The parser
// program's CPU inside its sandbox reaches no account of ours, so it is
// measured by running the program once more on the page outside it.
//   html_hostile_bench [quick]   quick: the 10^5 sizes only
#include "knowledge/html/html_document.h"
#include "knowledge/html/note_html_conversion.h"
#include "knowledge/notes/vault_error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

using namespace tessaron;

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Page {
    const char *name;
    QByteArray head;
    QByteArray unit;
};

// A program's CPU on the page: pandoc given up after 10 s of waiting.
std::pair<double, bool> programCpu(const QString &program, const QStringList &arguments, const QByteArray &input) {
    QProcess process;
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(10'000);
    if (!ended) {
        process.kill();
        process.waitForFinished(-1);
    }
    return {cpuSeconds(RUSAGE_CHILDREN) - before, ended};
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TESSARON_RESOURCES"))
        qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
    const bool quick = argc > 1 && QByteArray(argv[1]) == "quick";
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    const QString parser = HtmlDocument::parserProgram();
    QTemporaryDir temp;
    const std::vector<Page> pages = {
        {"<span><div></span>", "", "<span><div></span>"},
        {"<div title='>'>", "", "<div title='>'>"},
        {"<!--><div>", "", "<!--><div>"},
        {"<rt>", "", "<rt>"},
        {"<script>x</SCRIPT><div>", "", "<script>x</SCRIPT><div>"},
        {"<b><div>x", "", "<b><div>x"},
        {"<b><p></b>x", "", "<b><p></b>x"},
        {"<table><td><div>", "", "<table><td><div>"},
        {"<svg><foreignObject><div>", "", "<svg><foreignObject><div>"},
        {"<template><div>", "", "<template><div>"},
        {"<div a=1 a=1 ...>", "<div", " a=1"},
        {"<p>text", "", "<p>text"},
    };
    bool ok = true;
    std::printf("%-28s %9s %9s %8s %9s %7s  %-9s %s\n", "page", "size", "CPU s", "wall s", "pandoc s", "ratio",
                "outcome", "budget 5 s CPU");
    for (const Page &page : pages)
        for (const int times : {100'000, 1'000'000}) {
            if (quick && times > 100'000) continue;
            QByteArray html = page.head;
            html.reserve(html.size() + page.unit.size() * times);
            for (int i = 0; i < times; ++i) html += page.unit;
            const QString text = QString::fromUtf8(html);
            QElapsedTimer wall;
            wall.start();
            const double before = cpuSeconds(RUSAGE_SELF);
            const char *outcome = "converted";
            try {
                NoteHTMLConversion::convert(text);
            } catch (const NoteDocumentError &) {
                outcome = "refused";
            } catch (const OperationCancelled &) {
                outcome = "cancelled";
            } catch (const std::exception &) {
                outcome = "failed";
            }
            const double seconds = double(wall.nsecsElapsed()) / 1e9;
            double ours = cpuSeconds(RUSAGE_SELF) - before;
            if (html.size() > HtmlDocument::inProcessBytes && !parser.isEmpty()) {
                QFile file(temp.filePath(QStringLiteral("page.html")));
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                file.write(html);
                file.close();
                ours += programCpu(parser, {file.fileName()}, {}).first;
            }
            const auto [peer, peerEnded] = pandoc.isEmpty() || times > 100'000
                                               ? std::pair{0.0, true}
                                               : programCpu(pandoc, {"-f", "html", "-t", "commonmark"}, html);
            const bool within = ours <= 5.0;
            ok &= within;
            const QByteArray name = QByteArray(page.name) + " x" + QByteArray::number(times);
            std::printf("%-28s %8.1fM %9.2f %8.2f %8.2f%s %7.2f  %-9s %s\n", name.constData(),
                        double(html.size()) / 1e6, ours, seconds, peer, peerEnded ? " " : "+",
                        peer > 0 ? ours / peer : 0.0, outcome, within ? "ok" : "OVER BUDGET");
            std::fflush(stdout);
        }
    if (pandoc.isEmpty()) std::printf("pandoc not found: no peer figures\n");
    std::printf("(pandoc: CPU until it ended, + still running after 10 s and stopped; 0 at 10^6: not tried)\n");
    return ok ? 0 : 1;
}
