// The image editor on a real X server, driven as a user drives it: a
// capture's selection goes to the editor through the overlay's editor
// button, a rectangle is drawn on the canvas with the pointer, the full-size
// PNG is exported through the save dialog and decoded; a library screenshot
// opens in the editor; closing asks about unsaved work.

#include "image/image_editor/image_editor_selection.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "platform/screen_source.h"
#include "capture/session/snip_overlay_window.h"
#include "chat/chat_model.h"
#include "capture/snip_session.h"
#include "capture/tools/snip_tool_model.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "image/document/image_document.h"
#include "image/document/image_document_store.h"
#include "image/image_editor/image_editor_model.h"
#include "image/image_editor_controller.h"
#include "image/window/image_annotation_canvas.h"
#include "image/window/image_editing_canvas.h"
#include "image/window/image_editor_window.h"
#include "image/window/image_inspector.h"
#include "image/window/image_project_browser.h"
#include "image/preview/material_image_preview.h"
#include "image/tools/image_tools_view.h"
#include "image/window/image_editor_style.h"
#include "image/window/image_look_card.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "library/page/library_preview_window.h"
#include "imaging/image_preview_canvas.h"
#include "appearance/symbol_icon.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/serial_queue.h"
#include "library/store/library_entry.h"
#include "library/store/library_store.h"
#include "image/tests/test_projects.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/input_seen.h"
#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"
#include "tests/support/window_placed.h"
#include "tests/support/xvfb.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_countdown.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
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

using tessaron::testing::settleScreen;

// The program's one chat, in a folder of its own, as the application has one.
ChatModel &testChat() {
    static QTemporaryDir folder;
    static ChatModel *chat =
        new ChatModel(ChatStore(folder.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr());
    return *chat;
}

// The shortcut store of this test program, as the application has one.
ShortcutStore &testShortcuts() {
    static ShortcutStore *store = new ShortcutStore(platform::UserDefaults::standard());
    return *store;
}

// The program's one knowledge workspace, in a folder of its own.
KnowledgeWorkspaceModel &testKnowledge() {
    static QTemporaryDir folder;
    static KnowledgeWorkspaceModel *knowledge =
        new KnowledgeWorkspaceModel(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    return *knowledge;
}

// What the application hands the editors: a chat, a countdown, a project store and a knowledge inbox of the program's
// own.
ImageEditorController::Services editors() {
    return {testChat(),      testCountdown(), tessaron::testing::testProjects(),
            testKnowledge(), testShortcuts(), tessaron::testing::testOcr()};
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
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool waitFor(const std::function<bool()> &done, int ms = 20000) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(ms));
}

bool clickAt(QPoint at) {
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// A window the window manager has not yet placed (a box just shown) is not
// where Qt believes it is: a click computed then lands beside it.
bool click(QWidget *w) {
    return w && waitFor([&] { return tessaron::testing::placedOnServer(w); }, 10000) &&
           clickAt(w->mapToGlobal(w->rect().center()));
}

bool drag(QPoint from, QPoint to) {
    return xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "mousemove",
                    QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2), "mousemove",
                    QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
}

void saveShot(const QString &name) {
    const QString dir = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    if (dir.isEmpty() || !tessaron::testing::g_imageDisplay) return;
    settleScreen();
    QDir().mkpath(dir);
    tessaron::testing::g_imageDisplay->screenshot(dir + "/" + name + ".png");
}

// One window's pixels as the X server holds them (the root capture shows a
// window-modal sheet of this window manager as black).
void saveWindowShot(QWidget *window, const QString &name) {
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
class Backdrop : public QWidget {
  public:
    Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(230, 236, 240));
        p.fillRect(QRect(100, 100, 400, 300), QColor(40, 110, 105));
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 22));
        p.drawText(QRect(100, 100, 400, 300), Qt::AlignCenter, QStringLiteral("Captured text"));
    }
};

ImageEditorWindow *editorWindow(ImageEditorController *c) {
    return c ? qobject_cast<ImageEditorWindow *>(c->window()) : nullptr;
}

void closeAllEditors() {
    while (!ImageEditorController::openEditors().empty()) {
        ImageEditorController *c = ImageEditorController::openEditors().back();
        c->windowClosed();
    }
    // What closing posted (deferred deletes among it) is handled before the next test.
    tessaron::testing::waitUntil([] { return true; });
}

class ImageEditorDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tessaron::testing::g_imageDisplay) GTEST_SKIP() << "Xvfb is not available";
    }
    void TearDown() override {
        if (SnipSession *session = SnipSession::active()) session->dismiss();
        closeAllEditors();
    }
};

} // namespace

