#include "ocr/engines/mac_ocr_provider.h"
#include "ocr/engines/ocr_request_runner.h"
#include "ocr/engines/resilient_ocr_provider.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/tests/test_helpers.h"
#include "tasks/task_log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "tests/support/wait.h"

using namespace tessaron;
using namespace tessaron::testing;

namespace {

class ScriptedProvider : public OcrProvider {
  public:
    explicit ScriptedProvider(QString name) : name_(std::move(name)) {}
    QString name() const override { return name_; }
    OcrLines recognize(const QImage &) override {
        ++calls;
        if (failure) std::rethrow_exception(failure);
        return {line(name_, 0, 0, 10, 10)};
    }
    std::atomic<int> calls{0};
    std::exception_ptr failure;

  private:
    QString name_;
};

void pumpMainThread() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

} // namespace

TEST(RequestRunner, TimeoutCancellationAndRetry) {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    auto factory = [] { return std::make_shared<platform::RecognizeTextRequest>(); };
    // A recogniser that outlives its deadline.
    std::shared_ptr<platform::RecognizeTextRequest> seen;
    std::atomic<bool> recognizing{false};
    auto slow = [&](const QImage &, platform::RecognizeTextRequest &r) {
        recognizing = true;
        tessaron::testing::blockUntil([&] { return r.isCancelled(); });
    };
    EXPECT_THROW(OCRRequestRunner::recognize(image, 0.1, factory, slow), OCRRequestError);

    // Cancelled while the recogniser runs.
    recognizing = false;
    OCRWork::Context context;
    context.cancellation = std::make_shared<CancellationSource>();
    auto source = context.cancellation;
    std::thread canceller([source, &recognizing] {
        tessaron::testing::blockUntil([&] { return recognizing.load(); });
        source->cancel();
    });
    {
        OCRWork::Scope scope(context);
        EXPECT_THROW(OCRRequestRunner::recognize(image, 30, factory, slow), CancellationError);
    }
    canceller.join();

    // The image-reader failure is retried once on an opaque copy.
    int attempts = 0;
    QImage::Format retried = QImage::Format_Invalid;
    auto flaky = [&](const QImage &img, platform::RecognizeTextRequest &r) {
        if (attempts++ == 0)
            throw platform::RecognitionError(
                QStringLiteral("wrapper"), 9, QStringLiteral("outer"),
                std::make_shared<platform::RecognitionError>(platform::RecognitionError::imageReaderDomain(), 1,
                                                             QStringLiteral("reader")));
        retried = img.format();
        r.results.push_back({QRectF(0, 0, 1, 1), {{QStringLiteral("ok"), 0.9f, std::nullopt}}});
    };
    EXPECT_EQ(OCRRequestRunner::recognize(image, 5, factory, flaky).size(), 1u);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(retried, QImage::Format_ARGB32_Premultiplied);
}

TEST(RequestRunner, SystemFailureChainDepth) {
    using E = platform::RecognitionError;
    const QString reader = E::imageReaderDomain();
    auto nest = [&](int depth, int code) {
        std::shared_ptr<E> e = std::make_shared<E>(reader, code, QString());
        for (int i = 1; i < depth; ++i) e = std::make_shared<E>(QStringLiteral("outer"), 0, QString(), e);
        return e;
    };
    EXPECT_TRUE(isSystemOCRFailure(*nest(4, 1)));
    EXPECT_FALSE(isSystemOCRFailure(*nest(5, 1)));
    EXPECT_FALSE(isSystemOCRFailure(*nest(1, 2)));
}

TEST(RequestRunner, ConfigurationKeepsKnownLanguages) {
    platform::RecognizeTextRequest request;
    configureTextRecognition(request, platform::RecognizeTextRequest::RecognitionLevel::accurate);
    EXPECT_EQ(request.recognitionLanguages, (QStringList{"zh-Hans", "zh-Hant", "en-US", "ja-JP"}));
    EXPECT_TRUE(request.automaticallyDetectsLanguage);
}

