// Every timed card operation against a real analytics client: each outcome of
// a summary, a recognition, a drawing and an export ends in the finished event
// the client queues, once, from the card entry point; a window that goes away
// leaves no operation open. Deadlines are measured on a clock the test jumps
// forward as a suspend of the machine would.

#include "analytics/analytics_client.h"
#include "analytics/analytics_operation.h"
#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/window/capture_card_model.h"
#include "ai/ai_errors.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_work.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include "tests/support/wait.h"
#include "tests/support/pool_wait.h"

using namespace tessaron;
using namespace std::chrono_literals;
using R = AnalyticsResult;
using E = AnalyticsError;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// Takes every batch and never answers, so the queue stays as recorded.
class SilentTransport : public AnalyticsTransport {
  public:
    QFuture<AnalyticsDelivery> send(const QByteArray &) override {
        promises.push_back(std::make_shared<QPromise<AnalyticsDelivery>>());
        promises.back()->start();
        return promises.back()->future();
    }
    std::vector<std::shared_ptr<QPromise<AnalyticsDelivery>>> promises;
};

CaptureCardDocument textCard(const QString &title) {
    CaptureCardDocument d;
    d.title = title;
    d.body = QStringLiteral("A paragraph of the card body, long enough to take a few lines on its page.");
    return d;
}

AIClientSnapshot cloudClient() {
    AIClientSnapshot client;
    client.provider = AIProviderKind::openai;
    client.model = QStringLiteral("m-1");
    return client;
}