TEST_F(ImageEditorDisplay, CaptureEditAnnotateAndExportFullSizePng) {
    auto backdrop = std::make_unique<Backdrop>();
    backdrop->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
    ASSERT_TRUE(waitFor([] { // drawn on the server, where a capture reads it
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 600, 500).toImage();
        return screen.pixelColor(50, 50) == QColor(230, 236, 240) &&
               screen.pixelColor(120, 120) == QColor(40, 110, 105);
    }));
    // The receiver the application hands the overlay.
    SnipSession::Services services{testScreen(), testCountdown(), testShortcuts()};
    services.editor = ImageEditorController::captureReceiver(editors());
    SnipSession::start(services, SnipMode::screenshot(), false);
    ASSERT_NE(SnipSession::active(), nullptr);
    SnipOverlayWindow *overlay = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *o = qobject_cast<SnipOverlayWindow *>(w); o && o->isVisible()) overlay = o;
        return overlay != nullptr;
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay->window()));
    ASSERT_TRUE(drag({100, 100}, {500, 400}));
    ASSERT_TRUE(waitFor([&] { return overlay->toolbar() && overlay->toolbar()->isVisible(); }));
    QWidget *editButton = overlay->toolbar()->control(QStringLiteral("snip.editor"));
    ASSERT_NE(editButton, nullptr);
    ASSERT_TRUE(editButton->isEnabled());
    ASSERT_TRUE(click(editButton));
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    backdrop.reset();

    ImageEditorController *controller = ImageEditorController::openEditors().front();
    ImageEditorModel *model = controller->model();
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(model->document().pieces.size(), 1u);
    EXPECT_EQ(model->document().pieces[0].logicalSize, QSizeF(400, 300));
    EXPECT_EQ(model->mode(), ImageEditorModel::modeAnnotate);
    ASSERT_TRUE(waitFor([&] { return window->canvas()->isVisible(); }));
    // The keyboard is on the picture, not in the title field.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_TRUE(QApplication::focusWidget() == window->canvasHost() ||
                window->canvasHost()->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == window->canvas())
        << QApplication::focusWidget()->objectName().toStdString();
    saveShot("image-editor-opened");

    // Rectangle tool from the editor's toolbar, then a drag on the canvas.
    QWidget *rectTool = window->toolbar()->control(QStringLiteral("snip.tool.rect"));
    ASSERT_NE(rectTool, nullptr);
    ASSERT_TRUE(click(rectTool));
    ASSERT_TRUE(waitFor([&] { return window->canvas()->toolModel()->kind() == PaintKind::rect; }));
    const QPoint origin = window->canvasHost()->globalPoint({0, 0});
    ASSERT_TRUE(drag(origin + QPoint(60, 50), origin + QPoint(240, 180)));
    ASSERT_TRUE(waitFor([&] { return model->document().pieces[0].annotations.size() == 1; }));
    EXPECT_EQ(model->document().pieces[0].annotations[0].kind, "rect");
    EXPECT_EQ(model->history().past.size(), 1u);
    saveShot("image-editor-annotated");

    // Undo and redo from the header, as one step each.
    ASSERT_TRUE(click(window->findChild<QToolButton *>("image.undo")));
    ASSERT_TRUE(waitFor([&] { return model->document().pieces[0].annotations.empty(); }));
    ASSERT_TRUE(click(window->findChild<QToolButton *>("image.redo")));
    ASSERT_TRUE(waitFor([&] { return model->document().pieces[0].annotations.size() == 1; }));

    // Export menu -> the full-size PNG -> the save dialog -> a decodable file.
    const QString target =
        QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).filePath("edited.png");
    QDir().mkpath(QFileInfo(target).absolutePath());
    auto *exportMenu = window->findChild<QToolButton *>("image.exportMenu");
    QMenu *menu = exportMenu->menu();
    QAction *sourcePNG = menu->findChild<QAction *>("image.export.sourcePNG");
    ASSERT_NE(sourcePNG, nullptr);
    // The menu runs its own event loop until an entry is chosen: choose it from there.
    bool chosen = false;
    QTimer::singleShot(200, [&] {
        if (waitFor([&] { return menu->isVisible() && tessaron::testing::placedOnServer(menu); }))
            chosen = clickAt(menu->mapToGlobal(menu->actionGeometry(sourcePNG).center()));
    });
    ASSERT_TRUE(click(exportMenu));
    ASSERT_TRUE(waitFor([&] { return chosen; }));
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window->findChild<QFileDialog *>("tessaron.image.export");
        return dialog && dialog->isVisible();
    }));
    saveShot("image-editor-export-dialog");
    auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(click(name));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(name); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", target}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(target) && !model->busy(); }));
    QImageReader reader(target);
    const QImage exported = reader.read();
    // The one piece of 400 x 300 points, at native scale 1: a plain capture has no margin.
    EXPECT_EQ(exported.size(), QSize(400, 300));
    EXPECT_TRUE(model->status().contains("edited.png")) << model->status().toStdString();
    saveShot("image-editor-exported");

    // The composed result, drawn off the main thread.
    ASSERT_TRUE(click(window->findChild<QPushButton *>("image.mode.output")));
    auto *result = window->findChild<ImagePreviewCanvas *>("image.result");
    ASSERT_TRUE(waitFor([&] { return model->mode() == ImageEditorModel::modeResult && !result->image().isNull(); }));
    EXPECT_EQ(result->image().size(), QSize(400, 300));
    saveShot("image-editor-result");

    // Closing a never-saved editor asks; Don't Save closes it.
    window->close();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] {
        box = window->findChild<QMessageBox *>("tessaron.image.closeAlert");
        return box && box->isVisible();
    }));
    saveShot("image-editor-close-alert");
    QPushButton *discard = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole) discard = qobject_cast<QPushButton *>(b);
    ASSERT_TRUE(click(discard));
    EXPECT_TRUE(waitFor([] { return ImageEditorController::openEditors().empty(); }));
}

TEST_F(ImageEditorDisplay, LibraryScreenshotOpensInTheEditorAndItsSavedProjectComesBack) {
    QImage shot(320, 200, QImage::Format_ARGB32);
    shot.fill(QColor(200, 90, 60));
    // A screenshot file in the library folder, as the library's edit action hands it over.
    QDir().mkpath(LibraryStore::libraryDirectory());
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.file = QStringLiteral("shot-for-editor.png");
    ASSERT_TRUE(shot.save(LibraryStore::libraryDirectory() + "/" + entry.file, "PNG"));
    ImageEditorController::openLibraryEntry(editors(), entry);
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    ImageEditorController *controller = ImageEditorController::openEditors().front();
    ImageEditorModel *model = controller->model();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    EXPECT_EQ(model->document().libraryEntryID, entry.id);
    EXPECT_EQ(model->images().begin()->size(), QSize(320, 200));
    saveShot("image-editor-library");

    // Save from the header button, close without a question, open again: the project comes back.
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(click(window->findChild<QPushButton *>("image.save")));
    ASSERT_TRUE(waitFor([&] { return !model->hasUnsavedChanges() && !model->busy(); }));
    const QUuid project = model->document().id;
    window->close();
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().empty(); }));
    ImageEditorController::openLibraryEntry(editors(), entry);
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    EXPECT_EQ(ImageEditorController::openEditors().front()->model()->document().id, project);
    EXPECT_FALSE(ImageEditorController::openEditors().front()->model()->hasUnsavedChanges());
}

