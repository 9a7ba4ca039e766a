// The screenshot action and translation windows as the user drives them:
// buttons per kind of text, the counter, locking while saving, the close
// questions and the quit check.
#include "ai/ui/screenshot_action_window.h"
#include "ai/ui/text_translation_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QTest>
#include <QTextBrowser>
#include <QThreadPool>
#include <QThread>

#include <gtest/gtest.h>
#include "tests/support/ai_client_source.h"
#include "tests/support/wait.h"

using namespace tessaron;

namespace {

AIClientSnapshot ollama() {
    AIClientSnapshot client;
    client.provider = AIProviderKind::ollama;
    client.model = QStringLiteral("qwen3:8b");
    return client;
}

QStringList visibleActions(QWidget &window) {
    QStringList names;
    for (auto *button : window.findChildren<QPushButton *>())
        if (button->objectName().startsWith(QStringLiteral("scene.action."))) names << button->objectName().mid(13);
    return names;
}

QString outDir() {
    const QString dir = QString::fromLocal8Bit(qgetenv("TESSARON_SCREENSHOT_DIR"));
    return dir;
}

} // namespace

TEST(ActionWindows, ScreenshotActionWindowFollowsItsModel) {
    auto *window = new ScreenshotActionWindow(std::make_unique<ScreenshotActionModel>(
        QStringLiteral("Traceback (most recent call last):\n  File \"app.py\", line 3\nValueError: bad value"),
        std::nullopt, QImage(), QStringLiteral("Crash"), ollama()));
    QPointer<ScreenshotActionWindow> guard(window);
    window->show();
    EXPECT_EQ(visibleActions(*window), (QStringList{"explain", "troubleshoot", "card"}));
    auto *target = window->findChild<QComboBox *>(QStringLiteral("scene.target"));
    EXPECT_TRUE(target->isHidden());
    auto *scene = window->findChild<QComboBox *>(QStringLiteral("scene.type"));
    scene->setCurrentIndex(scene->findData(int(ScreenshotScene::general)));
    emit scene->activated(scene->currentIndex());
    EXPECT_EQ(visibleActions(*window), (QStringList{"summary", "card", "translate"}));
    EXPECT_FALSE(target->isHidden());
    QCoreApplication::processEvents();
    if (!outDir().isEmpty()) window->grab().save(outDir() + QStringLiteral("/screenshot-action-window.png"));

    // Over 8,000 characters: every action disabled, Copy copies the input.
    auto *input = window->findChild<QPlainTextEdit *>(QStringLiteral("scene.input"));
    input->setPlainText(QString(8'001, QLatin1Char('x')));
    for (auto *button : window->findChildren<QPushButton *>()) {
        if (button->objectName().startsWith(QStringLiteral("scene.action."))) {
            EXPECT_FALSE(button->isEnabled());
        }
    }
    EXPECT_TRUE(window->findChild<QLabel *>(QStringLiteral("scene.counter"))->text().startsWith("8001 / 8,000"));
    window->findChild<QPushButton *>(QStringLiteral("scene.copy"))->click();
    EXPECT_EQ(QApplication::clipboard()->text().size(), 8'001);

    // Unsaved work asks before closing; keeping editing keeps the window.
    int asked = 0;
    window->confirmDiscard = [&](QWidget *) {
        ++asked;
        return false;
    };
    EXPECT_TRUE(window->model().hasUnsavedWork());
    window->close();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(window->isVisible());
    window->confirmDiscard = [&](QWidget *) {
        ++asked;
        return true;
    };
    window->close();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 60'000));
}

TEST(ActionWindows, AnUntouchedWindowClosesWithoutAskingAndTheRegistryLetsTheAppQuit) {
    ScreenshotActionWindow *window =
        ScreenshotActionWindow::open(tessaron::testing::testAIClientSource(), QStringLiteral("some text"), std::nullopt,
                                     QImage(), QStringLiteral("Note"));
    EXPECT_EQ(ScreenshotActionWindow::openWindows().size(), 1u);
    int asked = 0;
    window->confirmDiscard = [&](QWidget *) {
        ++asked;
        return false;
    };
    EXPECT_FALSE(ScreenshotActionWindow::hasPendingWork());
    EXPECT_TRUE(ScreenshotActionWindow::canTerminate());
    window->findChild<QLineEdit *>(QStringLiteral("scene.noteTitle"))->setFocus();
    QTest::keyClick(window->findChild<QLineEdit *>(QStringLiteral("scene.noteTitle")), Qt::Key_A);
    EXPECT_TRUE(ScreenshotActionWindow::hasPendingWork());
    EXPECT_FALSE(ScreenshotActionWindow::canTerminate());
    EXPECT_EQ(asked, 1);
    window->confirmDiscard = [](QWidget *) { return true; };
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([] { return ScreenshotActionWindow::openWindows().empty(); }, 60'000));
}

TEST(ActionWindows, TranslationWindowsAreIndependent) {
    int settingsOpened = 0;
    TextTranslationWindow *first = TextTranslationWindow::show(QStringLiteral("Hello"), QStringLiteral("OCR"),
                                                               tessaron::testing::testAIClientSource(), {});
    TextTranslationWindow *second =
        TextTranslationWindow::show(QStringLiteral("Hello"), QStringLiteral("OCR"),
                                    tessaron::testing::testAIClientSource(), [&] { ++settingsOpened; });
    EXPECT_EQ(TextTranslationWindow::openWindows().size(), 2);
    first->model().setCompletion(
        [](const AIClientSnapshot &, const QString &, const QString &, const AICancelCheck &cancel) {
            tessaron::testing::blockUntil([&] { return cancel(); });
            throw AICancelledError();
            return QString();
        });
    first->model().translate({});
    EXPECT_TRUE(first->model().busy());
    EXPECT_FALSE(first->findChild<QWidget *>(QStringLiteral("translation.cancel"))->isHidden());
    QCoreApplication::processEvents();
    if (!outDir().isEmpty()) first->grab().save(outDir() + QStringLiteral("/translation-window.png"));
    QPointer<TextTranslationWindow> guard(first);
    first->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 60'000));
    EXPECT_EQ(TextTranslationWindow::openWindows().size(), 1);
    EXPECT_FALSE(second->model().busy());
    // The source editor drives the model; an empty source disables Translate.
    auto *source = second->findChild<QPlainTextEdit *>(QStringLiteral("translation.source"));
    source->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(second->findChild<QPushButton *>(QStringLiteral("translation.translate"))->isEnabled());
    // Its settings button goes where this window was told.
    second->findChild<QPushButton *>(QStringLiteral("translation.settings"))->click();
    EXPECT_EQ(settingsOpened, 1);
    second->close();
}

// The rendered result is read again only when it changed, a long one on a
// worker; a result set while another is read replaces it for good.
TEST(ActionWindows, ALongResultIsReadAwayFromTheWindow) {
    auto *window = new ScreenshotActionWindow(std::make_unique<ScreenshotActionModel>(
        QStringLiteral("Some text"), std::nullopt, QImage(), QStringLiteral("Crash"), ollama()));
    QPointer<ScreenshotActionWindow> guard(window);
    window->show();
    auto *rendered = window->findChild<QTextBrowser *>(QStringLiteral("scene.rendered"));
    ASSERT_TRUE(rendered);
    QString answer;
    for (int i = 0; i < 2'000; ++i) answer += QStringLiteral("Line %1 of a long answer.\n\n").arg(i);
    window->model().setOutput(answer + QStringLiteral("The **end**."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rendered->toPlainText().endsWith(QStringLiteral("The end.")); }, 60'000));
    EXPECT_TRUE(rendered->toPlainText().startsWith(QStringLiteral("Line 0 of a long answer.")));
    const QTextDocument *shown = rendered->document();
    window->model().setInput(QStringLiteral("Some other text"));
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(rendered->document(), shown) << "an unchanged result is not read again";

    window->model().setOutput(answer + QStringLiteral("More."));
    window->model().setOutput(QStringLiteral("Short."));
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(rendered->toPlainText(), QStringLiteral("Short."));

    window->confirmDiscard = [](QWidget *) { return true; };
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 60'000));
}
