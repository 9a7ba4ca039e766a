// A watermark added in the capture overlay as a user adds one: the
// overlay's watermark button opens the editor the application installs at
// launch, the text is typed and tiling switched on with the real pointer and
// keyboard, and Apply puts one watermark layer on the selection.

#include "app/app_delegate.h"
#include "app/capture_receivers.h"
#include "app/page_content.h"
#include "app/tests/display_environment.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/snip_session.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "image/document/image_annotation.h"
#include "image/watermark/watermark_editor_controller.h"
#include "image/watermark/watermark_editor_model.h"
#include "platform/settings_schema.h"
#include "tests/support/xvfb.h"
#include "tests/support/window_placed.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void pause(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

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
    pause(100);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A window the window manager has not yet placed (a dialog just shown) is
// not where Qt believes it is: a click computed then lands beside it.
bool click(QWidget *w) {
    if (!w || !waitFor([&] { return tessaron::testing::placedOnServer(w); }, 10000)) return false;
    const QPoint at = w->mapToGlobal(w->rect().center());
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

bool drag(QPoint from, QPoint to) {
    return xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "mousemove",
                    QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2), "mousemove",
                    QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
}

QString shotPath(const char *name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

// A full-screen picture to capture from.
class Backdrop : public QWidget {
  public:
    Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(232, 236, 240));
        p.fillRect(QRect(120, 120, 520, 360), QColor(60, 120, 170));
    }
};

SnipOverlayWindow *openOverlay() {
    SnipOverlayWindow *overlay = nullptr;
    waitFor([&] {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *o = qobject_cast<SnipOverlayWindow *>(w); o && o->isVisible()) overlay = o;
        return overlay != nullptr;
    });
    return overlay;
}

} // namespace

TEST(Desktop, WatermarkAddedInTheCaptureOverlay) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    platform::Settings::watermarkLastStyle.remove();

    auto backdrop = std::make_unique<Backdrop>();
    backdrop->show();
    // Drawn on the server before the capture freezes it: a black screen
    // would pass for a darkened one below.
    ASSERT_TRUE(waitFor([] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return screen.pixelColor(60, 60) == QColor(232, 236, 240) &&
               screen.pixelColor(300, 300) == QColor(60, 120, 170);
    }));
    SnipSession::start(captureServices(), SnipMode::screenshot(), false);
    SnipOverlayWindow *overlay = openOverlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(drag({120, 120}, {640, 480}));
    ASSERT_TRUE(waitFor([&] { return overlay->toolbar() && overlay->toolbar()->isVisible(); }));
    QWidget *button = overlay->toolbar()->control(QStringLiteral("snip.watermark"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << "the watermark editor is not installed";
    ASSERT_TRUE(click(button));
    ASSERT_TRUE(waitFor([] { return WatermarkEditorController::openEditors().size() == 1; }));
    WatermarkEditorController *editor = WatermarkEditorController::openEditors().front();
    ASSERT_TRUE(waitFor([&] { return editor->isVisible(); }));
    pause(400);

    // Type a text and tile it, with the pointer and the keyboard.
    auto *field = editor->findChild<QLineEdit *>(QStringLiteral("watermark.text"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(click(field));
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Confidential"}));
    ASSERT_TRUE(waitFor([&] { return editor->model()->style().text == QStringLiteral("Confidential"); }));
    auto *tile = editor->findChild<QCheckBox *>(QStringLiteral("watermark.tile"));
    ASSERT_NE(tile, nullptr);
    // The controls column scrolls; bring the switch into view as a user scrolls to it.
    editor->findChild<QScrollArea *>()->ensureWidgetVisible(tile);
    pause(200);
    tessaron::testing::display()->screenshot(shotPath("watermark-editor-typed.png"));
    // On its box, not on the empty end of its row.
    const QPoint box = tile->mapToGlobal(QPoint(8, tile->height() / 2));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(box.x()), QString::number(box.y()), "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return editor->model()->style().tiled; }));
    pause(300);
    ASSERT_TRUE(tessaron::testing::display()->screenshot(shotPath("watermark-editor-over-overlay.png")));

    const WatermarkStyle chosen = editor->model()->style();
    ASSERT_TRUE(click(editor->findChild<QWidget *>(QStringLiteral("watermark.apply"))));
    ASSERT_TRUE(waitFor([] { return WatermarkEditorController::openEditors().empty(); }));
    std::vector<WatermarkStyle> layers;
    for (const PaintItemRef &item : overlay->items())
        if (const auto *layer = dynamic_cast<const ImageWatermarkLayer *>(item->watermark.get()))
            layers.push_back(layer->style());
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers.front(), chosen);
    EXPECT_EQ(WatermarkStyle::loadLast(), chosen);
    // The tiled text darkens the captured area in many places, once the
    // overlay has painted it.
    int marked = 0;
    waitFor([&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        marked = 0;
        for (int y = 130; y < 470; y += 4)
            for (int x = 130; x < 630; x += 4)
                if (qBlue(screen.pixel(x, y)) < 140) ++marked;
        return marked > 40;
    });
    EXPECT_GT(marked, 40);
    ASSERT_TRUE(tessaron::testing::display()->screenshot(shotPath("watermark-on-overlay.png")));

    if (SnipSession *session = SnipSession::active()) session->dismiss();
    pause(200);
    platform::Settings::watermarkLastStyle.remove();
}