// A grounded reply: it quotes the start of its source; a review returns its draft.
QString fakeReply(const QString &system, const QString &user) {
    const QJsonObject input = QJsonDocument::fromJson(user.toUtf8()).object();
    QJsonArray points;
    QString title = QStringLiteral("Drafted");
    if (system.contains(QStringLiteral("FACTUAL REVIEW"))) {
        const QJsonObject draft = QJsonDocument::fromJson(input["draft_card"].toString().toUtf8()).object();
        points = draft["points"].toArray();
        title = draft["title"].toString();
    } else {
        points = {
            QJsonObject{{"text", "Gist: drafted"}, {"evidence", input["source_text"].toString().trimmed().left(30)}}};
    }
    const QJsonObject o{{"title", title},    {"summary", QStringLiteral("An overview")},
                        {"points", points},  {"tags", QJsonArray{"topic"}},
                        {"series", "quote"}, {"excerpt", QJsonValue::Null}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QFuture<OcrLines> linesNow(const QString &text) {
    QPromise<OcrLines> promise;
    promise.start();
    promise.addResult(OcrLines{{text, QRectF(10, 10, 300, 20), 0.99, {}, {}, 0}});
    promise.finish();
    return promise.future();
}

QImage whiteImage() {
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// AI calls that wait for the test: each call is counted when it starts and
// answers only once released. Gone only after every call of the run ended.
struct HeldAI {
    ~HeldAI() {
        releaseAll();
        QThreadPool::globalInstance()->waitForDone();
    }
    std::atomic<int> started{0};
    std::atomic<int> released{0};
    std::atomic<bool> abandon{false};
    CaptureCardModel::CompleteKnowledge complete() {
        return [this](const AIClientSnapshot &, const QString &s, const QString &u, const AICancelCheck &,
                      const AIActivity &) {
            const int call = ++started;
            tessaron::testing::blockUntil([&] { return released.load() >= call || abandon.load(); });
            return fakeReply(s, u);
        };
    }
    void releaseAll() {
        released.store(1000);
        abandon.store(true);
    }
};

struct Outcome {
    R result;
    E error;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) {
    *os << rawValue(o.result).toStdString() << "/" << rawValue(o.error).toStdString();
}

struct CardAnalytics;

struct Case {
    const char *name;
    AnalyticsAction action;
    std::function<void(CardAnalytics &)> drive; // runs the operation to its end
    std::vector<Outcome> expected;
};

struct CardAnalytics : ::testing::Test {
    void SetUp() override {
        auto silent = std::make_shared<SilentTransport>();
        client = std::make_unique<AnalyticsClient>(
            dir.filePath(QStringLiteral("analytics/development.json")),
            AnalyticsMetadata{QStringLiteral("1.0.0"), 1, 12, QStringLiteral("x86_64"), QStringLiteral("en"),
                              QStringLiteral("development")},
            silent, silent, [] { return QDateTime::currentDateTimeUtc(); }, [] { return analyticsSystemUptime(); },
            [] { return 1.0; });
        ASSERT_TRUE(client->setEnabled(true));
        analytics = client.get();
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        client->drainPersistence();
    }

    std::unique_ptr<CaptureCardModel> drawnModel(const CaptureCardDocument &document) {
        auto model = std::make_unique<CaptureCardModel>(document, store, services(), clock());
        EXPECT_TRUE(waitFor([&] { return !model->rendering() && !model->preview().isNull(); }));
        return model;
    }

    // Finished events of `action` queued since `from`; every one from the card
    // entry point and in the stage the operation entered.
    std::vector<Outcome> finishedSince(qsizetype from, AnalyticsAction action, AnalyticsStage stage) const {
        std::vector<Outcome> out;
        const QList<AnalyticsEvent> &queue = client->state().queue;
        for (qsizetype i = from; i < queue.size(); ++i) {
            const AnalyticsEvent &e = queue[i];
            if (e.kind != QLatin1String("finished") || e.feature != analyticsFeature(action) ||
                e.mode != analyticsMode(action))
                continue;
            EXPECT_EQ(e.entryPoint, AnalyticsEntryPoint::card);
            EXPECT_EQ(e.stage, stage);
            EXPECT_TRUE(e.stageDurationsMS && e.stageDurationsMS->contains(rawValue(stage)));
            out.push_back({e.result, e.errorCode});
        }
        return out;
    }

    void run(const std::vector<Case> &cases, AnalyticsStage stage) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const qsizetype from = client->state().queue.size();
            c.drive(*this);
            // Nothing of the case is left open in the client.
            ASSERT_TRUE(waitFor([&] { return client->state().pending.isEmpty(); }))
                << client->state().pending.size() << " operations still open";
            EXPECT_EQ(finishedSince(from, c.action, stage), c.expected);
        }
    }

    // The models of a case record into `analytics`; the boot clock they
    // measure on moved on by `suspended`, and their deadlines look at it often.
    CaptureCardModelServices services() const { return {{}, analytics}; }
    CaptureCardModel::DeadlineClock clock() {
        return {[this] { return BootClockDeadline::bootTime() + suspended; }, 5ms};
    }

    QTemporaryDir dir;
    CaptureCardStore store{dir.filePath(QStringLiteral("cards"))};
    std::unique_ptr<AnalyticsClient> client;
    AnalyticsClient *analytics = nullptr;
    std::chrono::nanoseconds suspended{0};
};

} // namespace

