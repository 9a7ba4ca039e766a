// The capture overlay as a user meets it: known content on a real X server,
// a drag and key presses sent through XTest by another client (xdotool).
#include "analytics/analytics_operation.h"
#include "shortcuts/shortcut_store.h"
#include "capture/privacy/privacy_review.h"
#include "capture/session/delayed_capture.h"
#include "capture/session/display_snapshot.h"
#include "capture/session/screen_freeze.h"
#include "capture/session/window_capture.h"
#include "capture/annotations/annotation_text_view.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/session/window_candidates.h"
#include "capture/pixels/window_hover_outline.h"
#include "capture/snip_session.h"
#include "capture/tools/snip_change.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "capture/tools/snip_tool_model.h"
#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "ocr/results/result_panel.h"
#include "core/serial_queue.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "platform/portal_screen_source.h"
#include "platform/user_defaults.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include "platform/screen_source.h"
#include "tests/support/input_seen.h"
#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"
#include "tests/support/window_placed.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_ocr.h"

namespace tessaron::testing {
extern VirtualDisplay *g_overlayDisplay;
}

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

QRgb patternAt(int x, int y) {
    return qRgb(x % 256, y % 256, (x / 256 * 40 + y / 256 * 90) % 256);
}

// Whether the screen shows `colour` at `at` (what a capture would read there).
bool screenShows(const QPoint &at, QRgb colour) {
    const QImage pixel = testScreen().grab(QRect(at, QSize(1, 1)));
    return !pixel.isNull() && pixel.pixel(0, 0) == (colour | 0xFF000000u);
}

// A borderless window over the whole screen whose every pixel is known.
class PatternWindow : public QWidget {
  public:
    PatternWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        image_ = QImage(g.size(), QImage::Format_RGB32);
        for (int y = 0; y < g.height(); ++y)
            for (int x = 0; x < g.width(); ++x) image_.setPixel(x, y, patternAt(x, y));
        setGeometry(g);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, image_); }

  private:
    QImage image_;
};

// Runs xdotool without blocking the event loop that must answer its input.
bool xdotool(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000)) return false;
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool waitFor(const std::function<bool()> &done) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(15000));
}

// The overlays on screen (each one the content of its screen's panel).
std::vector<SnipOverlayWindow *> overlayWindows() {
    std::vector<SnipOverlayWindow *> out;
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *window = qobject_cast<SnipOverlayWindow *>(widget); window && window->isVisible())
            out.push_back(window);
    return out;
}

class OverlayTest : public ::testing::Test {
  protected:
    // What the sessions of a test hand over to; empty receivers show disabled.
    // The countdown every session of a test cancels; its end opens a
    // capture as the application's does.
    int countdownEnds = 0;
    DelayedCapture delayed{[this] {
        ++countdownEnds;
        SnipSession::start(services, SnipMode::screenshot(), true, true);
    }};
    ShortcutStore shortcuts{platform::UserDefaults::standard()};
    SnipSession::Services services{testScreen(), delayed, shortcuts};
    // Where the captures the pins' services archive are filed.
    QTemporaryDir libraryFolder;
    LibraryStore library{libraryFolder.filePath(QStringLiteral("library")), tessaron::testing::testOcr()};
    ImageSaveQueue saves;

    void SetUp() override {
        if (!testing::g_overlayDisplay) GTEST_SKIP() << "Xvfb is not available";
        pattern_ = std::make_unique<PatternWindow>();
        pattern_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pattern_.get()));
        // Drawn on the server: its pixels are what a capture reads.
        ASSERT_TRUE(waitFor([] { return screenShows(QPoint(517, 333), patternAt(517, 333)); }));
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        delayed.cancel();
        if (SnipSession *session = SnipSession::active()) session->dismiss();
        for (PinWindow *pin : PinWindowStack::pins()) pin->closeDiscard();
        // Filing in the library runs on its own queue: let it end before the next test.
        library.ioQueue().waitForIdle();
        pattern_.reset();
        // Its window gone from the server before the next test shows its own.
        QGuiApplication::sync();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens a session and waits until its overlay is mapped with the keyboard.
    void openSession() {
        SnipSession::start(services, SnipMode::screenshot(), true);
        ASSERT_NE(SnipSession::active(), nullptr);
        ASSERT_EQ(SnipSession::active()->overlays().size(), size_t(QGuiApplication::screens().size()));
        auto *window = overlayWindows().front();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        ASSERT_TRUE(waitFor([window] { return window->isActiveWindow() || QWidget::keyboardGrabber() == window; }));
        ASSERT_TRUE(testing::placedSoon(window)); // the first drag lands on it, not beside it
    }

    std::unique_ptr<PatternWindow> pattern_;
};

TEST_F(OverlayTest, DragThenReturnCopiesExactlyTheSelectedPixelsAsPng) {
    QStringList activities;
    PinWindowServices pins{testScreen(), shortcuts, library, saves};
    pins.recordActivity = [&](const QString &kind, const QString &title) { activities << kind + ' ' + title; };
    services.pins = std::make_shared<const PinWindowServices>(std::move(pins));
    openSession();
    const std::vector<SnipOverlayWindow *> windows = overlayWindows();
    ASSERT_EQ(windows.size(), 1u);
    // The frozen image is the screen as it was: the pattern, pixel for pixel.
    const QImage frozen = windows.front()->frozen().image;
    ASSERT_EQ(frozen.size(), QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_EQ(frozen.pixel(517, 333), patternAt(517, 333));

    ASSERT_TRUE(xdotool({"mousemove", "90", "110"}));
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-pick.png"));
    ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "180", "200", "mousemove", "300",
                         "260", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return !windows.front()->selection().isEmpty(); }));
    EXPECT_EQ(windows.front()->selection(), QRectF(100, 120, 200, 140));

    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-selection.png"));

    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));

    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(mime, nullptr);
    ASSERT_TRUE(mime->hasFormat(QStringLiteral("image/png")));
    const QByteArray png = mime->data(QStringLiteral("image/png"));
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage copied = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(copied.size(), QSize(200, 140));
    int wrong = 0;
    for (int y = 0; y < copied.height(); ++y)
        for (int x = 0; x < copied.width(); ++x)
            if (copied.pixel(x, y) != patternAt(100 + x, 120 + y)) ++wrong;
    EXPECT_EQ(wrong, 0);
    // The copy says so, and is an activity of the day.
    EXPECT_TRUE(
        waitFor([] { return FeedbackHUD::currentMessage() == L10n::feedback(FeedbackUIKey::feedback_copied); }));
    EXPECT_EQ(activities, QStringList{QStringLiteral("copied 200 × 140")});
}