TEST(PlatformEngine, ReadsStripsWithBoxesInImagePixels) {
    auto provider = makeMacOcrProvider();
    const QImage image = renderText(QSize(900, 1500),
                                    {{QStringLiteral("First line near the top"), 80},
                                     {QStringLiteral("A line across the strip seam"), 1290},
                                     {QStringLiteral("Last line at the bottom"), 1450}},
                                    32);
    std::vector<OCRProgress> reports;
    OCRWork::Context context;
    context.progress = [&](const OCRProgress &p) { reports.push_back(p); };
    OCRWork::Scope scope(context);
    const auto lines = provider->recognize(image);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, QStringLiteral("First line near the top"));
    EXPECT_EQ(lines[1].text, QStringLiteral("A line across the strip seam"));
    EXPECT_NEAR(lines[1].rect.center().y(), 1280, 20);
    EXPECT_EQ(lines[2].text, QStringLiteral("Last line at the bottom"));
    EXPECT_NEAR(lines[0].angle, 0, 1);
    EXPECT_EQ(reports.front(), (OCRProgress{0, 2, false}));
    EXPECT_EQ(reports.back(), (OCRProgress{2, 2, false}));
}

TEST(PlatformEngine, NoTextAndFailingTablePass) {
    QImage white(50, 50, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_THROW(makeMacOcrProvider()->recognize(white), OcrError);
    EXPECT_THROW(makeMacOcrProvider()->recognize(QImage()), OcrError);
    MacOcrProvider failingTable(
        QStringLiteral("t"), [](const QImage &) { return OcrLines{line("base", 0, 0, 10, 10)}; },
        [](const QImage &, const OcrLines &) -> std::optional<OcrLines> { throw OCRRequestError(); });
    EXPECT_EQ(failingTable.recognize(white).size(), 1u);
    MacOcrProvider cancelledTable(
        QStringLiteral("t"), [](const QImage &) { return OcrLines{line("base", 0, 0, 10, 10)}; },
        [](const QImage &, const OcrLines &) -> std::optional<OcrLines> { throw CancellationError(); });
    EXPECT_THROW(cancelledTable.recognize(white), CancellationError);
}

TEST(PlatformEngine, TableStripApplicability) {
    OcrLines six, five;
    for (int i = 0; i < 6; ++i) six.push_back(line("x", 10, i * 20, 40, 10));
    five.assign(six.begin(), six.begin() + 5);
    const QImage wide = renderText(QSize(1000, 300), {{QStringLiteral("tiny"), 100}}, 10);
    // The recogniser's first start loads its language models; keep it out of the pass's 4 s budget.
    OCRRequestRunner::recognize(wide, 60, makeTableStripRequest);
    EXPECT_FALSE(recognizeTableStrips(wide, five).has_value());
    EXPECT_FALSE(recognizeTableStrips(QImage(599, 300, QImage::Format_RGB32), six).has_value());
    EXPECT_FALSE(recognizeTableStrips(QImage(1000, 1000, QImage::Format_RGB32), six).has_value());
    OcrLines tall = six;
    for (int i = 3; i < 6; ++i) tall[size_t(i)].rect.setHeight(40);
    EXPECT_FALSE(recognizeTableStrips(wide, tall).has_value());
    const auto read = recognizeTableStrips(wide, six);
    ASSERT_TRUE(read.has_value());
}

TEST(FallbackProvider, SwitchesOnEngineFailuresOnly) {
    auto primary = std::make_shared<ScriptedProvider>("primary");
    auto fallback = std::make_shared<ScriptedProvider>("fallback");
    primary->failure = std::make_exception_ptr(LocalOCRError::makeEngineExit(3));
    ResilientOcrProvider wrapper(QStringLiteral("Local OCR"), primary, fallback);
    EXPECT_EQ(wrapper.recognize(QImage())[0].text, QStringLiteral("fallback"));
    ASSERT_TRUE(wrapper.retrySystemAfter().has_value());
    EXPECT_GT(*wrapper.retrySystemAfter(), QDateTime::currentDateTimeUtc().addSecs(290));
    wrapper.recognize(QImage());
    EXPECT_EQ(primary->calls, 1); // skipped during the next 300 seconds

    for (auto error : {std::make_exception_ptr(OcrError()), std::make_exception_ptr(LocalOCRError::makeImageLimit()),
                       std::make_exception_ptr(LocalOCRError::makeImagePreparation())}) {
        auto p = std::make_shared<ScriptedProvider>("p");
        p->failure = error;
        ResilientOcrProvider w(QStringLiteral("Local OCR"), p, fallback);
        EXPECT_ANY_THROW(w.recognize(QImage()));
        EXPECT_FALSE(w.retrySystemAfter().has_value());
    }
    // A deadline that has passed (also exactly now) leaves no time for the fallback.
    auto p = std::make_shared<ScriptedProvider>("p");
    p->failure = std::make_exception_ptr(OCRRequestError());
    ResilientOcrProvider late(QStringLiteral("Local OCR"), p, fallback);
    OCRWork::Context context;
    context.deadline = OCRWork::uptime();
    {
        OCRWork::Scope scope(context);
        try {
            late.recognize(QImage());
            FAIL();
        } catch (const LocalOCRError &e) {
            EXPECT_EQ(e.kind(), LocalOCRError::totalTimedOut);
        }
    }
    // Skipped for good: the primary is never called.
    auto never = std::make_shared<ScriptedProvider>("never");
    ResilientOcrProvider skipping(QStringLiteral("Local OCR"), never, fallback, true);
    skipping.recognize(QImage());
    EXPECT_EQ(never->calls, 0);
    // No fallback: the error comes back unchanged.
    ResilientOcrProvider alone(QStringLiteral("Local OCR"), primary, nullptr);
    EXPECT_THROW(alone.recognize(QImage()), LocalOCRError);
    EXPECT_FALSE(alone.retrySystemAfter().has_value());
}

TEST(FallbackProvider, CancellationWinsOverFallback) {
    auto fallback = std::make_shared<ScriptedProvider>("fallback");
    class CancelThenFail : public OcrProvider {
      public:
        QString name() const override { return "c"; }
        OcrLines recognize(const QImage &) override {
            OCRWork::current().cancellation->cancel();
            throw LocalOCRError::makeEngineExit(1);
        }
    };
    ResilientOcrProvider wrapper(QStringLiteral("Local OCR"), std::make_shared<CancelThenFail>(), fallback);
    OCRWork::Context context;
    context.cancellation = std::make_shared<CancellationSource>();
    OCRWork::Scope scope(context);
    EXPECT_THROW(wrapper.recognize(QImage()), CancellationError);
    EXPECT_EQ(fallback->calls, 0);
}

TEST(BackgroundBudget, SlotsPriorityAndSleep) {
    std::atomic<bool> constrained{false};
    BackgroundBudget budget([&] { return constrained.load(); });
    budget.acquire(false);
    budget.acquire(false);
    EXPECT_EQ(budget.active(), 2);
    std::atomic<int> granted{0};
    auto waitFor = [&](bool background) {
        return QtConcurrent::run([&budget, &granted, background] {
            budget.acquire(background);
            ++granted;
        });
    };
    // Queued: its request is in and was not granted.
    const auto queued = [&budget](int n) { return waitUntil([&] { return budget.waitingCount() == n; }); };
    auto third = waitFor(false);
    ASSERT_TRUE(queued(1));
    EXPECT_EQ(granted, 0);
    budget.release(false);
    third.waitForFinished();
    EXPECT_EQ(granted, 1);
    budget.release(false);
    budget.release(false);
    EXPECT_EQ(budget.active(), 0);
    budget.release(false); // never below 0
    EXPECT_EQ(budget.active(), 0);

    // One background job at a time; a later foreground request goes first.
    budget.acquire(true);
    auto secondBackground = waitFor(true);
    ASSERT_TRUE(queued(1));
    auto foreground = waitFor(false);
    foreground.waitForFinished();
    EXPECT_EQ(budget.active(), 2);
    budget.release(false); // grants at once, or not at all
    EXPECT_EQ(budget.waitingCount(), 1) << "background waits for the running background job";
    budget.release(true);
    secondBackground.waitForFinished();
    budget.release(true);

    // Sleeping grants nothing; waking grants in order.
    budget.setSleeping(true);
    auto sleeper = waitFor(false);
    ASSERT_TRUE(queued(1));
    EXPECT_EQ(budget.active(), 0);
    budget.setSleeping(false);
    sleeper.waitForFinished();
    budget.release(false);

    // Constrained: one slot; a drop of the limit leaves running jobs alone.
    budget.acquire(false);
    budget.acquire(false);
    constrained = true;
    auto constrainedWaiter = waitFor(false);
    ASSERT_TRUE(queued(1));
    budget.release(false);
    EXPECT_EQ(budget.waitingCount(), 1);
    budget.release(false);
    constrainedWaiter.waitForFinished();
    budget.release(false);

    // Cancelling a waiter removes it without changing the count.
    budget.acquire(false);
    OCRWork::Context context;
    context.cancellation = std::make_shared<CancellationSource>();
    auto source = context.cancellation;
    auto cancelled = QtConcurrent::run([&budget, context] {
        OCRWork::Scope scope(context);
        try {
            budget.acquire(false);
            return false;
        } catch (const CancellationError &) {
            return true;
        }
    });
    ASSERT_TRUE(queued(1)); // waiting, not refused before it asked
    source->cancel();
    EXPECT_TRUE(cancelled.result());
    EXPECT_EQ(budget.active(), 1);
    EXPECT_EQ(budget.waitingCount(), 0);
    budget.release(false);
}

// The machine's state (a sysfs file for each thermal zone and trip point)
// is read only where it decides, for a second slot while one is taken: a
// recognition alone starts and ends without it.
TEST(BackgroundBudget, ReadsTheMachinesStateOnlyForASecondSlot) {
    std::atomic<int> reads{0};
    std::atomic<bool> constrained{false};
    BackgroundBudget budget([&] {
        ++reads;
        return constrained.load();
    });
    for (const bool background : {false, true}) {
        budget.acquire(background);
        budget.release(background);
    }
    EXPECT_EQ(reads, 0);
    budget.acquire(false);
    EXPECT_EQ(reads, 0);
    budget.acquire(false);
    EXPECT_GE(reads, 1) << "a second slot follows the machine's state";
    EXPECT_EQ(budget.active(), 2);
    budget.release(false);
    budget.release(false);
    // Constrained, the second waits for the first.
    constrained = true;
    budget.acquire(false);
    auto second = QtConcurrent::run([&budget] { budget.acquire(false); });
    ASSERT_TRUE(waitUntil([&] { return budget.waitingCount() == 1; }));
    EXPECT_EQ(budget.active(), 1);
    budget.release(false);
    second.waitForFinished();
    EXPECT_EQ(budget.active(), 1);
    budget.release(false);
}

// Every run is an "ocr" entry of the task log, newest first, ended as the run ended.
TEST(TrackedRuns, EveryRunIsListedAndFinished) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    const auto ocrStates = [&log] {
        QStringList states;
        for (const ExperienceTasks::Entry &entry : log.entries())
            if (entry.kind == QStringLiteral("ocr")) states << entry.state;
        return states;
    };
    auto engine = std::make_shared<ScriptedProvider>("engine");
    BackgroundBudget budget([] { return false; });
    ScheduledOcrProvider scheduled(engine, budget, log);
    auto ok = scheduled.runTrackedOCRAsync([] { return QImage(4, 4, QImage::Format_RGB32); });
    ok.waitForFinished();
    EXPECT_EQ(ok.result().lines.size(), 1u);
    engine->failure = std::make_exception_ptr(OcrError());
    auto failed = scheduled.runTrackedOCRAsync([] { return QImage(); });
    EXPECT_THROW(failed.waitForFinished(), OcrError);
    pumpMainThread();
    EXPECT_EQ(ocrStates(), (QStringList{"failed", "done"}));
    EXPECT_EQ(budget.active(), 0);

    // Cancelling through the task log's action ends the run as cancelled.
    engine->failure = nullptr;
    std::atomic<bool> started{false};
    auto slow = scheduled.runTrackedOCRAsync([&] {
        started = true;
        tessaron::testing::blockUntil([&] { return OCRWork::isCancelled(); });
        return QImage();
    });
    tessaron::testing::blockUntil([&] { return bool(started); });
    pumpMainThread();
    ASSERT_EQ(ocrStates().value(0), QStringLiteral("running"));
    const QUuid running = log.entries().front().id;
    ASSERT_TRUE(log.cancellations.contains(running));
    log.cancellations.value(running)();
    EXPECT_THROW(slow.waitForFinished(), CancellationError);
    pumpMainThread();
    EXPECT_EQ(ocrStates(), (QStringList{"cancelled", "failed", "done"}));
    EXPECT_FALSE(log.hasRunningTask());
    EXPECT_EQ(budget.active(), 0);
}

