// The recordings page on a real X server with a generated recording: the
// real pointer drags the trim handle, adds a text through the toolbar and
// types it in place, the export writes an MP4 that carries the text, and
// the result window shows a finished recording with its delivery actions.
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_editor_panel.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/video_editor/video_preview_surface.h"
#include "recording/video_editor/video_timeline.h"
#include "recording/engine/recording_composition.h"
#include "recording/recording_coordinator.h"
#include "recording/tests/test_clips.h"
#include "platform/screen_source.h"
#include "recording/window/generated_recording_preview.h"
#include "recording/workspace/video_delivery_model.h"
#include "recording/workspace/video_result_window.h"
#include "recording/workspace/video_workspace_view.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/processes.h"
#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "tests/support/window_placed.h"
#include "tests/support/test_screen.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>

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

QString point(int v) {
    return QString::number(v);
}

QToolButton *buttonWithText(QWidget *root, const QString &text) {
    for (QToolButton *b : root->findChildren<QToolButton *>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

struct PageFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<RecordingCoordinator> recorder;
    RecordingProject project{QUuid::createUuid(), "Demo clip", "Region"};

    void SetUp() override {
        auto services = RecordingCoordinator::defaultServices(testScreen());
        services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
        recorder = std::make_unique<RecordingCoordinator>(
            dir.path() + "/Recordings", [] {}, nullptr, false, services);
        RecordingStore store = recorder->store();
        QDir().mkpath(store.folder(project.id));
        tessaron::testing::makeClip(store.media(project.id, "A.mp4"), 4.0, 1, {640, 360});
        project.segments << "A.mp4";
        project.duration = 4.0;
        project.phase = RecordingPhase::ready;
        project.created = QDateTime::currentDateTimeUtc();
        store.save(project);
    }
};

// The preview of the delivered file (not a QObject of its own kind: found by its C++ type).
GeneratedRecordingPreview *previewOf(QWidget *window) {
    for (QWidget *child : window->findChildren<QWidget *>())
        if (auto *preview = dynamic_cast<GeneratedRecordingPreview *>(child)) return preview;
    return nullptr;
}

} // namespace

