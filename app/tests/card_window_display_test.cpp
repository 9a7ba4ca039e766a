// The card window under a real X server: opened through the home page's
// hooks with a stored knowledge card, paged through its designs and pages,
// and one page exported as PNG.
#include "app/app_delegate.h"
#include "app/workspace_window.h"
#include "app/app_launch.h"
#include "app/page_content.h"
#include "app/capture_receivers.h"
#include "app/card_windows.h"
#include "app/scrolling_integration.h"
#include "app/tests/display_environment.h"
#include "app/tests/xtest_devices.h"
#include "capture/snip_session.h"
#include "cards/capture_card_controller.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/card_style_tile.h"
#include "knowledge/store/knowledge_draft.h"
#include "platform/user_defaults.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/onboarding/first_run_practice_model.h"
#include "settings/tasks/recovery_list.h"
#include "quicksearch/quick_search_controller.h"
#include "quicksearch/quick_search_model.h"
#include "quicksearch/quick_search_view.h"
#include "tests/support/xvfb.h"
#include "workspace/home/workspace_recent_view.h"
#include "workspace/workspace_window_controller.h"
#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 20000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

void pause(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool screenshot(const char *name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    return tessaron::testing::display()->screenshot(dir + QLatin1Char('/') + QString::fromLatin1(name));
}

bool drawn(const CaptureCardModel &m) {
    return !m.rendering() && !m.preview().isNull() && m.layout() && m.layout()->document == m.document();
}

CaptureCardDocument storedKnowledgeCard() {
    CaptureCardDocument d;
    d.title = QStringLiteral("Reading notes on tidal power");
    d.mode = CaptureCardMode::knowledge;
    d.style = CaptureCardStyle::linen;
    d.series = CaptureCardSeries::illustrated;
    d.palette = CaptureCardPalette::paper;
    d.format = CaptureCardFormat::long_;
    d.body = QStringLiteral("Tidal turbines turn the daily rise and fall of the sea into electricity.");
    CaptureCardKnowledge k;
    k.summary = QStringLiteral("Tides are predictable years ahead, which makes their power easy to plan for.");
    for (int i = 1; i <= 3; ++i)
        k.points.push_back(
            {QStringLiteral("Point %1: turbines sit where channels narrow and currents run fast.").arg(i),
             QStringLiteral("Tidal turbines turn the daily rise and fall")});
    k.tags = {QStringLiteral("energy")};
    d.knowledge = k;
    return d;
}

#define REQUIRE_DISPLAY()                                                                                              \
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available"

} // namespace