TEST(Factory, Compositions) {
    auto neural = std::make_shared<ScriptedProvider>("neural");
    auto tesseract = std::make_shared<ScriptedProvider>("tesseract");
    auto platformEngine = std::make_shared<ScriptedProvider>("platform");
    BackgroundBudget budget([] { return false; });
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    auto make = [&](OcrProviderRef n, OcrProviderRef t, bool v) {
        auto scheduled = composeLocalOcrProvider({n, t, v}, budget, log, [&] { return platformEngine; });
        return std::dynamic_pointer_cast<ResilientOcrProvider>(scheduled->provider());
    };
    struct Case {
        bool neural, tess, version;
        const char *primary;
        const char *fallback;
        bool skipped;
    };
    for (const Case &c :
         {Case{true, true, false, "neural", "tesseract", false}, Case{true, false, false, "neural", "platform", false},
          Case{true, false, true, "neural", nullptr, false}, Case{false, true, false, "platform", "tesseract", false},
          Case{false, true, true, "platform", "tesseract", true},
          Case{false, false, true, "platform", nullptr, false}}) {
        auto w = make(c.neural ? neural : nullptr, c.tess ? tesseract : nullptr, c.version);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->name(), QStringLiteral("Local OCR"));
        EXPECT_EQ(w->primary()->name(), QString::fromLatin1(c.primary));
        EXPECT_EQ(w->fallback() ? w->fallback()->name() : QString(), QString::fromLatin1(c.fallback ? c.fallback : ""));
        EXPECT_EQ(w->retrySystemAfter().has_value(), c.skipped);
    }
    EXPECT_FALSE(isOperatingSystemVersion27_0());
}

