#include "cards/capture_card_controller.h"
#include "capture/scrolling/hidden_window_return.h"
#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_content.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/capture_card_view.h"
#include "cards/window/capture_card_window.h"
#include "ai/tests/loopback_http_server.h"
#include "cards/window/card_appearance_options.h"
#include "localization/generated/capture_ui_key.h"
#include "library/store/library_entry.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include "core/text.h"
#include "knowledge_pages/browser/plain_reading_view.h"
#include "markdown/layout_cost.h"
#include "markdown/reading_document.h"
#include <QTextBlock>
#include <QTextLayout>
#include "tests/support/announced.h"
#include "tests/support/test_ocr.h"
#include "tests/support/wait.h"
#include "tests/support/pool_wait.h"

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

bool drawn(const CaptureCardModel &m) {
    return !m.rendering() && !m.preview().isNull();
}

CaptureCardDocument textCard(const QString &title, int paragraphs = 1) {
    CaptureCardDocument d;
    d.title = title;
    QStringList body;
    for (int i = 0; i < paragraphs; ++i)
        body << QStringLiteral("Paragraph %1 of the card body, long enough to take a few lines on its page when it "
                               "is laid out in the classic design of a text card.")
                    .arg(i + 1);
    d.body = body.join(QStringLiteral("\n\n"));
    return d;
}

CaptureCardKnowledge knowledge(int points) {
    CaptureCardKnowledge k;
    k.summary = QStringLiteral("An overview of the card.");
    for (int i = 0; i < points; ++i)
        k.points.push_back({QStringLiteral("Point %1").arg(i + 1), QStringLiteral("Evidence %1").arg(i + 1)});
    k.tags = {QStringLiteral("cards")};
    return k;
}

struct Fixture : ::testing::Test {
    QTemporaryDir dir;
    CaptureCardStore store{dir.filePath(QStringLiteral("cards"))};
};

using CardModel = Fixture;
using CardController = Fixture;

} // namespace

TEST(CardFileNames, TitlesBecomeSafeBaseNames) {
    const struct {
        QString title, base;
    } cases[] = {
        {QStringLiteral("Q3/Q4: plan?"), QStringLiteral("Q3 Q4  plan")},
        {QStringLiteral("a/b"), QStringLiteral("a b")},
        {QStringLiteral(""), QStringLiteral("Tessaron-Card")},
        {QStringLiteral("  /\\:*?\"<>|  "), QStringLiteral("Tessaron-Card")},
        {QStringLiteral("line\nbreak\ttab"), QStringLiteral("line break tab")},
        {QString(70, QLatin1Char('x')), QString(50, QLatin1Char('x'))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CaptureCardModel::suggestedFileName(c.title), c.base) << c.title.toStdString();
}

TEST(CardFileNames, RecognitionDeadlineGrowsWithTiles) {
    EXPECT_EQ(CaptureCardModel::recognitionDeadlineSeconds(800, 600), 48);
    EXPECT_EQ(CaptureCardModel::recognitionDeadlineSeconds(7680, 2560), 318); // ten tiles
    EXPECT_EQ(CaptureCardModel::recognitionDeadlineSeconds(8000, 8000), 603);
}

TEST_F(CardModel, DrawsSavesAndFollowsEdits) {
    CaptureCardModel model(textCard(QString()), store, {});
    // An empty title is taken from the body; nothing is saved before the first drawing.
    EXPECT_FALSE(model.document().title.isEmpty());
    EXPECT_FALSE(model.isSaved());
    ASSERT_TRUE(waitFor([&] { return drawn(model) && model.isSaved(); }));
    EXPECT_EQ(store.listCardDocuments().size(), 1);
    EXPECT_TRUE(model.canExport());

    // Title, body and footer edits draw again and save again.
    CaptureCardDocument d = model.document();
    d.title = QStringLiteral("Edited");
    d.footer = QStringLiteral("Footer");
    model.setDocument(d);
    EXPECT_TRUE(model.rendering());
    EXPECT_FALSE(model.isSaved());
    EXPECT_FALSE(model.canExport());
    ASSERT_TRUE(waitFor([&] { return drawn(model) && model.isSaved(); }));
    EXPECT_EQ(store.loadCardDocument(d.id).title, QStringLiteral("Edited"));
    EXPECT_EQ(store.loadCardDocument(d.id).footer, QStringLiteral("Footer"));

    // A title over the limit fails the drawing and the save; shortening it clears both.
    d.title = QString(101, QLatin1Char('t'));
    model.setDocument(d);
    ASSERT_TRUE(waitFor([&] { return !model.rendering(); }));
    EXPECT_EQ(model.renderError(), L10n::describe(CaptureCardError(CaptureCardError::invalid)));
    EXPECT_FALSE(model.storageError().isEmpty());
    EXPECT_TRUE(model.hasUnsavedChanges());
    EXPECT_FALSE(model.canExport());
    d.title = QStringLiteral("Short");
    model.setDocument(d);
    ASSERT_TRUE(waitFor([&] { return drawn(model) && model.isSaved(); }));
    EXPECT_TRUE(model.renderError().isEmpty());
    EXPECT_TRUE(model.storageError().isEmpty());
}

TEST_F(CardModel, DesignsAndPalettesChangeTheDocument) {
    CaptureCardDocument start = textCard(QStringLiteral("Designs"));
    start.mode = CaptureCardMode::knowledge;
    start.knowledge = knowledge(3);
    start.series = CaptureCardSeries::peach;
    CaptureCardModel model(start, store, {});
    // A peach card shows as illustrated on the rose palette.
    EXPECT_EQ(model.document().series, CaptureCardSeries::illustrated);
    EXPECT_EQ(model.document().palette, CaptureCardPalette::rose);

    model.setSeries(CaptureCardSeries::manuscript);
    EXPECT_EQ(model.document().format, CaptureCardFormat::classic);
    EXPECT_EQ(model.document().palette, CaptureCardPalette::paper);
    EXPECT_EQ(model.document().automaticSeries, false);
    model.setSeries(CaptureCardSeries::journal);
    EXPECT_FALSE(model.document().palette.has_value());
    model.setStyle(CaptureCardStyle::graphite);
    EXPECT_FALSE(model.document().series.has_value());
    EXPECT_EQ(model.document().style, CaptureCardStyle::graphite);
    model.setAutomaticSeries(true);
    EXPECT_EQ(model.document().series, CaptureCardSeries::journal); // the knowledge recommends none
    CaptureCardDocument d = model.document();
    d.palette = CaptureCardPalette::ocean;
    model.setDocument(d);
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    EXPECT_EQ(model.layout()->document.palette, CaptureCardPalette::ocean);
    EXPECT_TRUE(model.canExport());
    // A knowledge card without knowledge cannot be exported.
    d.knowledge.reset();
    model.setDocument(d);
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    EXPECT_FALSE(model.canExport());
}

TEST_F(CardModel, StepsThroughPagesAndExportsThem) {
    CaptureCardModel model(textCard(QStringLiteral("a/b"), 30), store, {});
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    const int pages = model.pageCount();
    ASSERT_GE(pages, 3);
    for (int bad : {-1, 0, pages}) {
        model.selectPage(bad);
        EXPECT_EQ(model.selectedPage(), 0);
        EXPECT_FALSE(model.rendering());
    }
    model.selectPage(2);
    EXPECT_EQ(model.selectedPage(), 2);
    model.selectPage(1); // refused while the page is drawn
    EXPECT_EQ(model.selectedPage(), 2);
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    EXPECT_EQ(model.selectedPage(), 2);

    // One page: the panel proposes the base name and the page number.
    QString proposed;
    const QString file = dir.filePath(QStringLiteral("page.png"));
    model.chooseExportFile = [&](const QString &name, const CaptureCardModel::FileAnswer &answer) {
        proposed = name;
        answer(file);
    };
    model.exportCurrentPage();
    EXPECT_TRUE(model.exporting());
    EXPECT_FALSE(model.canExport());
    ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    EXPECT_EQ(proposed, QStringLiteral("a b-3.png"));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_outputReady));
    EXPECT_EQ(QImage(file).size(), model.preview().size());

    // Every page: numbered files in one new folder, no staging folder left.
    const QString parent = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(parent);
    QString revealed;
    model.chooseExportFolder = [&](const CaptureCardModel::FileAnswer &answer) { answer(parent); };
    model.revealFolder = [&](const QString &folder) { revealed = folder; };
    model.exportAllPages();
    ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    const QStringList folders = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders.front().startsWith(QStringLiteral("a b-")));
    EXPECT_EQ(folders.front().size(), 4 + 8);
    EXPECT_EQ(revealed, QDir(parent).filePath(folders.front()));
    QStringList expected;
    for (int i = 1; i <= pages; ++i) expected << QString::asprintf("%02d.png", i);
    EXPECT_EQ(QDir(revealed).entryList(QDir::Files), expected);

    // A cancelled panel starts nothing.
    model.chooseExportFile = [](const QString &, const CaptureCardModel::FileAnswer &answer) { answer(std::nullopt); };
    model.exportCurrentPage();
    EXPECT_FALSE(model.exporting());
}