// A timed capture is an analytics operation from the start request to the
// overlay's close; an untimed one records none.
TEST_F(OverlayTest, ATimedCaptureIsOneAnalyticsOperationThatEndsWithTheOverlay) {
    std::vector<std::pair<AnalyticsAction, AnalyticsEntryPoint>> begun;
    std::vector<std::shared_ptr<AnalyticsOperation>> operations;
    services.beginOperation = [&](AnalyticsAction action, AnalyticsEntryPoint entry) {
        begun.emplace_back(action, entry);
        operations.push_back(
            std::make_shared<AnalyticsOperation>(nullptr, AnalyticsEvent{}, QUuid(), [] { return 0.0; }));
        return operations.back();
    };
    openSession();
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun.front(), std::make_pair(AnalyticsAction::captureSelection, AnalyticsEntryPoint::capture));
    EXPECT_EQ(operations.front()->event().stage, AnalyticsStage::interaction);
    EXPECT_FALSE(operations.front()->finished());
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
    EXPECT_TRUE(operations.front()->finished());

    SnipSession::start(services, SnipMode::screenshot(), false);
    EXPECT_EQ(begun.size(), 1u);
}

TEST_F(OverlayTest, ARectangleDrawnWithTheToolbarAppearsInTheCopyAndUndoRemovesIt) {
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "300", "300", "mousemove", "400",
                         "380", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    // The toolbar sits just below the selection, inside the screen.
    const QRect bar = window->toolbar()->geometry();
    EXPECT_GE(bar.top(), 380);
    EXPECT_LE(bar.bottom(), window->height());

    // Copy, pin and save have their receivers; text recognition is not installed here.
    for (const auto &[id, enabled] : {std::pair{"snip.copy", true}, std::pair{"snip.pin", true},
                                      std::pair{"snip.save", true}, std::pair{"snip.ocr", false}}) {
        QWidget *control = window->toolbar()->control(QString::fromLatin1(id));
        ASSERT_NE(control, nullptr) << id;
        EXPECT_EQ(control->isEnabled(), enabled) << id;
    }

    QWidget *rectTool = window->toolbar()->control(QStringLiteral("snip.tool.rect"));
    ASSERT_NE(rectTool, nullptr);
    const QPoint at = rectTool->mapToGlobal(rectTool->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->toolModel()->kind() == PaintKind::rect; }));

    // From (150, 150) to (250, 230) on screen: canvas points (50, 30) to (150, 110).
    ASSERT_TRUE(xdotool({"mousemove", "150", "150", "mousedown", "1", "mousemove", "200", "200", "mousemove", "250",
                         "230", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->items().size() == 1; }));
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-toolbar.png"));

    const auto changedOnEdge = [](const QImage &image) {
        int changed = 0;
        for (int y = 40; y < 100; ++y)
            if (image.pixel(50, y) != patternAt(150, 120 + y)) ++changed;
        return changed;
    };
    QImage drawn = window->selectedImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), QSize(300, 260));
    EXPECT_GT(changedOnEdge(drawn), 50);
    EXPECT_EQ(drawn.pixel(100, 70), patternAt(200, 190)); // inside the outline: untouched

    // Undo takes it away, redo brings it back.
    ASSERT_TRUE(xdotool({"key", "ctrl+z"}));
    ASSERT_TRUE(waitFor([&] { return window->items().empty(); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+z"}));
    ASSERT_TRUE(waitFor([&] { return window->items().size() == 1; }));

    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(mime, nullptr);
    const QImage copied =
        QImage::fromData(mime->data(QStringLiteral("image/png")), "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(copied.size(), QSize(300, 260));
    EXPECT_GT(changedOnEdge(copied), 50);
    EXPECT_EQ(copied.pixel(100, 70), patternAt(200, 190));
    EXPECT_EQ(copied.pixel(5, 5), patternAt(105, 125));
}

// The toolbar's tips name the user's keys, not the built-in ones.
TEST_F(OverlayTest, TheToolbarTipsNameTheUsersKeys) {
    const ShortcutConfiguration before = shortcuts.configuration();
    ShortcutConfiguration changed = before;
    changed.overrides.insert(rawValue(AppShortcut::pixelInspector), ShortcutOverride{});
    ASSERT_FALSE(shortcuts.save(changed).has_value());
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    window->applySelection(QRectF(100, 100, 300, 200));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    QWidget *inspector = window->toolbar()->control(QStringLiteral("snip.pixelInspector"));
    ASSERT_NE(inspector, nullptr);
    const QString disabled = L10n::settings(SettingsUIKey::shortcuts_disabled);
    EXPECT_TRUE(inspector->toolTip().endsWith(QStringLiteral(" · ") + disabled)) << qPrintable(inspector->toolTip());
    shortcuts.save(before);
}

TEST_F(OverlayTest, TypedTextAndAMovedArrowAreCarriedIntoTheCopy) {
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "300", "300", "mousemove", "500",
                         "420", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    const auto clickControl = [&](const char *id) {
        QWidget *control = window->toolbar()->control(QString::fromLatin1(id));
        if (!control) return false;
        const QPoint at = control->mapToGlobal(control->rect().center());
        return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    };
    const auto shot = [](const char *name) {
        if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
            testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QLatin1Char('/') +
                                                  QString::fromLatin1(name));
    };

    ASSERT_TRUE(clickControl("snip.tool.arrow"));
    ASSERT_TRUE(waitFor([&] { return window->toolModel()->kind() == PaintKind::arrow; }));
    ASSERT_TRUE(xdotool({"mousemove", "150", "160", "mousedown", "1", "mousemove", "220", "180", "mousemove", "300",
                         "200", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->items().size() == 1; }));

    // Typing goes to the inline editor while it is open; Ctrl+Return keeps the text.
    ASSERT_TRUE(clickControl("snip.tool.text"));
    ASSERT_TRUE(waitFor([&] { return window->toolModel()->kind() == PaintKind::text; }));
    ASSERT_TRUE(xdotool({"mousemove", "200", "300", "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->textEditor() != nullptr; }));
    ASSERT_TRUE(xdotool({"type", "Hi there"}));
    shot("overlay-text-typing.png");
    ASSERT_TRUE(xdotool({"key", "ctrl+Return"}));
    ASSERT_TRUE(waitFor([&] { return window->items().size() == 2 && !window->textEditor(); }));
    EXPECT_EQ(window->items()[1]->text, QStringLiteral("Hi there"));

    // With the select tool the arrow is picked by its shaft and dragged 100 points down.
    ASSERT_TRUE(clickControl("snip.tool.none"));
    ASSERT_TRUE(waitFor([&] { return window->toolModel()->kind() == PaintKind::none; }));
    ASSERT_TRUE(xdotool({"mousemove", "225", "180", "mousedown", "1", "mousemove", "225", "230", "mousemove", "225",
                         "280", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->items()[0]->points[0] == QPointF(50, 140); }));
    EXPECT_EQ(window->selectedObject(), window->items()[0]);
    shot("overlay-arrow-picked.png");

    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(mime, nullptr);
    const QImage copied =
        QImage::fromData(mime->data(QStringLiteral("image/png")), "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(copied.size(), QSize(400, 300));
    // The arrow's shaft where it was moved to, none where it was drawn; the text in place.
    const auto differs = [&](QRect area) {
        int changed = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (copied.pixel(x, y) != patternAt(100 + x, 120 + y)) ++changed;
        return changed;
    };
    EXPECT_GT(differs(QRect(115, 150, 20, 20)), 10);
    EXPECT_EQ(differs(QRect(115, 50, 20, 20)), 0);
    EXPECT_GT(differs(QRect(100, 180, 60, 20)), 20);
}

// Text still being typed when Copy is clicked: the one click keeps the text
// and copies, the first time and again in the next capture.
TEST_F(OverlayTest, OneClickOnCopyWhileTypingKeepsTheTextAndCopies) {
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        const char *tool = "snip.tool.text";
        QGuiApplication::clipboard()->clear();
        openSession();
        SnipOverlayWindow *window = overlayWindows().front();
        ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "300", "300", "mousemove", "500",
                             "420", "mouseup", "1"}));
        ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
        const auto controlAt = [&](const char *id) {
            QWidget *control = window->toolbar()->control(QString::fromLatin1(id));
            return control ? std::optional<QPoint>(control->mapToGlobal(control->rect().center())) : std::nullopt;
        };
        const std::optional<QPoint> toolAt = controlAt(tool);
        ASSERT_TRUE(toolAt);
        ASSERT_TRUE(xdotool({"mousemove", QString::number(toolAt->x()), QString::number(toolAt->y()), "click", "1"}));
        ASSERT_TRUE(waitFor([&] { return window->toolModel()->kind() == PaintKind::text; }));
        ASSERT_TRUE(xdotool({"mousemove", "200", "300", "click", "1"}));
        ASSERT_TRUE(waitFor([&] { return window->textEditor() != nullptr; }));
        ASSERT_TRUE(xdotool({"type", "42"}));
        ASSERT_TRUE(waitFor([&] { return window->textEditor()->toPlainText() == QStringLiteral("42"); }));
        const std::optional<QPoint> copyAt = controlAt("snip.copy");
        ASSERT_TRUE(copyAt);
        ASSERT_TRUE(xdotool({"mousemove", QString::number(copyAt->x()), QString::number(copyAt->y()), "click", "1"}));
        ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; })) << "the click only ended the typing";
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        ASSERT_NE(mime, nullptr);
        const QImage copied =
            QImage::fromData(mime->data(QStringLiteral("image/png")), "PNG").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(copied.size(), QSize(400, 300));
        // The text is in the copy, where it was typed.
        int changed = 0;
        for (int y = 170; y < 210; ++y)
            for (int x = 95; x < 160; ++x) changed += copied.pixel(x, y) != patternAt(100 + x, 120 + y);
        EXPECT_GT(changed, 20);
    }
}

