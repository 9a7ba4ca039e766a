// The editor's canvas zoom and its further capture on a real X server: the
// wheel and the keys zoom the canvas and drawing still lands where the
// pointer is; the add menu's capture hides the editor, takes a selection
// through the real overlay and brings the editor back with a new piece, also
// when another capture pre-empts it; while recording nothing starts. The
// translate button opens the tools sheet on its translation. Text typed on
// the canvas leaves the keyboard to the title and to other windows, and so
// does every tool, sheet and panel of the editor once it is closed.

#include "image/image_editor/image_editor_selection.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "ai/translation/text_translation_model.h"
#include "ai/ui/text_translation_window.h"
#include "capture/session/snip_overlay_window.h"
#include "chat/chat_model.h"
#include "capture/snip_session.h"
#include "platform/screen_source.h"
#include "capture/tools/snip_tool_model.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "image/document/image_annotation.h"
#include "image/image_editor/image_editor_model.h"
#include "image/image_editor_controller.h"
#include "image/tools/image_tools_view.h"
#include "capture/annotations/annotation_editor.h"
#include "capture/annotations/annotation_text_view.h"
#include "capture/privacy/privacy_review.h"
#include "image/window/image_annotation_canvas.h"
#include "image/window/image_editing_canvas.h"
#include "image/window/image_editor_window.h"
#include "image/window/image_inspector.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "platform/text_recognizer.h"
#include "image/tests/test_projects.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "tests/support/window_placed.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_countdown.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

namespace tessaron::testing {
extern VirtualDisplay *g_imageDisplay;
} // namespace tessaron::testing

using namespace tessaron;

namespace {

using tessaron::testing::testCountdown;
using tessaron::testing::testScreen;

// The shortcut store of this test program, as the application has one.
ShortcutStore &testShortcuts() {
    static ShortcutStore *store = new ShortcutStore(platform::UserDefaults::standard());
    return *store;
}

using tessaron::testing::settleScreen;

bool runXdotool(const QStringList &args) {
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

bool eventually(const std::function<bool()> &done, int ms = 20000) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(ms));
}

// Handles what is already queued, so that a check that nothing followed
// comes after it.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QStringList pointerAt(QPoint at) {
    return {"mousemove", QString::number(at.x()), QString::number(at.y())};
}

// A window the window manager has not yet placed (a sheet just shown) is
// not where Qt believes it is: a click computed then lands beside it.
bool clickWidget(QWidget *w) {
    return w && eventually([&] { return tessaron::testing::placedOnServer(w); }, 10000) &&
           runXdotool(pointerAt(w->mapToGlobal(w->rect().center())) + QStringList{"click", "1"});
}

bool dragPointer(QPoint from, QPoint to) {
    return runXdotool(pointerAt(from) + QStringList{"mousedown", "1"} + pointerAt((from + to) / 2) + pointerAt(to) +
                      QStringList{"mouseup", "1"});
}

void shot(const QString &name) {
    const QString dir = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    if (dir.isEmpty() || !tessaron::testing::g_imageDisplay) return;
    settleScreen();
    QDir().mkpath(dir);
    tessaron::testing::g_imageDisplay->screenshot(dir + "/" + name + ".png");
}

QImage picture(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(236, 240, 244));
    QPainter p(&image);
    p.fillRect(QRect(QPoint(40, 40), size / 2), QColor(40, 110, 105));
    p.setPen(QPen(QColor(200, 80, 40), 6));
    p.drawLine(QPoint(0, 0), QPoint(size.width(), size.height()));
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 48));
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QStringLiteral("Zoom me"));
    return image;
}

// One window's pixels as the X server holds them (the root capture shows a
// window-modal sheet of this window manager as black).
void windowShot(QWidget *window, const QString &name) {
    const QString dir = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    if (dir.isEmpty() || !window) return;
    settleScreen();
    QDir().mkpath(dir);
    QProcess::execute(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("xwd -id %1 -silent | xwdtopnm 2>/dev/null | pnmtopng > \"$0\"").arg(window->winId()),
         dir + "/" + name + ".png"});
}

// A full-screen window of a known picture to capture from.
class CaptureBackdrop : public QWidget {
  public:
    CaptureBackdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(250, 226, 200));
        p.fillRect(QRect(100, 100, 300, 200), QColor(90, 60, 160));
    }
};