TEST_F(CardModel, StoredCardsOpenAndDelete) {
    CaptureCardDocument other = textCard(QStringLiteral("Other"));
    store.saveCardDocument(other);
    CaptureCardModel model(textCard(QStringLiteral("Open")), store, {});
    ASSERT_TRUE(waitFor([&] { return drawn(model) && model.isSaved(); }));
    EXPECT_EQ(model.history().size(), 2);
    const QUuid first = model.document().id;
    model.deleteCard(first); // never the open card
    EXPECT_EQ(model.history().size(), 2);
    model.open(other.id);
    EXPECT_EQ(model.document().id, other.id);
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    model.open(QUuid::createUuid()); // unreadable: stays, says why
    EXPECT_EQ(model.document().id, other.id);
    EXPECT_FALSE(model.status().isEmpty());
    model.deleteCard(first);
    EXPECT_EQ(model.history().size(), 1);

    CaptureCardTextInput input;
    input.text = QStringLiteral("A selection that becomes a card.");
    input.kind = CaptureCardInputKind::selection;
    model.replace(input);
    EXPECT_EQ(model.document().inputKind, CaptureCardInputKind::selection);
    EXPECT_EQ(model.document().mode, CaptureCardMode::knowledge);
    input.text = QStringLiteral("  ");
    EXPECT_THROW(model.replace(input), CaptureCardTextInput::InputError);
}

TEST_F(CardModel, SummaryWithTheAIOffSaysSo) {
    CaptureCardModel model(textCard(QStringLiteral("AI")), store, {});
    model.aiClient = [] { return AIClientSnapshot(); };
    ASSERT_TRUE(model.canSummarize());
    model.summarize();
    EXPECT_FALSE(model.summarizing());
    EXPECT_FALSE(model.status().isEmpty());
    EXPECT_EQ(model.summaryNotice(), model.status());
}

TEST_F(CardController, QuitGateSavesUnsavedEdits) {
    CaptureCardController controller({}, {});
    controller.store = store;
    EXPECT_FALSE(controller.hasUnsavedWork());
    EXPECT_TRUE(controller.shouldTerminate());

    CaptureCardModel &model = controller.open(textCard(QStringLiteral("Quit")));
    // Opened but not saved yet: unsaved work, even unedited.
    EXPECT_TRUE(controller.hasUnsavedWork());
    EXPECT_TRUE(controller.shouldTerminate());
    EXPECT_FALSE(controller.hasUnsavedWork());
    EXPECT_EQ(store.loadCardDocument(model.document().id).title, QStringLiteral("Quit"));

    // An edit not yet drawn is saved by the gate.
    CaptureCardDocument d = model.document();
    d.title = QStringLiteral("Edited before quitting");
    model.setDocument(d);
    EXPECT_TRUE(controller.hasUnsavedWork());
    EXPECT_TRUE(controller.shouldTerminate());
    EXPECT_EQ(store.loadCardDocument(d.id).title, QStringLiteral("Edited before quitting"));

    // An edit that cannot be saved holds the quit back and shows why.
    d.title = QString(101, QLatin1Char('t'));
    model.setDocument(d);
    EXPECT_FALSE(controller.shouldTerminate());
    EXPECT_FALSE(model.storageError().isEmpty());
    EXPECT_TRUE(controller.hasUnsavedWork());

    // Closing it offers to discard; keeping edits leaves the window.
    QWidget *window = controller.window();
    ASSERT_NE(window, nullptr);
    window->close();
    EXPECT_TRUE(window->isVisible());
    auto *box = window->findChild<QMessageBox *>(QStringLiteral("card.closeConfirmation"));
    ASSERT_NE(box, nullptr);
    auto *discard = box->findChild<QAbstractButton *>(QStringLiteral("card.discard"));
    ASSERT_NE(discard, nullptr);
    // While the sheet is up neither a quit nor another card gets through.
    EXPECT_FALSE(controller.shouldTerminate());
    EXPECT_THROW(controller.open(textCard(QStringLiteral("Next"))), CaptureCardError);
    discard->click();
    ASSERT_TRUE(waitFor([&] { return controller.window() == nullptr; }));
    EXPECT_FALSE(controller.hasUnsavedWork());
    EXPECT_TRUE(controller.shouldTerminate());
    // The stored file keeps the last saved state.
    EXPECT_EQ(store.loadCardDocument(d.id).title, QStringLiteral("Edited before quitting"));
}