TEST(Desktop, CardWindowFromTheHomePagePagesDesignsAndExports) {
    REQUIRE_DISPLAY();
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    const CaptureCardDocument stored = storedKnowledgeCard();
    CaptureCardStore{CaptureCardStore::defaultDirectory()}.saveCardDocument(stored);

    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices();
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    // The overlay's card action has its receiver.
    EXPECT_TRUE(bool(captureServices().card));

    // The home page's "make a card" button opens a blank knowledge card.
    workspaceWindow().show(WorkspacePage::home);
    QMainWindow *workspace = workspaceWindow().window();
    ASSERT_TRUE(waitFor([workspace] { return workspace->isVisible(); }));
    QAbstractButton *make = nullptr;
    ASSERT_TRUE(waitFor([&] {
        make = workspace->findChild<QAbstractButton *>(QStringLiteral("home.makeCard"));
        return make && make->isVisible();
    }));
    // What the home page shown was built with.
    ASSERT_NE(workspace->findChild<WorkspaceHomeView *>(), nullptr);
    const WorkspaceHomeServices home = workspace->findChild<WorkspaceHomeView *>()->services();
    make->click();
    CaptureCardController &cards = cardWindows();
    ASSERT_TRUE(waitFor([&] { return cards.window() && cards.window()->isVisible(); }));
    EXPECT_EQ(cards.model()->document().mode, CaptureCardMode::knowledge);
    EXPECT_EQ(cards.model()->document().series, CaptureCardSeries::illustrated);

    // The home page's stored card opens in place of the blank one: one window.
    ASSERT_TRUE(bool(home.openCard));
    home.openCard(stored.id);
    ASSERT_TRUE(waitFor([&] { return cards.model() && cards.model()->document().id == stored.id; }));
    QWidget *window = cards.window();
    CaptureCardModel &model = *cards.model();
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && drawn(model); }));
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
    pause(500);
    EXPECT_TRUE(screenshot("card-window-illustrated.png"));
    if (auto *column = window->findChild<QScrollArea *>(QStringLiteral("card.editingColumn")))
        column->widget()->grab().save(
            QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/card-editing-column.png"));

    // Every tile's name shows whole: no word is wider than its tile.
    for (CardStyleTile *tile : window->findChildren<CardStyleTile *>()) {
        if (!tile->isVisible()) continue;
        const QFontMetricsF metrics(tile->titleFont());
        for (const QString &word : tile->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            EXPECT_LE(metrics.horizontalAdvance(word), tile->titleRect().width())
                << tile->objectName().toStdString() << ' ' << word.toStdString();
    }
    // Designs: each tile re-draws the card in its look.
    QImage previous = model.preview();
    for (const char *id : {"card.series.journal", "card.series.quote", "card.series.manuscript", "card.series.brief"}) {
        auto *tile = window->findChild<CardStyleTile *>(QString::fromLatin1(id));
        ASSERT_NE(tile, nullptr) << id;
        tile->click();
        ASSERT_TRUE(waitFor([&] { return drawn(model); })) << id;
        EXPECT_TRUE(tile->isSelected()) << id;
        EXPECT_NE(model.preview(), previous) << id;
        EXPECT_TRUE(model.renderError().isEmpty()) << id << model.renderError().toStdString();
        previous = model.preview();
    }
    pause(400);
    EXPECT_TRUE(screenshot("card-window-brief.png"));

    // Every design sets its title: the preview changes where only the title
    // does, by at least the ink of its letters (once blank in the application).
    auto titleInk = [&] {
        CaptureCardDocument d = model.document();
        d.title = QStringLiteral("Reading notes on tidal power");
        model.setDocument(d);
        if (!waitFor([&] { return drawn(model); })) return -1;
        const QImage first = model.preview();
        d.title = QStringLiteral("Tidal power in reading notes");
        model.setDocument(d);
        if (!waitFor([&] { return drawn(model); })) return -1;
        const QImage second = model.preview();
        if (first.size() != second.size()) return -1;
        int changed = 0;
        for (int y = 0; y < first.height() / 2; ++y)
            for (int x = 0; x < first.width(); ++x) changed += first.pixel(x, y) != second.pixel(x, y);
        return changed;
    };
    for (const char *id : {"card.series.illustrated", "card.series.brief", "card.series.manuscript",
                           "card.series.journal", "card.series.quote", "card.series.reading", "card.series.sky",
                           "card.series.peach", "card.style.jade", "card.style.graphite", "card.style.linen"}) {
        auto *tile = window->findChild<CardStyleTile *>(QString::fromLatin1(id));
        ASSERT_NE(tile, nullptr) << id;
        tile->click();
        ASSERT_TRUE(waitFor([&] { return drawn(model); })) << id;
        EXPECT_GT(titleInk(), 1500) << id;
    }
    window->findChild<CardStyleTile *>(QStringLiteral("card.series.brief"))->click();
    CaptureCardDocument titled = model.document();
    titled.title = stored.title;
    model.setDocument(titled);
    ASSERT_TRUE(waitFor([&] { return drawn(model) && model.document().series == CaptureCardSeries::brief; }));

    // The appearance options: an illustration from its popover.
    auto *appearance = window->findChild<QWidget *>(QStringLiteral("card.appearanceDisclosure"));
    ASSERT_NE(appearance, nullptr);
    appearance->findChild<QPushButton *>()->click();
    auto *illustration = window->findChild<QPushButton *>(QStringLiteral("card.illustration"));
    ASSERT_TRUE(waitFor([&] { return illustration->isVisible(); }));
    illustration->click();
    QAbstractButton *flag = nullptr;
    ASSERT_TRUE(waitFor([&] {
        flag = window->findChild<QAbstractButton *>(QStringLiteral("card.illustration.flag"));
        return flag && flag->isVisible();
    }));
    pause(500);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/card-window-illustrations.png")));
    flag->click();
    ASSERT_TRUE(
        waitFor([&] { return drawn(model) && model.document().illustration == CaptureCardIllustration::flag; }));
    appearance->findChild<QPushButton *>()->click();

    // Palettes from the popover.
    window->findChild<QPushButton *>(QStringLiteral("card.palette"))->click();
    QAbstractButton *ocean = nullptr;
    ASSERT_TRUE(waitFor([&] {
        ocean = window->findChild<QAbstractButton *>(QStringLiteral("card.palette.ocean"));
        return ocean && ocean->isVisible();
    }));
    pause(600);
    // The popover is an override-redirect window that xwd shows black: the
    // screen is read back through the X server's own image of the root.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/card-window-palettes.png")));
    ocean->click();
    ASSERT_TRUE(waitFor([&] { return drawn(model) && model.document().palette == CaptureCardPalette::ocean; }));

    // A text card long enough for several pages, stepped with the pager.
    auto *text = window->findChild<QPushButton *>(QStringLiteral("card.mode.text"));
    text->click();
    CaptureCardDocument d = model.document();
    QStringList body;
    for (int i = 0; i < 40; ++i)
        body << QStringLiteral("Paragraph %1: the sea rises and falls twice a day, and the turbines follow it.").arg(i);
    d.body = body.join(QStringLiteral("\n\n"));
    d.format = CaptureCardFormat::redNote;
    model.setDocument(d);
    ASSERT_TRUE(waitFor([&] { return drawn(model); }));
    ASSERT_GE(model.pageCount(), 2);
    auto *next = window->findChild<QToolButton *>(QStringLiteral("card.next"));
    ASSERT_TRUE(next->isEnabled());
    next->click();
    ASSERT_TRUE(waitFor([&] { return drawn(model) && model.selectedPage() == 1; }));
    pause(400);
    EXPECT_TRUE(screenshot("card-window-page-2.png"));

    // Export the page through the export menu: its panel asks, and a
    // scrolling capture started meanwhile hides our windows and gives them
    // back at its end, the panel still asking with the name typed.
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("card.png"));
    auto *exportMenu = window->findChild<QToolButton *>(QStringLiteral("card.export"));
    ASSERT_TRUE(exportMenu->isEnabled());
    QAction *page = nullptr;
    for (QAction *a : exportMenu->menu()->actions())
        if (a->objectName() == QStringLiteral("card.exportPage")) page = a;
    ASSERT_NE(page, nullptr);
    page->trigger();
    QPointer<QFileDialog> panel;
    ASSERT_TRUE(waitFor([&] {
        panel = window->findChild<QFileDialog *>(QStringLiteral("card.exportFile"));
        return panel && panel->isVisible();
    }));
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Reading notes on tidal power-2.png"));
    panel->setDirectory(out.path());
    // The panel has the keyboard, in its name field: the user types a name.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == name; }));
    name->clear();
    tessaron::testing::XTestDevices devices;
    for (const uint8_t key : {54, 38, 27, 40}) devices.key(key); // c a r d
    ASSERT_TRUE(waitFor([&] { return name->text() == QStringLiteral("card"); })) << qPrintable(name->text());
    QScreen *screen = window->screen();
    ScrollingSession *scrolling = ScrollingSession::start(
        scrollingServices(), screen, QRect(QPoint(10, 10), QSize(300, 300)), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !window->isVisible() && panel && !panel->isVisible(); }));
    scrolling->cancel();
    ASSERT_TRUE(waitFor([&] { return panel && panel->isVisible() && window->isVisible(); }))
        << "the panel did not come back with its card";
    ASSERT_TRUE(waitFor([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); }));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget()->window(), window);
    EXPECT_EQ(name->text(), QStringLiteral("card"));
    pause(600);
    EXPECT_TRUE(screenshot("card-window-export-panel-after-capture.png"));
    // Back with the keyboard: Return saves.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == name; }));
    devices.key(36);
    ASSERT_TRUE(waitFor([&] { return !model.choosingFile() && !model.exporting() && QFile::exists(file); }));
    EXPECT_TRUE(panel.isNull() || !panel->isVisible());
    const QImage exported(file);
    EXPECT_EQ(exported.size(), model.preview().size());
    EXPECT_EQ(exported.size(), QSize(1080, 1440));

    // The drafts list: the blank card made first can be deleted, the open one cannot.
    window->findChild<QPushButton *>(QStringLiteral("card.drafts"))->click();
    QWidget *drafts = nullptr;
    ASSERT_TRUE(waitFor([&] {
        drafts = window->findChild<QWidget *>(QStringLiteral("card.draftsPopover"));
        return drafts && drafts->isVisible();
    }));
    const int listed = int(model.history().size());
    EXPECT_EQ(listed, 2);
    const auto deletes = drafts->findChildren<QToolButton *>(QStringLiteral("card.draftDelete"));
    ASSERT_EQ(deletes.size(), listed - 1);
    pause(400);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/card-window-drafts.png")));
    deletes.front()->click();
    QMessageBox *confirm = nullptr;
    ASSERT_TRUE(waitFor([&] {
        confirm = window->findChild<QMessageBox *>(QStringLiteral("card.deleteConfirmation"));
        return confirm && confirm->isVisible();
    }));
    for (QAbstractButton *b : confirm->buttons())
        if (confirm->buttonRole(b) == QMessageBox::DestructiveRole) b->click();
    ASSERT_TRUE(waitFor([&] { return int(model.history().size()) == listed - 1; }));

    // Quitting saves the card; the window closes.
    EXPECT_TRUE(cards.shouldTerminate());
    window->close();
    ASSERT_TRUE(waitFor([&] { return cards.window() == nullptr; }));
    EXPECT_EQ(CaptureCardStore{CaptureCardStore::defaultDirectory()}.loadCardDocument(stored.id).body, d.body);

    // A picture from the home page: a new card whose text the OCR engine reads.
    QImage picture(900, 240, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        QFont font = p.font();
        font.setPixelSize(44);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(30, 60, 860, 120), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Harbour tides at noon"));
    }
    ASSERT_TRUE(bool(home.cardFromPicture));
    home.cardFromPicture(picture);
    ASSERT_TRUE(waitFor([&] { return cards.model() && cards.model()->document().id != stored.id; }));
    CaptureCardModel &fromPicture = *cards.model();
    ASSERT_TRUE(waitFor([&] { return !fromPicture.preparing() && !fromPicture.recognizing(); }, 90000));
    EXPECT_TRUE(fromPicture.document().sourcePNG.has_value());
    EXPECT_TRUE(fromPicture.document().body.contains(QStringLiteral("tides"), Qt::CaseInsensitive))
        << fromPicture.document().body.toStdString() << " / " << fromPicture.status().toStdString();
    ASSERT_TRUE(waitFor([&] { return drawn(fromPicture); }));
    pause(400);
    EXPECT_TRUE(screenshot("card-window-from-picture.png"));

    // A note from the home page: a knowledge card of the note's text.
    KnowledgeDraft note(QUuid::createUuid(), 0, QStringLiteral("Harbour log"), QStringLiteral("Notes"));
    note.text = QStringLiteral("The harbour gates close an hour before high water.");
    note.recognition = KnowledgeDraft::Recognition::ready;
    ASSERT_TRUE(bool(home.cardFromNote));
    home.cardFromNote(note);
    ASSERT_TRUE(
        waitFor([&] { return cards.model() && cards.model()->document().inputKind == CaptureCardInputKind::note; }));
    EXPECT_EQ(cards.model()->document().mode, CaptureCardMode::knowledge);
    EXPECT_EQ(cards.model()->document().title, QStringLiteral("Harbour log"));

    // The task center lists stored cards and opens one; quick search makes a card of a note.
    const RecoveryList::Sources recovery =
        RecoveryList::Sources::standard(taskCenter().services().openCard, libraryStore());
    const RecoveryList::CardListing listing = recovery.cards();
    EXPECT_FALSE(listing.unreadable);
    ASSERT_FALSE(listing.drafts.empty());
    recovery.openCard(stored.id);
    ASSERT_TRUE(waitFor([&] { return cards.model() && cards.model()->document().id == stored.id; }));
    app->openQuickSearch();
    ASSERT_NE(quickSearchPanel().view(), nullptr);
    const QuickSearchModel::Actions search = quickSearchPanel().view()->model().actions;
    quickSearchPanel().close();
    ASSERT_TRUE(bool(search.noteCard) && bool(search.pictureCard));
    search.noteCard(note);
    ASSERT_TRUE(waitFor([&] {
        return cards.model() && cards.model()->document().title == QStringLiteral("Harbour log") &&
               cards.model()->document().id != stored.id;
    }));

    // The first-run practice's card button: the practice text in a card window with the practice tip.
    defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("ollama"));
    FirstRunPracticeController &practice = firstRunPractice();
    practice.show();
    ASSERT_TRUE(waitFor([&] { return practice.window() && practice.window()->isVisible() && practice.model(); }));
    practice.model()->setText(QStringLiteral("Practice text about the harbour tides."));
    practice.model()->setStep(FirstRunPracticeModel::Step::reuse);
    auto *makeCard = practice.window()->findChild<QPushButton *>(QStringLiteral("practice.card"));
    ASSERT_NE(makeCard, nullptr);
    ASSERT_TRUE(waitFor([&] { return makeCard->isVisible() && makeCard->isEnabled(); }));
    makeCard->click();
    ASSERT_TRUE(waitFor(
        [&] { return cards.model() && cards.model()->document().inputKind == CaptureCardInputKind::selection; }));
    EXPECT_TRUE(cards.model()->practiceHint());
    EXPECT_FALSE(practice.window()->isVisible());
    EXPECT_EQ(practice.model()->step(), FirstRunPracticeModel::Step::done);
    ASSERT_TRUE(waitFor([&] { return drawn(*cards.model()) && !cards.model()->summarizing(); }, 30000));
    pause(400);
    EXPECT_TRUE(screenshot("card-window-practice.png"));
    defaults.setString(QStringLiteral("corvane.provider"), QString());
    cards.window()->close();
    ASSERT_TRUE(waitFor([&] { return cards.window() == nullptr; }));
    practice.close(false);
    app->applicationWillTerminate();
}