TEST_F(ImageEditorDisplay, ProjectBrowserListsSearchesOpensAndTrashes) {
    // Two saved projects through the store the editor saves to.
    ImageDocumentStore &store = tessaron::testing::testProjects();
    for (const char *title : {"Alpha board", "Beta notes"}) {
        ImagePiece piece = makeImagePiece({40, 30}, {});
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::gray);
        store.saveNow(ImageDocument::make({piece}, title), {{piece.id, image}}, std::nullopt);
    }
    ImageProjectBrowser::present(editors());
    ImageProjectBrowser *browser = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<ImageProjectBrowser *>(w); b && b->isVisible()) browser = b;
        return browser && browser->projects().size() >= 2;
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser));
    saveShot("image-project-browser");
    auto *search = browser->findChild<QLineEdit *>("image.projects.search");
    ASSERT_TRUE(click(search));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(search); }));
    ASSERT_TRUE(xdotool({"type", "beta"}));
    ASSERT_TRUE(waitFor([&] { return browser->filteredProjects().size() == 1; }));
    const QUuid beta = browser->filteredProjects().front().id;
    // Delete asks first, then moves the folder to the Trash.
    ASSERT_TRUE(click(browser->findChild<QToolButton *>("image.projects.delete")));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] {
        box = browser->findChild<QMessageBox *>("tessaron.image.projects.deleteAlert");
        return box && box->isVisible();
    }));
    QPushButton *remove = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole) remove = qobject_cast<QPushButton *>(b);
    ASSERT_TRUE(click(remove));
    ASSERT_TRUE(waitFor([&] { return browser->filteredProjects().empty(); }));
    EXPECT_FALSE(QFileInfo::exists(store.projectFolder(beta)));
    // Open the other one in an editor.
    ASSERT_TRUE(click(search));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(search); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(waitFor([&] { return browser->filteredProjects().size() >= 1; }));
    ASSERT_TRUE(click(browser->findChild<QPushButton *>("image.projects.open")));
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    EXPECT_FALSE(ImageEditorController::openEditors().front()->model()->hasUnsavedChanges());
}

TEST_F(ImageEditorDisplay, PreviewsZoomPanAndPageOnTheSharedCanvas) {
    // Two library screenshots, the first larger than the preview window.
    QDir().mkpath(LibraryStore::libraryDirectory());
    LibraryEntries entries;
    for (int i = 0; i < 2; ++i) {
        QImage picture(i == 0 ? QSize(2400, 1600) : QSize(300, 200), QImage::Format_ARGB32);
        picture.fill(i == 0 ? QColor(40, 110, 105) : QColor(200, 90, 60));
        QPainter p(&picture);
        p.fillRect(QRect(100, 100, 200, 120), Qt::white);
        p.end();
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.file = QStringLiteral("preview-%1.png").arg(i);
        entry.width = picture.width();
        entry.height = picture.height();
        ASSERT_TRUE(picture.save(LibraryStore::libraryDirectory() + "/" + entry.file, "PNG"));
        entries.push_back(entry);
    }
    LibraryPreviewController preview;
    preview.show(entries, entries[0].id, {}, {}, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    ASSERT_TRUE(waitFor([&] { return preview.model() && !preview.model()->image().isNull(); }));
    auto *canvas = preview.findChild<ImagePreviewCanvas *>();
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->image().size(), QSize(2400, 1600));
    EXPECT_LT(canvas->placement().scale, 1.0) << "opens fitted";

    // Ctrl+1 through the X server: one image pixel per device pixel; the wheel then scrolls.
    ASSERT_TRUE(click(canvas));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(canvas); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+1"}));
    ASSERT_TRUE(waitFor([&] { return preview.model()->viewport() == ImageBoardViewport::scaled(1); }));
    const QPointF before = canvas->placement().origin;
    ASSERT_TRUE(xdotool({"click", "5"}));
    ASSERT_TRUE(waitFor([&] { return canvas->placement().origin.y() < before.y(); }));
    EXPECT_EQ(preview.model()->viewport().offset, canvas->viewport().offset) << "the pan is written back";
    ASSERT_TRUE(xdotool({"key", "ctrl+minus"}));
    ASSERT_TRUE(waitFor([&] { return preview.model()->viewport().factor == 0.8; }));
    saveShot("library-preview-zoomed");
    ASSERT_TRUE(xdotool({"key", "Right"}));
    ASSERT_TRUE(waitFor([&] { return preview.model()->index() == 1 && !preview.model()->image().isNull(); }));
    EXPECT_EQ(preview.model()->viewport(), ImageBoardViewport::fit());
    preview.close();

    // The large preview of source pictures: a file, then bytes that are not a picture.
    std::vector<MaterialImageSource> items(2);
    items[0].title = QStringLiteral("From a file");
    items[0].url = LibraryStore::libraryDirectory() + "/" + entries[0].file;
    items[1].title = QStringLiteral("Broken bytes");
    items[1].data = QByteArray("not a picture");
    presentMaterialImagePreview(items, 0, nullptr, nullptr);
    MaterialImagePreview *sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<MaterialImagePreview *>(w); m && m->isVisible()) sheet = m;
        return sheet && !sheet->image().isNull();
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->size(), QSize(800, 600));
    saveShot("material-preview");
    auto *sheetCanvas = sheet->findChild<ImagePreviewCanvas *>();
    ASSERT_TRUE(click(sheetCanvas));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(sheetCanvas); }));
    ASSERT_TRUE(xdotool({"key", "Right"}));
    ASSERT_TRUE(waitFor([&] { return sheet->index() == 1 && !sheet->failure().isEmpty(); }));
    EXPECT_TRUE(sheet->image().isNull());
    saveShot("material-preview-failure");
    QPointer<MaterialImagePreview> guard(sheet);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return !guard || !guard->isVisible(); }));
}