TEST_F(CardController, ABusyCardIsNotLeftOrClosed) {
    CaptureCardController controller({}, {});
    controller.store = store;
    CaptureCardModel &model = controller.open(textCard(QStringLiteral("Busy")));
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    QPromise<void> gate;
    gate.start();
    model.startExport(std::nullopt, [&] { return gate.future(); });
    ASSERT_TRUE(model.isBusy());
    EXPECT_FALSE(controller.shouldTerminate());
    EXPECT_THROW(controller.open(textCard(QStringLiteral("Second"))), CaptureCardError);
    EXPECT_EQ(model.blockedActionNotice(), L10n::capture(CaptureUIKey::card_finishCurrent));
    controller.window()->close();
    EXPECT_NE(controller.window(), nullptr);
    EXPECT_EQ(model.blockedActionNotice(), L10n::capture(CaptureUIKey::card_closeBusy));
    gate.finish();
    ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    // The editor clears the notice once the card is idle.
    EXPECT_TRUE(model.blockedActionNotice().isEmpty());

    // Idle: opening another card saves this one and replaces its window.
    const QUuid first = model.document().id;
    CaptureCardModel &second = controller.open(textCard(QStringLiteral("Second")));
    EXPECT_NE(second.document().id, first);
    EXPECT_NO_THROW(store.loadCardDocument(first));
    controller.window()->close();
    ASSERT_TRUE(waitFor([&] { return controller.window() == nullptr; }));
}

// A card that cannot be left comes forward when the user asks to leave it:
// restored first where it was minimised (by the user, or given back so by a
// capture that hid it), not shown and left minimised.
TEST_F(CardController, ACardThatCannotBeLeftComesBackFromMinimised) {
    const struct {
        const char *name;
        bool busy; // an export running, else an edit that cannot be saved
        std::function<void(CaptureCardController &)> ask;
    } roads[] = {
        {"another card asked for while busy", true,
         [](CaptureCardController &c) { EXPECT_THROW(c.open(textCard(QStringLiteral("Next"))), CaptureCardError); }},
        {"the quit gate while busy", true, [](CaptureCardController &c) { EXPECT_FALSE(c.shouldTerminate()); }},
        {"closed while busy", true, [](CaptureCardController &c) { c.window()->close(); }},
        {"the quit gate with an edit it cannot save", false,
         [](CaptureCardController &c) { EXPECT_FALSE(c.shouldTerminate()); }},
    };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.name);
        CaptureCardController controller({}, {});
        controller.store = store;
        CaptureCardModel &model = controller.open(textCard(QStringLiteral("Minimised")));
        ASSERT_TRUE(waitFor([&] { return drawn(model); }));
        QPromise<void> gate;
        gate.start();
        if (road.busy) {
            model.startExport(std::nullopt, [&] { return gate.future(); });
            ASSERT_TRUE(model.isBusy());
        } else {
            CaptureCardDocument d = model.document();
            d.title = QString(101, QLatin1Char('t'));
            model.setDocument(d);
        }
        QWidget *window = controller.window();
        ASSERT_NE(window, nullptr);
        // Its maximised state is kept through the minimising.
        window->setWindowState(Qt::WindowMaximized);
        window->showMinimized();
        ASSERT_TRUE(window->isMinimized());
        road.ask(controller);
        ASSERT_EQ(controller.window(), window);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
        gate.finish();
        ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    }
}

namespace {

AIClientSnapshot cloudClient() {
    AIClientSnapshot client;
    client.provider = AIProviderKind::openai;
    client.model = QStringLiteral("m-1");
    return client;
}

// A model that quotes the start of its source, as a grounded reply does.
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

} // namespace

TEST_F(CardModel, SummaryFillsTheCardOrStepsAsideForEdits) {
    CaptureCardDocument start = textCard(QStringLiteral("Summary"));
    start.automaticSeries = true;
    CaptureCardModel model(start, store, {});
    model.aiClient = cloudClient;
    model.completeKnowledge = [](const AIClientSnapshot &, const QString &s, const QString &u, const AICancelCheck &,
                                 const AIActivity &) { return fakeReply(s, u); };
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    // The stand-in answers at once: the summary may be done before summarize returns.
    tessaron::testing::Announced running(&model, &CaptureCardModel::changed, [&] {
        return model.summarizing() && model.isBusy() && !model.canSummarize();
    });
    model.summarize();
    EXPECT_TRUE(running.seen());
    ASSERT_TRUE(waitFor([&] { return !model.summarizing(); }));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_aiReady)) << model.status().toStdString();
    ASSERT_TRUE(model.document().knowledge.has_value());
    EXPECT_EQ(model.document().mode, CaptureCardMode::knowledge);
    EXPECT_EQ(model.document().title, QStringLiteral("Drafted"));
    EXPECT_EQ(model.document().summaryIncomplete, false);
    // Automatic series follows the knowledge's recommendation.
    EXPECT_EQ(model.document().series,
              model.document().knowledge->recommendedSeries.value_or(CaptureCardSeries::journal));
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    EXPECT_TRUE(model.canExport());

    // An edit while the AI works: its next call is refused, nothing is applied.
    std::atomic<bool> release{false};
    model.completeKnowledge = [&release](const AIClientSnapshot &, const QString &s, const QString &u,
                                         const AICancelCheck &, const AIActivity &) {
        tessaron::testing::blockUntil([&] { return release.load(); });
        return fakeReply(s, u);
    };
    const CaptureCardKnowledge before = *model.document().knowledge;
    model.summarize();
    CaptureCardDocument d = model.document();
    d.title = QStringLiteral("Typed meanwhile");
    model.setDocument(d);
    release.store(true);
    ASSERT_TRUE(waitFor([&] { return !model.summarizing(); }));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_editedDuringOCR));
    EXPECT_EQ(model.document().title, QStringLiteral("Typed meanwhile"));
    EXPECT_EQ(*model.document().knowledge, before);

    // Cancelled: said at once; a late result changes nothing.
    release.store(false);
    model.summarize();
    ASSERT_TRUE(model.summarizing());
    model.cancelSummary();
    EXPECT_FALSE(model.summarizing());
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_summaryCancelled));
    release.store(true);
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the late result has come back
    EXPECT_EQ(model.document().title, QStringLiteral("Typed meanwhile"));

    // No progress in time: the run ends with the time-out text.
    release.store(false);
    model.summaryRequestTimeoutMs = 200;
    model.summarize();
    ASSERT_TRUE(waitFor([&] { return !model.summarizing(); }));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_aiTimeout));
    release.store(true);
    QThreadPool::globalInstance()->waitForDone(); // the dropped runs still read `release`
}