// The engines are made once, by the first run and not before it, however
// many runs ask for them at the same time.
TEST(TrackedRuns, EnginesAreMadeByTheFirstRunOnly) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    BackgroundBudget budget([] { return false; });
    std::atomic<int> made{0};
    ScheduledOcrProvider scheduled(
        [&made]() -> OcrProviderRef {
            ++made;
            return std::make_shared<ScriptedProvider>("engine");
        },
        budget, log);
    EXPECT_EQ(made.load(), 0);
    std::vector<QFuture<TrackedOcrResult>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(scheduled.runTrackedOCRAsync([] { return QImage(4, 4, QImage::Format_RGB32); }));
    for (QFuture<TrackedOcrResult> &run : runs) EXPECT_EQ(run.result().lines.size(), 1u);
    EXPECT_EQ(made.load(), 1);
    pumpMainThread();
    EXPECT_FALSE(log.hasRunningTask());
}

TEST(PlatformEngine, CJKWordsAreJoinedWithoutSpaces) {
    QImage image(700, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(36);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(30, 75, QStringLiteral("周四上午十点开会。"));
    p.end();
    const auto lines = makeMacOcrProvider()->recognize(image);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].text.contains(QLatin1Char(' '))) << lines[0].text.toStdString();
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("上午"))) << lines[0].text.toStdString();
}