TEST_F(PageFixture, TrimAddTextAndExportFromTheRecordingsPage) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    VideoWorkspaceView page(*recorder);
    page.setWindowTitle("Recordings");
    page.setGeometry(40, 40, 1100, 760);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    VideoEditorModel *editor = page.editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->player() && !editor->player()->currentFrame().isNull(); }, 20000));
    EXPECT_EQ(editor->project()->id, project.id);
    settleScreen(); // laid out and drawn before the pointer goes to it

    // Drag the trim start handle a quarter of the way in with the real pointer.
    VideoTimeline *timeline = page.panel()->timeline();
    ASSERT_TRUE(tessaron::testing::placedSoon(timeline));
    const QPoint from = timeline->mapToGlobal(QPoint(int(timeline->xAt(0)), 26));
    const QPoint to = timeline->mapToGlobal(QPoint(int(timeline->xAt(1.0)), 26));
    ASSERT_TRUE(xdotool({"mousemove", point(from.x()), point(from.y()), "mousedown", "1", "mousemove",
                         point((from.x() + to.x()) / 2), point(from.y()), "mousemove", point(to.x()), point(to.y()),
                         "mouseup", "1"}));
    // Moved before the release closes the gesture, under load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->edit().start > 0.8 && !editor->gestureOpen(); }, 5000))
        << editor->edit().start;
    EXPECT_LT(editor->edit().start, 1.2);
    EXPECT_EQ(editor->undoStack().size(), 1u); // the whole drag is one step
    // The page saved the trimmed edit into the project.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->projects().front().edit.start > 0.8; }, 5000));

    // Add a text through the toolbar, type into it in place.
    QToolButton *text = buttonWithText(&page, L10n::video(VideoUIKey::shared_capture_tool_text));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(tessaron::testing::placedSoon(text));
    const QPoint textAt = text->mapToGlobal(text->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", point(textAt.x()), point(textAt.y()), "click", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->editingTextID().has_value(); }, 5000));
    // The keys go to the text in place: it has the focus of the active page.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.isActiveWindow() && qobject_cast<QPlainTextEdit *>(QApplication::focusWidget()); }, 5000));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Hello Tessaron"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->editingTextID(); }, 5000));
    ASSERT_EQ(editor->edit().overlays.size(), 1u);
    EXPECT_EQ(editor->edit().overlays[0].text, "Hello Tessaron");
    EXPECT_NEAR(editor->edit().overlays[0].start, editor->edit().start, 0.05);
    editor->selectOverlay(editor->edit().overlays[0].id);
    shot("video-editor-trimmed-with-text");

    // Export an MP4 through the export button.
    const QString out = dir.path() + "/exported.mp4";
    editor->services().chooseExportDestination = [out](const QString &, bool) -> std::optional<QString> { return out; };
    editor->services().revealFile = [](const QString &) {};
    QToolButton *exportButton = buttonWithText(&page, L10n::video(VideoUIKey::export_title));
    ASSERT_NE(exportButton, nullptr);
    ASSERT_TRUE(tessaron::testing::placedSoon(exportButton));
    const QPoint exportAt = exportButton->mapToGlobal(QPoint(exportButton->width() / 3, exportButton->height() / 2));
    ASSERT_TRUE(xdotool({"mousemove", point(exportAt.x()), point(exportAt.y()), "click", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->exporting(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->exporting(); }, 60000));
    EXPECT_EQ(editor->status(), L10n::video(VideoUIKey::export_donePrefix) + "exported.mp4");
    ASSERT_TRUE(QFileInfo::exists(out));

    // The exported video is the trimmed span, with the text on its plate.
    RecordingProject check(QUuid::createUuid(), "Check", "Region");
    RecordingStore store(dir.path() + "/Check");
    QDir().mkpath(store.folder(check.id));
    QFile::copy(out, store.media(check.id, "out.mp4"));
    check.segments << "out.mp4";
    const auto build = buildRecordingComposition(check, store, false, true);
    EXPECT_NEAR(build.composition.duration(), 4.0 - editor->edit().start, 0.1);
    CompositionVideoReader reader(build.composition);
    QImage frame;
    double t = 0;
    ASSERT_TRUE(reader.next(frame, t));
    ASSERT_TRUE(reader.next(frame, t));
    const VideoOverlay &o = editor->edit().overlays[0];
    // Inside the plate, left of the text start and clear of the corners.
    const QColor plate(frame.pixel(int((o.x + 0.01) * frame.width()), int((o.y + o.height / 2) * frame.height())));
    EXPECT_LT(plate.lightness(), 70) << plate.name().toStdString();
    shot("video-editor-exported");
}

TEST_F(PageFixture, TheResultWindowOffersTheFinishedRecording) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    project.message = "The microphone stopped during the recording.";
    VideoResultWindow::present(project, recorder->store(), {});
    ASSERT_EQ(VideoResultWindow::openWindows().size(), 1u);
    VideoResultWindow *window = VideoResultWindow::openWindows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->hasNotice());
    EXPECT_EQ(window->size(), QSize(600, 540));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->delivery()->file().has_value(); }, 60000))
        << window->delivery()->error().toStdString();
    const QString file = *window->delivery()->file();
    EXPECT_EQ(QFileInfo(file).fileName(), "Demo clip.mp4");
    EXPECT_EQ(QFileInfo(QFileInfo(file).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(QFileInfo(file).absolutePath().startsWith(videoDeliveryRoot()));
    // The copy's first picture shows before Play, and the position follows
    // the playback instead of sitting at the end of a range of 100.
    GeneratedRecordingPreview *preview = previewOf(window);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->player() && preview->player()->duration() > 3000; }, 20000))
        << (preview->player() ? preview->player()->errorString().toStdString() : std::string());
    auto *position = preview->findChild<QSlider *>("generatedPreviewPosition");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->maximum(), int(preview->player()->duration()));
    QWidget *picture = preview->findChild<QWidget *>(QStringLiteral("generatedPreviewPicture"));
    ASSERT_NE(picture, nullptr);
    const auto lit = [&] {
        const QRect rect(picture->mapToGlobal(QPoint(0, 0)), picture->size());
        const QImage image = testScreen().grab(rect);
        int lit = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4) lit += qGray(image.pixel(x, y)) > 40;
        return lit;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return lit() > 200; }, 10000)) << "the picture stays black before Play";
    shot("video-result-window");
    // The controls float over the picture: there while paused; while playing
    // only with the pointer over it.
    QWidget *controls = preview->findChild<QWidget *>(QStringLiteral("generatedPreviewControls"));
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->isVisible());
    const QRect pictureRect(picture->mapToGlobal(QPoint(0, 0)), picture->size());
    EXPECT_TRUE(pictureRect.contains(QRect(controls->mapToGlobal(QPoint(0, 0)), controls->size())));
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    preview->player()->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controls->isVisible(); }, 5000));
    const QPoint over = pictureRect.center();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controls->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return position->value() > 500; }, 10000));
    EXPECT_LT(position->value(), position->maximum());
    // Sound stops as soon as the preview disappears.
    window->hide();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return preview->player()->state() != platform::MediaPlayer::State::playing; }, 5000));
    window->show();
    // A second delivery of the unchanged project keeps the same copy.
    window->delivery()->prepare(project, recorder->store());
    EXPECT_EQ(*window->delivery()->file(), file);
    window->close();
    EXPECT_TRUE(VideoResultWindow::openWindows().empty());
}