// Through the real AI call against a provider on loopback: an answer that
// arrives slowly keeps the summary alive past the deadline, one that stalls
// after its first bytes is ended by it and its request given up.
TEST_F(CardModel, AnAnswerStillArrivingKeepsTheSummaryDeadlineOff) {
    std::atomic<bool> stall{false};
    std::atomic<int> abandoned{0};
    tessaron::testing::LoopbackHTTPServer server([&](const tessaron::testing::HTTPRequestRecord &r,
                                                     tessaron::testing::HTTPConnection &c) {
        const QJsonArray messages = QJsonDocument::fromJson(r.body).object()["messages"].toArray();
        const QString reply =
            fakeReply(messages[0].toObject()["content"].toString(), messages[1].toObject()["content"].toString());
        const QByteArray body =
            QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", reply}}},
                                                                         {"finish_reason", "stop"}}}}})
                .toJson(QJsonDocument::Compact);
        c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n");
        if (stall.load()) {
            c.write(body.left(8));
            c.hang();
            ++abandoned;
            return;
        }
        // About 1.6 s in sixteen pieces, more than twice the deadline below:
        // the pace is the point, each piece within the deadline, the whole not.
        const qsizetype piece = body.size() / 16 + 1;
        for (qsizetype at = 0; at < body.size(); at += piece) {
            QThread::msleep(100);
            if (!c.write(body.mid(at, piece))) return;
        }
    });
    ASSERT_TRUE(server.listening());
    CaptureCardModel model(textCard(QStringLiteral("Slow model")), store, {});
    model.aiClient = [&] {
        AIClientSnapshot client;
        client.provider = AIProviderKind::openai;
        client.model = QStringLiteral("m-1");
        client.remote = RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL("/v1")),
                                              QStringLiteral("m-1"), QStringLiteral("key")};
        return client;
    };
    model.summaryRequestTimeoutMs = 700;
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    model.summarize();
    ASSERT_TRUE(waitFor([&] { return !model.summarizing(); }, 20'000));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_aiReady)) << model.status().toStdString();
    EXPECT_EQ(model.document().mode, CaptureCardMode::knowledge);

    stall.store(true);
    model.summarize();
    ASSERT_TRUE(waitFor([&] { return !model.summarizing(); }, 20'000));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_aiTimeout));
    // The cancelled run closes its connection instead of waiting out the request.
    EXPECT_TRUE(waitFor([&] { return abandoned.load() == 1; }, 10'000));
    QThreadPool::globalInstance()->waitForDone();
}

TEST_F(CardModel, RecognisedTextBecomesTheBodyUnlessEditedMeanwhile) {
    auto lines = [](const QString &text) {
        OcrLines out;
        out.push_back({text, QRectF(10, 10, 300, 20), 0.99, {}, {}, 0});
        QPromise<OcrLines> promise;
        promise.start();
        promise.addResult(out);
        promise.finish();
        return promise.future();
    };
    CaptureCardDocument start;
    start.mode = CaptureCardMode::text;
    CaptureCardModel model(start, store, {});
    model.recognize = [&](const QImage &) { return lines(QStringLiteral("Recognised words on the screenshot.")); };
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The encoding may finish before prepareSource returns, so the busy state
    // is watched as it is announced rather than read afterwards.
    bool seenPreparing = false;
    QObject::connect(&model, &CaptureCardModel::changed, [&] { seenPreparing = seenPreparing || model.preparing(); });
    model.prepareSource(image);
    EXPECT_TRUE(seenPreparing);
    // Stored, then read because the card has no text yet.
    ASSERT_TRUE(
        waitFor([&] { return !model.preparing() && !model.recognizing() && !model.document().body.isEmpty(); }));
    EXPECT_TRUE(model.document().sourcePNG.has_value());
    EXPECT_EQ(model.document().body, QStringLiteral("Recognised words on the screenshot."));
    EXPECT_EQ(model.document().sourceText, model.document().body);
    EXPECT_FALSE(model.document().title.isEmpty());

    // Typed during a second run: the typing stays.
    QPromise<OcrLines> pending;
    pending.start();
    model.recognize = [&](const QImage &) { return pending.future(); };
    CaptureCardDocument d = model.document();
    d.body.clear();
    model.setDocument(d);
    model.recognizeText();
    ASSERT_TRUE(model.recognizing());
    model.recognizeText(); // a second press does nothing
    d = model.document();
    d.title = QStringLiteral("Typed");
    model.setDocument(d);
    pending.addResult(OcrLines{{QStringLiteral("Other"), QRectF(0, 0, 10, 10), 1, {}, {}, 0}});
    pending.finish();
    ASSERT_TRUE(waitFor([&] { return !model.recognizing(); }));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_editedDuringOCR));
    EXPECT_EQ(model.document().title, QStringLiteral("Typed"));
    EXPECT_TRUE(model.document().body.isEmpty());
}

TEST_F(CardModel, GalleryKeepsOnePageOnceAndShareHandsAllPagesOver) {
    std::vector<CaptureCardShareItem> shared;
    std::optional<QString> refusal;
    std::vector<WorkspacePage> shown;
    CaptureCardModelServices services;
    services.share = [&](const std::vector<CaptureCardShareItem> &items) {
        shared = items;
        return refusal;
    };
    services.showPage = [&](WorkspacePage page) { shown.push_back(page); };
    CaptureCardModel model(textCard(QStringLiteral("Gallery"), 30), store, services);
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    int saves = 0;
    LibraryArchiveMetadata saved;
    model.saveCardImage = [&](const QImage &, const LibraryArchiveMetadata &metadata) {
        ++saves;
        saved = metadata;
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    };
    model.saveToGallery();
    ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_gallerySaved));
    EXPECT_TRUE(model.isSavedToGallery());
    EXPECT_EQ(saved.title, QStringLiteral("Gallery"));
    EXPECT_TRUE(saved.text.startsWith(model.layout()->title + QStringLiteral("\n\n")));
    model.saveToGallery();
    EXPECT_FALSE(model.exporting());
    EXPECT_EQ(saves, 1);
    model.selectPage(1);
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    EXPECT_FALSE(model.isSavedToGallery());

    bool stepped = false;
    model.onShareReady = [&] { stepped = true; };
    refusal = QStringLiteral("A share is running.");
    model.sharePages();
    ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    EXPECT_EQ(model.status(), *refusal);
    EXPECT_FALSE(stepped);
    ASSERT_EQ(int(shared.size()), model.pageCount());
    EXPECT_EQ(shared.front().name, QStringLiteral("Gallery-01.png"));
    EXPECT_TRUE(shared.back().png.startsWith("\x89PNG"));
    // A refused share leaves the workspace alone; a taken one shows its page.
    EXPECT_TRUE(shown.empty());
    refusal.reset();
    model.sharePages();
    ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    EXPECT_TRUE(stepped);
    EXPECT_EQ(shown, std::vector<WorkspacePage>{WorkspacePage::sharing});
}

// A controller that goes away takes its open windows with it: none is left
// asking a controller that is no more before it closes.
TEST_F(CardController, ItsWindowsGoWithIt) {
    QPointer<QWidget> window;
    {
        CaptureCardController controller({}, {});
        controller.store = store;
        controller.open(textCard(QStringLiteral("Left open")));
        window = controller.window();
        ASSERT_FALSE(window.isNull());
    }
    EXPECT_TRUE(window.isNull());
}

// The services the controller is made with reach every window's editor: a
// control whose service is missing is not offered.
TEST_F(CardController, ShareAndAISettingsAreOfferedOnlyWithTheirServices) {
    for (bool withServices : {false, true}) {
        SCOPED_TRACE(withServices ? "with services" : "without services");
        std::vector<WorkspacePage> shown;
        CaptureCardModelServices services;
        if (withServices) {
            services.share = [](const std::vector<CaptureCardShareItem> &) -> std::optional<QString> {
                return std::nullopt;
            };
            services.showPage = [&](WorkspacePage page) { shown.push_back(page); };
        }
        CaptureCardController controller(services, {});
        controller.store = store;
        controller.open(textCard(QStringLiteral("Shared")));
        QWidget *w = controller.window();
        ASSERT_NE(w, nullptr);
        auto *share = w->findChild<QWidget *>(QStringLiteral("card.share"));
        ASSERT_NE(share, nullptr);
        EXPECT_EQ(share->isVisibleTo(w), withServices);
        auto *settings = w->findChild<QAbstractButton *>(QStringLiteral("card.aiSettings"));
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->isHidden(), !withServices);
        if (withServices) {
            settings->click();
            EXPECT_EQ(shown, std::vector<WorkspacePage>{WorkspacePage::ai});
        }
    }
}