TEST_F(ImageEditorDisplay, ToolsSheetCompressesACopyAndKeepsMeasuredRulers) {
    QImage shot(480, 300, QImage::Format_ARGB32);
    shot.fill(Qt::white);
    QPainter painter(&shot);
    painter.fillRect(QRect(120, 0, 160, 300), QColor(40, 110, 105));
    painter.end();
    QDir().mkpath(LibraryStore::libraryDirectory());
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.file = QStringLiteral("shot-for-tools.png");
    ASSERT_TRUE(shot.save(LibraryStore::libraryDirectory() + "/" + entry.file, "PNG"));
    ImageEditorController::openLibraryEntry(editors(), entry);
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    ImageEditorController *controller = ImageEditorController::openEditors().front();
    ImageEditorModel *model = controller->model();
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Compress: the sheet opens on the export tab and encodes a copy.
    ASSERT_TRUE(click(window->findChild<QPushButton *>("image.tools.compress")));
    ImageToolsView *sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sheet = window->findChild<ImageToolsView *>();
        return sheet && sheet->isVisible();
    }));
    ASSERT_TRUE(waitFor([&] { return sheet->exporter().canSave(); }));
    auto *widthField = sheet->findChild<QLineEdit *>("tools.export.width");
    ASSERT_TRUE(click(widthField));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(widthField); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+a", "type", "240"}));
    ASSERT_TRUE(waitFor([&] { return sheet->exporter().canSave() && sheet->exporter().width() == "240"; }));
    // The rendering carries the document's padding; the height follows its ratio.
    const QSize rendered = sheet->exporter().image().size();
    const qint64 height = ImageExportModel::proportionalSide(240, rendered.width(), rendered.height());
    EXPECT_EQ(sheet->exporter().height(), QString::number(height));
    EXPECT_EQ(sheet->exporter().result()->image.size(), QSize(240, int(height)));
    saveWindowShot(sheet, "image-tools-export");

    // Measure: a click on the band finds its run; closing keeps it as a measurement.
    ASSERT_TRUE(click(sheet->findChild<QPushButton *>("tools.tab.measure")));
    ASSERT_TRUE(waitFor([&] { return sheet->tab() == ImageToolTab::measure; }));
    auto *canvas = sheet->findChild<ImagePreviewCanvas *>();
    ASSERT_TRUE(canvas);
    const QRectF picture = canvas->imageRect();
    const double padding = (rendered.width() - 480) / 2.0;
    const QPointF inBand =
        picture.topLeft() + QPointF(picture.width() * (padding + 200) / rendered.width(), picture.height() / 2);
    ASSERT_TRUE(clickAt(canvas->mapToGlobal(inBand.toPoint())));
    ASSERT_TRUE(waitFor([&] { return sheet->retainedRulers().size() == 1; }));
    const PixelRulerReading kept = sheet->retainedRulers().front();
    EXPECT_NEAR(kept.start.x(), padding + 120, 1);
    EXPECT_NEAR(kept.end.x(), padding + 280, 1);
    saveWindowShot(sheet, "image-tools-measure");
    // Done, through the X server.
    QPushButton *done = nullptr;
    for (QPushButton *b : sheet->findChildren<QPushButton *>())
        if (b->text() == L10n::image(ImageUIKey::action_done)) done = b;
    ASSERT_TRUE(click(done));
    ASSERT_TRUE(waitFor([&] { return model->document().measurements.has_value(); }));
    EXPECT_EQ(model->document().measurements->size(), 1u);
    EXPECT_TRUE(model->hasUnsavedChanges());
    model->perform(QStringLiteral("undo"));
    EXPECT_FALSE(model->document().measurements && !model->document().measurements->empty());
}

TEST_F(ImageEditorDisplay, FilmstripCardsSelectAndRemoveByBadge) {
    std::vector<std::pair<QImage, QString>> images;
    for (QColor colour : {QColor(200, 60, 60), QColor(60, 160, 60), QColor(60, 60, 200)}) {
        QImage image(160, 100, QImage::Format_ARGB32);
        image.fill(colour);
        images.emplace_back(image, colour.name());
    }
    ASSERT_TRUE(ImageEditorController::openCombined(editors(), images));
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    ImageEditorController *controller = ImageEditorController::openEditors().front();
    ImageEditorModel *model = controller->model();
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto order = [&] {
        QStringList out;
        for (const ImagePiece &p : model->document().pieces) out << p.source;
        return out;
    };
    const QStringList start = order();
    auto card = [&](int i) { return window->findChild<QWidget *>(QStringLiteral("image.filmstrip.card.%1").arg(i)); };
    ASSERT_TRUE(waitFor([&] { return card(2) && card(2)->isVisible(); }));
    saveShot("image-filmstrip");

    // Ctrl-click adds a card to the selection; its badge removes just that piece.
    ASSERT_TRUE(waitFor([&] { return card(2) != nullptr; }));
    ASSERT_TRUE(xdotool({"keydown", "ctrl"}));
    ASSERT_TRUE(click(card(2)));
    ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
    ASSERT_TRUE(waitFor([&] { return model->selection().selectedIDs().size() == 2; }));
    QToolButton *badge = nullptr;
    ASSERT_TRUE(waitFor([&] {
        badge = window->findChild<QToolButton *>(QStringLiteral("image.filmstrip.remove.2"));
        return badge && badge->isVisible();
    }));
    ASSERT_TRUE(click(badge));
    ASSERT_TRUE(waitFor([&] { return model->document().pieces.size() == 2; }));
    EXPECT_EQ(order(), (QStringList{start[0], start[1]}));
    model->perform(QStringLiteral("undo"));
    ASSERT_EQ(order(), start);

    // Dragging the third card onto the first puts it in front: 3, 1, 2; then the
    // (now) first onto the third: 1, 3, 2. Each move is one undo step.
    const auto dragCard = [&](int from, int onto) {
        QWidget *a = nullptr, *b = nullptr;
        if (!waitFor([&] {
                a = card(from);
                b = card(onto);
                return a && b && a->isVisible() && b->isVisible();
            }))
            return false;
        return drag(a->mapToGlobal(a->rect().center()), b->mapToGlobal(b->rect().center()));
    };
    const size_t steps = model->history().past.size();
    ASSERT_TRUE(dragCard(2, 0));
    ASSERT_TRUE(waitFor([&] {
        return order() == QStringList{start[2], start[0], start[1]};
    })) << order().join(' ').toStdString();
    ASSERT_TRUE(dragCard(0, 2));
    ASSERT_TRUE(waitFor([&] {
        return order() == QStringList{start[0], start[2], start[1]};
    })) << order().join(' ').toStdString();
    EXPECT_EQ(model->history().past.size(), steps + 2);
    // A card dropped on itself changes nothing.
    {
        tessaron::testing::InputSeen released(QEvent::MouseButtonRelease);
        ASSERT_TRUE(drag(card(1)->mapToGlobal(QPoint(20, 20)), card(1)->mapToGlobal(QPoint(60, 50))));
        ASSERT_TRUE(waitFor([&] { return released.count() > 0; }));
        QCoreApplication::sendPostedEvents(); // what the drop set going
    }
    EXPECT_EQ(model->history().past.size(), steps + 2);

    // A plain click selects that page alone and opens the panel on its image tab.
    // (The Ctrl-click above opened it already: hide it and leave its tab first.)
    ASSERT_TRUE(click(window->findChild<QWidget *>("image.inspector.tab.notes")));
    ASSERT_TRUE(click(window->findChild<QWidget *>("image.inspector.switch")));
    ASSERT_TRUE(waitFor([&] { return !window->inspector()->isVisible(); }));
    ASSERT_TRUE(click(card(1)));
    ASSERT_TRUE(waitFor([&] { return window->inspector()->isVisible(); }));
    EXPECT_EQ(window->inspector()->tab(), ImageInspectorTab::image);
    EXPECT_EQ(model->selection().selectedIDs().size(), 1u);
    EXPECT_EQ(model->selection().selectedIndex(), 1);
    saveShot("image-filmstrip-reordered");
}