// A GIF larger than the window is fitted into it, its shape kept.
TEST_F(PageFixture, AGifIsFittedIntoTheResultWindow) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 50, 5);
    recorder->saveProject(project);
    for (VideoResultWindow *left : std::vector(VideoResultWindow::openWindows())) delete left;
    VideoResultWindow::present(project, recorder->store(), {});
    ASSERT_EQ(VideoResultWindow::openWindows().size(), 1u);
    VideoResultWindow *window = VideoResultWindow::openWindows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->delivery()->file().has_value(); }, 60000))
        << window->delivery()->error().toStdString();
    GeneratedRecordingPreview *preview = previewOf(window);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<QLabel *>(preview->content()) != nullptr; }, 5000));
    auto *label = qobject_cast<QLabel *>(preview->content());
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->movie() && label->isVisible(); }, 5000));
    // The movie is scaled once the view has its size.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QSize s = label->movie()->scaledSize();
            return s.isValid() && s.width() <= label->width() && s.height() <= label->height() &&
                   (s.width() >= label->width() - 2 || s.height() >= label->height() - 2);
        },
        5000));
    const QSize shown = label->movie()->scaledSize();
    EXPECT_LE(shown.width(), label->width());
    EXPECT_LE(shown.height(), label->height());
    // As large as the view allows: its width or its height is the view's.
    EXPECT_TRUE(shown.width() >= label->width() - 2 || shown.height() >= label->height() - 2)
        << shown.width() << "x" << shown.height() << " in " << label->width() << "x" << label->height();
    EXPECT_NEAR(double(shown.width()) / shown.height(), 640.0 / 360.0, 0.02);
    shot("video-result-window-gif");
    window->close();
}