// A run's start is reported when it gets its slot, not while it waits:
// the result window's time-out counts from there.
TEST(TrackedRuns, StartIsReportedWhenTheSlotIsGranted) {
    auto engine = std::make_shared<ScriptedProvider>("engine");
    BackgroundBudget budget([] { return false; });
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    ScheduledOcrProvider scheduled(engine, budget, log);
    budget.acquire(false);
    budget.acquire(false); // both slots held
    std::atomic<int> starts{0};
    OCRWork::Context context;
    context.started = [&] { ++starts; };
    auto run = scheduled.runTrackedOCRAsync([] { return QImage(4, 4, QImage::Format_RGB32); }, context);
    tessaron::testing::blockUntil([&] { return budget.waitingCount() != 0; });
    EXPECT_EQ(starts.load(), 0);
    budget.release(false);
    run.waitForFinished();
    EXPECT_EQ(starts.load(), 1);
    budget.release(false);
    pumpMainThread();
}

namespace {

QImage sharedPicture(int seed = 0) {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, (x * 7 + seed) % image.height(), qRgb(x, 40, 200));
    return image;
}

QImage throughPng(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QImage::fromData(bytes, "PNG");
}

// takeSharedLines() as background work calls it: from its own thread, in its context.
std::optional<OcrLines> takeInBackground(ScheduledOcrProvider &scheduled, const QImage &image,
                                         OCRWork::Context context = {}) {
    context.isBackground = true;
    std::optional<OcrLines> taken;
    std::thread([&] {
        OCRWork::Scope scope(context);
        taken = scheduled.takeSharedLines(image);
    }).join();
    return taken;
}

} // namespace

