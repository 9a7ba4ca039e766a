// The recordings page's preview zoom, overlay inspector and window chooser
// on a real X server, driven through the real pointer and keyboard.
#include "capture/annotations/doodle_sticker.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_editor_panel.h"
#include "recording/video_editor/video_editor_pickers.h"
#include "recording/overlays/video_sticker_library.h"
#include "recording/video_editor/video_overlay_inspector.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/video_editor/video_preview_surface.h"
#include "recording/video_editor/video_preview_window.h"
#include "recording/video_editor/video_timeline.h"
#include "recording/project/recording_error.h"
#include "recording/recording_coordinator.h"
#include "recording/tests/test_clips.h"
#include "recording/workspace/video_window_chooser.h"
#include "recording/workspace/video_workspace_view.h"
#include "tests/support/input_seen.h"
#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"
#include "tests/support/window_placed.h"
#include "tests/support/xvfb.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "platform/screen_source.h"
#include "tests/support/test_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tessaron::testing {
extern VirtualDisplay *g_recordingDisplay;
}

using namespace tessaron;

namespace {

using tessaron::testing::testScreen;

bool xdotool(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

void settleScreen() {
    tessaron::testing::settleScreen(std::chrono::seconds(3));
}

QString shot(const QString &name) {
    settleScreen();
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/recording");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    tessaron::testing::g_recordingDisplay->screenshot(path);
    return path;
}

QStringList at(const QPoint &p) {
    return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
}

bool click(const QPoint &p, const char *button = "1") {
    return xdotool(at(p) + QStringList{"click", button});
}

// A widget's centre, once its window stands where Qt thinks it does: a popover
// or window just shown may still be on its way there.
bool clickOn(const QWidget *w, const char *button = "1") {
    return tessaron::testing::placedSoon(w) && click(w->mapToGlobal(w->rect().center()), button);
}

bool dragFrom(const QPoint &from, const QPoint &to) {
    const QPoint mid = (from + to) / 2;
    return xdotool(at(from) + QStringList{"mousedown", "1"} + at(mid) + at(to) + QStringList{"mouseup", "1"});
}

QToolButton *visibleButton(QWidget *root, const QString &text) {
    for (QToolButton *b : root->findChildren<QToolButton *>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

// Chooses the entry `steps` down in the open combo box or menu.
bool chooseWithKeys(int steps) {
    QStringList keys{"key", "--delay", "60"};
    for (int i = 0; i < steps; ++i) keys << "Down";
    keys << "Return";
    return xdotool(keys);
}

// A menu runs its own loop: the answer comes from a timer once the menu is
// open and stands on the server, however long a busy machine takes to get there.
// The timer lives as long as the caller keeps it, never past the test.
std::unique_ptr<QTimer> whenMenuOpen(std::function<void()> answer) {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(50);
    QObject::connect(poll.get(), &QTimer::timeout, [timer = poll.get(), answer = std::move(answer)] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !tessaron::testing::placedOnServer(menu)) return;
        timer->stop();
        answer();
    });
    poll->start();
    return poll;
}

struct ViewsPage : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<RecordingCoordinator> recorder;
    RecordingProject project{QUuid::createUuid(), "Zoom clip", "Region"};

    void SetUp() override {
        if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
        auto services = RecordingCoordinator::defaultServices(testScreen());
        services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
        recorder = std::make_unique<RecordingCoordinator>(
            dir.path() + "/Recordings", [] {}, nullptr, false, services);
        RecordingStore store = recorder->store();
        QDir().mkpath(store.folder(project.id));
        tessaron::testing::makeClip(store.media(project.id, "A.mp4"), 3.0, 1, {640, 360});
        project.segments << "A.mp4";
        project.duration = 3.0;
        project.phase = RecordingPhase::ready;
        project.created = QDateTime::currentDateTimeUtc();
        store.save(project);
    }

    // The page with the recording loaded and its first picture shown.
    std::unique_ptr<VideoWorkspaceView> openPage() {
        auto page = std::make_unique<VideoWorkspaceView>(*recorder);
        page->setWindowTitle("Recordings");
        page->setGeometry(40, 30, 1180, 740);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        VideoEditorModel *editor = page->editor();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return editor->player() && !editor->player()->currentFrame().isNull(); }, 20000));
        settleScreen(); // laid out and drawn before the pointer goes to it
        return page;
    }
};

} // namespace

