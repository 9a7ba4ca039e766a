#include "controls/accessibility_recovery_view.h"
#include "controls/app_notification.h"
#include "controls/authorization_toggle.h"
#include "controls/escape_ends_wait.h"
#include "controls/escape_key.h"
#include "controls/feedback_hud.h"
#include "controls/font_size_control.h"
#include "controls/save_file_panel.h"
#include "controls/window_front.h"

#include "appearance/brand_icon.h"
#include "appearance/shared_view_styles.h"
#include "core/notification_center.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace tessaron;

namespace {
template <typename Pred> bool waitFor(Pred pred, int ms = 30000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}
} // namespace

// While a wait runs, Esc ends it from whichever of the program's windows has
// the keyboard, before that window's own Esc (a dialog's reject, a field's
// undo) can take it; other keys go on as before, and a wait that ended hears
// no more.
TEST(EscapeEndsWait, EscInAnyWindowEndsTheWaitOnce) {
    QWidget plain;
    QDialog dialog;
    int rejected = 0;
    QObject::connect(&dialog, &QDialog::rejected, [&] { ++rejected; });
    QLineEdit field;
    auto *button = new QPushButton(QStringLiteral("OK"), &dialog);
    button->setDefault(true);
    const struct {
        const char *name;
        QWidget *target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int ended;
    } cases[] = {
        {"a plain window", &plain, Qt::Key_Escape, Qt::NoModifier, 1},
        {"a dialog, whose Esc rejects it", &dialog, Qt::Key_Escape, Qt::NoModifier, 1},
        {"a text field", &field, Qt::Key_Escape, Qt::NoModifier, 1},
        {"another key", &field, Qt::Key_A, Qt::NoModifier, 0},
        {"Shift+Esc", &plain, Qt::Key_Escape, Qt::ShiftModifier, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.target->show();
        int ended = 0;
        {
            EscapeEndsWait wait([&] { ++ended; });
            QTest::keyClick(c.target, c.key, c.modifiers);
            QTest::keyClick(c.target, c.key, c.modifiers);
            QCoreApplication::processEvents();
            EXPECT_EQ(ended, c.ended);
        }
        QTest::keyClick(c.target, c.key, c.modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(ended, c.ended) << "heard after the wait";
        c.target->hide();
    }
    // Only the Esc after the wait reached the dialog.
    EXPECT_EQ(rejected, 1);
}

TEST(FontSizeControl, ParsingAndCommit) {
    auto checkParsing = [] {
        EXPECT_EQ(FontSizeControl::parsedSize(QStringLiteral("  20 \n")), 20.0);
        EXPECT_EQ(FontSizeControl::parsedSize(QStringLiteral("12.5")), 12.5);
        EXPECT_EQ(FontSizeControl::parsedSize(QStringLiteral("1e2")), 100.0);
        for (const char *bad : {"7", "145", "12pt", "12,5", "", "nan", "inf"})
            EXPECT_FALSE(FontSizeControl::parsedSize(QString::fromLatin1(bad)).has_value()) << bad;
    };
    checkParsing();
    {
        // The same under a locale whose decimal separator is a comma.
        QTemporaryDir locales;
        QProcess build;
        build.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     locales.filePath(QStringLiteral("de_DE.UTF-8"))});
        build.waitForFinished(60000);
        const QByteArray savedPath = qgetenv("LOCPATH");
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        const std::string savedNumeric = std::setlocale(LC_NUMERIC, nullptr);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            SCOPED_TRACE("de_DE");
            checkParsing();
            std::setlocale(LC_NUMERIC, savedNumeric.c_str());
        } else {
            std::cerr << "no German locale here (localedef or its sources missing); checked only the C locale\n";
        }
        if (savedPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", savedPath);
    }
    int applied = 0;
    FontSizeControl control(12, [&](double) { ++applied; });
    control.commit(QStringLiteral("144"));
    EXPECT_EQ(control.value(), 144);
    control.commit(QStringLiteral("144"));
    control.commit(QStringLiteral("12pt"));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(control.currentText(), QStringLiteral("144"));
}