SnipOverlayWindow *visibleOverlay() {
    for (QWidget *w : QApplication::allWidgets())
        if (auto *o = qobject_cast<SnipOverlayWindow *>(w); o && o->isVisible()) return o;
    return nullptr;
}

void triggerCapture(ImageEditorWindow *window) {
    auto *add = window->findChild<QToolButton *>(QStringLiteral("image.add"));
    ASSERT_NE(add, nullptr);
    QAction *capture = add->menu()->findChild<QAction *>(QStringLiteral("image.action.capture"));
    ASSERT_NE(capture, nullptr);
    capture->trigger();
}

class ImageCanvasDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        // The further capture the application opens for an editor.
        services_.startCapture = [](SnipSession::EditorCaptureHooks capture) {
            SnipSession::startForEditor({testScreen(), testCountdown(), testShortcuts()}, std::move(capture));
        };
        services_.recordingRunning = [this] { return recording_; };
        if (!tessaron::testing::g_imageDisplay) GTEST_SKIP() << "Xvfb is not available";
    }
    void TearDown() override {
        if (SnipSession *session = SnipSession::active()) session->dismiss();
        while (!ImageEditorController::openEditors().empty())
            ImageEditorController::openEditors().back()->windowClosed();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ImageEditorController *open(QSize size) {
        ImageEditorController *c = ImageEditorController::openImageEditor(services_, picture(size), std::nullopt, {},
                                                                          QStringLiteral("Zoom test"));
        if (!c || !QTest::qWaitForWindowExposed(c->window())) return nullptr;
        return c;
    }

    QTemporaryDir chatFolder_;
    ChatModel chat_{ChatStore(chatFolder_.path()), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    KnowledgeWorkspaceModel knowledge_{chatFolder_.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr()};
    ImageEditorController::Services services_{chat_,      testCountdown(), tessaron::testing::testProjects(),
                                              knowledge_, testShortcuts(), tessaron::testing::testOcr()};
    bool recording_ = false;
};

} // namespace