// The page at the right edge of the screen: Use the Video opens its popover
// below the button, the ready row comes once the file is prepared, and every
// button shows whole, inside the popover and the popover inside the screen.
// The recordings list shows each recording's length and date; the output
// settings go with the last recording.
TEST_F(PageFixture, TheDeliveryPopoverAndTheListShowEverythingWhole) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    VideoWorkspaceView page(*recorder);
    page.setWindowTitle("Recordings");
    page.setGeometry(screen.right() - 860, 40, 860, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    VideoEditorModel *editor = page.editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->player() != nullptr; }, 20000));
    settleScreen();

    QToolButton *share = buttonWithText(&page, L10n::video(VideoUIKey::delivery_title));
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(tessaron::testing::placedSoon(share));
    const QPoint at = share->mapToGlobal(share->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", point(at.x()), point(at.y()), "click", "1"}));
    QWidget *popover = nullptr;
    QPushButton *openWith = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || w->windowType() != Qt::Popup) continue;
                for (QPushButton *b : w->findChildren<QPushButton *>())
                    if (b->isVisible() && b->text() == L10n::video(VideoUIKey::delivery_openWith)) {
                        popover = w;
                        openWith = b;
                    }
            }
            return openWith != nullptr;
        },
        60000))
        << "no popover with the ready row";
    // The popover takes the ready row's size once its layout has run.
    const auto whole = [&](QWidget *b) {
        return popover->rect().contains(QRect(b->mapTo(popover, QPoint(0, 0)), b->size()));
    };
    (void)QTest::qWaitFor(
        [&] {
            const auto buttons = popover->findChildren<QPushButton *>();
            return std::all_of(buttons.begin(), buttons.end(),
                               [&](QPushButton *b) { return !b->isVisible() || whole(b); });
        },
        5000);
    shot("delivery-popover");
    EXPECT_TRUE(screen.contains(popover->frameGeometry()))
        << "the popover at " << popover->x() << "," << popover->y() << " " << popover->width() << "x"
        << popover->height() << " leaves the screen";
    for (QPushButton *b : popover->findChildren<QPushButton *>()) {
        if (!b->isVisible()) continue;
        EXPECT_GE(b->height(), b->sizeHint().height()) << b->text().toStdString();
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        const QRect in(b->mapTo(popover, QPoint(0, 0)), b->size());
        EXPECT_TRUE(whole(b)) << b->text().toStdString() << " at " << in.x() << "," << in.y() << " " << in.width()
                              << "x" << in.height() << " in " << popover->width() << "x" << popover->height();
    }
    popover->close();

    // Wide enough for the list beside the editor: its row shows the length and date whole.
    page.setGeometry(20, 40, 1180, 700);
    QListWidget *list = page.findChild<QListWidget *>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list && list->isVisible() && list->width() > 100; }, 10000));
    settleScreen();
    ASSERT_NE(list, nullptr);
    QListWidgetItem *row = list->item(0);
    ASSERT_NE(row, nullptr);
    const QString detail = row->text().section(QLatin1Char('\n'), 1);
    const QRect shown = list->visualItemRect(row);
    const int room = shown.width() - list->iconSize().width() - 16;
    const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, room, 1000), Qt::TextWordWrap, row->text());
    EXPECT_GE(shown.height(), needed.height()) << detail.toStdString();
    shot("recordings-list");

    // Without a recording the output settings offer nothing.
    QToolButton *output = nullptr;
    for (QToolButton *b : page.findChildren<QToolButton *>())
        if (b->toolTip() == L10n::video(VideoUIKey::output_settings)) output = b;
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isEnabled());
    recorder->deleteProject(recorder->projects().front(), [](const QString &) {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !output->isEnabled(); }, 10000))
        << "the output settings stay enabled without a recording";
}

