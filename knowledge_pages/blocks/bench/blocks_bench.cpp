// A warm Mermaid render (the engine already started, the diagram not cached)
// beside the peer: headless Chromium loading the same Mermaid build and
// drawing the same diagram to a screenshot. Goal: 1.5 s per render.
#include "platform/web_engine_process.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"

#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace tessaron;

namespace {

const QString resources = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron");

const QString diagram = QStringLiteral("flowchart TD\n  A[Capture] --> B{Text found?}\n  B -->|yes| C[Write note]\n"
                                       "  B -->|no| D[Keep in inbox]\n  C --> E((Done))\n  D --> E");

// The renderer of the whole run, kept warm between renders as the application keeps its own.
MermaidRenderer &renderer() {
    static auto *kept = new MermaidRenderer;
    return *kept;
}

// The error case, or 0 after a successful render.
int renderOnce(const QString &source) {
    auto future = renderer().render(source, false);
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    try {
        future.result();
        return 0;
    } catch (const MermaidError &error) {
        return error.errorCase();
    } catch (...) {
        return -1;
    }
}

int counter = 0;

void MermaidWarmRender(benchmark::State &state) {
    if (!QFile::exists(resources + QStringLiteral("/Mermaid/mermaid.min.js"))) {
        state.SkipWithError("Mermaid was not fetched (run ./dev deps)");
        return;
    }
    renderOnce(diagram + QStringLiteral("\n%% warm-up")); // starts the web engine
    for (auto _ : state) {
        // A new comment line makes a new diagram: no cache hit, same work.
        if (const int failure = renderOnce(diagram + QStringLiteral("\n%% run %1").arg(++counter))) {
            state.SkipWithError(("the render failed: " + std::to_string(failure)).c_str());
            return;
        }
    }
}
BENCHMARK(MermaidWarmRender)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void ChromiumHeadlessPeer(benchmark::State &state) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty() || !QFile::exists(resources + QStringLiteral("/Mermaid/mermaid.min.js"))) {
        state.SkipWithError("chromium or Mermaid missing");
        return;
    }
    QTemporaryDir folder;
    QFile::copy(resources + QStringLiteral("/Mermaid/mermaid.min.js"),
                folder.filePath(QStringLiteral("mermaid.min.js")));
    QFile page(folder.filePath(QStringLiteral("page.html")));
    page.open(QIODevice::WriteOnly);
    page.write("<!doctype html><meta charset=utf-8><body><pre class=mermaid>");
    page.write(diagram.toHtmlEscaped().toUtf8());
    page.write("</pre><script src=mermaid.min.js></script><script>mermaid.initialize({startOnLoad:true,"
               "securityLevel:'strict'});</script></body>");
    page.close();
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--allow-file-access-from-files"),
                          QStringLiteral("--virtual-time-budget=5000"),
                          QStringLiteral("--screenshot=") + folder.filePath(QStringLiteral("shot.png")),
                          QStringLiteral("--window-size=1200,900"),
                          QStringLiteral("--user-data-dir=") + folder.filePath(QStringLiteral("profile")),
                          QUrl::fromLocalFile(page.fileName()).toString()};
    if (::geteuid() == 0) arguments.prepend(QStringLiteral("--no-sandbox"));
    for (auto _ : state) {
        QProcess process;
        process.start(chromium, arguments);
        if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
            state.SkipWithError("chromium failed");
            return;
        }
    }
}
BENCHMARK(ChromiumHeadlessPeer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Prints ours against the peer.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("MermaidWarmRender") != std::string::npos) ours_ = ms;
            if (run.benchmark_name().find("ChromiumHeadlessPeer") != std::string::npos) peer_ = ms;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (ours_ > 0) std::printf("warm Mermaid render: %.0f ms (goal 1500 ms)\n", ours_);
        if (ours_ > 0 && peer_ > 0)
            std::printf("headless Chromium: %.0f ms; ours / peer = %.2f\n", peer_, ours_ / peer_);
    }

  private:
    double ours_ = 0, peer_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-blocks-bench-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    const auto display = tessaron::testing::startTestDisplay(argc, argv);
    if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tessaron::platform::decideWebEngineSandbox();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