TEST_F(ImageCanvasDisplay, TheCanvasZoomsByWheelKeysAndMenuAndDrawsUnderThePointer) {
    ImageEditorController *controller = open({1600, 1000});
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    ImageEditingCanvas *host = window->canvasHost();
    ASSERT_EQ(model->mode(), ImageEditorModel::modeAnnotate);
    // The first showing fits the picture into the view, below 100 %.
    ASSERT_TRUE(eventually([&] { return host->isVisible() && model->zoom() < 1.0; }));
    const double fitted = model->zoom();
    EXPECT_NEAR(host->magnification(), fitted, 1e-9);
    auto *label = window->findChild<QToolButton *>(QStringLiteral("image.canvasZoom"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QString::number(int(fitted * 100)) + "%");
    ASSERT_TRUE(eventually([&] { // the scroll bars of the first layout go
        return !host->horizontalScrollBar()->isVisible() && !host->verticalScrollBar()->isVisible();
    }));
    shot("image-editor-canvas-fitted");

    // Ctrl+wheel over the canvas: one notch in.
    const QPoint centre = host->viewport()->mapToGlobal(host->viewport()->rect().center());
    ASSERT_TRUE(runXdotool(pointerAt(centre) + QStringList{"keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
    ASSERT_TRUE(eventually([&] { return model->zoom() > fitted * 1.2; }));
    EXPECT_NEAR(model->zoom(), fitted * 1.25, 1e-6);
    EXPECT_NEAR(host->magnification(), model->zoom(), 1e-9);

    // The keyboard: Ctrl+0 fits again, Ctrl+= steps in.
    ASSERT_TRUE(runXdotool({"key", "ctrl+0"}));
    ASSERT_TRUE(eventually([&] { return std::abs(model->zoom() - fitted) < 1e-9; }));
    ASSERT_TRUE(runXdotool({"key", "ctrl+equal"}));
    ASSERT_TRUE(eventually([&] { return model->zoom() > fitted; }));

    // The menu's 200 %, then a rectangle drawn with the pointer lands in picture points.
    QAction *twice = label->menu()->findChild<QAction *>(QStringLiteral("image.canvasZoom.200"));
    ASSERT_NE(twice, nullptr);
    twice->trigger();
    ASSERT_TRUE(eventually([&] { return std::abs(host->magnification() - 2.0) < 1e-9; }));
    EXPECT_EQ(label->text(), QStringLiteral("200%"));
    host->centerOn(200, 150);
    settleScreen(); // scrolled and drawn before the pointer goes to it
    QWidget *rectTool = window->toolbar()->control(QStringLiteral("snip.tool.rect"));
    ASSERT_NE(rectTool, nullptr);
    ASSERT_TRUE(clickWidget(rectTool));
    ASSERT_TRUE(eventually([&] { return window->canvas()->toolModel()->kind() == PaintKind::rect; }));
    const QPoint from = host->globalPoint({150, 100}), to = host->globalPoint({250, 180});
    EXPECT_NEAR((to - from).x(), 200, 2); // 100 points on screen at 200 %
    ASSERT_TRUE(dragPointer(from, to));
    ASSERT_TRUE(eventually([&] { return model->document().pieces[0].annotations.size() == 1; }));
    const PaintItemRef item = ImageAnnotations::paintItem(model->document().pieces[0].annotations[0]);
    const QRectF drawn = QRectF(item->points.front(), item->points.back()).normalized();
    EXPECT_NEAR(drawn.left(), 150, 2);
    EXPECT_NEAR(drawn.top(), 100, 2);
    EXPECT_NEAR(drawn.width(), 100, 2);
    EXPECT_NEAR(drawn.height(), 80, 2);
    shot("image-editor-canvas-zoomed");
}

TEST_F(ImageCanvasDisplay, AfterTypedTextTheTitleAndOtherWindowsStillTakeTheKeyboard) {
    ImageEditorController *controller = open({800, 500});
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    ImageEditingCanvas *host = window->canvasHost();
    ASSERT_TRUE(eventually([&] { return host->isVisible() && model->zoom() > 0; }));
    settleScreen(); // laid out and drawn before the pointer goes to it

    // The text tool from the toolbar, a click on the picture, typed keys.
    QWidget *textTool = window->toolbar()->control(QStringLiteral("snip.tool.text"));
    ASSERT_NE(textTool, nullptr);
    ASSERT_TRUE(clickWidget(textTool));
    ASSERT_TRUE(eventually([&] { return window->canvas()->toolModel()->kind() == PaintKind::text; }));
    ASSERT_TRUE(runXdotool(pointerAt(host->globalPoint({120, 120})) + QStringList{"click", "1"}));
    ASSERT_TRUE(eventually([&] { return window->canvas()->textEditor() != nullptr; }));
    ASSERT_TRUE(runXdotool({"type", "--delay", "30", "Arrow here"}));
    ASSERT_TRUE(eventually([&] { return window->canvas()->textEditor()->toPlainText() == "Arrow here"; }));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    // A click beside the editor commits the text.
    ASSERT_TRUE(runXdotool(pointerAt(host->globalPoint({500, 400})) + QStringList{"click", "1"}));
    ASSERT_TRUE(eventually([&] { return model->document().pieces[0].annotations.size() == 1; }));
    EXPECT_EQ(window->canvas()->textEditor(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    shot("image-editor-text-committed");

    // The title takes what is typed; the canvas's tool stays.
    auto *title = window->findChild<QLineEdit *>(QStringLiteral("image.title"));
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(runXdotool(pointerAt(title->mapToGlobal(title->rect().center())) +
                           QStringList{"click", "1", "key", "ctrl+a", "type", "--delay", "30", "Quarterly tip"}));
    ASSERT_TRUE(eventually([&] { return title->text() == QStringLiteral("Quarterly tip"); }));
    ASSERT_TRUE(runXdotool({"key", "Return"}));
    ASSERT_TRUE(eventually([&] { return model->document().title == QStringLiteral("Quarterly tip"); }));
    EXPECT_EQ(window->canvas()->toolModel()->kind(), PaintKind::text);
    EXPECT_EQ(model->document().pieces[0].annotations.size(), 1u);

    // So does a field of another window.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    auto *field = new QLineEdit(&other);
    field->setObjectName(QStringLiteral("other.field"));
    other.resize(320, 60);
    other.move(40, 40);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    settleScreen(); // placed by the window manager and drawn there
    // The window manager hands the keyboard over on the click, at its own pace: the keys wait for it.
    ASSERT_TRUE(clickWidget(field));
    ASSERT_TRUE(eventually([&] { return field->hasFocus(); }));
    ASSERT_TRUE(runXdotool({"type", "--delay", "30", "search words"}));
    ASSERT_TRUE(eventually([&] { return field->text() == QStringLiteral("search words"); }));
    shot("image-editor-other-window-typed");
    EXPECT_EQ(window->canvas()->toolModel()->kind(), PaintKind::text);
    EXPECT_EQ(model->document().pieces[0].annotations.size(), 1u);
}

TEST_F(ImageCanvasDisplay, AFurtherCaptureAddsAPieceAndTheEditorComesBack) {
    auto backdrop = std::make_unique<CaptureBackdrop>();
    backdrop->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
    ImageEditorController *controller = open({320, 200});
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    model->setMode(ImageEditorModel::modeResult);

    triggerCapture(window);
    EXPECT_FALSE(window->isVisible()); // out of the way at once
    SnipOverlayWindow *overlay = nullptr;
    ASSERT_TRUE(eventually([&] { return (overlay = visibleOverlay()) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay->window()));
    shot("image-editor-further-capture-overlay");
    ASSERT_TRUE(dragPointer({100, 100}, {400, 300}));
    ASSERT_TRUE(eventually([&] { return overlay->toolbar() && overlay->toolbar()->isVisible(); }));
    ASSERT_TRUE(runXdotool({"key", "Return"}));

    ASSERT_TRUE(eventually([&] { return model->document().pieces.size() == 2 && window->isVisible(); }));
    EXPECT_EQ(SnipSession::active(), nullptr);
    const ImagePiece &added = model->document().pieces[1];
    EXPECT_EQ(added.logicalSize, QSizeF(300, 200));
    EXPECT_EQ(added.source, L10n::image(ImageUIKey::source_appended));
    EXPECT_EQ(model->selection().selectedID(), added.id);
    EXPECT_EQ(model->images().value(added.id).size(), QSize(300, 200));
    EXPECT_EQ(model->images().value(added.id).pixelColor(150, 100), QColor(90, 60, 160));
    EXPECT_EQ(model->history().past.size(), 1u); // one undo step
    backdrop.reset();
    shot("image-editor-further-capture-added");
}

TEST_F(ImageCanvasDisplay, APreemptedFurtherCaptureStillBringsTheEditorBack) {
    ImageEditorController *controller = open({320, 200});
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    model->setTitle(QStringLiteral("Unsaved work"));

    triggerCapture(window);
    ASSERT_TRUE(eventually([] { return visibleOverlay() != nullptr; }));
    const quint64 first = SnipSession::generation();
    // Another capture started elsewhere takes over the screen: the editor stays hidden meanwhile.
    SnipSession::start({testScreen(), testCountdown(), testShortcuts()}, SnipMode::screenshot(), false);
    ASSERT_TRUE(eventually([&] { return SnipSession::generation() > first && visibleOverlay() != nullptr; }));
    settle();
    EXPECT_FALSE(window->isVisible());
    // When that one ends, the hidden editor with its unsaved work returns.
    ASSERT_TRUE(runXdotool({"key", "Escape"}));
    ASSERT_TRUE(eventually([&] { return SnipSession::active() == nullptr && window->isVisible(); }));
    EXPECT_EQ(model->document().title, QStringLiteral("Unsaved work"));
    EXPECT_EQ(model->document().pieces.size(), 1u);
}

TEST_F(ImageCanvasDisplay, NoFurtherCaptureWhileRecording) {
    ImageEditorController *controller = open({320, 200});
    ASSERT_NE(controller, nullptr);
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    recording_ = true;
    const quint64 before = SnipSession::generation();
    triggerCapture(window);
    settle();
    EXPECT_EQ(SnipSession::active(), nullptr);
    EXPECT_EQ(SnipSession::generation(), before);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->model()->document().pieces.size(), 1u);
}

TEST_F(ImageCanvasDisplay, TheTranslateButtonOpensTheToolsSheetOnTheTranslation) {
    // A stand-in for the OCR engines the application installs at launch.
    TextTranslationModel::recognizer() = [](const QImage &) {
        QPromise<QString> promise;
        promise.start();
        promise.addResult(QStringLiteral("Zoom me"));
        promise.finish();
        return promise.future();
    };
    ImageEditorController *controller = open({640, 400});
    ASSERT_NE(controller, nullptr);
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    auto *translate = window->findChild<QPushButton *>(QStringLiteral("image.tools.translate"));
    ASSERT_NE(translate, nullptr);
    ASSERT_TRUE(clickWidget(translate));
    ImageToolsView *sheet = nullptr;
    ASSERT_TRUE(eventually([&] {
        sheet = window->findChild<ImageToolsView *>();
        return sheet && sheet->isVisible() && sheet->translator().didRecognize();
    }));
    EXPECT_EQ(sheet->tab(), ImageToolTab::translate);
    EXPECT_TRUE(sheet->translationView()->isVisible());
    EXPECT_EQ(sheet->translator().original(), QStringLiteral("Zoom me"));
    // The composed picture of the document, the image at its full size within it.
    EXPECT_GE(sheet->translator().image().width(), 640);
    EXPECT_GE(sheet->translator().image().height(), 400);
    windowShot(sheet, "image-editor-translate-tab");
    sheet->reject();
    TextTranslationModel::recognizer() = {};
}

TEST_F(ImageCanvasDisplay, PickingAToolKeepsTheToolbarsHeightAndThePicturesPlace) {
    ImageEditorController *controller = open({1200, 700});
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    ImageEditingCanvas *host = window->canvasHost();
    ASSERT_TRUE(eventually([&] { return host->isVisible() && model->zoom() > 0; }));
    SnipToolbarView *toolbar = window->toolbar();
    QWidget *place = window->findChild<QWidget *>(QStringLiteral("image.toolbarPlace"));
    ASSERT_NE(place, nullptr);
    const QRect hostPlace = host->geometry();
    const QPoint corner = host->globalPoint({0, 0});
    const int placeHeight = place->height();
    shot("image-editor-toolbar-no-tool");

    // Each tool's options row appears inside the same place; the picture stays put.
    for (const char *tool : {"snip.tool.rect", "snip.tool.text", "snip.tool.mosaic", "snip.tool.sticker",
                             "snip.tool.number", "snip.tool.arrow"}) {
        QWidget *button = toolbar->control(QString::fromLatin1(tool));
        ASSERT_NE(button, nullptr) << tool;
        const int before = toolbar->height();
        ASSERT_TRUE(clickWidget(button));
        ASSERT_TRUE(eventually([&] { return window->canvas()->toolModel()->kind() != PaintKind::none; })) << tool;
        // The options row is built on the next turn of the event loop.
        ASSERT_TRUE(eventually([&] { return toolbar->height() > before || before > placeHeight / 2; })) << tool;
        EXPECT_LE(toolbar->geometry().bottom(), place->height() - 1) << tool;
        EXPECT_EQ(place->height(), placeHeight) << tool;
        EXPECT_EQ(host->geometry(), hostPlace) << tool;
        EXPECT_EQ(host->globalPoint({0, 0}), corner) << tool;
    }
    shot("image-editor-toolbar-tool-picked");
    // Escape on the canvas drops the tool and its options row: still no move.
    ASSERT_TRUE(runXdotool(pointerAt(host->globalPoint({300, 300})) + QStringList{"click", "3"}));
    ASSERT_TRUE(eventually([&] { return window->canvas()->toolModel()->kind() == PaintKind::none; }));
    ASSERT_TRUE(eventually([&] { return toolbar->height() < placeHeight / 2 + 20; }));
    EXPECT_EQ(host->geometry(), hostPlace);
    EXPECT_EQ(host->globalPoint({0, 0}), corner);
}

TEST_F(ImageCanvasDisplay, ManyAnnotationsLookTheSameWhenDrawnAgainAtAFittedZoom) {
    ImageEditorController *controller = open({1600, 1000});
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    ImageEditingCanvas *host = window->canvasHost();
    ASSERT_TRUE(eventually([&] { return host->isVisible() && model->zoom() > 0 && model->zoom() < 1; }));
    QWidget *rectTool = window->toolbar()->control(QStringLiteral("snip.tool.rect"));
    ASSERT_NE(rectTool, nullptr);
    ASSERT_TRUE(clickWidget(rectTool));
    ASSERT_TRUE(eventually([&] { return window->canvas()->toolModel()->kind() == PaintKind::rect; }));
    // Twelve rectangles, each drawn with the pointer.
    for (int i = 0; i < 12; ++i) {
        const QPointF at(80 + (i % 4) * 330, 90 + (i / 4) * 280);
        ASSERT_TRUE(dragPointer(host->globalPoint(at), host->globalPoint(at + QPointF(300, 180))));
        ASSERT_TRUE(eventually([&] { return model->document().pieces[0].annotations.size() == size_t(i + 1); }));
    }
    const auto viewport = [&] { return host->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // Drawn straight, then again from the finished items' layer: the same pixels.
    host->viewport()->repaint();
    const QImage first = viewport();
    host->viewport()->repaint();
    const QImage again = viewport();
    ASSERT_EQ(first.size(), again.size());
    int differing = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) {
            const QRgb a = first.pixel(x, y), b = again.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 24)
                ++differing;
        }
    EXPECT_LT(differing, 100);
    // A thirteenth drawn over them lands where the pointer went.
    ASSERT_TRUE(dragPointer(host->globalPoint({300, 300}), host->globalPoint({700, 600})));
    ASSERT_TRUE(eventually([&] { return model->document().pieces[0].annotations.size() == 13; }));
    shot("image-editor-many-annotations");
}

namespace {

// A small window of another part of the application, kept above the editor
// so that a click reaches it wherever the editor stands.
class OtherWindow : public QWidget {
  public:
    OtherWindow() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
        setWindowTitle(QStringLiteral("Another window"));
        field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("other.field"));
        field->setGeometry(10, 10, 280, 30);
        resize(300, 50);
        move(20, 700);
    }
    QLineEdit *field;
};

// A reader that finds one e-mail address at the top left of any picture.
std::vector<platform::RecognizedTextObservation> oneAddress(const QImage &band) {
    platform::RecognizedTextObservation o;
    const QRectF pixels(30, 30, 220, 28);
    const QRectF b(pixels.x() / band.width(), 1 - pixels.bottom() / band.height(), pixels.width() / band.width(),
                   pixels.height() / band.height());
    o.boundingBox = b;
    platform::RecognizedText candidate;
    candidate.string = QStringLiteral("someone@example.com");
    candidate.wholeStringBox = platform::RecognizedTextQuad{
        {b.left(), b.bottom()}, {b.right(), b.bottom()}, {b.right(), b.top()}, {b.left(), b.top()}};
    o.candidates.push_back(candidate);
    return {o};
}

QWidget *visibleWindowOf(const char *className) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits(className)) return w;
    return nullptr;
}

} // namespace

// Every tool, sheet and panel of the editor in turn, opened and closed as a
// user does: afterwards nothing of the editor holds the keyboard, and what
// is typed into a field of another window lands there.
TEST_F(ImageCanvasDisplay, NoToolSheetOrPanelKeepsTheKeyboardAfterIt) {
    services_.readPrivacyBands = oneAddress;
    ImageEditorController *controller = open({800, 500});
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    auto *window = qobject_cast<ImageEditorWindow *>(controller->window());
    ImageEditingCanvas *host = window->canvasHost();
    ASSERT_TRUE(eventually([&] { return host->isVisible() && model->zoom() > 0; }));
    OtherWindow other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    settleScreen();

    const auto inspectorButton = [&](const char *name) {
        return window->inspector()->findChild<QWidget *>(QString::fromLatin1(name));
    };
    const auto inspectorTab = [&](const char *tab) {
        return clickWidget(
            window->inspector()->findChild<QWidget *>(QStringLiteral("image.inspector.tab.") + QLatin1String(tab)));
    };
    struct Case {
        const char *name;
        std::function<bool()> open;     // as a user opens it
        std::function<bool()> isOpen;   // it shows
        std::function<bool()> close;    // as a user ends it
        std::function<bool()> isClosed; // it is gone
    };
    const std::vector<Case> cases = {
        {"text typed on the canvas",
         [&] {
             return clickWidget(window->toolbar()->control(QStringLiteral("snip.tool.text"))) &&
                    runXdotool(pointerAt(host->globalPoint({120, 120})) + QStringList{"click", "1"});
         },
         [&] { return window->canvas()->textEditor() != nullptr; },
         [&] {
             return runXdotool({"type", "--delay", "30", "Note"}) &&
                    runXdotool(pointerAt(host->globalPoint({500, 400})) + QStringList{"click", "1"}) &&
                    runXdotool({"key", "Escape"});
         },
         [&] { return window->canvas()->textEditor() == nullptr && !model->document().pieces[0].annotations.empty(); }},
        {"privacy review",
         [&] { return inspectorTab("image") && clickWidget(inspectorButton("image.inspector.privacy")); },
         [&] { return !PrivacyReviewController::openReviews().empty(); },
         [&] {
             return runXdotool({"key", "Escape"});
         },
         [&] { return PrivacyReviewController::openReviews().empty(); }},
        {"privacy review applied", [&] { return clickWidget(inspectorButton("image.inspector.privacy")); },
         [&] { return !PrivacyReviewController::openReviews().empty(); },
         [&] {
             return runXdotool({"key", "Return"});
         },
         [&] { return PrivacyReviewController::openReviews().empty(); }},
        {"watermark editor",
         [&] { return clickWidget(window->findChild<QWidget *>(QStringLiteral("image.action.watermark"))); },
         [&] { return visibleWindowOf("tessaron::WatermarkEditorController") != nullptr; },
         [&] {
             QWidget *text = visibleWindowOf("tessaron::WatermarkEditorController")
                                 ->findChild<QWidget *>(QStringLiteral("watermark.text"));
             return clickWidget(text) && runXdotool({"type", "--delay", "30", "Draft"}) &&
                    runXdotool({"key", "Escape"});
         },
         [&] { return visibleWindowOf("tessaron::WatermarkEditorController") == nullptr; }},
        {"crop", [&] { return inspectorTab("image") && clickWidget(inspectorButton("image.inspector.crop")); },
         [&] { return model->cropping(); },
         [&] {
             return dragPointer(host->globalPoint({100, 80}), host->globalPoint({600, 420})) &&
                    (model->cropping() ? runXdotool({"key", "Escape"}) : true);
         },
         [&] { return !model->cropping(); }},
        {"look",
         [&] {
             return inspectorTab("beautify") &&
                    clickWidget(window->inspector()->findChild<QWidget *>(QStringLiteral("image.look.") +
                                                                          ImageEnums::rawValue(ImageLook::report)));
         },
         [&] { return model->document().appearance.look == ImageLook::report; }, [] { return true; },
         [] { return true; }},
        {"export sheet",
         [&] {
             QAction *format = window->findChild<QAction *>(QStringLiteral("image.export.format"));
             if (!format) return false;
             format->trigger();
             return true;
         },
         [&] { return visibleWindowOf("tessaron::ImageToolsView") != nullptr; },
         [&] {
             QWidget *sheet = visibleWindowOf("tessaron::ImageToolsView");
             if (QLineEdit *width = sheet->findChild<QLineEdit *>())
                 if (!clickWidget(width) || !runXdotool({"type", "--delay", "30", "1"})) return false;
             return runXdotool({"key", "Escape"});
         },
         [&] { return visibleWindowOf("tessaron::ImageToolsView") == nullptr; }},
        {"project browser",
         [&] {
             QAction *browse = window->findChild<QAction *>(QStringLiteral("image.project.open"));
             if (!browse) return false;
             browse->trigger();
             return true;
         },
         [&] { return visibleWindowOf("tessaron::ImageProjectBrowser") != nullptr; },
         [&] {
             QWidget *browser = visibleWindowOf("tessaron::ImageProjectBrowser");
             return clickWidget(browser->findChild<QWidget *>(QStringLiteral("image.projects.search"))) &&
                    runXdotool({"type", "--delay", "30", "plan"}) && runXdotool({"key", "Escape"});
         },
         [&] { return visibleWindowOf("tessaron::ImageProjectBrowser") == nullptr; }},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runXdotool({"windowactivate", "--sync", QString::number(window->winId())}));
        settleScreen();
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(eventually(c.isOpen)) << "it did not open";
        settleScreen();
        ASSERT_TRUE(c.close());
        ASSERT_TRUE(eventually(c.isClosed)) << "it did not close";
        settle();
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr)
            << "held by " << (QWidget::keyboardGrabber() ? QWidget::keyboardGrabber()->metaObject()->className() : "");
        const QString word = QStringLiteral("typed%1").arg(++round);
        other.field->clear();
        ASSERT_TRUE(clickWidget(other.field));
        ASSERT_TRUE(runXdotool({"type", "--delay", "30", word}));
        EXPECT_TRUE(eventually([&] { return other.field->text() == word; }, 5000))
            << "the other window's field holds \"" << other.field->text().toStdString() << "\"";
    }
    shot("image-editor-after-every-sheet");
}