namespace {
// Chooses an entry of a tool button's pop-up menu the way a user does.
bool chooseFromMenu(QToolButton *button, const QString &actionName) {
    QMenu *menu = button ? button->menu() : nullptr;
    QAction *action = menu ? menu->findChild<QAction *>(actionName) : nullptr;
    if (!action) return false;
    bool chosen = false;
    // The menu runs its own event loop until an entry is chosen.
    QTimer::singleShot(200, [&] {
        if (waitFor([&] { return menu->isVisible() && tessaron::testing::placedOnServer(menu); }))
            chosen = clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
    });
    return click(button) && waitFor([&] { return chosen; });
}
} // namespace

TEST_F(ImageEditorDisplay, ActionBarAndInspectorEditTheBoardThePieceAndItsNotes) {
    std::vector<std::pair<QImage, QString>> images;
    for (QColor colour : {QColor(200, 60, 60), QColor(60, 160, 60)}) {
        QImage image(320, 200, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter(&image).fillRect(QRect(10, 10, 300, 180), colour);
        images.emplace_back(image, colour.name());
    }
    ASSERT_TRUE(ImageEditorController::openCombined(editors(), images));
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    ImageEditorController *controller = ImageEditorController::openEditors().front();
    ImageEditorModel *model = controller->model();
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto find = [&](const char *name) { return window->findChild<QWidget *>(QString::fromUtf8(name)); };

    // A board of several images opens without the panel; the switch shows it on its first tab.
    ImageInspector *inspector = window->inspector();
    EXPECT_FALSE(inspector->isVisible());
    ASSERT_EQ(model->mode(), ImageEditorModel::modeResult);
    ASSERT_TRUE(click(find("image.inspector.switch")));
    ASSERT_TRUE(waitFor([&] { return inspector->isVisible(); }));
    EXPECT_EQ(inspector->tab(), ImageInspectorTab::beautify);

    // Beautify: a look card, a swatch, the padding slider moved with the keyboard, the ratio.
    ASSERT_TRUE(click(find("image.look.清晰汇报")));
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.look == ImageLook::report; }));
    ASSERT_TRUE(waitFor([&] { return find("image.background.swatch2")->isVisible(); }));
    ASSERT_TRUE(click(find("image.background.swatch2")));
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.background == ImageInk{{0.83, 0.90, 0.98, 1}}; }));
    auto *padding = window->findChild<QSlider *>("image.canvas.padding");
    // The look cards fill the panel's first screen: the slider is scrolled to.
    auto *beautify = inspector->findChild<QScrollArea *>("image.inspector.page.beautify");
    beautify->ensureWidgetVisible(padding);
    ASSERT_TRUE(waitFor([&] {
        return beautify->viewport()->rect().contains(padding->mapTo(beautify->viewport(), padding->rect().center()));
    }));
    ASSERT_TRUE(click(padding));
    ASSERT_TRUE(waitFor([&] { return padding->hasFocus(); }));
    const double before = model->document().appearance.padding;
    ASSERT_TRUE(xdotool({"key", "Home"}));
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.padding == 0; })) << before;
    ASSERT_TRUE(xdotool({"key", "Right", "Right"}));
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.padding == 2; }));
    auto *ratio = window->findChild<QComboBox *>("image.canvas.ratio");
    // Scrolled into view with the wheel, as the panel is taller than the window.
    auto *bar = inspector->findChild<QScrollArea *>("image.inspector.page.beautify")->verticalScrollBar();
    const QPoint panel = bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() / 2));
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(panel.x()), QString::number(panel.y()), "click", "--repeat", "8", "5"}));
    ASSERT_TRUE(waitFor([&] { return inspector->rect().contains(ratio->mapTo(inspector, ratio->rect().center())); }));
    ASSERT_TRUE(click(ratio));
    ASSERT_TRUE(waitFor([&] { return ratio->view()->isVisible(); })); // its list is open
    ASSERT_TRUE(xdotool({"key", "Down", "Down", "Return"}));          // "自动", "1:1", "4:3"
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.ratio == QStringLiteral("4:3"); }))
        << model->document().appearance.ratio.toStdString() << " " << ratio->currentIndex();
    saveShot("image-inspector-beautify");

    // The arrangement menu turns the board free; the image tab shrinks the selected piece.
    ASSERT_TRUE(chooseFromMenu(window->findChild<QToolButton *>("image.arrangementMenu"),
                               QStringLiteral("image.arrangement.自由摆放")));
    ASSERT_TRUE(waitFor([&] { return model->document().arrangement == ImageArrangement::freeform; }));
    ASSERT_TRUE(click(find("image.inspector.tab.image")));
    ASSERT_TRUE(waitFor([&] { return inspector->tab() == ImageInspectorTab::image; }));
    const QRectF placed = *model->selection().selectedPiece().placement;
    ASSERT_TRUE(click(find("image.inspector.shrink")));
    ASSERT_TRUE(waitFor([&] { return model->selection().selectedPiece().placement->width() < placed.width(); }));
    EXPECT_NEAR(model->selection().selectedPiece().placement->width(), placed.width() * 0.9, 1e-6);
    // Typing a caption goes through the editor as the user types.
    QWidget *caption = find("image.inspector.caption");
    ASSERT_TRUE(click(caption));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(caption); }));
    ASSERT_TRUE(xdotool({"type", "Step one"}));
    ASSERT_TRUE(waitFor([&] { return model->selection().selectedPiece().caption == QStringLiteral("Step one"); }));
    saveShot("image-inspector-image");

    // Cropping from the bar: a drag on the canvas crops; restore takes the crop away.
    ASSERT_TRUE(click(find("image.mode.annotate")));
    ASSERT_TRUE(waitFor([&] { return window->canvas()->isVisible(); }));
    ASSERT_TRUE(click(find("image.action.cropToggle")));
    ASSERT_TRUE(waitFor([&] { return model->cropping(); }));
    const QPoint origin = window->canvasHost()->globalPoint({0, 0});
    ASSERT_TRUE(drag(origin + QPoint(20, 20), origin + QPoint(220, 160)));
    ASSERT_TRUE(waitFor([&] { return model->selection().selectedPiece().crop.has_value(); }));
    EXPECT_EQ(*model->selection().selectedPiece().crop, QRectF(20, 20, 200, 140));
    EXPECT_FALSE(model->cropping());
    EXPECT_TRUE(model->selection().selectedPiece().annotations.empty()); // the drag drew nothing
    saveShot("image-editor-cropped");
    ASSERT_TRUE(click(find("image.action.restore")));
    ASSERT_TRUE(waitFor([&] { return !model->selection().selectedPiece().crop; }));

    // Notes: mark a region on the canvas, type its text, delete it, undo brings it back.
    ASSERT_TRUE(click(find("image.inspector.tab.notes")));
    ASSERT_TRUE(click(find("image.note.selectRegion")));
    ASSERT_TRUE(waitFor([&] { return model->selectingNote(); }));
    ASSERT_TRUE(drag(origin + QPoint(40, 40), origin + QPoint(140, 100)));
    ASSERT_TRUE(waitFor([&] { return model->selectedNote().has_value(); }));
    EXPECT_EQ(model->selectedNote()->rect, QRectF(40, 40, 100, 60));
    QWidget *noteText = nullptr;
    ASSERT_TRUE(waitFor([&] {
        noteText = find("image.note.text");
        return noteText && noteText->isVisible();
    }));
    ASSERT_TRUE(click(noteText));
    ASSERT_TRUE(waitFor([&] { return tessaron::testing::takesKeys(noteText); }));
    ASSERT_TRUE(xdotool({"type", "Check this"}));
    ASSERT_TRUE(waitFor([&] { return model->selectedNote()->text == QStringLiteral("Check this"); }));
    ASSERT_TRUE(waitFor([&] { return find("image.note.row0") != nullptr; }));
    saveShot("image-inspector-notes");
    // Ask: the project is saved first, then the note's text becomes the chat question.
    ASSERT_TRUE(waitFor([] { return !testChat().loading(); })); // loaded as at launch
    ASSERT_TRUE(click(find("image.note.ask")));
    ASSERT_TRUE(waitFor([&] { return model->savedDocument().has_value() && !model->busy(); }));
    ASSERT_TRUE(waitFor([&] { return testChat().draft() == QStringLiteral("Check this"); }))
        << testChat().draft().toStdString() << " / " << testChat().status().toStdString();
    ASSERT_TRUE(click(find("image.note.delete")));
    ASSERT_TRUE(waitFor([&] { return model->selection().selectedPiece().notes.empty() && !noteText->isVisible(); }));
    ASSERT_TRUE(click(window->findChild<QToolButton *>("image.undo")));
    ASSERT_TRUE(waitFor([&] { return model->selection().selectedPiece().notes.size() == 1; }));

    // The board zoom menu: 100% is an exact scale with no offset.
    ASSERT_TRUE(click(find("image.mode.output")));
    ASSERT_TRUE(waitFor([&] { return model->mode() == ImageEditorModel::modeResult; }));
    ASSERT_TRUE(
        chooseFromMenu(window->findChild<QToolButton *>("image.boardZoom"), QStringLiteral("image.boardZoom.100")));
    ASSERT_TRUE(waitFor([&] { return model->boardViewport() == ImageBoardViewport::scaled(1); }));
    // The inspector switch hides the panel and keeps its tab.
    ASSERT_TRUE(click(find("image.inspector.switch")));
    ASSERT_TRUE(waitFor([&] { return !inspector->isVisible(); }));
    EXPECT_EQ(inspector->tab(), ImageInspectorTab::notes);
}