TEST_F(ViewsPage, ThePreviewZoomsToTwoHundredPercentAndPans) {
    auto page = openPage();
    VideoPreviewSurface *surface = page->panel()->surface();
    auto *zoom = page->panel()->findChild<QComboBox *>(QStringLiteral("video.preview.zoom"));
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->itemText(2), QStringLiteral("200%"));
    const double scale = surface->window()->windowHandle()->devicePixelRatio();

    // The picker through the real pointer and keyboard: 200 %.
    ASSERT_TRUE(clickOn(zoom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return zoom->view()->isVisible(); }, 5000)); // its list is open
    ASSERT_TRUE(chooseWithKeys(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->zoom() == VideoPreviewZoom::double_; }, 5000));
    EXPECT_EQ(surface->pictureRect().size(), QSizeF(1280 / scale, 720 / scale));
    EXPECT_NEAR(surface->pictureRect().center().x(), surface->width() / 2.0, 1);
    EXPECT_NEAR(surface->pictureRect().center().y(), surface->height() / 2.0, 1);
    shot("video-preview-zoom-200");

    // The background pans with the pointer like a hand tool.
    const QPointF before = surface->scrollOrigin();
    const QPoint centre = surface->mapToGlobal(surface->rect().center());
    ASSERT_TRUE(dragFrom(centre, centre - QPoint(120, 60)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->scrollOrigin() != before; }, 5000));
    EXPECT_NEAR(surface->scrollOrigin().x() - before.x(), 120, 2);
    EXPECT_NEAR(surface->scrollOrigin().y() - before.y(), 60, 2);
    shot("video-preview-zoom-200-panned");

    // Actual pixels: the recording's own size, centred again.
    ASSERT_TRUE(clickOn(zoom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return zoom->view()->isVisible(); }, 5000)); // its list is open
    ASSERT_TRUE(xdotool({"key", "--delay", "60", "Up", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->zoom() == VideoPreviewZoom::actual; }, 5000));
    EXPECT_EQ(surface->pictureRect().size(), QSizeF(640 / scale, 360 / scale));
    EXPECT_NEAR(surface->pictureRect().center().x(), surface->width() / 2.0, 1);
    shot("video-preview-zoom-actual");

    // The large preview has its own picker; there, without editing, the picture still pans.
    auto *large = page->panel()->findChild<QToolButton *>(QStringLiteral("video.preview.window"));
    ASSERT_NE(large, nullptr);
    ASSERT_TRUE(clickOn(large));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->editor()->previewWindow() != nullptr; }, 5000));
    auto *window = qobject_cast<VideoPreviewWindow *>(page->editor()->previewWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->playback()->player() && !window->playback()->player()->currentFrame().isNull(); }, 20000));
    auto *largeZoom = window->findChild<QComboBox *>(QStringLiteral("video.zoom.title"));
    ASSERT_NE(largeZoom, nullptr);
    ASSERT_TRUE(clickOn(largeZoom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return largeZoom->view()->isVisible(); }, 5000)); // its list is open
    ASSERT_TRUE(chooseWithKeys(2));
    VideoPreviewSurface *big = window->surface();
    ASSERT_TRUE(QTest::qWaitFor([&] { return big->zoom() == VideoPreviewZoom::double_; }, 5000));
    EXPECT_EQ(big->pictureRect().size(), QSizeF(1280 / scale, 720 / scale));
    const QPointF start = big->scrollOrigin();
    const QPoint middle = big->mapToGlobal(big->rect().center());
    ASSERT_TRUE(dragFrom(middle, middle + QPoint(80, 40)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return big->scrollOrigin() != start; }, 5000));
    EXPECT_NEAR(start.x() - big->scrollOrigin().x(), 80, 2);
    settleScreen();
    window->grab().save(QFileInfo(shot("video-preview-window-200")).path() + "/video-preview-window-200-panned.png");
    window->close();
}