TEST_F(CardController, TheEditorShowsWhatTheCardOffers) {
    struct Case {
        const char *name;
        std::optional<CaptureCardInputKind> kind;
        bool image;
        bool source, imageMode, aiBox;
    } cases[] = {
        {"note without image", CaptureCardInputKind::note, false, false, false, true},
        {"screenshot", std::nullopt, true, true, true, false},
        {"neither", std::nullopt, false, true, true, false},
    };
    CaptureCardController controller({}, {});
    controller.store = store;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    for (const Case &c : cases) {
        CaptureCardDocument d = textCard(QStringLiteral("View"));
        d.inputKind = c.kind;
        if (c.image) d.sourcePNG = png;
        controller.open(d);
        QWidget *w = controller.window();
        auto *source = w->findChild<QWidget *>(QStringLiteral("card.source"));
        auto *imageMode = w->findChild<QWidget *>(QStringLiteral("card.mode.image"));
        auto *summarize = w->findChild<QWidget *>(QStringLiteral("card.summarize"));
        EXPECT_EQ(source->isVisibleTo(w), c.source) << c.name;
        EXPECT_EQ(source->isEnabled(), c.image) << c.name;
        EXPECT_EQ(imageMode->isVisibleTo(w), c.imageMode) << c.name;
        EXPECT_EQ(summarize->isVisibleTo(w), c.aiBox) << c.name;
        EXPECT_EQ(w->findChild<QWidget *>(QStringLiteral("card.recognize"))->isVisibleTo(w), c.image) << c.name;
    }
    controller.window()->close();
    ASSERT_TRUE(waitFor([&] { return controller.window() == nullptr; }));
}

TEST(CardAppearance, SizesFollowTheStoredValueThenTheLayout) {
    using Options = CaptureCardAppearanceOptions;
    CaptureCardDocument d = textCard(QStringLiteral("Sizes"));
    EXPECT_EQ(Options::effectiveBodySize(d, nullptr), d.fontSize);
    EXPECT_EQ(Options::effectiveTitleSize(d, nullptr), 38);
    EXPECT_TRUE(Options::isDefaultTypography(d));
    d.mode = CaptureCardMode::knowledge;
    EXPECT_EQ(Options::effectiveBodySize(d, nullptr), 19);
    d.typeface = CaptureCardTypeface::templateFace;
    EXPECT_TRUE(Options::isDefaultTypography(d));
    d.bodyFontSize = 21;
    EXPECT_EQ(Options::effectiveBodySize(d, nullptr), 21);
    EXPECT_FALSE(Options::isDefaultTypography(d));
    d.mode = CaptureCardMode::text;
    d.bodyFontSize.reset();
    const CaptureCardLayout layout(d);
    EXPECT_GT(Options::effectiveBodySize(d, &layout), 0);
    EXPECT_EQ(Options::effectiveTitleSize(d, &layout), layout.titleSize);
}

