#include "analytics/analytics_client.h"
#include "core/continuation.h"
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/resilient_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/tests/test_helpers.h"
#include "ocr/text/ocr_document.h"
#include "tasks/task_log.h"
#include "tests/support/wait.h"

#include <QPromise>
#include <QTemporaryDir>

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::testing;

namespace {
class BundleResources : public ::testing::Test {
  protected:
    void SetUp() override {
        previous = qgetenv("TESSARON_RESOURCES");
        qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    }
    void TearDown() override { qputenv("TESSARON_RESOURCES", previous); }
    QByteArray previous;
};

void expectInOrder(const QString &text, const QStringList &phrases) {
    qsizetype at = -1;
    for (const QString &phrase : phrases) {
        const qsizetype found = text.indexOf(phrase, at + 1);
        EXPECT_GT(found, at) << phrase.toStdString() << " missing or out of order in:\n" << text.toStdString();
        if (found > at) at = found;
    }
}
} // namespace

TEST_F(BundleResources, ScreenshotThroughTheLocalProviderReadsInOrder) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    BackgroundBudget budget([] { return false; });
    auto provider = makeLocalOcrProvider(budget, log);
    auto wrapper = std::dynamic_pointer_cast<ResilientOcrProvider>(provider->provider());
    ASSERT_TRUE(wrapper);
    if (!makeNeuralOcrProvider()) {
        EXPECT_EQ(wrapper->primary()->name(), QStringLiteral("macOS Vision"));
        ASSERT_TRUE(wrapper->fallback());
        EXPECT_EQ(wrapper->fallback()->name(), QStringLiteral("Tesseract (local)"));
    } else {
        EXPECT_EQ(wrapper->primary()->name(), QStringLiteral("PP-OCRv6 small (local)"));
    }
    const QImage screenshot = renderScreenshot();
    const OcrLines lines = QtConcurrent::run([&] { return provider->recognize(screenshot); }).result();
    const OcrDocument document(lines);
    expectInOrder(document.text, {QStringLiteral("Quarterly Report"), QStringLiteral("Quarterly revenue report"),
                                  QStringLiteral("led by strong demand"), QStringLiteral("Costs stayed flat"),
                                  QStringLiteral("Saved two minutes ago")});
    // The wrapped sentence becomes one paragraph (when the engine reads both of its lines).
    if (document.text.contains(QStringLiteral("Revenue grew"))) {
        EXPECT_TRUE(document.text.contains(QStringLiteral("third quarter, led by strong demand")))
            << document.text.toStdString();
    }
}

TEST_F(BundleResources, ResultWindowRecognizerFinishesWithLinesOrError) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    BackgroundBudget budget([] { return false; });
    auto provider = makeLocalOcrProvider(budget, log);
    const QImage small = renderText(QSize(600, 120), {{QStringLiteral("Result window text"), 70}}, 32);
    auto future = recognizeForResultWindow(*provider, nullptr, small);
    future.waitForFinished();
    ASSERT_FALSE(future.result().empty());
    EXPECT_TRUE(future.result()[0].text.contains(QStringLiteral("Result")));
    QImage white(64, 64, QImage::Format_RGB32);
    white.fill(Qt::white);
    auto nothing = recognizeForResultWindow(*provider, nullptr, white);
    EXPECT_THROW(nothing.waitForFinished(), OcrError);
}

namespace {
// Keeps what it is given; nothing is delivered.
class KeepingTransport : public AnalyticsTransport {
  public:
    QFuture<AnalyticsDelivery> send(const QByteArray &) override {
        kept.push_back(std::make_shared<QPromise<AnalyticsDelivery>>());
        kept.back()->start();
        return kept.back()->future();
    }
    std::vector<std::shared_ptr<QPromise<AnalyticsDelivery>>> kept;
};
} // namespace

// The result window continues the recognition; its analytics operation must end all the same.
TEST_F(BundleResources, ResultWindowRecognitionEndsItsOperationWhileTheCallerWaits) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    BackgroundBudget budget([] { return false; });
    auto provider = makeLocalOcrProvider(budget, log);
    const AnalyticsMetadata metadata{
        QStringLiteral("1.0.0"), 1, 12, QStringLiteral("x86_64"), QStringLiteral("en"), QStringLiteral("development")};
    AnalyticsClient client(
        folder.filePath(QStringLiteral("analytics.json")), metadata, std::make_shared<KeepingTransport>(), nullptr,
        [] { return QDateTime::currentDateTimeUtc(); }, [] { return 1.0; }, [] { return 0.5; });
    ASSERT_TRUE(client.setEnabled(true));
    const QImage small = renderText(QSize(600, 120), {{QStringLiteral("Result window text"), 70}}, 32);
    QObject owner;
    bool shown = false;
    QFuture<void> done = core::then(recognizeForResultWindow(*provider, &client, small), &owner,
                                    [&](const OcrLines &lines) { shown = !lines.empty(); });
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(client.state().pending.isEmpty());
    EXPECT_FALSE(client.state().queue.isEmpty());
}