TEST_F(ViewsPage, TheInspectorOpensFromTheCanvasAndItsSliderDragIsOneUndoStep) {
    auto page = openPage();
    VideoEditorModel *editor = page->editor();
    VideoPreviewSurface *surface = page->panel()->surface();
    ASSERT_TRUE(editor->addOverlay(VideoOverlayKind::arrow, DoodleSticker::star));
    const QUuid id = *editor->selectedOverlayID();
    editor->selectOverlay(std::nullopt);
    settleScreen(); // the overlay drawn unselected

    // A right click on the overlay selects it and offers its properties first.
    const VideoOverlay arrow = editor->edit().overlays.front();
    const QRectF canvas = surface->canvasRect();
    const QPoint onArrow = surface->mapToGlobal(QPointF(canvas.x() + (arrow.x + arrow.width / 2) * canvas.width(),
                                                        canvas.y() + (arrow.y + arrow.height / 2) * canvas.height())
                                                    .toPoint());
    // The menu runs its own loop: it is looked at and answered from a timer.
    bool answered = false;
    const auto menuAnswer = whenMenuOpen([&] {
        shot("video-overlay-context-menu");
        answered = chooseWithKeys(1);
    });
    ASSERT_TRUE(click(onArrow, "3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
    EXPECT_EQ(editor->selectedOverlayID(), id);
    VideoOverlayInspectorPopover *popover = page->panel()->inspector();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
    EXPECT_TRUE(editor->showingOverlayInspector());
    EXPECT_EQ(popover->inspector()->size(), QSize(340, 450));
    shot("video-overlay-inspector-arrow");
    popover->grab().save(QFileInfo(shot("video-overlay-inspector-arrow")).path() +
                         "/video-overlay-inspector-panel.png");

    // Drag the opacity handle with the real pointer: many values, one step.
    auto *opacity = popover->findChild<QSlider *>(QStringLiteral("inspector.opacity"));
    ASSERT_NE(opacity, nullptr);
    QStyleOptionSlider option;
    option.initFrom(opacity);
    option.orientation = Qt::Horizontal;
    option.minimum = opacity->minimum();
    option.maximum = opacity->maximum();
    option.sliderPosition = opacity->value();
    option.sliderValue = opacity->value();
    const QRect handle = opacity->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, opacity);
    const QPoint grip = opacity->mapToGlobal(handle.center());
    const size_t steps = editor->undoStack().size();
    ASSERT_TRUE(xdotool(at(grip) + QStringList{"mousedown", "1"} + at(grip - QPoint(30, 0)) + at(grip - QPoint(60, 0)) +
                        at(grip - QPoint(opacity->width() / 2, 0)) + QStringList{"mouseup", "1"}));
    // The release arrives after the moves: under load the value has changed
    // before the gesture is closed.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editor->edit().overlays.front().opacity < 0.8 && !editor->gestureOpen(); }, 5000));
    EXPECT_EQ(editor->undoStack().size(), steps + 1);
    // A colour swatch by the pointer: one more step, the arrow turns teal.
    auto *teal = popover->findChild<QWidget *>(QStringLiteral("inspector.color.teal"));
    ASSERT_TRUE(clickOn(teal));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editor->edit().overlays.front().color == VideoOverlayColor::teal; }, 5000));
    EXPECT_EQ(editor->undoStack().size(), steps + 2);
    shot("video-overlay-inspector-edited");
    popover->grab().save(QFileInfo(shot("video-overlay-inspector-edited")).path() +
                         "/video-overlay-inspector-panel-edited.png");

    // Escape closes the popover and the flag follows; the dock's button opens it again.
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
    EXPECT_FALSE(editor->showingOverlayInspector());
    auto *properties = page->panel()->findChild<QToolButton *>(QStringLiteral("video.annotation.properties"));
    ASSERT_NE(properties, nullptr);
    ASSERT_TRUE(properties->isVisible());
    ASSERT_TRUE(clickOn(properties));
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
    // Delete in the panel removes the overlay and closes it.
    auto *remove = popover->findChild<QToolButton *>(QStringLiteral("inspector.delete"));
    ASSERT_TRUE(clickOn(remove));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
    EXPECT_TRUE(editor->edit().overlays.empty());
    EXPECT_FALSE(editor->showingOverlayInspector());

    // A text overlay's panel: the taller one with the text, font and size rows.
    ASSERT_TRUE(editor->addOverlay(VideoOverlayKind::text, DoodleSticker::star));
    editor->setEditingTextID(std::nullopt);
    editor->setShowingOverlayInspector(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
    EXPECT_EQ(popover->inspector()->size(), QSize(340, 560));
    settleScreen();
    popover->grab().save(QFileInfo(shot("video-overlay-inspector-text")).path() +
                         "/video-overlay-inspector-panel-text.png");
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
}