// On an X desktop without a session bus the video and its folder go to the
// desktop's opener (xdg-open). A stand-in opener of each kind shows that
// only a window of the program it started counts as opened; otherwise Open
// With and Show in File Manager say they opened nothing.
TEST_F(PageFixture, OpenWithAndShowInFileManagerCountOnlyAProgramWithAWindow) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    if (QStandardPaths::findExecutable("xlogo").isEmpty())
        GTEST_SKIP() << "xlogo is missing (./dev deps installs x11-apps)";
    const QString bin = dir.path() + "/bin";
    const QString started = dir.path() + "/started";
    ASSERT_TRUE(QDir().mkpath(bin));
    qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    // An X desktop, not a Wayland one, without a session bus.
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // What each stand-in started goes when its case ends.
    const auto endStarted = [&] {
        QFile list(started);
        if (!list.open(QIODevice::ReadOnly)) return;
        for (const QByteArray &line : list.readAll().split('\n')) {
            const qint64 pid = line.trimmed().toLongLong();
            if (pid <= 0) continue;
            ::kill(pid_t(pid), SIGTERM);
            EXPECT_TRUE(QTest::qWaitFor([&] { return tessaron::testing::processEnded(pid); }, 10000));
        }
        list.close();
        list.remove();
    };
    struct Case {
        const char *opener;
        const char *script;
        bool opened;
    } cases[] = {
        // Those that open nothing first: a window closing later could be taken
        // for theirs.
        {"ends well having opened nothing (a text browser)", "exit 0", false},
        {"fails", "exit 4", false},
        {"keeps running without a window (a terminal's mailcap entry)", "echo $$ >>STARTED; exec sleep 60", false},
        {"starts a program with a window and ends", "xlogo & echo $! >>STARTED; exit 0", true},
        {"runs the program with a window itself", "echo $$ >>STARTED; exec xlogo", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opener);
        QFile opener(bin + "/xdg-open");
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly | QIODevice::Truncate));
        opener.write("#!/bin/sh\n" + QByteArray(c.script).replace("STARTED", QFile::encodeName(started)) + "\n");
        opener.close();
        ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        std::optional<bool> opened, revealed;
        auto services = VideoDeliveryModel::defaultServices();
        const auto open = services.openWith, reveal = services.reveal;
        services.openWith = [&, open](const QString &path, std::function<void(bool)> done) {
            open(path, [&, done](bool taken) { opened = taken, done(taken); });
        };
        services.reveal = [&, reveal](const QString &path, std::function<void(bool)> done) {
            reveal(path, [&, done](bool shown) { revealed = shown, done(shown); });
        };
        VideoDeliveryModel openModel(services), revealModel(services);
        openModel.prepare(project, recorder->store());
        revealModel.prepare(project, recorder->store());
        ASSERT_TRUE(QTest::qWaitFor([&] { return openModel.file() && revealModel.file(); }, 30000));
        openModel.openWith();
        revealModel.reveal();
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened && revealed; }, 20000)) << "no answer";
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(revealed, c.opened);
        EXPECT_EQ(openModel.error(), c.opened ? QString() : L10n::video(VideoUIKey::delivery_openError));
        EXPECT_EQ(revealModel.error(), c.opened ? QString() : L10n::video(VideoUIKey::delivery_revealError));
        endStarted();
    }
}

// Typing a text in place: the editor alone shows the text; the overlay's own
// picture is not drawn beneath it (it showed through as a faint second copy)
// and is drawn again once the editing ends.
TEST_F(PageFixture, TextTypedInPlaceShowsOnce) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    VideoWorkspaceView page(*recorder);
    page.setWindowTitle("Recordings");
    page.setGeometry(40, 40, 1100, 760);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    VideoEditorModel *editor = page.editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->player() && !editor->player()->currentFrame().isNull(); }, 20000));
    settleScreen();
    QToolButton *text = buttonWithText(&page, L10n::video(VideoUIKey::shared_capture_tool_text));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(tessaron::testing::placedSoon(text));
    const QPoint textAt = text->mapToGlobal(text->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", point(textAt.x()), point(textAt.y()), "click", "1"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.isActiveWindow() && qobject_cast<QPlainTextEdit *>(QApplication::focusWidget()); }, 5000));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Hello Tessaron"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !editor->edit().overlays.empty() && editor->edit().overlays[0].text == "Hello Tessaron"; }, 5000));
    auto *typing = qobject_cast<QPlainTextEdit *>(QApplication::focusWidget());
    ASSERT_NE(typing, nullptr);
    QWidget *surface = typing->parentWidget();
    const QRect box(typing->mapTo(surface, QPoint(0, 0)), typing->size());
    // The surface's own drawing, without the editor over it.
    const auto drawn = [&] {
        QImage image(surface->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        surface->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image.copy(box);
    };
    shot("video-text-typing");
    const QImage whileTyping = drawn();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->editingTextID(); }, 5000));
    QCoreApplication::processEvents();
    const QImage afterwards = drawn();
    int differing = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x) differing += whileTyping.pixel(x, y) != afterwards.pixel(x, y);
    EXPECT_GT(differing, box.width() * box.height() / 20) << "the overlay's picture was drawn beneath its editor";
}
