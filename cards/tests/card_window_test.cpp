#include "cards/capture_card_controller.h"
#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/capture_card_view.h"
#include "cards/window/capture_card_window.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    CaptureCardModel model(textCard(QString()), store);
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
    EXPECT_FALSE(model.renderError().isEmpty());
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
    CaptureCardModel model(start, store);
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
    CaptureCardModel model(textCard(QStringLiteral("a/b"), 30), store);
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
    model.chooseExportFile = [&](const QString &name) -> std::optional<QString> {
        proposed = name;
        return file;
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
    model.chooseExportFolder = [&]() -> std::optional<QString> { return parent; };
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
    model.chooseExportFile = [](const QString &) { return std::optional<QString>(); };
    model.exportCurrentPage();
    EXPECT_FALSE(model.exporting());
}

TEST_F(CardModel, StoredCardsOpenAndDelete) {
    CaptureCardDocument other = textCard(QStringLiteral("Other"));
    store.saveCardDocument(other);
    CaptureCardModel model(textCard(QStringLiteral("Open")), store);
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
    CaptureCardModel model(textCard(QStringLiteral("AI")), store);
    model.aiClient = [] { return AIClientSnapshot(); };
    ASSERT_TRUE(model.canSummarize());
    model.summarize();
    EXPECT_FALSE(model.summarizing());
    EXPECT_FALSE(model.status().isEmpty());
    EXPECT_EQ(model.summaryNotice(), model.status());
}

TEST_F(CardController, QuitGateSavesUnsavedEdits) {
    CaptureCardController &controller = CaptureCardController::shared();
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
    CaptureCardController &controller = CaptureCardController::shared();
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
