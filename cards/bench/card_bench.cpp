// Speed of the card paths, each with its budget and a peer in the same run:
// - one classic page laid out and drawn at 1080 x 1440, budget 150 ms, beside
//   QTextDocument drawing the same body into an image of the same size;
// - a 20-page card laid out and every page drawn, budget 1 s;
// - a 40,000-character source summarised with a model that answers at once
//   (sections, reductions, review), budget 200 ms of our own time.
#include "cards/layout/capture_card_layout.h"
#include "cards/summary/capture_card_summary_pipeline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tessaron;

namespace {

double g_pageMs = 0, g_peerMs = 0, g_twentyMs = 0, g_summaryMs = 0;
int g_twentyPages = 0;

QString body(int paragraphs) {
    QStringList out{QStringLiteral("# Capture cards")};
    for (int i = 0; i < paragraphs; ++i)
        out << QStringLiteral("Point %1: a card keeps what was captured, with its source and a short summary "
                              "that a reader takes in at a glance.")
                   .arg(i + 1);
    return out.join(QLatin1Char('\n'));
}

void BM_ClassicPage(benchmark::State &state) {
    CaptureCardDocument document;
    document.title = QStringLiteral("Capture cards");
    document.body = body(5);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const CaptureCardLayout layout(document);
        benchmark::DoNotOptimize(layout.renderPage(0));
        g_pageMs = double(clock.nsecsElapsed()) / 1e6;
    }
}

void BM_QTextDocumentPeer(benchmark::State &state) {
    const QString text = body(5);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QImage image(1080, 1440, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.scale(2, 2);
        QTextDocument doc;
        doc.setMarkdown(text);
        doc.setTextWidth(472);
        doc.drawContents(&p);
        p.end();
        g_peerMs = double(clock.nsecsElapsed()) / 1e6;
    }
}

void BM_TwentyPageCard(benchmark::State &state) {
    CaptureCardDocument document;
    document.title = QStringLiteral("Capture cards");
    QStringList sections;
    for (int i = 0; i < 20; ++i) sections << body(3);
    document.body = sections.join(QStringLiteral("\n---\n"));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const CaptureCardLayout layout(document);
        for (int i = 0; i < int(layout.pages.size()); ++i) benchmark::DoNotOptimize(layout.renderPage(i));
        g_twentyMs = double(clock.nsecsElapsed()) / 1e6;
        g_twentyPages = int(layout.pages.size());
    }
}

QString instantModel(const AIClientSnapshot &, const QString &system, const QString &user) {
    const QJsonObject input = QJsonDocument::fromJson(user.toUtf8()).object();
    QJsonArray points;
    if (system.contains(QStringLiteral("FACTUAL REVIEW"))) {
        points = QJsonDocument::fromJson(input[QStringLiteral("draft_card")].toString().toUtf8())
                     .object()[QStringLiteral("points")]
                     .toArray();
    } else if (system.contains(QStringLiteral("REDUCTION OUTPUT CONTRACT"))) {
        points.append(QJsonObject{{"text", "Gist: reduced"}, {"evidence_id", "e1"}});
    } else {
        points.append(QJsonObject{{"text", "Gist: drafted"},
                                  {"evidence", input[QStringLiteral("source_text")].toString().trimmed().left(40)}});
    }
    const QJsonObject card{{"title", "Cards"},
                           {"summary", "An overview"},
                           {"points", points},
                           {"tags", QJsonArray{"cards"}},
                           {"series", "journal"}};
    return QString::fromUtf8(QJsonDocument(card).toJson(QJsonDocument::Compact));
}

void BM_Summary40k(benchmark::State &state) {
    QString source;
    for (int i = 0; source.size() < 40000; ++i)
        source += QStringLiteral("Line %1 of a long source about capture cards and their summaries.\n").arg(i);
    source.truncate(40000);
    AIClientSnapshot client;
    client.provider = AIProviderKind::openai;
    client.model = QStringLiteral("m");
    for (auto _ : state) {
        CaptureCardSummaryPipeline pipeline; // an empty cache each time
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(pipeline.summarize(source, client, instantModel));
        g_summaryMs = double(clock.nsecsElapsed()) / 1e6;
    }
}

BENCHMARK(BM_ClassicPage)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QTextDocumentPeer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TwentyPageCard)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Summary40k)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TESSARON_RESOURCES"))
        qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("classic page %.1f ms (budget 150 ms): ratio %.2f; QTextDocument drawing the same body %.1f ms: "
                "ratio %.2f\n",
                g_pageMs, g_pageMs / 150.0, g_peerMs, g_peerMs > 0 ? g_pageMs / g_peerMs : 0.0);
    std::printf("%d-page card laid out and drawn in %.0f ms (budget 1000 ms): ratio %.2f\n", g_twentyPages, g_twentyMs,
                g_twentyMs / 1000.0);
    std::printf("40,000-character summary with an instant model %.1f ms (budget 200 ms): ratio %.2f\n", g_summaryMs,
                g_summaryMs / 200.0);
    return 0;
}