TEST_F(CardAnalytics, SummaryOutcomes) {
    auto summarizeWith = [](CaptureCardModel &model, CaptureCardModel::CompleteKnowledge complete) {
        model.aiClient = cloudClient;
        model.completeKnowledge = std::move(complete);
        model.summarize();
        EXPECT_TRUE(waitFor([&] { return !model.summarizing(); }, 30000));
    };
    const std::vector<Case> cases = {
        {"the AI is switched off",
         AnalyticsAction::cardSummarize,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Off")));
             model->aiClient = [] { return AIClientSnapshot(); };
             model->summarize();
             EXPECT_FALSE(model->summarizing());
         },
         {{R::failure, E::aiUnavailable}}},
        {"a complete result",
         AnalyticsAction::cardSummarize,
         [&](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Complete")));
             summarizeWith(*model, [](const AIClientSnapshot &, const QString &s, const QString &u,
                                      const AICancelCheck &, const AIActivity &) { return fakeReply(s, u); });
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_aiReady));
         },
         {{R::success, E::none}}},
        {"only part of a long source summarised",
         AnalyticsAction::cardSummarize,
         [&](CardAnalytics &t) {
             CaptureCardDocument d = textCard(QStringLiteral("Long"));
             QStringList paragraphs;
             for (int i = 0; i < 400; ++i)
                 paragraphs << QStringLiteral("Paragraph %1 tells a part of the long story in plain words.").arg(i);
             d.summarySource = paragraphs.join(QLatin1Char('\n'));
             auto model = t.drawnModel(d);
             // The sections are read; merging them fails.
             summarizeWith(*model,
                           [](const AIClientSnapshot &, const QString &s, const QString &u, const AICancelCheck &,
                              const AIActivity &) -> QString {
                               if (u.contains(QStringLiteral("\"sections\""))) throw AIError(AIError::modelUnavailable);
                               return fakeReply(s, u);
                           });
             EXPECT_EQ(model->document().summaryIncomplete, true);
         },
         {{R::failure, E::partialOutput}}},
        {"a reply rejected twice",
         AnalyticsAction::cardSummarize,
         [&](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Rejected")));
             summarizeWith(*model, [](const AIClientSnapshot &, const QString &, const QString &, const AICancelCheck &,
                                      const AIActivity &) { return QStringLiteral("no"); });
             EXPECT_EQ(model->status(), L10n::describe(CaptureCardResponseError(CaptureCardResponseError::format)));
         },
         {{R::failure, E::invalidResponse}}},
        {"the provider refuses for too many requests",
         AnalyticsAction::cardSummarize,
         [&](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Busy provider")));
             summarizeWith(*model,
                           [](const AIClientSnapshot &, const QString &, const QString &, const AICancelCheck &,
                              const AIActivity &) -> QString { throw AIHTTPFailure(429); });
         },
         {{R::failure, E::rateLimited}}},
        {"an edit refuses the next AI call",
         AnalyticsAction::cardSummarize,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Edited early")));
             HeldAI ai;
             model->aiClient = cloudClient;
             model->completeKnowledge = ai.complete();
             model->summarize();
             ASSERT_TRUE(waitFor([&] { return ai.started.load() == 1; }));
             CaptureCardDocument d = model->document();
             d.body += QStringLiteral(" Typed meanwhile.");
             model->setDocument(d);
             ai.released.store(1); // the review call after it is refused before it is sent
             EXPECT_TRUE(waitFor([&] { return !model->summarizing(); }));
             EXPECT_EQ(ai.started.load(), 1);
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_editedDuringOCR));
             ai.releaseAll();
         },
         {{R::failure, E::unknown}}},
        {"an edit during the last AI call",
         AnalyticsAction::cardSummarize,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Edited late")));
             HeldAI ai;
             model->aiClient = cloudClient;
             model->completeKnowledge = ai.complete();
             model->summarize();
             ai.released.store(1);
             ASSERT_TRUE(waitFor([&] { return ai.started.load() == 2; })); // the review is under way
             CaptureCardDocument d = model->document();
             d.title = QStringLiteral("Typed meanwhile");
             model->setDocument(d);
             ai.released.store(2);
             EXPECT_TRUE(waitFor([&] { return !model->summarizing(); }));
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_editedDuringOCR));
             EXPECT_EQ(model->document().title, QStringLiteral("Typed meanwhile"));
             ai.releaseAll();
         },
         {{R::failure, E::conflict}}},
        {"no progress for 100 seconds, most of them suspended",
         AnalyticsAction::cardSummarize,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Asleep")));
             HeldAI ai;
             model->aiClient = cloudClient;
             model->completeKnowledge = ai.complete();
             model->summarize();
             ASSERT_TRUE(waitFor([&] { return ai.started.load() == 1; }));
             waitFor([] { return false; }, 50); // the progress report before the call re-armed it
             t.suspended += 99s;
             waitFor([] { return false; }, 50);
             EXPECT_TRUE(model->summarizing()); // a second is left
             t.suspended += 1s;
             EXPECT_TRUE(waitFor([&] { return !model->summarizing(); }));
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_aiTimeout));
             ai.releaseAll();
         },
         {{R::failure, E::timeout}}}, // the cancellation after it does not count
        {"cancelled by the user",
         AnalyticsAction::cardSummarize,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Cancelled")));
             HeldAI ai;
             model->aiClient = cloudClient;
             model->completeKnowledge = ai.complete();
             model->summarize();
             model->cancelSummary();
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_summaryCancelled));
             ai.releaseAll();
             QThreadPool::globalInstance()->waitForDone();
         },
         {{R::cancelled, E::none}}},
        {"the result arrives for a closed editor",
         AnalyticsAction::cardSummarize,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Closed")));
             HeldAI ai;
             model->aiClient = cloudClient;
             model->completeKnowledge = ai.complete();
             model->summarize();
             model->deactivate();
             ai.releaseAll();
             QThreadPool::globalInstance()->waitForDone();
             waitFor([&] { return t.client->state().pending.isEmpty(); });
             EXPECT_TRUE(model->summarizing()); // nothing of the result reached it
         },
         {{R::cancelled, E::none}}},
        {"the model goes away during the run",
         AnalyticsAction::cardSummarize,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Gone")));
             HeldAI ai;
             model->aiClient = cloudClient;
             model->completeKnowledge = ai.complete();
             model->summarize();
             ASSERT_TRUE(waitFor([&] { return ai.started.load() == 1; }));
             model.reset();
             ai.releaseAll();
             QThreadPool::globalInstance()->waitForDone();
         },
         {{R::cancelled, E::none}}},
    };
    run(cases, AnalyticsStage::summarizing);
}

