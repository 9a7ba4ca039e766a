// Speed of the card paths, each with its budget and a peer in the same run:
// - one classic page laid out and drawn at 1080 x 1440, budget 150 ms, beside
//   QTextDocument drawing the same body into an image of the same size;
// - a 20-page card laid out and every page drawn, budget 1 s;
// - a knowledge card of as many pages as fit under the page limit, laid out
//   and every page drawn, budget 1 s;
// - one page of each design (flexible text and knowledge, brief, editorial,
//   classic knowledge, manuscript) laid out and drawn, budget 150 ms each;
// - a 40,000-character source summarised with a model that answers at once
//   (sections, reductions, review), budget 200 ms of our own time.
#include "cards/document/capture_card_error.h"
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

double g_pageMs = 0, g_peerMs = 0, g_twentyMs = 0, g_summaryMs = 0, g_knowledgeMs = 0;
int g_twentyPages = 0, g_knowledgePages = 0;
double g_knowledgeLayoutMs = 0;
std::vector<std::pair<QString, double>> g_designs;

CaptureCardDocument knowledgeCard(std::optional<CaptureCardSeries> series, const QString &pointText) {
    CaptureCardDocument d;
    d.mode = CaptureCardMode::knowledge;
    d.series = series;
    d.title = QStringLiteral("Capture cards at a glance");
    CaptureCardKnowledge k;
    k.summary = QStringLiteral("A card keeps what was captured, with its source and a short summary.");
    for (int i = 0; i < 5; ++i) k.points.push_back({pointText.arg(i + 1), QStringLiteral("evidence")});
    k.tags = QStringList{QStringLiteral("cards"), QStringLiteral("notes")};
    k.excerpt = QStringLiteral("Small tools, kept close.");
    d.knowledge = k;
    return d;
}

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

// The largest knowledge card the page limit allows: five long points at the
// largest body size that stays within twenty pages of a wide slide.
CaptureCardDocument manyPageKnowledgeCard() {
    CaptureCardDocument d =
        knowledgeCard(CaptureCardSeries::sky, QStringLiteral("Point %1: ") + QString(140, QChar(0x5B57)));
    d.format = CaptureCardFormat::custom;
    d.customWidth = 2000;
    d.customHeight = 1000;
    for (double size = 32; size >= 12; size -= 1) {
        d.bodyFontSize = size;
        try {
            CaptureCardLayout layout(d);
            return d;
        } catch (const CaptureCardError &) {
        }
    }
    return d;
}

void BM_ManyPageKnowledgeCard(benchmark::State &state) {
    const CaptureCardDocument document = manyPageKnowledgeCard();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const CaptureCardLayout layout(document);
        g_knowledgeLayoutMs = double(clock.nsecsElapsed()) / 1e6;
        for (int i = 0; i < int(layout.pages.size()); ++i) benchmark::DoNotOptimize(layout.renderPage(i));
        g_knowledgeMs = double(clock.nsecsElapsed()) / 1e6;
        g_knowledgePages = int(layout.pages.size());
    }
}

void BM_OnePageOfEachDesign(benchmark::State &state) {
    const QString point = QStringLiteral("Point %1: a grounded fact about the capture.");
    CaptureCardDocument text;
    text.title = QStringLiteral("Capture cards");
    text.body = body(5);
    text.palette = CaptureCardPalette::sky;
    CaptureCardDocument manuscript = knowledgeCard(CaptureCardSeries::manuscript, point);
    manuscript.manuscriptOriginal = QStringLiteral("always");
    manuscript.manuscriptReplacement = QStringLiteral("usually");
    const std::vector<std::pair<QString, CaptureCardDocument>> designs = {
        {QStringLiteral("flexible text"), text},
        {QStringLiteral("flexible knowledge"), knowledgeCard(CaptureCardSeries::illustrated, point)},
        {QStringLiteral("brief"), knowledgeCard(CaptureCardSeries::brief, point)},
        {QStringLiteral("editorial"), knowledgeCard(CaptureCardSeries::journal, point)},
        {QStringLiteral("classic knowledge"), knowledgeCard(std::nullopt, point)},
        {QStringLiteral("manuscript"), manuscript},
    };
    for (auto _ : state) {
        g_designs.clear();
        for (const auto &[name, document] : designs) {
            QElapsedTimer clock;
            clock.start();
            const CaptureCardLayout layout(document);
            benchmark::DoNotOptimize(layout.renderPage(0));
            g_designs.emplace_back(name, double(clock.nsecsElapsed()) / 1e6);
        }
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
BENCHMARK(BM_ManyPageKnowledgeCard)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OnePageOfEachDesign)->Unit(benchmark::kMillisecond)->Iterations(3);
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
    std::printf("%d-page knowledge card laid out and drawn in %.0f ms (budget 1000 ms): ratio %.2f (layout %.0f ms)\n",
                g_knowledgePages, g_knowledgeMs, g_knowledgeMs / 1000.0, g_knowledgeLayoutMs);
    for (const auto &[name, ms] : g_designs)
        std::printf("one %s page %.1f ms (budget 150 ms): ratio %.2f\n", qPrintable(name), ms, ms / 150.0);
    std::printf("40,000-character summary with an instant model %.1f ms (budget 200 ms): ratio %.2f\n", g_summaryMs,
                g_summaryMs / 200.0);
    return 0;
}