TEST_F(ViewsPage, TheWindowChooserListsOtherApplicationsWindowsAndRecordsTheChosenOne) {
    QProcess other;
    other.start(QStringLiteral("xmessage"),
                {"-title", "Chooser target", "-geometry", "360x200+640+420", "A window of another application"});
    ASSERT_TRUE(other.waitForStarted());
    auto page = openPage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto &w : listShareableWindows(testScreen()))
                if (w.title == "Chooser target") return true;
            return false;
        },
        10000));

    // The Window entry of the new-recording menu, through the real pointer and keys.
    QToolButton *record = visibleButton(page.get(), L10n::video(VideoUIKey::recording_new));
    ASSERT_NE(record, nullptr);
    bool answered = false;
    const auto menuAnswer = whenMenuOpen([&] { answered = chooseWithKeys(2); });
    ASSERT_TRUE(clickOn(record));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->windowChooser() && page->windowChooser()->isVisible(); }, 5000));
    EXPECT_TRUE(page->pickingWindow());
    EXPECT_EQ(page->windowChooser()->size(), QSize(560, 420));
    QToolButton *target = nullptr;
    for (auto *row : page->windowChooser()->findChildren<QToolButton *>(QStringLiteral("video.window.row"))) {
        EXPECT_NE(row->accessibleName(), "Recordings"); // never the application's own windows
        if (row->accessibleName() == "Chooser target") target = row;
    }
    ASSERT_NE(target, nullptr);
    quint32 id = 0;
    for (const auto &w : page->windows())
        if (w.title == "Chooser target") id = w.windowID;
    shot("video-window-chooser");
    page->windowChooser()->grab().save(QFileInfo(shot("video-window-chooser")).path() +
                                       "/video-window-chooser-sheet.png");

    // Choosing closes the sheet, then the recorder prepares that window.
    ASSERT_TRUE(clickOn(target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->isRecording(); }, 5000));
    EXPECT_FALSE(page->pickingWindow());
    EXPECT_TRUE(!page->windowChooser() || !page->windowChooser()->isVisible());
    ASSERT_TRUE(recorder->target().has_value());
    EXPECT_EQ(recorder->target()->kind, RecordingTarget::Kind::window);
    EXPECT_EQ(recorder->target()->window, id);
    EXPECT_TRUE(recorder->captureFrame().has_value());
    recorder->stopRecording();
    EXPECT_FALSE(recorder->isRecording());

    // Cancelling closes the sheet without a recording.
    page->loadWindows();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->windowChooser() && page->windowChooser()->isVisible(); }, 5000));
    auto *cancel = page->windowChooser()->findChild<QWidget *>(QStringLiteral("video.window.cancel"));
    ASSERT_TRUE(clickOn(cancel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->pickingWindow(); }, 5000));
    EXPECT_FALSE(recorder->isRecording());

    // Where no window list exists, no sheet opens and the message line says why.
    page->listWindows = []() -> std::vector<RecordableWindow> {
        throw RecordingError::unavailable(L10n::video(VideoUIKey::window_unavailable));
    };
    page->loadWindows();
    EXPECT_FALSE(page->pickingWindow());
    EXPECT_TRUE(recorder->message().startsWith(L10n::video(VideoUIKey::error_windows)));
    EXPECT_TRUE(recorder->message().endsWith(L10n::video(VideoUIKey::window_unavailable)));
    other.kill();
    other.waitForFinished();
}