TEST_F(CardAnalytics, RecognitionOutcomes) {
    auto recognizeWith = [](CardAnalytics &t, std::function<QFuture<OcrLines>(const QImage &)> recognize) {
        CaptureCardDocument start;
        start.mode = CaptureCardMode::text;
        auto model = std::make_unique<CaptureCardModel>(start, t.store, t.services(), t.clock());
        model->recognize = std::move(recognize);
        model->prepareSource(whiteImage()); // stored, then read: the card has no text
        return model;
    };
    const std::vector<Case> cases = {
        {"text is recognised",
         AnalyticsAction::ocrAutomatic,
         [&](CardAnalytics &t) {
             auto model = recognizeWith(t, [](const QImage &) { return linesNow(QStringLiteral("Words.")); });
             EXPECT_TRUE(waitFor([&] { return model->document().body == QStringLiteral("Words."); }));
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_ocrReady));
         },
         {{R::success, E::none}}},
        {"the image has no text",
         AnalyticsAction::ocrAutomatic,
         [&](CardAnalytics &t) {
             auto model = recognizeWith(t, [](const QImage &) { return linesNow(QStringLiteral("   ")); });
             EXPECT_TRUE(waitFor([&] { return !model->preparing() && !model->recognizing(); }));
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_ocrFailed));
         },
         {{R::failure, E::noContent}}},
        {"the OCR engine exits",
         AnalyticsAction::ocrAutomatic,
         [&](CardAnalytics &t) {
             auto model = recognizeWith(t, [](const QImage &) {
                 QPromise<OcrLines> promise;
                 promise.start();
                 promise.setException(std::make_exception_ptr(LocalOCRError::makeEngineExit(1)));
                 promise.finish();
                 return promise.future();
             });
             EXPECT_TRUE(waitFor([&] { return !model->preparing() && !model->recognizing(); }));
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_ocrFailed));
         },
         {{R::failure, E::conversionFailed}}},
        {"the title is typed during the run",
         AnalyticsAction::ocrAutomatic,
         [&](CardAnalytics &t) {
             auto pending = std::make_shared<QPromise<OcrLines>>();
             pending->start();
             auto model = recognizeWith(t, [pending](const QImage &) { return pending->future(); });
             ASSERT_TRUE(waitFor([&] { return model->recognizing(); }));
             CaptureCardDocument d = model->document();
             d.title = QStringLiteral("Typed");
             model->setDocument(d);
             pending->addResult(OcrLines{{QStringLiteral("Other"), QRectF(0, 0, 10, 10), 1, {}, {}, 0}});
             pending->finish();
             EXPECT_TRUE(waitFor([&] { return !model->recognizing(); }));
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_editedDuringOCR));
         },
         {{R::failure, E::conflict}}},
        {"the limit passes while the machine sleeps",
         AnalyticsAction::ocrAutomatic,
         [&](CardAnalytics &t) {
             auto pending = std::make_shared<QPromise<OcrLines>>();
             pending->start();
             auto model = recognizeWith(t, [pending](const QImage &) { return pending->future(); });
             ASSERT_TRUE(waitFor([&] { return model->recognizing(); }));
             t.suspended += 47s;
             waitFor([] { return false; }, 50);
             EXPECT_TRUE(model->recognizing()); // 48 s for one tile
             t.suspended += 1s;
             EXPECT_TRUE(waitFor([&] { return !model->recognizing(); }));
             EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_ocrFailed));
             pending->finish();
         },
         {{R::failure, E::timeout}}},
        {"cancelled",
         AnalyticsAction::ocrAutomatic,
         [&](CardAnalytics &t) {
             auto pending = std::make_shared<QPromise<OcrLines>>();
             pending->start();
             auto model = recognizeWith(t, [pending](const QImage &) { return pending->future(); });
             ASSERT_TRUE(waitFor([&] { return model->recognizing(); }));
             model->cancelRecognition();
             // A result after the cancellation changes nothing and records nothing.
             pending->addResult(OcrLines{{QStringLiteral("Late"), QRectF(0, 0, 10, 10), 1, {}, {}, 0}});
             pending->finish();
             ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the late result has come back
             EXPECT_TRUE(model->document().body.isEmpty());
         },
         {{R::cancelled, E::none}}},
        {"the window goes away before the result",
         AnalyticsAction::ocrAutomatic,
         [&](CardAnalytics &t) {
             auto pending = std::make_shared<QPromise<OcrLines>>();
             pending->start();
             auto model = recognizeWith(t, [pending](const QImage &) { return pending->future(); });
             ASSERT_TRUE(waitFor([&] { return model->recognizing(); }));
             model.reset();
             pending->addResult(OcrLines{{QStringLiteral("Late"), QRectF(0, 0, 10, 10), 1, {}, {}, 0}});
             pending->finish();
         },
         {{R::cancelled, E::none}}},
    };
    run(cases, AnalyticsStage::recognition);
}