// The wheel over the inspector scrolls the panel past its sliders and lists
// and edits nothing; a slider the user clicked takes the wheel. Every symbol
// the editor asks for on the way (each collage mode, annotating, each
// inspector tab) is in the bundled set.
TEST_F(ImageEditorDisplay, TheWheelScrollsPastSlidersAndEveryAskedSymbolExists) {
    std::vector<std::pair<QImage, QString>> images;
    for (QColor colour : {QColor(200, 60, 60), QColor(60, 160, 60), QColor(60, 60, 200)}) {
        QImage image(320, 200, QImage::Format_ARGB32);
        image.fill(colour);
        images.emplace_back(image, colour.name());
    }
    ASSERT_TRUE(ImageEditorController::openCombined(editors(), images));
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    ImageEditorController *controller = ImageEditorController::openEditors().front();
    ImageEditorModel *model = controller->model();
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto find = [&](const char *name) { return window->findChild<QWidget *>(QString::fromUtf8(name)); };
    ASSERT_TRUE(click(find("image.inspector.switch")));
    ImageInspector *inspector = window->inspector();
    ASSERT_TRUE(waitFor([&] { return inspector->isVisible(); }));
    ASSERT_TRUE(click(find("image.look.清晰汇报"))); // a look with padding, radius and ratio
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.look == ImageLook::report; }));

    auto *padding = window->findChild<QSlider *>("image.canvas.padding");
    auto *bar = inspector->findChild<QScrollArea *>("image.inspector.page.beautify")->verticalScrollBar();
    ASSERT_TRUE(padding && bar);
    ASSERT_TRUE(waitFor([&] { return padding->isVisible() && bar->maximum() > 0; }));
    // Below the look cards: scrolled to, with more of the panel below it.
    auto *beautify = inspector->findChild<QScrollArea *>("image.inspector.page.beautify");
    beautify->ensureWidgetVisible(padding, 0, 10);
    ASSERT_TRUE(waitFor([&] {
        return beautify->viewport()->rect().contains(padding->mapTo(beautify->viewport(), padding->rect().center()));
    }));
    ASSERT_LT(bar->value(), bar->maximum());
    window->setFocus(); // no control of the panel has the focus
    const ImageAppearance before = model->document().appearance;
    const bool couldUndo = model->history().canUndo();
    const int scrolled = bar->value();
    const QPoint over = padding->mapToGlobal(padding->rect().center());
    tessaron::testing::InputSeen turns(QEvent::Wheel);
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "click", "--repeat", "6", "5"}));
    ASSERT_TRUE(waitFor([&] { return bar->value() > scrolled && turns.count() >= 6; })) << turns.count();
    QCoreApplication::sendPostedEvents(); // what the turns set going
    EXPECT_EQ(model->document().appearance, before);
    EXPECT_EQ(model->history().canUndo(), couldUndo);
    saveShot("image-inspector-wheel");

    // Clicked, the slider has the focus and takes the wheel.
    ASSERT_TRUE(
        waitFor([&] { return inspector->rect().contains(padding->mapTo(inspector, padding->rect().center())); }));
    ASSERT_TRUE(click(padding));
    ASSERT_TRUE(waitFor([&] { return padding->hasFocus(); }));
    const double clicked = model->document().appearance.padding;
    const QPoint now = padding->mapToGlobal(padding->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(now.x()), QString::number(now.y()), "click", "5"}));
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.padding != clicked; }));

    // Every mode and tab, so that every symbol of the bar and the panel is asked for.
    for (const char *mode : {"image.collage.mode.布局", "image.collage.mode.拼接", "image.collage.mode.海报",
                             "image.collage.mode.steps", "image.collage.mode.自由"}) {
        QWidget *button = find(mode);
        ASSERT_NE(button, nullptr) << mode;
        ASSERT_TRUE(click(button)) << mode;
        // The board's mode is the button's.
        const QString raw = QString::fromUtf8(mode).mid(QStringLiteral("image.collage.mode.").size());
        ASSERT_TRUE(waitFor([&] {
            const std::optional<CollageMode> &now = model->document().collageMode;
            return now && ImageEnums::rawValue(*now) == raw;
        })) << mode;
        if (QLatin1String(mode) == QLatin1String("image.collage.mode.steps")) {
            ASSERT_TRUE(waitFor([&] { return model->document().collageMode == CollageMode::steps; }));
            // A step guide: the assistant, the tools in one menu, the guide to knowledge.
            ASSERT_TRUE(waitFor([&] { return find("image.action.guideAI")->isVisible(); }));
            EXPECT_TRUE(find("image.action.guideTools")->isVisible());
            EXPECT_TRUE(find("image.action.guideKnowledge")->isVisible());
            EXPECT_FALSE(find("image.tools.compress")->isVisible());
            saveShot("image-action-bar-guide");
        }
    }
    ASSERT_TRUE(waitFor([&] { return find("image.action.watermark")->isVisible(); }));
    EXPECT_FALSE(find("image.action.guideAI")->isVisible());
    for (const char *tab : {"image.inspector.tab.image", "image.inspector.tab.notes", "image.inspector.tab.beautify"})
        ASSERT_TRUE(click(find(tab))) << tab;
    ASSERT_TRUE(click(find("image.mode.annotate")));
    ASSERT_TRUE(waitFor([&] { return window->canvas()->isVisible(); }));
    saveShot("image-action-bar-annotate");
    EXPECT_TRUE(unknownSymbolsAsked().isEmpty()) << unknownSymbolsAsked().join(QLatin1Char(' ')).toStdString();
}