TEST(FeedbackHUD, DurationSizeAndReplacement) {
    EXPECT_EQ(FeedbackHUD::defaultDuration(QString(28, QLatin1Char('a'))), 1.0);
    EXPECT_EQ(FeedbackHUD::defaultDuration(QString(29, QLatin1Char('a'))), 3.0);
    // 28 user-perceived characters made of several code points each.
    QString flags;
    for (int i = 0; i < 28; ++i) flags += QStringLiteral("e\u0301");
    EXPECT_EQ(FeedbackHUD::defaultDuration(flags), 1.0);
    EXPECT_EQ(FeedbackHUD::panelSize(QString(), false), QSize(96, 36));
    const QSize longOne = FeedbackHUD::panelSize(QStringLiteral("word ").repeated(60), false);
    EXPECT_EQ(longOne.width(), 360);
    EXPECT_GT(longOne.height(), 36);
    const QString medium = QStringLiteral("Saved to the library");
    EXPECT_EQ(FeedbackHUD::panelSize(medium, true).width() - FeedbackHUD::panelSize(medium, false).width(), 22);

    FeedbackHUD::show(QStringLiteral("first"));
    FeedbackHUD::show(QStringLiteral("second"));
    ASSERT_TRUE(waitFor([] { return FeedbackHUD::currentMessage() == QStringLiteral("second"); }));
    QWidget *panel = FeedbackHUD::currentPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    FeedbackHUD::show(QStringLiteral("gone soon"), std::nullopt, FeedbackAnchor::none(), 0.05);
    ASSERT_TRUE(waitFor([] { return FeedbackHUD::currentMessage() == QStringLiteral("gone soon"); }));
    EXPECT_TRUE(waitFor([] { return FeedbackHUD::currentPanel() == nullptr; }));
}

// An alert raised from a worker thread is painted while it waits for the
// user, and the application's own event loop keeps running meanwhile.
TEST(ErrorAlert, IsPaintedWhileTheApplicationRunsOn) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint && qobject_cast<QMessageBox *>(watched)) ++paints;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    std::thread worker(
        [] { presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The disk is full.")); });
    worker.join();
    QMessageBox *box = nullptr;
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = true; }); // runs only if nothing blocks the loop
    // A blocked loop is ended by closing the box from a timer.
    QTimer::singleShot(3000, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w)) b->close();
    });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && !(box && counter.paints > 0 && loopRan)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) box = b;
    }
    qApp->removeEventFilter(&counter);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible()) << "still waiting for the user";
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(box->text(), QStringLiteral("Could Not Save"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("The disk is full."));
    box->close();
}

// The same failure three times (a save retried) is one alert; another
// failure is one more. Also while a capture holds alerts back.
TEST(ErrorAlert, TheSameFailureAgainIsOneAlert) {
    const auto open = [] {
        std::vector<QMessageBox *> boxes;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) boxes.push_back(b);
        return boxes;
    };
    const auto settle = [] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held back by a capture" : "shown at once");
        auto hold = held ? std::make_unique<AlertHold>() : nullptr;
        for (int i = 0; i < 3; ++i)
            presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The folder is read-only."));
        presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The disk is full."));
        settle();
        if (held) {
            EXPECT_TRUE(open().empty());
            hold.reset();
        }
        ASSERT_TRUE(waitFor([&] { return open().size() >= 2; }));
        settle();
        std::vector<QString> details;
        for (QMessageBox *box : open()) details.push_back(box->informativeText());
        std::sort(details.begin(), details.end());
        EXPECT_EQ(details, (std::vector<QString>{QStringLiteral("The disk is full."),
                                                 QStringLiteral("The folder is read-only.")}));
        // Once closed, the failure is told again.
        for (QMessageBox *box : open()) box->close();
        ASSERT_TRUE(waitFor([&] { return open().empty(); }));
    }
    presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The disk is full."));
    ASSERT_TRUE(waitFor([&] { return open().size() == 1; }));
    for (QMessageBox *box : open()) box->close();
}