TEST_F(CardController, TheBusyRowCancelsEachActivity) {
    CaptureCardController controller({}, {});
    controller.store = store;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    CaptureCardDocument d = textCard(QStringLiteral("Busy row"));
    d.sourcePNG = png;
    CaptureCardModel &model = controller.open(d);
    QWidget *w = controller.window();
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    auto *busy = w->findChild<QWidget *>(QStringLiteral("card.operationStatus"));
    EXPECT_FALSE(busy->isVisibleTo(w));

    std::atomic<bool> release{false};
    model.aiClient = cloudClient;
    model.completeKnowledge = [&release](const AIClientSnapshot &, const QString &s, const QString &u,
                                         const AICancelCheck &, const AIActivity &) {
        tessaron::testing::blockUntil([&] { return release.load(); });
        return fakeReply(s, u);
    };
    QPromise<OcrLines> pending;
    pending.start();
    model.recognize = [&](const QImage &) { return pending.future(); };
    model.summarize();
    model.recognizeText();
    ASSERT_TRUE(model.summarizing() && model.recognizing());
    QList<QPushButton *> cancels;
    for (QPushButton *b : busy->findChildren<QPushButton *>())
        if (b->isVisibleTo(w)) cancels << b;
    ASSERT_EQ(cancels.size(), 2);
    EXPECT_TRUE(busy->isVisibleTo(w));
    // While busy, the heading is locked and the footer is not.
    EXPECT_FALSE(w->findChild<QWidget *>(QStringLiteral("card.heading"))->isEnabled());
    EXPECT_TRUE(w->findChild<QWidget *>(QStringLiteral("card.footer"))->isEnabled());
    cancels[0]->click();
    EXPECT_FALSE(model.summarizing());
    EXPECT_TRUE(model.recognizing());
    cancels[1]->click();
    EXPECT_FALSE(model.recognizing());
    EXPECT_FALSE(busy->isVisibleTo(w));
    release.store(true);
    pending.finish();
    QThreadPool::globalInstance()->waitForDone(); // the dropped run still reads `release`

    // While exporting the editing column and the drafts button wait.
    QPromise<void> gate;
    gate.start();
    model.startExport(std::nullopt, [&] { return gate.future(); });
    EXPECT_FALSE(w->findChild<QWidget *>(QStringLiteral("card.editingColumn"))->isEnabled());
    EXPECT_FALSE(w->findChild<QWidget *>(QStringLiteral("card.drafts"))->isEnabled());
    gate.finish();
    ASSERT_TRUE(waitFor([&] { return !model.exporting(); }));
    EXPECT_TRUE(w->findChild<QWidget *>(QStringLiteral("card.editingColumn"))->isEnabled());
    w->close();
    ASSERT_TRUE(waitFor([&] { return controller.window() == nullptr; }));
}

// The AI line names the model whole at every width the window allows: a
// long name breaks into lines instead of giving way to "…".
TEST_F(CardController, TheAILineNamesTheWholeModelAtEveryWidth) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const std::optional<QJsonValue> provider = defaults.jsonValue(QStringLiteral("corvane.provider"));
    const std::optional<QJsonValue> model = defaults.jsonValue(QStringLiteral("corvane.ollamaModel"));
    const auto restore = [&](const QString &key, const std::optional<QJsonValue> &value) {
        if (value)
            defaults.setJson(key, *value);
        else
            defaults.remove(key);
    };
    CaptureCardController controller({}, {});
    controller.store = store;
    for (const QString &name : {QStringLiteral("qwen3:8b"), QStringLiteral("llama3.1:70b-instruct-q4_K_M"),
                                QStringLiteral("hf.co/bartowski/Meta-Llama-3.1-8B-Instruct-GGUF:Q4_K_M-imatrix")}) {
        defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("ollama"));
        defaults.setString(QStringLiteral("corvane.ollamaModel"), name);
        CaptureCardDocument d = textCard(QStringLiteral("Model"));
        d.inputKind = CaptureCardInputKind::note;
        controller.open(d);
        QWidget *w = controller.window();
        w->show();
        auto *button = w->findChild<QToolButton *>(QStringLiteral("card.aiModel"));
        ASSERT_NE(button, nullptr);
        for (const int width : {w->minimumSizeHint().width(), 760, 980, 1400}) {
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(width));
            w->resize(std::max(width, w->minimumSizeHint().width()), 760);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            ASSERT_TRUE(button->isVisibleTo(w));
            EXPECT_EQ(button->text().remove(QLatin1Char('\n')), name);
            EXPECT_FALSE(button->text().contains(QChar(0x2026)));
            // Every line inside the button, beside its symbol, and every line shown.
            const QFontMetrics metrics = button->fontMetrics();
            for (const QString &line : button->text().split(QLatin1Char('\n')))
                EXPECT_LE(metrics.horizontalAdvance(line) + button->iconSize().width(), button->width())
                    << line.toStdString();
            EXPECT_GE(button->height(), int(button->text().count(QLatin1Char('\n')) + 1) * metrics.lineSpacing());
            // The button stays inside the AI box.
            const QRect inBox(button->mapTo(w, QPoint()), button->size());
            EXPECT_TRUE(QRect(QPoint(), w->size()).contains(inBox));
        }
        const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
        QDir().mkpath(shots);
        button->parentWidget()->grab().save(shots + QStringLiteral("/card-ai-line-%1.png").arg(name.size()));
    }
    controller.window()->close();
    ASSERT_TRUE(waitFor([&] { return controller.window() == nullptr; }));
    restore(QStringLiteral("corvane.provider"), provider);
    restore(QStringLiteral("corvane.ollamaModel"), model);
}

// A screenshot's card takes its title from the first line read off the
// picture, numbers with a dot inside them included: "4.2" is a section's
// number, not the end of a sentence or a list's marker, also where it stands
// apart from the heading's words.
TEST_F(CardModel, AScreenshotsTitleKeepsItsSectionNumber) {
    for (const int gap : {0, 120}) {
        SCOPED_TRACE(gap);
        QImage image(900, 260, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            p.setPen(Qt::black);
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 26, QFont::Bold));
            if (gap == 0) {
                p.drawText(QPointF(30, 70), QStringLiteral("4.2 Installing the tools"));
            } else {
                p.drawText(QPointF(30, 70), QStringLiteral("4.2"));
                p.drawText(QPointF(30 + gap, 70), QStringLiteral("Installing the tools"));
            }
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 16));
            p.drawText(QPointF(30, 140), QStringLiteral("Version 3.10 of the kit adds a second mode."));
            p.drawText(QPointF(30, 190), QStringLiteral("It runs on every machine of the lab."));
        }
        CaptureCardDocument start;
        start.mode = CaptureCardMode::text;
        CaptureCardModelServices services;
        services.ocr = &tessaron::testing::testOcr();
        CaptureCardModel model(start, store, services);
        model.prepareSource(image);
        ASSERT_TRUE(waitFor(
            [&] { return !model.preparing() && !model.recognizing() && !model.document().body.isEmpty(); }, 120'000))
            << model.status().toStdString();
        EXPECT_TRUE(model.document().body.contains(QStringLiteral("3.10"))) << model.document().body.toStdString();
        const QString title = model.document().title.simplified();
        EXPECT_EQ(title, QStringLiteral("4.2 Installing the tools"));
    }
    EXPECT_EQ(captureCardTitle(QStringLiteral("4.2 Installing the tools\nMore")),
              QStringLiteral("4.2 Installing the tools"));
    EXPECT_EQ(captureCardTitle(QStringLiteral("4.2. Tools. 3.1 more")), QStringLiteral("4.2. Tools. 3.1 more"));
}