TEST_F(OverlayTest, CollectHandsTheAnnotatedImageOverAndClosesWhileUnreceivedActionsStayDisabled) {
    std::optional<CaptureHandOver> received;
    services.knowledge = [&](const CaptureHandOver &handOver) { received = handOver; };
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    window->applySelection(QRectF(100, 120, 200, 100));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    for (const auto &[id, enabled] :
         {std::pair{"snip.collect", true}, std::pair{"snip.ask", false}, std::pair{"snip.editor", false},
          std::pair{"snip.scrolling", false}, std::pair{"snip.watermark", false}}) {
        QWidget *control = window->toolbar()->control(QString::fromLatin1(id));
        ASSERT_NE(control, nullptr) << id;
        EXPECT_EQ(control->isEnabled(), enabled) << id;
    }
    // The palette goes to the clipboard as text; the overlay stays.
    window->performExtra(SnipExtraAction::paletteExport(PaletteFormat::hex));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QLatin1Char('#')));
    EXPECT_EQ(QGuiApplication::clipboard()->text().count(QLatin1Char('#')), 6);
    ASSERT_NE(SnipSession::active(), nullptr);

    QWidget *collect = window->toolbar()->control(QStringLiteral("snip.collect"));
    const QPoint at = collect->mapToGlobal(collect->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return received.has_value(); }));
    EXPECT_EQ(SnipSession::active(), nullptr);
    EXPECT_EQ(received->image.size(), QSize(200, 100));
    EXPECT_EQ(received->image.pixel(10, 10), patternAt(110, 130));
    EXPECT_EQ(received->globalRect, QRect(100, 120, 200, 100));
}

// Saves what the X server shows when TESSARON_SHOT_DIR names a folder.
void saveShot(const QString &name) {
    const QString folder = qEnvironmentVariable("TESSARON_SHOT_DIR");
    if (folder.isEmpty()) return;
    testing::settleScreen();
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Black text on white over the whole screen.
class TextWindow : public QWidget {
  public:
    explicit TextWindow(QStringList lines)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
          lines_(std::move(lines)) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        QFont font = p.font();
        font.setPixelSize(30);
        p.setFont(font);
        p.setPen(Qt::black);
        for (int i = 0; i < lines_.size(); ++i) p.drawText(QPointF(120, 170 + 70 * i), lines_[i]);
    }

  private:
    QStringList lines_;
};

// The text lines of the frozen screen are found after the overlay opens;
// holding Ctrl offers the line under the pointer, and a click with Ctrl held
// makes that line the selection.
TEST_F(OverlayTest, HoldingCtrlOverALineOfTextSelectsThatLine) {
    TextWindow text(
        {QStringLiteral("Quarterly figures are attached below"), QStringLiteral("Nothing else follows today")});
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    ASSERT_TRUE(waitFor([] { return screenShows(QPoint(5, 190), qRgb(255, 255, 255)); })); // drawn on the server
    ASSERT_TRUE(xdotool({"mousemove", "260", "162"}));
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    // Two lines drawn with their baselines at 170 and 240, 30 pixels high.
    ASSERT_TRUE(waitFor([&] { return window->textBlocks().size() >= 2; }));
    for (const QRectF &line : window->textBlocks()) {
        EXPECT_GE(line.height(), 4);
        EXPECT_GE(line.left(), 110) << qPrintable(QDebug::toString(line));
    }
    EXPECT_FALSE(window->hoverText()) << "offered without Ctrl";

    ASSERT_TRUE(xdotool({"keydown", "ctrl"}));
    ASSERT_TRUE(waitFor([&] { return window->hoverText().has_value(); }));
    const QRectF line = *window->hoverText();
    EXPECT_LE(line.left(), 125);
    EXPECT_GT(line.right(), 450);
    EXPECT_LT(line.top(), 152);
    EXPECT_GT(line.bottom(), 168);
    EXPECT_LT(line.bottom(), 205) << "the second line is a line of its own";
    saveShot(QStringLiteral("text-line-hover"));

    ASSERT_TRUE(xdotool({"click", "1", "keyup", "ctrl"}));
    ASSERT_TRUE(waitFor([&] { return window->selection() == line; }));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    saveShot(QStringLiteral("text-line-selected"));
}