TEST_F(ViewsPage, FocusModeThroughThePointerRemovesTheLowerAreaAndOverlayEditingAndGivesThemBack) {
    auto page = openPage();
    VideoEditorModel *editor = page->editor();
    VideoEditorPanel *panel = page->panel();
    VideoPreviewSurface *surface = panel->surface();
    ASSERT_TRUE(editor->addOverlay(VideoOverlayKind::arrow, DoodleSticker::star));
    const QUuid id = *editor->selectedOverlayID();
    editor->selectOverlay(std::nullopt);
    settleScreen(); // the overlay drawn unselected
    ASSERT_TRUE(panel->timeline()->isVisible());
    ASSERT_TRUE(page->libraryColumnShown());
    const int normalHeight = surface->height();
    const QPoint timelineAt = panel->timeline()->mapToGlobal(panel->timeline()->rect().center());
    // Where the arrow lies on the picture now, in screen coordinates.
    const auto arrowCentre = [&] {
        const VideoOverlay arrow = editor->edit().overlays.front();
        const QRectF canvas = surface->canvasRect();
        return surface->mapToGlobal(QPointF(canvas.x() + (arrow.x + arrow.width / 2) * canvas.width(),
                                            canvas.y() + (arrow.y + arrow.height / 2) * canvas.height())
                                        .toPoint());
    };
    // Pointer presses further apart than a double click.
    const auto pause = [] { QTest::qWait(700); };

    auto *focus = panel->findChild<QToolButton *>(QStringLiteral("video.preview.focus"));
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->toolTip(), L10n::video(VideoUIKey::preview_focusHint));
    ASSERT_TRUE(clickOn(focus));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->focusedPreview(); }, 5000));
    const QString focused = shot("video-focus-mode");
    EXPECT_FALSE(panel->timeline()->isVisible());
    EXPECT_FALSE(visibleButton(panel, L10n::video(VideoUIKey::edit_split)));
    EXPECT_FALSE(page->libraryColumnShown());
    EXPECT_FALSE(page->libraryPanel()->isVisible());
    EXPECT_GT(surface->height(), normalHeight + 100); // the preview takes the freed height
    EXPECT_EQ(focus->toolTip(), L10n::video(VideoUIKey::preview_return));
    EXPECT_EQ(focus->accessibleName(), L10n::video(VideoUIKey::preview_return));
    // Where the timeline was, the preview is now.
    EXPECT_TRUE(surface->rect().contains(surface->mapFromGlobal(timelineAt)));
    EXPECT_FALSE(QImage(focused).isNull());

    // A click and a drag on the arrow neither select nor move it.
    const VideoOverlay before = editor->edit().overlays.front();
    const size_t steps = editor->undoStack().size();
    tessaron::testing::InputSeen released(QEvent::MouseButtonRelease);
    pause();
    ASSERT_TRUE(click(arrowCentre()));
    pause();
    ASSERT_TRUE(dragFrom(arrowCentre(), arrowCentre() + QPoint(90, 50)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return released.count() >= 2; }, 5000)); // the click's and the drag's
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(editor->selectedOverlayID().has_value());
    EXPECT_EQ(editor->edit().overlays.front().x, before.x);
    EXPECT_EQ(editor->edit().overlays.front().y, before.y);
    EXPECT_EQ(editor->undoStack().size(), steps);
    EXPECT_FALSE(editor->previewWindow());

    // The library button opens the popover below it; pressed again it closes it.
    QToolButton *library = page->libraryButton();
    EXPECT_EQ(library->toolTip(), L10n::video(VideoUIKey::library_select));
    pause();
    ASSERT_TRUE(clickOn(library));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->libraryPanel()->isVisible(); }, 5000));
    EXPECT_TRUE(page->libraryPopover());
    QWidget *popover = page->libraryPanel()->window();
    EXPECT_NE(popover, page.get());
    EXPECT_EQ(popover->size(), QSize(292, 390));
    EXPECT_GE(popover->geometry().top(), library->mapToGlobal(QPoint(0, library->height())).y() - 1);
    settleScreen();
    popover->grab().save(QFileInfo(shot("video-focus-library-popover")).path() +
                         "/video-focus-library-popover-grab.png");
    pause();
    ASSERT_TRUE(clickOn(library));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->libraryPopover(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
    EXPECT_FALSE(page->libraryPopover());
    EXPECT_TRUE(page->focusedPreview());

    // Leaving focus mode brings both back.
    pause();
    ASSERT_TRUE(clickOn(focus));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->focusedPreview(); }, 5000));
    shot("video-focus-mode-left");
    EXPECT_TRUE(panel->timeline()->isVisible());
    EXPECT_TRUE(visibleButton(panel, L10n::video(VideoUIKey::edit_split)));
    EXPECT_TRUE(page->libraryColumnShown());
    EXPECT_TRUE(page->libraryPanel()->isVisible());
    EXPECT_EQ(page->libraryPanel()->window(), page.get());
    EXPECT_EQ(surface->height(), normalHeight);
    EXPECT_EQ(focus->toolTip(), L10n::video(VideoUIKey::preview_focusHint));
    EXPECT_EQ(focus->accessibleName(), L10n::video(VideoUIKey::preview_focus));
    pause();
    ASSERT_TRUE(click(arrowCentre()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->selectedOverlayID() == id; }, 5000));
    pause();
    ASSERT_TRUE(dragFrom(arrowCentre(), arrowCentre() + QPoint(60, 30)));
    // The release arrives after the moves: under load the overlay has moved
    // before the gesture is closed.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editor->edit().overlays.front().x > before.x && !editor->gestureOpen(); }, 5000));
    EXPECT_EQ(editor->undoStack().size(), steps + 1);
}