TEST(SharedPreferences, SwitchDefaultsAndMenuBarNotification) {
    auto &defaults = platform::UserDefaults::standard();
    EXPECT_FALSE(menuBarShowsName());
    EXPECT_FALSE(restoreSelectionEnabled());
    EXPECT_TRUE(autoArchiveEnabled());
    EXPECT_TRUE(libraryFiltersWatermarks());
    EXPECT_TRUE(autoOCREnabled());
    EXPECT_TRUE(selectionToolbarEnabled());
    defaults.setString(QStringLiteral("corvane.autoOCR"), QStringLiteral("no"));
    EXPECT_TRUE(autoOCREnabled());
    int posts = 0;
    auto &center = core::NotificationCenter::defaultCenter();
    core::ObserverToken token(center, center.addObserver(AppNotification::menuBarAppearanceChanged(),
                                                         [&](const QString &, const QVariantMap &) { ++posts; }));
    setMenuBarShowsName(true);
    EXPECT_TRUE(menuBarShowsName());
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(AppNotification::changedPublicImageIDs({}).isEmpty());
    EXPECT_TRUE(
        AppNotification::changedPublicImageIDs({{QStringLiteral("publicImageIDs"), QStringLiteral("x")}}).isEmpty());
    const QSet<QUuid> ids = {QUuid::createUuid()};
    EXPECT_EQ(AppNotification::changedPublicImageIDs(AppNotification::libraryChangeUserInfo(ids)), ids);
}

TEST(PermissionViews, RecoveryBlockFollowsThePermissionAndToggleFlips) {
    bool granted = false;
    int rechecks = 0;
    AccessibilityRecoveryView view([&] { return granted; }, [&] { ++rechecks; });
    EXPECT_FALSE(view.isHidden());
    EXPECT_FALSE(view.disclosure()->isExpanded());
    view.disclosure()->row()->click();
    EXPECT_TRUE(view.disclosure()->isExpanded());
    granted = true;
    view.refresh();
    EXPECT_TRUE(view.isHidden());

    AuthorizationToggle toggle(QStringLiteral("Share usage data"));
    toggle.resize(toggle.sizeHint());
    EXPECT_FALSE(toggle.isChecked());
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());

    BrandIcon icon(64);
    EXPECT_EQ(icon.size(), QSize(64, 64)); // keeps its square even without artwork
    // The shipped icon, rendered from its SVG into the runtime layout.
    const QImage &image = BrandIcon::image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(512, 512));
    EXPECT_EQ(qAlpha(image.pixel(256, 256)), 255);
    EXPECT_EQ(qAlpha(image.pixel(3, 3)), 0); // rounded corners
    const QList<QSize> sizes = BrandIcon::applicationIcon().availableSizes();
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

// Where the desktop's chooser cannot be asked, our own dialog opens with the
// keyboard in its name field, so Return saves at once (with the filter's
// suffix added) and Esc cancels.
TEST(SaveFilePanel, OurOwnDialogTakesTheKeyboardAtOnceSoReturnSaves) {
    QTemporaryDir dir;
    platform::SaveFileQuestion question;
    question.folder = dir.path();
    question.name = QStringLiteral("shot");
    question.filterName = QStringLiteral("PNG");
    question.patterns = {QStringLiteral("*.png")};
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        std::optional<QString> chosen;
        askWhereToSaveInOwnDialog(
            question, [&](const QString &path) { chosen = path; }, QStringLiteral("test.save"));
        QWidget *dialog = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->objectName() == QLatin1String("test.save") && window->isVisible()) dialog = window;
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(qobject_cast<QLineEdit *>(focus), nullptr) << "the name field does not have the keyboard";
        EXPECT_EQ(focus->window(), dialog);
        QTest::keyClick(focus, key);
        ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }, 5000));
        EXPECT_EQ(*chosen, key == Qt::Key_Return ? dir.filePath(QStringLiteral("shot.png")) : QString());
    }
}