TEST_F(OverlayTest, RedactFindsAnAddressInTheCaptureAndTheReviewCoversIt) {
    TextWindow text({QStringLiteral("Contact: someone@example.com"), QStringLiteral("Nothing secret here")});
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    ASSERT_TRUE(waitFor([] { return screenShows(QPoint(5, 190), qRgb(255, 255, 255)); })); // drawn on the server
    // Tesseract itself, reading English only to keep the test short.
    services.readPrivacyBands = [](const QImage &band) {
        platform::RecognizeTextRequest request;
        request.recognitionLanguages = {QStringLiteral("en-US")};
        request.usesLanguageCorrection = false;
        platform::ImageRequestHandler(band).perform(request);
        return std::move(request.results);
    };
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    window->applySelection(QRectF(100, 100, 600, 200));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    QAction *redact = window->toolbar()->findChild<QAction *>(QStringLiteral("snip.more.redact"));
    ASSERT_NE(redact, nullptr);
    EXPECT_TRUE(redact->isEnabled());
    redact->trigger();
    EXPECT_TRUE(window->privacyScanning());
    tessaron::testing::waitUntil([&] { return !window->privacyScanning(); }, std::chrono::milliseconds(90000));
    ASSERT_TRUE(window->privacyReviewOpen()) << window->toolModel()->hint().toStdString();
    ASSERT_EQ(PrivacyReviewController::openReviews().size(), 1u);
    PrivacyReviewController *review = PrivacyReviewController::openReviews().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    ASSERT_EQ(review->model()->regions().size(), 1u);
    EXPECT_EQ(review->model()->regions()[0].kindIndex, 1);
    // The first line's box, in pixels of the selection.
    const QRectF found = review->model()->regions()[0].rect;
    EXPECT_LT(found.top(), 70);
    EXPECT_GT(found.bottom(), 60);
    saveShot(QStringLiteral("privacy-review"));
    ASSERT_TRUE(waitFor([review] { return review->isActiveWindow(); })); // where Return goes

    // Return from another client applies; the overlay takes the keyboard back.
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([&] { return PrivacyReviewController::openReviews().empty(); }));
    ASSERT_EQ(window->items().size(), 1u);
    EXPECT_EQ(window->items().front()->kind(), PaintKind::cover);
    ASSERT_TRUE(waitFor([window] { return QWidget::keyboardGrabber() == window; }));
    saveShot(QStringLiteral("privacy-covered"));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->mimeData()->hasImage(); }));
    const QImage copied = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
    // Where the address stood is now the charcoal cover.
    const QPoint inside = found.center().toPoint();
    EXPECT_EQ(QColor(copied.pixel(inside)).rgb(), QColor::fromRgbF(0.22f, 0.22f, 0.22f).rgb());
    EXPECT_EQ(QColor(copied.pixel(5, 190)).rgb(), QColor(Qt::white).rgb());
}

TEST_F(OverlayTest, TheRulerMeasuresARunOfLikePixelsUnderThePointer) {
    TextWindow text({QStringLiteral("Measure me")});
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    ASSERT_TRUE(waitFor([] { return screenShows(QPoint(5, 190), qRgb(255, 255, 255)); })); // drawn on the server
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    window->applySelection(QRectF(100, 100, 400, 150));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    QWidget *measure = window->toolbar()->control(QStringLiteral("snip.measure"));
    ASSERT_NE(measure, nullptr);
    const QPoint at = measure->mapToGlobal(measure->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->captureRuler().has_value(); }));
    // Over the white row below the text the run spans the whole selection.
    ASSERT_TRUE(xdotool({"mousemove", "300", "230"}));
    ASSERT_TRUE(waitFor([&] { return window->captureRuler()->reading().has_value(); }));
    EXPECT_EQ(window->captureRuler()->reading()->roundedLength(), 400);
    saveShot(QStringLiteral("measure"));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitFor([&] { return !window->captureRuler(); }));
    EXPECT_NE(SnipSession::active(), nullptr);
}

TEST_F(OverlayTest, ShareKeepsTheOverlayUntilTheShareIsReadyAndClosesOnlyOnSuccess) {
    std::vector<std::pair<CaptureHandOver, std::function<void(bool)>>> shares;
    services.share = [&](const CaptureHandOver &handOver, std::function<void(bool)> done) {
        shares.emplace_back(handOver, std::move(done));
    };
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    window->applySelection(QRectF(100, 120, 200, 100));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    QAction *share = window->toolbar()->findChild<QAction *>(QStringLiteral("snip.more.share"));
    ASSERT_TRUE(share && share->isEnabled());
    share->trigger();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].first.image.pixel(10, 10), patternAt(110, 130));
    EXPECT_TRUE(window->sharingImage());
    share->trigger(); // waits for the first
    EXPECT_EQ(shares.size(), 1u);
    shares[0].second(false);
    ASSERT_NE(SnipSession::active(), nullptr);
    EXPECT_FALSE(window->sharingImage());
    share->trigger();
    ASSERT_EQ(shares.size(), 2u);
    shares[1].second(true);
    EXPECT_EQ(SnipSession::active(), nullptr);
}

TEST_F(OverlayTest, AManagedWindowIsACandidateWithItsFrameAndAClickSelectsIt) {
    QWidget managed;
    managed.setWindowTitle(QStringLiteral("Candidate"));
    managed.setGeometry(300, 200, 400, 250);
    managed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&managed));
    ASSERT_TRUE(waitFor([&] { return managed.frameGeometry() != managed.geometry(); })); // framed by openbox
    const QRect frame = managed.frameGeometry();

    const std::vector<WindowCandidate> candidates = WindowCandidate::list(testScreen());
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const WindowCandidate &c) { return c.windowID == managed.winId(); });
    ASSERT_NE(found, candidates.end());
    EXPECT_EQ(found->rect, frame);
    EXPECT_EQ(found->ownerPID, qint32(QCoreApplication::applicationPid()));
    EXPECT_EQ(WindowCandidate::topmost(frame.center(), candidates)->windowID, managed.winId());
    EXPECT_TRUE(WindowCandidate::list(testScreen(), {quint32(managed.winId())}).size() < candidates.size());

    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    const QPoint inside = frame.center();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(inside.x()), QString::number(inside.y())}));
    ASSERT_TRUE(waitFor([&] { return window->hoveredWindow() == frame; }));
    // The glowing outline surrounds the hovered window, and goes with the pick phase.
    ASSERT_NE(window->hoverOutline(), nullptr);
    EXPECT_TRUE(window->hoverOutline()->isVisible());
    EXPECT_TRUE(window->hoverOutline()->geometry().contains(frame));
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-hover.png"));
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(waitFor([&] { return !window->selection().isEmpty(); }));
    EXPECT_EQ(window->selection(), QRectF(frame));
    EXPECT_FALSE(window->hoverOutline()->isVisible());
}