// A card made without a recogniser still takes its screenshot; the reading
// ends in the card's failure sentence, and the card is not left busy.
TEST_F(CardModel, WithoutARecogniserAScreenshotEndsInTheFailureSentence) {
    CaptureCardDocument start;
    start.mode = CaptureCardMode::text;
    CaptureCardModel model(start, store, {});
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    model.prepareSource(image);
    ASSERT_TRUE(waitFor([&] { return !model.preparing() && !model.recognizing() && !model.status().isEmpty(); }));
    EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_ocrFailed));
    EXPECT_TRUE(model.document().sourcePNG.has_value());
    EXPECT_TRUE(model.document().body.isEmpty());
}

// A card's original text of any length and script opens in a view that lays
// out only what is in view, in pieces that each cost a bounded time to lay
// out, cut between two characters; the whole text is there to read and copy.
TEST_F(CardController, TheOriginalTextOpensInBoundedPiecesInAnyScript) {
    const auto times = [](const QString &unit, int count) {
        QString text;
        for (int i = 0; i < count; ++i) text += unit;
        return text;
    };
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"a short text", QStringLiteral("The text the card was made from.")},
        {"emoji sequences without a space",
         times(QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FD\U0001F1EB\U0001F1F7"),
               30'000)},
        {"Chinese without spaces", times(QStringLiteral("汉字书写的文本没有空格"), 30'000)},
        {"prose lines", times(QStringLiteral("A line of prose in the original text.\n"), 20'000)},
    };
    CaptureCardController controller({}, {});
    controller.store = store;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCardDocument document = textCard(QStringLiteral("Original"));
        document.sourceText = c.text;
        controller.open(document);
        QWidget *window = controller.window();
        ASSERT_NE(window, nullptr);
        window->show();
        auto *open = window->findChild<QAbstractButton *>(QStringLiteral("card.originalText"));
        ASSERT_NE(open, nullptr);
        ASSERT_TRUE(open->isEnabled());
        open->click();
        QPointer<PlainReadingView> view =
            window->findChild<PlainReadingView *>(QStringLiteral("card.originalTextView"));
        ASSERT_FALSE(view.isNull());
        ASSERT_TRUE(waitFor([&] { return view && !view->preparing(); }));
        EXPECT_EQ(view->text(), c.text);
        qsizetype characters = 0, shown = 0;
        int laidOut = 0;
        QString joined;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            EXPECT_LE(markdown::layoutCost(block.text()), markdown::maximumBlockCost);
            characters += core::graphemeCount(block.text());
            joined += block.text();
            laidOut += block.layout() && block.layout()->lineCount() > 0;
            ++shown;
        }
        EXPECT_EQ(joined, QString(c.text).remove(u'\n'));
        EXPECT_EQ(characters, core::graphemeCount(joined)) << "every cut falls between two characters";
        if (c.text.size() > 100'000) {
            EXPECT_LT(laidOut, shown / 2) << "only what is in view is laid out";
        }
        if (auto *popover = window->findChild<QFrame *>(QStringLiteral("card.originalPopover"))) popover->close();
        QCoreApplication::processEvents();
    }
}

// The window fits the screen's work area whatever its size, and Esc closes it
// as the close button does.
TEST_F(CardController, TheWindowFitsTheWorkAreaAndEscCloses) {
    CaptureCardController controller({}, {});
    controller.store = store;
    controller.open(textCard(QStringLiteral("Fits")));
    QPointer<QWidget> window = controller.window();
    ASSERT_FALSE(window.isNull());
    const QRect area = window->screen()->availableGeometry();
    EXPECT_LE(window->height(), area.height());
    EXPECT_LE(window->width(), area.width());
    EXPECT_LE(window->minimumHeight(), area.height());
    EXPECT_LE(window->height(), 760);
    EXPECT_LE(window->width(), 980);
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.data(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isNull() || !window->isVisible());
}

// Esc closes the card whether or not the toolkit counts it as the active
// window yet: the desktop can hand the card the keyboard and the key
// together, the key read first. A card that cannot be saved puts up its
// sheet instead, on that one press.
TEST_F(CardController, EscClosesACardOrPutsUpItsSheetEvenBeforeTheCardIsActive) {
    struct Case {
        const char *name;
        bool active;
        bool saveable;
    };
    const Case cases[] = {
        {"active, saveable", true, true},
        {"active, cannot be saved", true, false},
        {"not yet active, saveable", false, true},
        {"not yet active, cannot be saved", false, false},
    };
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    other.resize(200, 100);
    other.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCardController controller({}, {});
        controller.store = store;
        CaptureCardModel &model = controller.open(textCard(QStringLiteral("Esc")));
        if (!c.saveable) {
            CaptureCardDocument d = model.document();
            d.title = QString(101, QLatin1Char('t'));
            model.setDocument(d);
        }
        QPointer<QWidget> window = controller.window();
        ASSERT_FALSE(window.isNull());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QWidget *active = c.active ? window.data() : &other;
        QApplication::setActiveWindow(active);
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == active; }));
        // Through the window as the desktop's key arrives, shortcuts first.
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        if (c.saveable) {
            EXPECT_TRUE(window.isNull() || !window->isVisible()) << "the card was not closed";
            continue;
        }
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(window->isVisible());
        auto *box = window->findChild<QMessageBox *>(QStringLiteral("card.closeConfirmation"));
        ASSERT_NE(box, nullptr) << "no sheet after one Esc";
        EXPECT_TRUE(waitFor([&] { return box->isVisible(); }));
        auto *discard = box->findChild<QAbstractButton *>(QStringLiteral("card.discard"));
        ASSERT_NE(discard, nullptr);
        discard->click();
        EXPECT_TRUE(waitFor([&] { return controller.window() == nullptr; }));
    }
}