// A project whose file was damaged while its editor was open: saving offers
// a new project instead of overwriting it; the Projects sheet lists it as
// damaged and opens its pictures in a new editor.
TEST_F(ImageEditorDisplay, ADamagedProjectIsSavedAsNewAndItsPicturesRecovered) {
    ImageDocumentStore &store = tessaron::testing::testProjects();
    std::vector<ImagePiece> pieces;
    ImagePieceImages images;
    for (QColor colour : {QColor(200, 60, 60), QColor(60, 160, 60)}) {
        pieces.push_back(makeImagePiece({60, 40}, {}));
        QImage image(60, 40, QImage::Format_ARGB32);
        image.fill(colour);
        images.insert(pieces.back().id, image);
    }
    const ImageDocument saved = store.saveNow(ImageDocument::make(pieces, "Damaged later"), images, std::nullopt);
    ImageEditorController::loadAndShowProject(editors(), saved.id);
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    ImageEditorController *controller = ImageEditorController::openEditors().front();
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString file = store.projectFolder(saved.id) + "/project.json";
    const QByteArray damaged = R"({"id":")" + core::uuidString(saved.id).toUtf8() + R"(","pieces":[{"id)";
    core::writeFileAtomically(file, damaged);
    controller->model()->setTitle(QStringLiteral("Edited"));

    ASSERT_TRUE(click(window->findChild<QPushButton *>("image.save")));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] {
        box = window->findChild<QMessageBox *>("tessaron.image.damagedProject");
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->text(), L10n::image(ImageUIKey::error_damagedProject));
    saveWindowShot(box, "image-damaged-save");
    ASSERT_TRUE(click(box->findChild<QPushButton *>("image.project.saveAsNew")));
    ASSERT_TRUE(waitFor(
        [&] { return controller->model()->savedDocument() && controller->model()->savedDocument()->id != saved.id; }));
    EXPECT_EQ(core::readFileLimited(file, ImageDocumentStore::maxDocumentBytes), damaged); // kept as it was
    closeAllEditors();

    ImageProjectBrowser::present(editors());
    ImageProjectBrowser *browser = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<ImageProjectBrowser *>(w); b && b->isVisible()) browser = b;
        return browser && std::any_of(browser->projects().begin(), browser->projects().end(),
                                      [](const ImageProjectSummary &p) { return p.damaged; });
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser));
    QLabel *label = nullptr;
    ASSERT_TRUE(waitFor([&] {
        label = browser->findChild<QLabel *>("image.projects.damaged");
        return label && label->isVisible();
    }));
    EXPECT_EQ(label->text(), L10n::image(ImageUIKey::projects_damaged));
    saveWindowShot(browser, "image-projects-damaged");
    ASSERT_TRUE(click(browser->findChild<QPushButton *>("image.projects.recover")));
    ASSERT_TRUE(waitFor([] { return ImageEditorController::openEditors().size() == 1; }));
    ImageEditorModel *recovered = ImageEditorController::openEditors().front()->model();
    ASSERT_EQ(recovered->document().pieces.size(), 2u);
    QSet<QRgb> colours;
    for (const ImagePiece &p : recovered->document().pieces)
        colours.insert(recovered->images().value(p.id).pixel(5, 5));
    EXPECT_EQ(colours, (QSet<QRgb>{qRgb(200, 60, 60), qRgb(60, 160, 60)}));
}