TEST_F(OverlayTest, TheColourPickerCopiesTheColourTheServerPaintedAndTheLoupeSeesItOpaque) {
    // Another client's window, painted by the X server (its background):
    // the server leaves the fourth byte of each pixel zero, where Qt's own
    // windows have it full.
    xcb_connection_t *c = xcb_connect(testing::g_overlayDisplay->name().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t painted = xcb_generate_id(c);
    const uint32_t values[] = {0x3366CC, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, painted, screen->root, 400, 300, 160, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, painted);
    xcb_flush(c);
    ASSERT_TRUE(waitFor([] {
        const QImage shot = captureScreenImage(testScreen(), QGuiApplication::primaryScreen());
        return !shot.isNull() && (shot.pixel(480, 350) & 0xFFFFFF) == 0x3366CC;
    }));

    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    EXPECT_EQ(window->frozen().image.pixel(480, 350), 0xFF3366CCu);
    ASSERT_TRUE(xdotool({"mousemove", "480", "350"}));
    ASSERT_TRUE(waitFor([&] {
        const auto sample = window->currentPixelSample();
        return sample && sample->pixel == QPoint(480, 350);
    }));
    EXPECT_EQ(window->currentPixelSample()->color, QColor(0x33, 0x66, 0xCC));
    EXPECT_EQ(window->currentPixelSample()->color.alpha(), 255);
    // The loupe card sits 22 right of and below the sampled pixel's centre;
    // read back from the server: its white face, the swatch and the
    // magnified centre pixel.
    const QRectF expected(502.5, 372.5, 172, 252);
    ASSERT_TRUE(waitFor([&] { return window->loupeFrame() == expected; }));
    ASSERT_TRUE(waitFor([&] {
        const QImage shot = captureScreenImage(testScreen(), QGuiApplication::primaryScreen());
        return !shot.isNull() && (shot.pixel(502 + 165, 372 + 140) & 0xFFFFFF) == 0xFFFFFF &&
               (shot.pixel(502 + 20, 372 + 155) & 0xFFFFFF) == 0x3366CC &&
               (shot.pixel(502 + 86, 372 + 74) & 0xFFFFFF) == 0x3366CC;
    }));
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-loupe.png"));
    window->toolModel()->setFormat(ColorFormat::hex);
    ASSERT_TRUE(xdotool({"key", "c"}));
    ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() == QStringLiteral("#3366CC"); }))
        << QGuiApplication::clipboard()->text().toStdString();
    xcb_destroy_window(c, painted);
    xcb_disconnect(c);
}

TEST_F(OverlayTest, TheToolbarOfASelectionInTheBottomRightCornerStaysOnScreen) {
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint from = screen.bottomRight() - QPoint(150, 90), to = screen.bottomRight() - QPoint(10, 10);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                         "mousemove", QString::number(to.x() - 40), QString::number(to.y() - 30), "mousemove",
                         QString::number(to.x()), QString::number(to.y()), "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    const QRect visible = screen.adjusted(4, 4, -4, -4);
    const char *const ids[] = {"snip.copy", "snip.cancel", "snip.redo", "snip.undo", "snip.pin"};
    for (const char *id : ids)
        ASSERT_NE(window->toolbar()->findChild<QWidget *>(QString::fromLatin1(id)), nullptr) << id;
    const auto onScreen = [&](const char *id) {
        auto *button = window->toolbar()->findChild<QWidget *>(QString::fromLatin1(id));
        return button->isVisible() && screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
    };
    const auto barRect = [&] { return QRect(window->toolbar()->mapToGlobal(QPoint(0, 0)), window->toolbar()->size()); };
    // A late relayout may still move the bar: it is looked at until it stands inside.
    waitFor([&] { return visible.contains(barRect()) && std::all_of(std::begin(ids), std::end(ids), onScreen); });
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty()) {
        testing::settleScreen();
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-corner.png"));
    }
    const QRect bar = barRect();
    EXPECT_TRUE(visible.contains(bar)) << bar.x() << "," << bar.y() << " " << bar.width() << "x" << bar.height();
    for (const char *id : ids) {
        auto *button = window->toolbar()->findChild<QWidget *>(QString::fromLatin1(id));
        const QRect r(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(onScreen(id)) << id << " at " << r.x() << "," << r.y();
    }
    // The button at the far right takes a real click.
    auto *cancel = window->toolbar()->findChild<QWidget *>(QStringLiteral("snip.cancel"));
    ASSERT_TRUE(testing::placedSoon(cancel));
    const QPoint centre = cancel->mapToGlobal(cancel->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
    EXPECT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
}

// The window manager of the test displays (and of ./dev run) leaves plain
// clicks to the windows it manages: a button of the OCR window, clicked as
// a user clicks it, does its work.
TEST_F(OverlayTest, APlainClickReachesAButtonOfAManagedWindow) {
    pattern_->hide(); // it is kept above every managed window
    ResultPanel panel({});
    panel.show(QStringLiteral("OCR"), QStringLiteral("clicked through"), QString(), std::nullopt, QImage());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(waitFor([&] { return panel.frameGeometry() != panel.geometry(); })); // framed by openbox
    auto *copy = panel.findChild<QPushButton *>(QStringLiteral("ocr.copyAll"));
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(testing::placedSoon(copy));
    const QPoint centre = copy->mapToGlobal(copy->rect().center());
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/managed-click.png"));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
    EXPECT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() == QStringLiteral("clicked through"); }))
        << "clicked at " << centre.x() << "," << centre.y() << "; clipboard "
        << QGuiApplication::clipboard()->text().toStdString();
}

TEST_F(OverlayTest, EscapeAndRightClickCancelAndLeaveNothingBehind) {
    for (const QStringList &cancel : {QStringList{"key", "Escape"}, QStringList{"click", "3"}}) {
        SCOPED_TRACE(cancel.join(QLatin1Char(' ')).toStdString());
        openSession();
        ASSERT_TRUE(xdotool({"mousemove", "400", "300", "mousedown", "1", "mousemove", "500", "420", "mouseup", "1"}));
        ASSERT_TRUE(xdotool(cancel));
        ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
        ASSERT_TRUE(waitFor([] { return overlayWindows().empty(); }));
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        EXPECT_TRUE(!mime || !mime->hasFormat(QStringLiteral("image/png")));
        // The screen shows the content again, not a dimmed overlay, once
        // what lay under the overlay has been painted again.
        QImage shot;
        EXPECT_TRUE(waitFor([&] {
            shot = captureScreenImage(testScreen(), QGuiApplication::primaryScreen());
            return !shot.isNull() && shot.pixel(450, 350) == (patternAt(450, 350) | 0xFF000000u);
        }));
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.pixel(450, 350), patternAt(450, 350));
    }
}

QWidget *openAlert() {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("tessaron.errorAlert") && top->isVisible()) return top;
    return nullptr;
}