// A background run of the pixels a shared run read, with the same options,
// takes its lines once; any other picture or option reads for itself.
TEST(TrackedRuns, ABackgroundRunTakesTheLinesOfASharedReadOfTheSamePixelsOnce) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    BackgroundBudget budget([] { return false; });
    const QImage read = sharedPicture();
    QImage onePixel = read;
    onePixel.setPixel(60, 40, qRgb(1, 2, 3));
    struct Case {
        const char *name;
        QImage background;
        std::function<void(OCRWork::Context &)> options;
        bool taken;
    };
    const auto none = [](OCRWork::Context &) {};
    const Case cases[] = {
        {"the same picture", read, none, true},
        {"the same pixels in ARGB32", read.convertToFormat(QImage::Format_ARGB32), none, true},
        {"premultiplied", read.convertToFormat(QImage::Format_ARGB32_Premultiplied), none, true},
        {"stored as PNG and loaded", throughPng(read), none, true},
        {"one pixel differs", onePixel, none, false},
        {"a column less", read.copy(0, 0, read.width() - 1, read.height()), none, false},
        {"another picture", sharedPicture(3), none, false},
        {"other languages", read, [](OCRWork::Context &c) { c.languages = QStringLiteral("eng"); }, false},
        {"a document page", read, [](OCRWork::Context &c) { c.documentPage = true; }, false},
        {"of unknown origin", read, [](OCRWork::Context &c) { c.untrustedSource = true; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<ScriptedProvider>("shared");
        ScheduledOcrProvider scheduled(engine, budget, log);
        QFuture<TrackedOcrResult> run = scheduled.runSharedOCRAsync(read);
        run.waitForFinished();
        OCRWork::Context context;
        c.options(context);
        const std::optional<OcrLines> taken = takeInBackground(scheduled, c.background, context);
        ASSERT_EQ(taken.has_value(), c.taken);
        if (taken) {
            ASSERT_EQ(taken->size(), 1u);
            EXPECT_EQ(taken->front().text, QStringLiteral("shared"));
            EXPECT_FALSE(takeInBackground(scheduled, c.background, context)) << "taken twice";
        }
        EXPECT_EQ(engine->calls, 1);
    }
    // A plain tracked run is not shared.
    auto engine = std::make_shared<ScriptedProvider>("plain");
    ScheduledOcrProvider scheduled(engine, budget, log);
    scheduled.runTrackedOCRAsync([read] { return read; }).waitForFinished();
    EXPECT_FALSE(takeInBackground(scheduled, read));
    pumpMainThread();
}

// Background work that comes while the shared run reads waits for it; one
// that failed or was cancelled leaves the picture to it; the waiter's own
// cancellation ends its wait and leaves the read to another; only the last
// two finished reads are kept.
TEST(TrackedRuns, ASharedReadIsWaitedForAndAFailedOneLeavesThePicture) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    BackgroundBudget budget([] { return false; });
    const QImage picture = sharedPicture();

    class GatedProvider : public OcrProvider {
      public:
        QString name() const override { return QStringLiteral("gated"); }
        OcrLines recognize(const QImage &) override {
            ++calls;
            tessaron::testing::blockUntil([&] { return open.load() || OCRWork::isCancelled(); });
            OCRWork::checkCancellation();
            if (fails) throw OcrError();
            return {line(QStringLiteral("gated"), 0, 0, 10, 10)};
        }
        std::atomic<int> calls{0};
        std::atomic<bool> open{false};
        std::atomic<bool> fails{false};
    };
    enum class End { reads, fails, isCancelled };
    struct Case {
        const char *name;
        End end;
        bool taken;
    };
    const Case cases[] = {
        {"it reads", End::reads, true},
        {"it fails", End::fails, false},
        {"it is cancelled", End::isCancelled, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<GatedProvider>();
        engine->fails = c.end == End::fails;
        ScheduledOcrProvider scheduled(engine, budget, log);
        OCRWork::Context foreground;
        foreground.cancellation = std::make_shared<CancellationSource>();
        QFuture<TrackedOcrResult> run = scheduled.runSharedOCRAsync(picture, foreground);
        tessaron::testing::blockUntil([&] { return engine->calls.load() == 1; });

        // A waiter cancelled while it waits leaves the read to the next.
        auto cancelled = std::make_shared<CancellationSource>();
        std::atomic<bool> threw{false};
        std::thread quitter([&] {
            OCRWork::Context context;
            context.isBackground = true;
            context.cancellation = cancelled;
            OCRWork::Scope scope(context);
            try {
                scheduled.takeSharedLines(picture);
            } catch (const CancellationError &) {
                threw = true;
            }
        });
        cancelled->cancel();
        quitter.join();
        EXPECT_TRUE(threw);

        std::optional<OcrLines> taken;
        std::thread waiter([&] { taken = takeInBackground(scheduled, picture); });
        if (c.end == End::isCancelled) {
            foreground.cancellation->cancel();
            run.cancel();
        }
        engine->open = true;
        waiter.join();
        EXPECT_EQ(taken.has_value(), c.taken);
        EXPECT_EQ(engine->calls, 1);
        bool read = false;
        try {
            run.waitForFinished();
            read = run.resultCount() > 0;
        } catch (const std::exception &) {
            // The failure the case asks for.
        }
        EXPECT_EQ(read, c.end == End::reads);
    }

    auto engine = std::make_shared<ScriptedProvider>("kept");
    ScheduledOcrProvider scheduled(engine, budget, log);
    for (int seed = 0; seed < 3; ++seed) scheduled.runSharedOCRAsync(sharedPicture(seed)).waitForFinished();
    EXPECT_FALSE(takeInBackground(scheduled, sharedPicture(0))) << "the oldest of three finished reads is kept";
    EXPECT_TRUE(takeInBackground(scheduled, sharedPicture(1)));
    EXPECT_TRUE(takeInBackground(scheduled, sharedPicture(2)));
    EXPECT_EQ(engine->calls, 3);
    pumpMainThread();
}