TEST_F(CardAnalytics, DrawingOutcomes) {
    const std::vector<Case> cases = {
        {"a card is drawn",
         AnalyticsAction::cardRender,
         [](CardAnalytics &t) { t.drawnModel(textCard(QStringLiteral("Drawn"))); },
         {{R::success, E::none}}},
        {"three quick edits are drawn once",
         AnalyticsAction::cardRender,
         [](CardAnalytics &t) {
             CaptureCardModel model(textCard(QStringLiteral("Typing")), t.store, t.services(), t.clock());
             for (const char *title : {"T", "Ty", "Typ"}) {
                 CaptureCardDocument d = model.document();
                 d.title = QString::fromLatin1(title);
                 model.setDocument(d);
             }
             EXPECT_TRUE(waitFor([&] { return !model.rendering(); }));
             EXPECT_EQ(model.layout()->document.title, QStringLiteral("Typ"));
         },
         {{R::success, E::none}}},
        {"the layout refuses the card",
         AnalyticsAction::cardRender,
         [](CardAnalytics &t) {
             CaptureCardModel model(textCard(QString(101, QLatin1Char('t'))), t.store, t.services(), t.clock());
             EXPECT_TRUE(waitFor([&] { return !model.rendering(); }));
             EXPECT_FALSE(model.renderError().isEmpty());
         },
         {{R::failure, E::renderFailed}}},
        {"the window closes during the wait",
         AnalyticsAction::cardRender,
         [](CardAnalytics &t) {
             auto model = std::make_unique<CaptureCardModel>(textCard(QStringLiteral("Closed")), t.store, t.services(),
                                                             t.clock());
             model.reset();
             waitFor([] { return false; }, 300);
         },
         {}},
    };
    run(cases, AnalyticsStage::rendering);
}