// An application-modal alert open when a capture starts steps aside: the
// overlay takes drags and Return, and the alert comes back once the overlay
// has closed, its button in reach. One raised during the capture waits.
TEST_F(OverlayTest, AnOpenAlertNeitherBlocksNorSitsUnderTheNextCapture) {
    presentErrorAlert(QStringLiteral("Could Not Save Screenshot"), QStringLiteral("The disk or folder is read-only."));
    ASSERT_TRUE(waitFor([] { return openAlert() != nullptr; }));
    QPointer<QWidget> alert = openAlert();
    openSession();
    EXPECT_FALSE(alert->isVisible());
    presentErrorAlert(QStringLiteral("Could Not Save Image"), QStringLiteral("Later."));
    QCoreApplication::sendPostedEvents(); // where the alert is presented
    EXPECT_EQ(openAlert(), nullptr);
    SnipOverlayWindow *window = overlayWindows().front();
    ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "180", "200", "mousemove", "300",
                         "260", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->selection() == QRectF(100, 120, 200, 140); }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(200, 140));
    pattern_->hide(); // it covers every managed window
    // Both alerts are up again, the later one in front; a click on each
    // one's button closes it.
    ASSERT_TRUE(waitFor([&] { return alert && alert->isVisible(); }));
    for (int round = 0; round < 2; ++round) {
        QWidget *box = nullptr;
        ASSERT_TRUE(waitFor([&] {
            box = QApplication::activeModalWidget();
            return box && box->objectName() == QLatin1String("tessaron.errorAlert") && box->isVisible();
        })) << round;
        if (round == 1) {
            EXPECT_EQ(box, alert.data());
        }
        QPushButton *ok = box->findChild<QPushButton *>();
        ASSERT_NE(ok, nullptr);
        ASSERT_TRUE(waitFor([&] { return ok->isVisible(); })) << round;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box)) << round;
        ASSERT_TRUE(waitFor([box] { return testing::placedOnServer(box); })) << round;
        const QPoint at = ok->mapToGlobal(ok->rect().center());
        QPointer<QWidget> guard(box);
        ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
        ASSERT_TRUE(waitFor([&] { return !guard || !guard->isVisible(); })) << round;
    }
    EXPECT_EQ(openAlert(), nullptr);
}

// A confirmation waiting in a loop of its own for an answer holds the
// application modal: a capture started meanwhile still takes the drag and
// Return, and the confirmation waits on.
TEST_F(OverlayTest, AConfirmationWaitingForAnAnswerDoesNotBlockTheCapture) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quit Tessaron?"), QStringLiteral("Quit Tessaron?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    QSize copied;
    bool stillWaiting = false;
    QTimer::singleShot(0, &box, [&] {
        if (!waitFor([&] { return box.isVisible(); })) return box.reject();
        openSession();
        SnipOverlayWindow *window = overlayWindows().front();
        xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "180", "200", "mousemove", "300", "260",
                 "mouseup", "1"});
        waitFor([&] { return window->selection() == QRectF(100, 120, 200, 140); });
        xdotool({"key", "Return"});
        waitFor([] { return SnipSession::active() == nullptr; });
        copied = QGuiApplication::clipboard()->image().size();
        stillWaiting = box.isVisible();
        box.reject();
    });
    box.exec();
    EXPECT_EQ(copied, QSize(200, 140));
    EXPECT_TRUE(stillWaiting);
}

// Opened for a scrolling capture, the overlay hands a dragged region to the
// scrolling capture at once: no toolbar, no copy.
TEST_F(OverlayTest, AScrollingSelectionHandsTheDraggedRegionOver) {
    std::vector<CaptureHandOver> handed;
    services.scrolling = [&](const CaptureHandOver &handOver) { handed.push_back(handOver); };
    SnipSession::start(services, SnipMode::scrollingMode(), false);
    ASSERT_NE(SnipSession::active(), nullptr);
    SnipOverlayWindow *window = overlayWindows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "180", "200", "mousemove", "300",
                         "260", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed.front().globalRect, QRect(100, 120, 200, 140));
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
}

TEST_F(OverlayTest, ReturnWithoutSelectionKeepsTheOverlayOpen) {
    openSession();
    testing::InputSeen released(QEvent::KeyRelease);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([&] { return released.count() > 0; }));
    QCoreApplication::sendPostedEvents(); // what the key set going
    EXPECT_NE(SnipSession::active(), nullptr);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
}

// Presses a toolbar control the way a user does.
bool clickControl(SnipOverlayWindow *window, const char *id) {
    QWidget *control = window->toolbar() ? window->toolbar()->control(QString::fromLatin1(id)) : nullptr;
    if (!control) return false;
    const QPoint at = control->mapToGlobal(control->rect().center());
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

int wrongPixels(const QImage &image, QPoint origin) {
    const QImage plain = image.convertToFormat(QImage::Format_RGB32);
    int wrong = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixel(x, y) != patternAt(origin.x() + x, origin.y() + y)) ++wrong;
    return wrong;
}

// The pattern under the overlay's dimming, give or take rounding.
bool dimmedPatternAt(const QImage &shot, int x, int y) {
    const QColor want = QColor(patternAt(x, y)), got = QColor(shot.pixel(x, y));
    const auto dim = [](int c) { return c * (255 - 115) / 255; };
    return std::abs(got.red() - dim(want.red())) <= 2 && std::abs(got.green() - dim(want.green())) <= 2 &&
           std::abs(got.blue() - dim(want.blue())) <= 2;
}

TEST_F(OverlayTest, TheNextCaptureStartsCleanInTheSamePanel) {
    openSession();
    SnipOverlayWindow *first = overlayWindows().front();
    const QPointer<QWidget> panel = first->window();
    ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "300", "300", "mousemove", "400",
                         "380", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return first->toolbar() && first->toolbar()->isVisible(); }));
    ASSERT_TRUE(clickControl(first, "snip.tool.rect"));
    ASSERT_TRUE(waitFor([&] { return first->toolModel()->kind() == PaintKind::rect; }));
    ASSERT_TRUE(xdotool({"mousemove", "150", "150", "mousedown", "1", "mousemove", "200", "200", "mousemove", "250",
                         "230", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return first->items().size() == 1; }));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));

    ASSERT_TRUE(xdotool({"mousemove", "900", "700"}));
    openSession();
    SnipOverlayWindow *second = overlayWindows().front();
    ASSERT_EQ(overlayWindows().size(), 1u);
    ASSERT_EQ(second->window(), panel.data()); // the panel was kept, not made again
    EXPECT_EQ(second->phase(), SnipOverlayWindow::Phase::pick);
    EXPECT_TRUE(second->selection().isEmpty());
    EXPECT_TRUE(second->items().empty());
    EXPECT_EQ(second->toolModel()->kind(), PaintKind::none);
    EXPECT_TRUE(!second->toolbar() || !second->toolbar()->isVisible());
    EXPECT_TRUE(second->toolModel()->hint().isEmpty());
    // On screen: the old selection's outline and its rectangle are gone, and
    // what was bright inside the selection is dimmed like the rest.
    const QPoint where[] = {{100, 200}, {300, 200}, {150, 190}, {200, 150}, {200, 200}, {350, 300}};
    QImage shot;
    EXPECT_TRUE(waitFor([&] {
        shot = captureScreenImage(testScreen(), QGuiApplication::primaryScreen());
        return !shot.isNull() && std::all_of(std::begin(where), std::end(where),
                                             [&](QPoint p) { return dimmedPatternAt(shot, p.x(), p.y()); });
    }));
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty())
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-next.png"));
    for (QPoint p : where)
        EXPECT_TRUE(!shot.isNull() && dimmedPatternAt(shot, p.x(), p.y()))
            << p.x() << "," << p.y() << ": " << QColor(shot.pixel(p)).name().toStdString();
}

