// The web card sheet as a user drives it: the address typed through the
// keyboard, Read, the draft edited, Make Card; the card replaces the card of
// the window the sheet was opened over, or opens in a new card window when
// the sheet came from elsewhere. A loopback article page in fixture mode
// stands in for the web.

#include "cards/capture_card_controller.h"
#include "cards/document/capture_card_store.h"
#include "cards/web/capture_card_web_entry.h"
#include "cards/web/capture_card_web_fixture.h"
#include "cards/web/capture_card_web_model.h"
#include "cards/web/capture_card_web_view.h"
#include "cards/window/capture_card_model.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include "ai/tests/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaron;

namespace {

template <typename Predicate> bool spinUntil(Predicate predicate, int ms = 30'000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate() && timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return predicate();
}

template <typename T> T *child(QWidget *parent, const char *name) {
    return parent->findChild<T *>(QString::fromLatin1(name));
}

QString screenshotPath(const char *name) {
    const QString dir = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(name);
}

// Closes every card window the test opened, discarding nothing of value.
void closeCardWindows(CaptureCardController &controller) {
    if (QWidget *window = controller.window()) {
        controller.shouldTerminate();
        window->close();
        spinUntil([&] { return controller.window() == nullptr; }, 5000);
    }
}

TEST(WebCardSheet, ReplacesTheCardOfItsWindow) {
    CaptureCardWebFixture::enableForTests(true);
    tessaron::testing::LoopbackHTTPServer server([](const auto &, tessaron::testing::HTTPConnection &c) {
        c.reply(200,
                "<html><head><title>Salt marsh</title></head><body><article><h1>Salt marsh</h1><p>Twice a day "
                "the tide floods the salt marsh and leaves a line of seaweed along the dyke.</p><p>Birds "
                "follow the water out and feed on the mud flats until it returns.</p></article></body></html>",
                {{"Content-Type", "text/html; charset=utf-8"}});
    });
    QTemporaryDir storeDir;
    ASSERT_TRUE(storeDir.isValid());
    CaptureCardController controller({}, {});
    controller.store = CaptureCardStore{storeDir.path()};
    controller.openBlank();
    CaptureCardModel *model = controller.model();
    QWidget *cardWindow = controller.window();
    ASSERT_TRUE(model && cardWindow);
    const QUuid before = model->document().id;

    CaptureCardWebView *sheet = presentCaptureCardWebSheet(controller, *model, cardWindow);
    ASSERT_TRUE(sheet);
    QPointer<CaptureCardWebView> alive(sheet);
    // While the sheet is open the card window's card cannot be left.
    EXPECT_FALSE(controller.canReplaceCurrentCard());

    // A fresh sheet: header, hint, address row and a disabled paste button.
    auto *address = child<QLineEdit>(sheet, "card.webAddress");
    auto *read = child<QPushButton>(sheet, "card.webRead");
    auto *paste = child<QPushButton>(sheet, "card.webPaste");
    auto *generate = child<QPushButton>(sheet, "card.webGenerate");
    ASSERT_TRUE(address && read && paste && generate);
    EXPECT_FALSE(read->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
    EXPECT_FALSE(generate->isVisibleTo(sheet));

    // Return with an address that is no address still reads and shows why.
    QTest::keyClicks(address, QStringLiteral("http://"));
    EXPECT_FALSE(read->isEnabled());
    QTest::keyClick(address, Qt::Key_Return);
    auto *error = child<QLabel>(sheet, "card.webError");
    EXPECT_EQ(error->text(), L10n::capture(CaptureUIKey::card_webInvalidURL));

    // A private address is an address: Read says why it is not read.
    address->clear();
    QTest::keyClicks(address, QStringLiteral("http://10.0.0.1/x"));
    EXPECT_TRUE(read->isEnabled());
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_EQ(error->text(), L10n::capture(CaptureUIKey::card_webPrivateAddress));

    address->clear();
    QTest::keyClicks(address, QStringLiteral("http://127.0.0.1:%1/marsh").arg(server.port()));
    EXPECT_TRUE(error->isHidden());
    ASSERT_TRUE(read->isEnabled());
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_TRUE(sheet->model().loading());
    EXPECT_FALSE(paste->isVisibleTo(sheet));
    ASSERT_TRUE(spinUntil([&] { return !sheet->model().loading(); }));
    EXPECT_TRUE(sheet->model().error().isEmpty()) << sheet->model().error().toStdString();

    auto *title = child<QLineEdit>(sheet, "card.webTitle");
    auto *body = child<QPlainTextEdit>(sheet, "card.webBody");
    ASSERT_TRUE(title->isVisibleTo(sheet));
    EXPECT_EQ(title->text(), QStringLiteral("Salt marsh"));
    EXPECT_TRUE(body->toPlainText().contains(QStringLiteral("seaweed")));
    EXPECT_TRUE(child<QLabel>(sheet, "card.webReview")->text().startsWith(QString::number(body->toPlainText().size())));
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("The marsh at high tide"));
    EXPECT_EQ(sheet->model().title(), QStringLiteral("The marsh at high tide"));
    ASSERT_TRUE(generate->isEnabled());
    if (const QString path = screenshotPath("web-card-sheet.png"); !path.isEmpty()) sheet->grab().save(path);

    QTest::mouseClick(generate, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return alive.isNull(); })); // the sheet closes after Make Card
    ASSERT_EQ(controller.model(), model);                   // the same window, a new card
    EXPECT_NE(model->document().id, before);
    EXPECT_EQ(model->document().sourceURL, QStringLiteral("http://127.0.0.1:%1/marsh").arg(server.port()));
    EXPECT_TRUE(model->document().body.contains(QStringLiteral("seaweed")) ||
                model->document().summarySource.value_or(QString()).contains(QStringLiteral("seaweed")));
    closeCardWindows(controller);
    CaptureCardWebFixture::enableForTests(false);
}

TEST(WebCardSheet, PastedTextOpensANewCardWindow) {
    QTemporaryDir storeDir;
    CaptureCardController controller({}, {});
    controller.store = CaptureCardStore{storeDir.path()};
    QWidget page;
    page.show();
    CaptureCardWebView *sheet = presentCaptureCardWebSheet(controller, &page);
    QPointer<CaptureCardWebView> alive(sheet);
    auto *address = child<QLineEdit>(sheet, "card.webAddress");
    QTest::keyClicks(address, QStringLiteral("https://news.sample.test/article"));
    QTest::mouseClick(child<QPushButton>(sheet, "card.webPaste"), Qt::LeftButton);
    EXPECT_TRUE(sheet->model().manual());
    auto *body = child<QPlainTextEdit>(sheet, "card.webBody");
    QTest::keyClicks(body, QStringLiteral("Notes from the harbour: the fleet leaves at dawn and returns by noon."));
    auto *generate = child<QPushButton>(sheet, "card.webGenerate");
    ASSERT_TRUE(generate->isEnabled());
    QTest::mouseClick(generate, Qt::LeftButton);
    ASSERT_NE(controller.model(), nullptr);
    EXPECT_EQ(controller.model()->document().sourceURL, QStringLiteral("https://news.sample.test/article"));
    EXPECT_TRUE(spinUntil([&] { return alive.isNull(); })); // closed after the hand-over
    closeCardWindows(controller);

    // Escape closes a sheet and cancels its read.
    CaptureCardWebView *other = presentCaptureCardWebSheet(controller, &page);
    QPointer<CaptureCardWebView> otherAlive(other);
    QTest::keyClick(other, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return otherAlive.isNull(); }));
}

} // namespace