// A window brought to the front brings the dialogs over it (a sheet, a
// question) with it, each over it again, restored where minimised on its
// own; a modal one takes the keyboard, since the window itself takes none.
// A dialog already dismissed stays so.
TEST(WindowFront, AWindowComesForwardWithTheDialogsOverIt) {
    const struct {
        const char *name;
        Qt::WindowModality modality;
        bool minimised; // the dialog, minimised with its window
        bool dismissed;
        bool nested; // a dialog over the dialog, which holds the keyboard
    } rows[] = {
        {"a minimised sheet", Qt::WindowModal, true, false, false},
        {"a minimised question over the application", Qt::ApplicationModal, true, false, false},
        {"a sheet left shown", Qt::WindowModal, false, false, false},
        {"a minimised sheet over a minimised sheet", Qt::WindowModal, true, false, true},
        {"a minimised dialog that is not modal", Qt::NonModal, true, false, false},
        {"a dismissed sheet", Qt::WindowModal, false, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        window.setWindowTitle(QStringLiteral("window"));
        window.resize(320, 240);
        window.setWindowState(Qt::WindowMaximized);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Parented to a widget inside the window, as a view's own questions are.
        auto *inner = new QWidget(&window);
        auto *dialog = new QDialog(inner);
        dialog->setWindowModality(row.modality);
        dialog->show();
        QDialog *over = nullptr;
        if (row.nested) {
            over = new QDialog(dialog);
            over->setWindowModality(Qt::WindowModal);
            over->show();
        }
        QWidget *keyboard = over ? over : row.modality == Qt::NonModal ? &window : dialog;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(keyboard));
        if (row.dismissed) dialog->hide();
        showWindowMinimised(&window);
        for (QWidget *shown : {static_cast<QWidget *>(dialog), static_cast<QWidget *>(over)})
            if (shown && row.minimised) showWindowMinimised(shown);
        ASSERT_TRUE(windowMinimised(&window));

        bringWindowToFront(&window);
        EXPECT_FALSE(windowMinimised(&window));
        EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
        if (row.dismissed) {
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }, 5000));
            continue;
        }
        for (QWidget *shown : {static_cast<QWidget *>(dialog), static_cast<QWidget *>(over)}) {
            if (!shown) continue;
            EXPECT_TRUE(shown->isVisible());
            EXPECT_FALSE(windowMinimised(shown));
        }
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == keyboard; }, 5000))
            << "the keyboard is with " << (QApplication::activeWindow() ? "another window" : "no window");
    }
}

namespace {

// A field that uses Esc itself, claiming it ahead of the window's
// shortcuts as a completer's popup does.
class EscUsingField : public QLineEdit {
  protected:
    bool event(QEvent *event) override {
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            ++used;
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

  public:
    int used = 0;
};

} // namespace

// Esc acts once wherever the keyboard is in the window, whether or not the
// toolkit counts the window active yet (the desktop can hand a window the
// keyboard and the key together, the key read first); an Esc a widget uses
// itself, and Esc with a modifier, do nothing.
TEST(EscapeKey, EscActsOnceFromAnyWidgetActiveOrNot) {
    struct Case {
        const char *name;
        bool active;
        enum { window, field, escUsingField } at;
        Qt::KeyboardModifiers modifiers;
        int acts;
    };
    const Case cases[] = {
        {"active, in a field", true, Case::field, Qt::NoModifier, 1},
        {"active, on the window", true, Case::window, Qt::NoModifier, 1},
        {"not yet active, in a field", false, Case::field, Qt::NoModifier, 1},
        {"not yet active, on the window", false, Case::window, Qt::NoModifier, 1},
        {"a field that uses Esc, active", true, Case::escUsingField, Qt::NoModifier, 0},
        {"a field that uses Esc, not yet active", false, Case::escUsingField, Qt::NoModifier, 0},
        {"Shift+Esc, not yet active", false, Case::field, Qt::ShiftModifier, 0},
    };
    QWidget other;
    other.resize(200, 100);
    other.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto *field = new QLineEdit(&window);
        auto *using_ = new EscUsingField;
        using_->setParent(&window);
        using_->move(0, 40);
        int acts = 0;
        onEscape(&window, [&] { ++acts; });
        window.resize(240, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QWidget *active = c.active ? &window : &other;
        QApplication::setActiveWindow(active);
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == active; }, 5000));
        QWidget *target = c.at == Case::window  ? static_cast<QWidget *>(&window)
                          : c.at == Case::field ? static_cast<QWidget *>(field)
                                                : static_cast<QWidget *>(using_);
        // Shortcuts first, then the widget and up its parents, as a key from the desktop goes.
        QTest::keyClick(target, Qt::Key_Escape, c.modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(acts, c.acts);
        if (c.at == Case::escUsingField) {
            EXPECT_EQ(using_->used, 1);
        }
    }
}