TEST_F(CardAnalytics, ExportOutcomes) {
    auto exportThrough = [](CaptureCardModel &model, std::function<void()> work) {
        model.startExport(std::nullopt, [work] { return QtConcurrent::run(work); });
        EXPECT_TRUE(waitFor([&] { return !model.exporting(); }));
    };
    const std::vector<Case> cases = {
        {"a page is written",
         AnalyticsAction::cardExport,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Page")));
             const QString file = t.dir.filePath(QStringLiteral("page.png"));
             model->chooseExportFile = [&](const QString &, const CaptureCardModel::FileAnswer &answer) {
                 answer(file);
             };
             model->exportCurrentPage();
             EXPECT_TRUE(waitFor([&] { return !model->exporting(); }));
             EXPECT_FALSE(QImage(file).isNull());
         },
         {{R::success, E::none}}},
        {"the chosen folder is gone",
         AnalyticsAction::cardExport,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Missing folder")));
             // Its parent is a plain file.
             QFile blocker(t.dir.filePath(QStringLiteral("blocker")));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             blocker.close();
             const QString file = t.dir.filePath(QStringLiteral("blocker/page.png"));
             model->chooseExportFile = [&](const QString &, const CaptureCardModel::FileAnswer &answer) {
                 answer(file);
             };
             model->exportCurrentPage();
             EXPECT_TRUE(waitFor([&] { return !model->exporting(); }));
             EXPECT_FALSE(model->status().isEmpty());
         },
         {{R::failure, E::storage}}},
        {"the page image cannot be made",
         AnalyticsAction::cardExport,
         [&](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("No image")));
             exportThrough(*model, [] { throw CaptureCardError(CaptureCardError::image); });
             EXPECT_EQ(model->status(), L10n::describe(CaptureCardError(CaptureCardError::image)));
         },
         {{R::failure, E::outputFailed}}},
        {"the writing is cancelled",
         AnalyticsAction::cardExport,
         [&](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Cancelled export")));
             exportThrough(*model, [] { throw AICancelledError(); });
         },
         {{R::cancelled, E::none}}},
        {"the window closes before the export ends",
         AnalyticsAction::cardExport,
         [](CardAnalytics &t) {
             auto model = t.drawnModel(textCard(QStringLiteral("Outlived")));
             auto gate = std::make_shared<QPromise<void>>();
             gate->start();
             model->startExport(std::nullopt, [gate] { return gate->future(); });
             model.reset();
             gate->finish();
         },
         {{R::success, E::none}}},
    };
    run(cases, AnalyticsStage::delivery);
}

// Without a client, or with analytics switched off, the same work records nothing.
TEST_F(CardAnalytics, NothingIsRecordedWithoutAClientOrConsent) {
    for (bool switchedOff : {true, false}) {
        SCOPED_TRACE(switchedOff ? "analytics switched off" : "no client installed");
        if (!switchedOff) {
            ASSERT_TRUE(client->setEnabled(true));
            analytics = nullptr;
        } else {
            ASSERT_TRUE(client->setEnabled(false));
        }
        const qsizetype from = client->state().queue.size();
        auto model = drawnModel(textCard(QStringLiteral("Unrecorded")));
        model->aiClient = cloudClient;
        model->completeKnowledge = [](const AIClientSnapshot &, const QString &s, const QString &u,
                                      const AICancelCheck &, const AIActivity &) { return fakeReply(s, u); };
        model->summarize();
        ASSERT_TRUE(waitFor([&] { return !model->summarizing(); }));
        EXPECT_EQ(model->status(), L10n::capture(CaptureUIKey::card_aiReady));
        ASSERT_TRUE(waitFor([&] { return !model->rendering(); }));
        EXPECT_EQ(client->state().queue.size(), from);
        EXPECT_TRUE(client->state().pending.isEmpty());
    }
}