namespace {

// Whether the X server shows `widget`'s own background at its centre, so that
// a screenshot holds it rather than a window not yet drawn.
bool drawnOnScreen(QWidget *widget) {
    QScreen *screen = widget->screen();
    if (!screen) return false;
    const QPoint centre = widget->mapToGlobal(QPoint(widget->width() / 2, 8));
    const QImage shown = screen->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage();
    return !shown.isNull() && shown.pixelColor(0, 0) == widget->palette().color(QPalette::Window);
}

} // namespace

// The presentation popover and the sticker picker through the real pointer:
// a card applies its style and moves the check mark; a tile of the grid adds
// its sticker and closes the picker.
TEST_F(ViewsPage, ThePresentationCardsAndTheStickerGridWorkFromThePointer) {
    auto page = openPage();
    VideoEditorModel *editor = page->editor();
    VideoPresentationPicker *look = page->panel()->presentationPicker();
    ASSERT_NE(look, nullptr);
    ASSERT_TRUE(clickOn(look));
    ASSERT_TRUE(QTest::qWaitFor([&] { return look->popover()->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(look->popover()->windowHandle()));
    VideoPresentationCard *dusk = look->cards().back();
    ASSERT_EQ(dusk->style(), VideoPresentation::dusk);
    ASSERT_TRUE(clickOn(dusk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->edit().presentation == VideoPresentation::dusk; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dusk->selected() && !look->cards().front()->selected(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawnOnScreen(look->popover()); }, 5000));
    shot("video-presentation-cards");
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !look->popover()->isVisible(); }, 5000));

    auto *stickers = page->panel()->findChild<QToolButton *>(QStringLiteral("video.sticker.title"));
    ASSERT_NE(stickers, nullptr);
    VideoStickerPicker *picker = page->panel()->stickerPicker();
    ASSERT_TRUE(clickOn(stickers));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker->windowHandle()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->tiles().size() == 15; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawnOnScreen(picker); }, 5000));
    shot("video-sticker-picker");
    const size_t before = editor->edit().overlays.size();
    VideoStickerTile *tile = picker->tiles()[12];
    ASSERT_TRUE(xdotool(at(tile->mapToGlobal(tile->rect().center()))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->hovered(); }, 5000));
    ASSERT_TRUE(clickOn(tile));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->edit().overlays.size() == before + 1; }, 5000));
    EXPECT_EQ(editor->edit().overlays.back().kind, VideoOverlayKind::sticker);
    EXPECT_EQ(editor->edit().overlays.back().sticker, rawValue(VideoStickerTemplate::pause));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->isVisible(); }, 5000));
}

// Paste in the sticker picker, with a picture on the clipboard: the picture
// becomes an overlay and, as an imported one does, one of the user's own
// stickers (under Mine) for the next time.
TEST_F(ViewsPage, PasteInTheStickerPickerKeepsThePictureAmongTheUsersStickers) {
    auto page = openPage();
    VideoEditorModel *editor = page->editor();
    VideoStickerLibrary *library = page->panel()->stickerLibrary();
    ASSERT_NE(library, nullptr);
    const size_t mine = library->assets().size();
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(QColor(200, 30, 160));
    QGuiApplication::clipboard()->setImage(picture);
    auto *stickers = page->panel()->findChild<QToolButton *>(QStringLiteral("video.sticker.title"));
    ASSERT_NE(stickers, nullptr);
    VideoStickerPicker *picker = page->panel()->stickerPicker();
    ASSERT_TRUE(clickOn(stickers));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker->windowHandle()));
    auto *paste = picker->findChild<QToolButton *>(QStringLiteral("video.sticker.paste"));
    ASSERT_NE(paste, nullptr);
    const size_t before = editor->edit().overlays.size();
    ASSERT_TRUE(clickOn(paste));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->edit().overlays.size() == before + 1; }, 5000))
        << editor->status().toStdString();
    EXPECT_EQ(editor->edit().overlays.back().kind, VideoOverlayKind::image);
    EXPECT_TRUE(QTest::qWaitFor([&] { return library->assets().size() == mine + 1; }, 5000))
        << "the pasted picture is not among the user's stickers";
}