TEST_F(OverlayTest, PinSaveAndCopyHandTheCaptureOverAndFileItInTheLibrary) {
    platform::UserDefaults::standard().setBool(QStringLiteral("corvane.autoOCR"), false);
    services.pins =
        std::make_shared<const PinWindowServices>(PinWindowServices{testScreen(), shortcuts, library, saves});
    library.ioQueue().sync([this] { library.loadIndex(); });
    const auto filed = [this] { return library.ioQueue().sync([this] { return library.items().size(); }); };
    const size_t before = filed();

    // Pin: a pinned window with those pixels where they were taken.
    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    ASSERT_TRUE(xdotool({"mousemove", "200", "150", "mousedown", "1", "mousemove", "300", "200", "mousemove", "360",
                         "250", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    ASSERT_TRUE(clickControl(window, "snip.pin"));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr && PinWindowStack::pins().size() == 1; }));
    PinWindow *pin = PinWindowStack::pins().front();
    EXPECT_EQ(pin->image().size(), QSize(160, 100));
    EXPECT_EQ(wrongPixels(pin->image(), {200, 150}), 0);
    ASSERT_TRUE(waitFor([&] { return pin->isVisible(); }));
    EXPECT_TRUE(pin->geometry().contains(QPoint(280, 200)));
    pin->closeDiscard();

    // Save: the dialog proposes a timestamped name; the PNG has those pixels.
    QTemporaryDir folder;
    openSession();
    window = overlayWindows().front();
    ASSERT_TRUE(xdotool({"mousemove", "400", "300", "mousedown", "1", "mousemove", "450", "350", "mousemove", "520",
                         "390", "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->toolbar() && window->toolbar()->isVisible(); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+s"}));
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("tessaron.capture.save") && w->isVisible())
                dialog = qobject_cast<QFileDialog *>(w);
        return dialog != nullptr;
    }));
    EXPECT_EQ(SnipSession::active(), nullptr);
    // It opens in the Pictures folder, not wherever the application was started.
    EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath() + QStringLiteral("/Pictures"));
    dialog->setDirectory(folder.path());
    QMetaObject::invokeMethod(dialog, "accept");
    QString path;
    ASSERT_TRUE(waitFor([&] {
        const QStringList saved = QDir(folder.path()).entryList({QStringLiteral("tessaron-*.png")});
        path = saved.isEmpty() ? QString() : folder.filePath(saved.front());
        return QImage(path).size() == QSize(120, 90);
    }));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tessaron-\\d{8}-\\d{6}\\.png$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString();
    EXPECT_EQ(wrongPixels(QImage(path), {400, 300}), 0);

    // Copy (Return) also files the capture in the library.
    openSession();
    ASSERT_TRUE(xdotool({"mousemove", "600", "300", "mousedown", "1", "mousemove", "650", "350", "mousemove", "700",
                         "380", "mouseup", "1"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
    library.ioQueue().waitForIdle();
    EXPECT_EQ(filed(), before + 2); // the saved and the copied capture; pins file themselves when closed
}

// A capture started right after a screen change reads the screen as it is
// then, and the notice of a change that leaves its screen as it froze it
// leaves the session open.
TEST_F(OverlayTest, ACaptureRightAfterAScreenChangeFreezesTheScreenAsItIsAndStaysOpen) {
    QScreen *screen = QGuiApplication::primaryScreen();
    emit screen->geometryChanged(screen->geometry());
    openSession();
    SnipSession *session = SnipSession::active();
    const std::vector<SnipOverlayWindow *> windows = overlayWindows();
    ASSERT_EQ(windows.size(), 1u);
    const FrozenScreen &frozen = windows.front()->frozen();
    EXPECT_EQ(frozen.geometry, screen->geometry());
    EXPECT_EQ(frozen.image.size(), screen->geometry().size() * screen->devicePixelRatio());
    EXPECT_EQ(frozen.image.pixel(517, 333), patternAt(517, 333));

    // Listeners hear in the order they came: once this one has, the session has too.
    int heard = 0;
    QObject after;
    onDisplaysChanged(&after, [&heard] { ++heard; });
    emit screen->geometryChanged(screen->geometry());
    ASSERT_TRUE(waitFor([&heard] { return heard == 1; }));
    EXPECT_EQ(SnipSession::active(), session);
    EXPECT_TRUE(windows.front()->isVisible());
}

TEST_F(OverlayTest, ADelayedCaptureCountsDownAndEscapeInAnyClientCancelsIt) {
    delayed.start(3);
    ASSERT_TRUE(delayed.isRunning());
    ASSERT_TRUE(waitFor([&] { return delayed.panel() && delayed.panel()->isVisible(); }));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect panel(area.right() + 1 - 284, area.top() + 20, 264, 100);
    EXPECT_EQ(delayed.panel()->geometry(), panel);
    // Without a compositor the rounded corners are cut from the window: the
    // server shows what lies beneath there, not black, and the panel inside.
    // The face can show before the cut corners do on a loaded server, so the
    // whole picture is looked at again until it holds.
    const QColor face = delayed.panel()->palette().window().color();
    const QPoint corners[] = {panel.topLeft(), panel.topRight(), panel.bottomLeft(), panel.bottomRight()};
    QImage shot;
    const auto cutAndDrawn = [&] {
        if (shot.isNull() || QColor(shot.pixel(panel.topLeft() + QPoint(6, 50))) != face) return false;
        for (const QPoint corner : corners)
            if (shot.pixel(corner) != (patternAt(corner.x(), corner.y()) | 0xFF000000u)) return false;
        return true;
    };
    EXPECT_TRUE(waitFor([&] {
        shot = captureScreenImage(testScreen(), QGuiApplication::primaryScreen());
        return cutAndDrawn();
    }));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(QColor(shot.pixel(panel.topLeft() + QPoint(6, 50))), face);
    for (const QPoint corner : corners)
        EXPECT_EQ(shot.pixel(corner), patternAt(corner.x(), corner.y()) | 0xFF000000u)
            << corner.x() << "," << corner.y() << " " << QColor(shot.pixel(corner)).name().toStdString();
    if (const QByteArray dir = qgetenv("TESSARON_OVERLAY_SHOTS"); !dir.isEmpty()) {
        testing::settleScreen();
        testing::g_overlayDisplay->screenshot(QString::fromLocal8Bit(dir) + QStringLiteral("/countdown.png"));
    }
    // Another client's key press: the escape reaches whichever window has the focus, not ours.
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return !delayed.isRunning() && !delayed.panel(); }));
    // Past the three seconds the countdown had left, no overlay opens.
    EXPECT_FALSE(
        tessaron::testing::waitUntil([] { return SnipSession::active() != nullptr; }, std::chrono::milliseconds(3500)));

    // Left alone, it ends in an overlay.
    EXPECT_EQ(countdownEnds, 0);
    delayed.start(3);
    ASSERT_TRUE(waitFor([] { return SnipSession::active() != nullptr; }));
    EXPECT_FALSE(delayed.isRunning());
    EXPECT_FALSE(delayed.panel() && delayed.panel()->isVisible());

    // A capture started while it counts down cancels the countdown it was handed.
    SnipSession::active()->dismiss();
    EXPECT_EQ(countdownEnds, 1);
    delayed.start(3);
    ASSERT_TRUE(delayed.isRunning());
    SnipSession::start(services, SnipMode::screenshot(), false);
    EXPECT_FALSE(delayed.isRunning());
    EXPECT_FALSE(tessaron::testing::waitUntil([this] { return countdownEnds > 1; }, std::chrono::milliseconds(3500)));
}