namespace {

// A screen that offers nothing: windows hidden by a capture are shown again.
struct PlainScreen : platform::WindowlessScreenSource {
    bool available() const override { return true; }
    QImage grab(const QRect &) override { return {}; }
};

} // namespace

// A capture started while the card asks where to export hides our windows
// and gives them back at its end: the card's file panel comes back with it,
// still asking, over the card, with what the user had typed, and its answer
// still goes to the card. Meanwhile the card is not left, closed or quit.
TEST_F(CardController, AFilePanelComesBackAfterACaptureStillAsking) {
    const struct {
        const char *name;
        const char *panel;
        bool folder; // every page into a folder, else one page into a file
        bool accept; // the user's answer once the panel is back
    } cases[] = {
        {"one page, saved", "card.exportFile", false, true},
        {"one page, cancelled", "card.exportFile", false, false},
        {"every page, saved", "card.exportFolder", true, true},
        {"every page, cancelled", "card.exportFolder", true, false},
    };
    const PlainScreen screen;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        QDir(out.path()).mkdir(QStringLiteral("chosen"));
        CaptureCardController controller({}, {});
        controller.store = store;
        CaptureCardModel &model = controller.open(textCard(QStringLiteral("Panel"), 8));
        QPointer<QWidget> window = controller.window();
        ASSERT_FALSE(window.isNull());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(waitFor([&] { return drawn(model) && model.canExport(); }));
        QString revealed;
        model.revealFolder = [&](const QString &folder) { revealed = folder; };

        // The capture begins while the panel waits, the user's name typed:
        // our windows are hidden as a capture hides them.
        QList<QPointer<QWidget>> hidden;
        QPointer<QFileDialog> panel;
        QTimer::singleShot(0, window, [&] {
            panel = window->findChild<QFileDialog *>(QLatin1String(c.panel));
            if (!panel) return;
            panel->setDirectory(c.folder ? out.path() : out.filePath(QStringLiteral("chosen")));
            if (auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                QTest::keyClicks(name, c.folder ? QStringLiteral("chosen") : QStringLiteral("typed"));
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (hiddenDuringCapture(widget)) hidden.append(widget);
            for (const QPointer<QWidget> &widget : std::as_const(hidden)) widget->hide();
        });
        if (c.folder)
            model.exportAllPages();
        else
            model.exportCurrentPage();
        ASSERT_TRUE(waitFor([&] { return !hidden.isEmpty(); }));
        ASSERT_FALSE(window->isVisible());
        ASSERT_FALSE(panel.isNull()) << "the panel did not wait through the capture";
        EXPECT_TRUE(hidden.contains(panel.data()));
        EXPECT_TRUE(model.choosingFile());
        EXPECT_FALSE(model.exporting());
        // Hidden, the card is still held by its panel.
        EXPECT_FALSE(controller.shouldTerminate());
        EXPECT_THROW(controller.open(textCard(QStringLiteral("Next"))), CaptureCardError);
        ASSERT_EQ(controller.window(), window.data());

        // The capture ends: its windows come back.
        orderForReturn(hidden);
        for (const QPointer<QWidget> &widget : std::as_const(hidden)) showHiddenWindowAgain(*widget, true, screen);
        QCoreApplication::processEvents();
        ASSERT_FALSE(panel.isNull());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->parentWidget()->window(), window.data());
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(QApplication::activeModalWidget(), panel.data());
        auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), c.folder ? QStringLiteral("chosen") : QStringLiteral("typed"));
        EXPECT_EQ(QDir(panel->directory()).canonicalPath(),
                  QDir(c.folder ? out.path() : out.filePath(QStringLiteral("chosen"))).canonicalPath());
        // Still asking: the card is not closed under it.
        window->close();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(controller.window(), window.data());

        // Answered from the keyboard, as the user answers it.
        QTest::keyClick(name, c.accept ? Qt::Key_Return : Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !model.choosingFile() && !model.exporting(); }));
        const QString chosen = out.filePath(QStringLiteral("chosen"));
        if (!c.accept) {
            EXPECT_TRUE(QDir(chosen).isEmpty());
            EXPECT_TRUE(model.status().isEmpty());
        } else if (c.folder) {
            // A new folder of numbered pages inside the folder chosen.
            ASSERT_EQ(QFileInfo(revealed).dir().canonicalPath(), QDir(chosen).canonicalPath());
            EXPECT_EQ(QDir(revealed).entryList(QDir::Files).size(), model.pageCount());
        } else {
            // The name typed without its extension gets it.
            EXPECT_EQ(QImage(QDir(chosen).filePath(QStringLiteral("typed.png"))).size(), model.preview().size());
            EXPECT_EQ(model.status(), L10n::capture(CaptureUIKey::card_outputReady));
        }
        // Answered, the card is free to go.
        EXPECT_TRUE(controller.shouldTerminate());
        window->close();
        EXPECT_TRUE(waitFor([&] { return controller.window() == nullptr; }));
    }
}

// A card that cannot be made says why in an alert that waits without a loop
// of its own: the caller goes on at once, and a capture that hides our
// windows and gives them back finds the alert still up.
TEST_F(CardController, TheAlertOfACardThatCannotBeMadeWaitsThroughACapture) {
    CaptureCardController controller({}, {});
    controller.store = store;
    const auto alert = [] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("card.makeFailure")) return qobject_cast<QMessageBox *>(widget);
        return static_cast<QMessageBox *>(nullptr);
    };
    QList<QPointer<QWidget>> hidden;
    QPointer<QMessageBox> box;
    QTimer::singleShot(0, [&] {
        box = alert();
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (hiddenDuringCapture(widget)) hidden.append(widget);
        for (const QPointer<QWidget> &widget : std::as_const(hidden)) widget->hide();
    });
    CaptureCardTextInput blank;
    blank.text = QStringLiteral("   ");
    controller.presentCard(blank);
    ASSERT_TRUE(waitFor([&] { return !hidden.isEmpty(); }));
    ASSERT_FALSE(box.isNull()) << "the alert did not wait through the capture";
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(controller.window(), nullptr);
    orderForReturn(hidden);
    const PlainScreen screen;
    for (const QPointer<QWidget> &widget : std::as_const(hidden)) showHiddenWindowAgain(*widget, true, screen);
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->informativeText().isEmpty());
    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons().front()->click();
    EXPECT_TRUE(waitFor([&] { return box.isNull(); }));
}