TEST_F(ImageEditorDisplay, ActionButtonsAndLookCardsShowTheirStatesInTheEditorsAccent) {
    QImage picture(640, 400, QImage::Format_ARGB32);
    picture.fill(QColor(236, 240, 244));
    QPainter(&picture).fillRect(QRect(40, 40, 300, 200), QColor(200, 80, 40));
    ImageEditorController *controller =
        ImageEditorController::openImageEditor(editors(), picture, std::nullopt, {}, QStringLiteral("Styles"));
    ASSERT_NE(controller, nullptr);
    ImageEditorModel *model = controller->model();
    ImageEditorWindow *window = editorWindow(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QColor accent = imageEditorAccent(window);
    EXPECT_EQ(accent,
              imageEditorDark(window) ? QColor::fromRgbF(0.55f, 0.76f, 0.70f) : QColor::fromRgbF(0.25f, 0.46f, 0.42f));

    // The inspector switch is drawn selected while the panel shows; a click hides both.
    auto *inspectorSwitch = window->findChild<ImageEditorActionButton *>(QStringLiteral("image.inspector.switch"));
    ASSERT_NE(inspectorSwitch, nullptr);
    ImageInspector *inspector = window->inspector();
    ASSERT_TRUE(waitFor([&] { return inspector->isVisible(); }));
    EXPECT_TRUE(inspectorSwitch->selected());
    EXPECT_NEAR(inspectorSwitch->background().alphaF(), 0.12, 0.002);
    // The pointer away from the bar: a plain button draws nothing behind its label.
    auto *measure = window->findChild<ImageEditorActionButton *>(QStringLiteral("image.tools.measure"));
    ASSERT_NE(measure, nullptr);
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    ASSERT_TRUE(waitFor([&] { return !measure->hovered() && measure->background().alpha() == 0; }));
    QColor plain = window->palette().color(QPalette::WindowText);
    plain.setAlphaF(0.78f);
    EXPECT_EQ(measure->foreground().rgba(), plain.rgba());
    // Hovered: the accent for the label, a faint accent wash behind it.
    const QPoint over = measure->mapToGlobal(measure->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
    ASSERT_TRUE(waitFor([&] { return measure->hovered() && measure->foreground().rgb() == accent.rgb(); }));
    EXPECT_NEAR(measure->background().alphaF(), 0.07, 0.005);
    const QImage drawn = measure->grab().toImage();
    const QColor behind = drawn.pixelColor(3, drawn.height() / 2);
    const QColor bar = measure->parentWidget()->grab().toImage().pixelColor(2, 2);
    EXPECT_NE(behind.rgb(), bar.rgb()) << "the hover wash is drawn";
    saveShot("image-editor-action-hovered");
    // The selected switch keeps its selected wash while hovered.
    const QPoint overSwitch = inspectorSwitch->mapToGlobal(inspectorSwitch->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(overSwitch.x()), QString::number(overSwitch.y())}));
    ASSERT_TRUE(waitFor([&] { return inspectorSwitch->hovered(); }));
    EXPECT_NEAR(inspectorSwitch->background().alphaF(), 0.12, 0.002);
    ASSERT_TRUE(click(inspectorSwitch));
    ASSERT_TRUE(waitFor([&] { return !inspector->isVisible(); }));
    EXPECT_FALSE(inspectorSwitch->selected());
    ASSERT_TRUE(click(inspectorSwitch));
    ASSERT_TRUE(waitFor([&] { return inspector->isVisible() && inspectorSwitch->selected(); }));
    // Disabled while busy, at 35 % opacity.
    model->setBusy(true);
    EXPECT_FALSE(measure->isEnabled());
    EXPECT_DOUBLE_EQ(measure->drawnOpacity(), 0.35);
    model->setBusy(false);
    EXPECT_DOUBLE_EQ(measure->drawnOpacity(), 1.0);
    // Busy hides and shows the panel's rows: their layout settles first.
    auto *originalCard = window->findChild<ImageLookCard *>(QString::fromUtf8("image.look.原图"));
    ASSERT_NE(originalCard, nullptr);
    ASSERT_TRUE(waitFor([&] { return originalCard->height() == originalCard->sizeHint().height(); }));

    // The look cards: each with its preview, the current one checked in the accent.
    auto *original = window->findChild<ImageLookCard *>(QString::fromUtf8("image.look.原图"));
    auto *report = window->findChild<ImageLookCard *>(QString::fromUtf8("image.look.清晰汇报"));
    ASSERT_TRUE(original && report);
    ASSERT_TRUE(waitFor([&] { return !original->preview().isNull() && !report->preview().isNull(); }));
    EXPECT_TRUE(original->selected());
    EXPECT_EQ(original->accessibleName(),
              L10n::image(ImageUIKey::look_original) + L10n::image(ImageUIKey::look_selected));
    EXPECT_EQ(report->accessibleName(), L10n::image(ImageUIKey::look_report));
    EXPECT_EQ(report->toolTip(), L10n::image(ImageUIKey::shared_ai_selection_app) +
                                     L10n::image(ImageUIKey::look_report) + L10n::image(ImageUIKey::look_undoHint));
    const auto checkDisc = [&](ImageLookCard *card) {
        const QImage image = card->grab().toImage();
        const QColor c = image.pixelColor(image.width() - 5 - 2, 5 + 6); // inside the check's disc, beside the mark
        return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                   std::abs(c.blue() - accent.blue()) <
               40;
    };
    EXPECT_TRUE(checkDisc(original));
    EXPECT_FALSE(checkDisc(report));
    ASSERT_TRUE(click(report));
    ASSERT_TRUE(waitFor([&] { return model->document().appearance.look == ImageLook::report; }));
    ASSERT_TRUE(waitFor([&] { return report->selected() && !original->selected(); }));
    EXPECT_TRUE(checkDisc(report));
    EXPECT_EQ(report->accessibleName(), L10n::image(ImageUIKey::look_report) + L10n::image(ImageUIKey::look_selected));
    // Every line of a card shows whole: the card is as tall as its wrapped texts.
    for (ImageLookCard *card : {original, report}) EXPECT_GE(card->height(), card->heightForWidth(card->width()));
    saveWindowShot(window, "image-editor-look-cards");
}