// A stand-in compositing manager: every top-level window redirected (the
// server still paints them) and the manager's selection owned.
class Compositor {
  public:
    Compositor() {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_composite_query_version_reply_t *version =
            xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 4), nullptr);
        std::free(version);
        xcb_composite_redirect_subwindows(c_, screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        owner_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, owner_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 13, "_NET_WM_CM_S0"), nullptr);
        xcb_set_selection_owner(c_, owner_, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_aux_sync();
    }
    ~Compositor() { xcb_disconnect(c_); }

  private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t *c_ = nullptr;
    xcb_window_t owner_ = 0;
};

class SolidWindow : public QWidget {
  public:
    explicit SolidWindow(QColor color) : color_(color) {}

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color_); }

  private:
    QColor color_;
};

TEST_F(OverlayTest, UnderACompositorAClickTakesTheWholeWindowWithItsCoveredPart) {
    pattern_->hide(); // the windows themselves are the content here
    Compositor compositor;
    ASSERT_TRUE(waitFor([] { return compositingManagerRunning(testScreen()); }));
    SolidWindow below(QColor(20, 160, 90));
    below.setWindowTitle(QStringLiteral("Below"));
    below.setGeometry(200, 200, 400, 300);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    SolidWindow above(QColor(200, 40, 40));
    above.setWindowTitle(QStringLiteral("Above"));
    above.setGeometry(450, 350, 300, 250);
    above.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&above));
    // Framed by the window manager.
    ASSERT_TRUE(waitFor(
        [&] { return below.frameGeometry() != below.geometry() && above.frameGeometry() != above.geometry(); }));
    const QRect frame = below.frameGeometry();

    openSession();
    SnipOverlayWindow *window = overlayWindows().front();
    ASSERT_TRUE(xdotool({"mousemove", "300", "300"}));
    ASSERT_TRUE(waitFor([&] { return window->hoveredWindow() == frame; }))
        << window->hoveredWindow().x() << "," << window->hoveredWindow().y() << " " << window->hoveredWindow().width()
        << "x" << window->hoveredWindow().height() << " want " << frame.x() << "," << frame.y() << " " << frame.width()
        << "x" << frame.height();
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(waitFor([&] { return window->hasCapturedWindow(); }));
    EXPECT_EQ(window->selection(), QRectF(frame));
    const QImage image = window->selectionImage();
    ASSERT_EQ(image.size(), frame.size());
    // Where the other window covers it on screen, the capture shows its own green.
    const QPoint covered = QPoint(550, 450) - frame.topLeft();
    EXPECT_EQ(QColor(image.pixel(covered)), QColor(20, 160, 90));
    EXPECT_EQ(QColor(window->frozen().image.pixel(550, 450)), QColor(200, 40, 40));
}

TEST(SelectionPixels, MapsPointsToWholePixelsInsideTheImage) {
    struct Case {
        QRectF selection;
        qreal scale;
        QRect expected;
    } cases[] = {
        {{100, 120, 200, 140}, 1, {100, 120, 200, 140}},
        {{300, 260, -200, -140}, 1, {100, 120, 200, 140}}, // dragged up and left
        {{10, 10, 20, 20}, 2, {20, 20, 40, 40}},
        {{10.25, 10.25, 20, 20}, 1.5, {15, 15, 30, 30}},
        {{-50, -50, 100, 100}, 1, {0, 0, 50, 50}}, // clamped at the image's corner
        {{1900, 1000, 100, 200}, 1, {1900, 1000, 20, 80}},
        {{2000, 10, 50, 50}, 1, {}}, // wholly outside
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.selection.x() << "," << c.selection.y() << " x" << c.scale);
        const QRect got = selectionPixels(c.selection, c.scale, QSize(1920, 1080));
        if (c.expected.isEmpty())
            EXPECT_TRUE(got.isEmpty());
        else
            EXPECT_EQ(got, c.expected);
    }
}

TEST(BlankImage, OnlyAllBlackIsBlank) {
    QImage black(64, 48, QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_TRUE(isBlankScreenImage(black));
    QImage content = black;
    QPainter(&content).fillRect(0, 0, 32, 24, Qt::white);
    EXPECT_FALSE(isBlankScreenImage(content));
    EXPECT_FALSE(isBlankScreenImage(QImage()));
}

} // namespace
} // namespace tessaron

// A screen that could not be read is told with the reason its source gives:
// the desktop portal's in a Wayland session, the general sentence elsewhere.
TEST(ScreenReadFailure, TheSentenceFollowsThePortalsReason) {
    using namespace tessaron;
    EXPECT_EQ(screenReadFailure(*platform::makeUnavailableScreenSource()), L10n::capture(CaptureUIKey::capture_failed));
    const std::unique_ptr<platform::ScreenSource> portal =
        platform::makePortalScreenSource(QDBusConnection(QStringLiteral("tessaron-no-such-bus")));
    EXPECT_EQ(screenReadFailure(*portal), L10n::capture(CaptureUIKey::capture_failed)); // nothing asked yet
    // Its grab waits on nothing and gives nothing; its still comes later, here with the reason.
    EXPECT_TRUE(portal->grab(QRect(0, 0, 10, 10)).isNull());
    bool answered = false;
    platform::PortalStillRequest request(*portal);
    QObject::connect(&request, &platform::PortalStillRequest::finished, &request, [&] { answered = true; });
    request.start();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    EXPECT_EQ(screenReadFailure(*portal), L10n::capture(CaptureUIKey::capture_portalMissing));
}
