// The real program as a user meets it on a machine a partial upgrade left
// half done: a library it loads on first use damaged, cut short or replaced
// by another under the same name. The feature that needs it says which one
// and why, and the program stays up with its other features. Also the ways
// a session ends the program (its quit signals) and a runtime folder deeper
// than a socket address holds.
#include "app/app_delegate.h"
#include "app/chat_page.h"
#include "app/workspace_window.h"
#include "app/recording_integration.h"
#include "app/studio_integration.h"
#include "app/app_launch.h"
#include "app/tests/display_environment.h"
#include "capture/snip_session.h"
#include "chat/chat_model.h"
#include "chat/window/chat_input_editor.h"
#include "image/export/heic_codec.h"
#include "image/tools/image_tools_view.h"
#include "localization/generated/image_ui_key.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/damaged_library.h"
#include "vault/session/private_vault_image_worker.h"
#include "vault/store/vault_error.h"
#include "import/note_share_loader.h"
#include "import/note_share_sheet.h"
#include "knowledge_pages/blocks/math_block_view.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/video_ui_key.h"
#include "recording/engine/recording_composition.h"
#include "recording/recording_coordinator.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/window/generated_recording_preview.h"
#include "recording/window/recording_target_chooser.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_rendered_pages.h"
#include "import/pdf_document_worker.h"
#include "studio/render/studio_preview_window.h"
#include "localization/failure_sentence.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "platform/single_instance.h"
#include "tests/support/xvfb.h"
#include "vault/media/vault_media_playback.h"
#include "vault/media/vault_media_preview.h"
#include "workspace/workspace_window_controller.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QBuffer>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 20000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

const QString kProgram = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");

// The libraries a group's module names (what ldd and the packaging tools read).
QStringList neededLibraries(const QString &group) {
    QProcess readelf;
    readelf.start(
        QStringLiteral("readelf"),
        {QStringLiteral("-d"), QStringLiteral(TESSARON_BUNDLE_DIR "/lib/tessaron/libtessaron-%1.so").arg(group)});
    readelf.waitForFinished(20000);
    static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    QStringList out;
    for (const QRegularExpressionMatch &m : needed.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput())))
        out << m.captured(1);
    return out;
}

QString neededLibrary(const QString &group, const QString &part) {
    for (const QString &library : neededLibraries(group))
        if (library.contains(part)) return library;
    return {};
}

QString installedFile(const QString &soname) {
    for (const char *folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib"}) {
        const QString path = QLatin1String(folder) + QLatin1Char('/') + soname;
        if (QFileInfo::exists(path)) return path;
    }
    return {};
}

enum class Damage {
    cutShort,       // an upgrade interrupted while it wrote the file
    notALibrary,    // something else entirely under the name
    anotherLibrary, // a real library, but not this one
};

// Puts `soname`, damaged, into `folder` (searched first through LD_LIBRARY_PATH).
bool plant(const QString &folder, const QString &soname, Damage damage) {
    QFile out(folder + QLatin1Char('/') + soname);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray bytes;
    switch (damage) {
    case Damage::cutShort: {
        QFile real(installedFile(soname));
        if (!real.open(QIODevice::ReadOnly)) return false;
        bytes = real.read(8192);
        break;
    }
    case Damage::notALibrary:
        bytes = "<html>502 Bad Gateway</html>\n";
        break;
    case Damage::anotherLibrary: {
        QFile real(installedFile(QStringLiteral("libz.so.1")));
        if (!real.open(QIODevice::ReadOnly)) return false;
        bytes = real.readAll();
        break;
    }
    }
    return out.write(bytes) == bytes.size();
}

// The titles of every window on the test display (what Qt names them).
QStringList windowTitles(bool visibleOnly = true) {
    QStringList titles;
    xcb_connection_t *c = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return titles;
    }
    auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
    std::vector<xcb_window_t> pending{xcb_setup_roots_iterator(xcb_get_setup(c)).data->root};
    while (!pending.empty()) {
        const xcb_window_t w = pending.back();
        pending.pop_back();
        if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        if (visibleOnly) {
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable) continue;
        }
        if (xcb_get_property_reply_t *name =
                xcb_get_property_reply(c, xcb_get_property(c, 0, w, netName, utf8, 0, 4096), nullptr)) {
            if (xcb_get_property_value_length(name) > 0)
                titles << QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name)),
                                            xcb_get_property_value_length(name));
            std::free(name);
        }
    }
    xcb_disconnect(c);
    return titles;
}

bool windowShown(const std::function<bool(const QString &)> &match) {
    for (const QString &title : windowTitles())
        if (match(title)) return true;
    return false;
}

bool windowTitled(const QString &title) {
    return windowShown([&](const QString &t) { return t == title || t == title + QStringLiteral(" \u2014 Tessaron"); });
}

// A key reaches the capture only once its overlay holds the keyboard: shown
// on the server comes before that on a busy machine.
bool overlayTakesKeys() {
    SnipSession *session = SnipSession::active();
    if (!session || session->overlays().empty()) return false;
    auto *overlay = qobject_cast<QWidget *>(session->overlays().front());
    return overlay && (overlay->isActiveWindow() || QWidget::keyboardGrabber() == overlay);
}

void pressKey(uint8_t code) {
    xcb_connection_t *c = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}
constexpr uint8_t kEscape = 9;

QString screenshotPath(const QString &name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// The program as a user starts it, with `environment` over the test's own.
class RealProgram {
  public:
    RealProgram(const QStringList &arguments, const QProcessEnvironment &environment) {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(kProgram, arguments);
        process_.waitForStarted();
    }
    ~RealProgram() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(10000);
    }
    QProcess &process() { return process_; }
    bool running() const { return process_.state() == QProcess::Running; }
    // Ends it as the Quit command does.
    bool quit() {
        if (!running()) return false;
        ::kill(pid_t(process_.processId()), SIGTERM);
        return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

  private:
    QProcess process_;
};

// A second copy with a command line, as a desktop shortcut starts it: it
// hands the action to the running one and ends.
bool handOver(const QString &argument, const QProcessEnvironment &environment) {
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.start(kProgram, {argument});
    return copy.waitForFinished(30000) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
}

const QString kOverlay = QStringLiteral("Tessaron capture");

#define REQUIRE_DISPLAY()                                                                                              \
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available"

// In the copy: a capture opens its overlay, takes keys and ends on Escape,
// whatever library the copy found damaged.
void captureOpensAndEnds(AppDelegate &app) {
    app.startSnip();
    EXPECT_TRUE(waitFor([] { return SnipSession::active() != nullptr && windowTitled(kOverlay); }, 30000));
    EXPECT_TRUE(waitFor(overlayTakesKeys));
    pressKey(kEscape);
    EXPECT_TRUE(waitFor([] { return SnipSession::active() == nullptr; }));
}

// Runs the current test again in a copy of this program whose loader finds
// `library` damaged as `damage` says, with `extra` in its environment; the
// copy's own case reads the library's name from TESSARON_TEST_DAMAGED_LIBRARY.
// It must end normally, its checks passed.
::testing::AssertionResult passesWithDamagedLibrary(const QString &library, Damage damage,
                                                    const QProcessEnvironment &extra = {}) {
    QTemporaryDir broken;
    if (!broken.isValid()) return ::testing::AssertionFailure() << "no folder for the damaged library";
    if (!plant(broken.path(), library, damage))
        return ::testing::AssertionFailure() << "cannot plant a damaged " << library.toStdString();
    const tessaron::testing::CopyRun copy =
        tessaron::testing::rerunWithLibrariesFrom(broken.path(), library, 240000, extra);
    if (!copy.finished) return ::testing::AssertionFailure() << "the copy did not end in 4 minutes";
    const char *how = damage == Damage::cutShort      ? "cut short"
                      : damage == Damage::notALibrary ? "not a library"
                                                      : "another library";
    if (!copy.normalExit)
        return ::testing::AssertionFailure() << "the copy did not survive " << library.toStdString() << ", " << how;
    if (copy.exitCode != 0)
        return ::testing::AssertionFailure()
               << "the copy's checks failed with " << library.toStdString() << ", " << how;
    return ::testing::AssertionSuccess();
}

} // namespace

// Capture analyses the frozen screen for panels (OpenCV) and lines of text
// (Tesseract) as the overlay opens: with either library broken the overlay
// still opens, the panel above it names the library and what is wrong with
// it, and the program goes on to its other features.
TEST(LibraryFailure, ACaptureNamesTheBrokenAnalysisLibraryAndTheProgramGoesOn) {
    REQUIRE_DISPLAY();
    ASSERT_TRUE(QFileInfo(kProgram).isExecutable());
    struct Case {
        const char *group;
        const char *part; // of the library's name
        Damage damage;
        CaptureUIKey lead;
        FeedbackUIKey reason;
    };
    const Case cases[] = {
        {"vision", "opencv_imgproc", Damage::anotherLibrary, CaptureUIKey::analysis_unavailable,
         FeedbackUIKey::library_mismatched},
        {"vision", "opencv_core", Damage::cutShort, CaptureUIKey::analysis_unavailable, FeedbackUIKey::library_damaged},
        {"text", "tesseract", Damage::notALibrary, CaptureUIKey::analysis_textLinesUnavailable,
         FeedbackUIKey::library_damaged},
        {"text", "lept", Damage::cutShort, CaptureUIKey::analysis_textLinesUnavailable, FeedbackUIKey::library_damaged},
    };
    for (const Case &c : cases) {
        const QString library = neededLibrary(QString::fromLatin1(c.group), QString::fromLatin1(c.part));
        SCOPED_TRACE(library.toStdString());
        ASSERT_FALSE(library.isEmpty()) << "the " << c.group << " module names no " << c.part;
        QTemporaryDir broken;
        ASSERT_TRUE(broken.isValid());
        ASSERT_TRUE(plant(broken.path(), library, c.damage));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), broken.path());

        RealProgram program({QStringLiteral("--capture")}, environment);
        ASSERT_TRUE(waitFor([&] { return windowTitled(kOverlay); }, 30000)) << "no capture overlay";
        const QString sentence = LocalizedFailure::joined(L10n::capture(c.lead), L10n::feedback(c.reason, {library}));
        EXPECT_TRUE(waitFor([&] { return windowTitled(sentence); }, 30000))
            << "expected: " << sentence.toStdString()
            << "\nshown: " << windowTitles().join(QStringLiteral(" | ")).toStdString();
        tessaron::testing::display()->screenshot(screenshotPath(QStringLiteral("library-failure-%1.png").arg(library)));
        ASSERT_TRUE(program.running());

        // The capture itself goes on: Escape ends it as always.
        pressKey(kEscape);
        EXPECT_TRUE(waitFor([&] { return !windowTitled(kOverlay); }));
        // And another feature answers: quick search, handed over by a second copy.
        const QString quickSearch = L10n::settings(SettingsUIKey::experience_quickSearch);
        EXPECT_TRUE(handOver(QStringLiteral("--quick-search"), environment));
        EXPECT_TRUE(waitFor([&] { return windowTitled(quickSearch); }));
        EXPECT_TRUE(program.running());
        EXPECT_TRUE(program.quit());
    }
}

// A log-out (SIGTERM), Ctrl+C in a terminal (SIGINT) and a closed terminal
// (SIGHUP) end the program through its quit path: it ends normally and its
// quit-time clean-up has run (the single-instance socket is gone).
TEST(LibraryFailure, QuitSignalsEndTheProgramThroughItsQuitPath) {
    REQUIRE_DISPLAY();
    const std::pair<const char *, int> quitSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto &[name, signal] : quitSignals) {
        SCOPED_TRACE(name);
        platform::SingleInstance probe;
        ASSERT_FALSE(probe.socketPath().isEmpty());
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(kProgram, {});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(probe.socketPath()); }, 30000));
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(probe.socketPath()));
        // The next start claims the program anew: nothing stale was left.
        EXPECT_EQ(probe.claim(), platform::SingleInstance::Claim::claimed);
        probe.release();
    }
}

// A runtime folder deeper than a socket address holds (107 bytes): a
// shortcut's command line still reaches the running copy.
TEST(LibraryFailure, AShortcutReachesTheRunningCopyFromADeepRuntimeFolder) {
    REQUIRE_DISPLAY();
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    QString folder = base.path();
    while (QFile::encodeName(folder).size() < 180) folder += QStringLiteral("/runtime-folder-of-a-long-name");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);

    RealProgram program({}, environment);
    ASSERT_TRUE(
        waitFor([&] { return !QDir(folder).entryList({QStringLiteral("*.socket")}, QDir::System).isEmpty(); }, 30000))
        << "the running copy listens nowhere in " << folder.toStdString();
    EXPECT_TRUE(handOver(QStringLiteral("--capture"), environment));
    EXPECT_TRUE(waitFor([&] { return windowTitled(kOverlay); }, 30000)) << "the capture did not reach the running copy";
    pressKey(kEscape);
    EXPECT_TRUE(waitFor([&] { return !windowTitled(kOverlay); }));
    EXPECT_TRUE(program.quit());
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.socket")}, QDir::System).isEmpty());
}

// Recording and the video editor need FFmpeg, and a recording with sound
// PulseAudio. With FFmpeg's container library damaged a recording does not
// start: it says which library and why, nothing calls into the library, and
// a capture still works. With PulseAudio's damaged a recording asked with
// the system's sound is made without it, and the recorder says why. The application runs in a copy of this test program
// that finds the damaged file first (the loader reads its search path once, at start), launched as the program launches
// it.
TEST(LibraryFailure, ARecordingWithADamagedVideoLibrarySaysWhichAndCapturesGoOn) {
    REQUIRE_DISPLAY();
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        AppDelegate *app = launchInterface({QStringLiteral("tessaron")});
        ASSERT_NE(app, nullptr);
        RecordingCoordinator &recorder = recordingCoordinator();
        const bool sound = qEnvironmentVariableIsSet("TESSARON_TEST_SOUND");
        recorder.setSystemAudio(sound);
        QScreen *screen = QGuiApplication::primaryScreen();
        recorder.startRecording(RecordingTarget::wholeDisplay(recordingDisplayID(screen)));
        // Sound is recorded into a video, never a GIF.
        if (sound) recorder.setOutputSettings(RecordingOutputSettings(RecordingOutputFormat::mp4, 80));
        recorder.beginRecording();
        const QString why = L10n::feedback(FeedbackUIKey::library_damaged, {QString::fromUtf8(damaged)});
        if (sound) {
            // Without sound: the recording is made all the same, and the panel says why there is none.
            ASSERT_TRUE(waitFor(
                [&] {
                    return recorder.active() && recorder.active()->phase == RecordingPhase::recording &&
                           !recorder.busy();
                },
                60000))
                << recorder.message().toStdString();
            EXPECT_FALSE(recorder.systemAudio());
            EXPECT_EQ(recorder.soundUnavailable(),
                      LocalizedFailure::joined(L10n::video(VideoUIKey::recording_soundUnavailable), why));
            recorder.stopRecording();
            ASSERT_TRUE(waitFor([&] { return !recorder.isRecording() && !recorder.busy(); }, 60000));
        } else {
            ASSERT_TRUE(waitFor([&] { return !recorder.isRecording() && !recorder.busy(); }, 60000));
            EXPECT_EQ(recorder.message(), LocalizedFailure::joined(L10n::video(VideoUIKey::error_libraries), why));
        }
        waitFor([] { return false; }, 1500); // the page painted
        tessaron::testing::display()->screenshot(
            screenshotPath(QStringLiteral("library-failure-%1.png").arg(QString::fromUtf8(damaged))));
        // A capture opens and ends as always.
        captureOpensAndEnds(*app);
        return;
    }
    struct Case {
        const char *group, *part;
        bool sound;
        Damage damage;
    };
    const Case cases[] = {
        {"media", "avformat", false, Damage::cutShort},
        {"media", "avformat", false, Damage::notALibrary},
        // The GIF export's library comes with FFmpeg: damaged, it stops a recording the same way.
        {"media", "libgif", false, Damage::cutShort},
        {"sound", "pulse-simple", true, Damage::cutShort},
    };
    for (const Case &c : cases) {
        const QString library = neededLibrary(QString::fromLatin1(c.group), QString::fromLatin1(c.part));
        SCOPED_TRACE(library.toStdString());
        ASSERT_FALSE(library.isEmpty()) << "the " << c.group << " module names no " << c.part;
        QProcessEnvironment extra;
        if (c.sound) extra.insert(QStringLiteral("TESSARON_TEST_SOUND"), QStringLiteral("1"));
        EXPECT_TRUE(passesWithDamagedLibrary(library, c.damage, extra));
    }
}

// HEIC pictures need libheif. With it damaged, a HEIC picture pasted into
// the chat is refused with the library's name and why, a PNG pasted next is
// taken, the image export no longer offers HEIC and says why, and the vault
// refuses the picture as unreadable here, not as damaged. In a copy of this
// test program, as above.
TEST(LibraryFailure, AHEICPicturePastedIntoTheChatNamesTheBrokenLibraryAndAPNGStillGoesIn) {
    REQUIRE_DISPLAY();
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        AppDelegate *app = launchInterface({QStringLiteral("tessaron")});
        ASSERT_NE(app, nullptr);
        workspaceWindow().show(WorkspacePage::chat);
        QMainWindow *window = workspaceWindow().window();
        ChatInputEditor *editor = nullptr;
        // Once the chats are read, the composer takes pictures.
        ASSERT_TRUE(waitFor([&] {
            return (editor = window->findChild<ChatInputEditor *>()) && editor->isVisible() && !editor->isReadOnly() &&
                   !chatModel().loading();
        }));
        QFile picture(qEnvironmentVariable("TESSARON_TEST_PICTURE"));
        ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
        QMimeData heic;
        heic.setData(QStringLiteral("image/heic"), picture.readAll());
        editor->insertFromMimeDataForTest(&heic);
        const QString sentence = L10n::feedback(FeedbackUIKey::library_damaged, {QString::fromUtf8(damaged)});
        EXPECT_TRUE(waitFor([&] { return chatModel().status() == sentence; })) << chatModel().status().toStdString();
        EXPECT_TRUE(chatModel().context().isEmpty());
        // Shown under the composer.
        const auto shownOnScreen = [&] {
            for (QLabel *label : window->findChildren<QLabel *>())
                if (label->text() == sentence && label->isVisible()) return true;
            return false;
        };
        EXPECT_TRUE(waitFor(shownOnScreen));
        waitFor([] { return false; }, 1000); // painted
        tessaron::testing::display()->screenshot(
            screenshotPath(QStringLiteral("library-failure-%1.png").arg(QString::fromUtf8(damaged))));

        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QMimeData other;
        other.setData(QStringLiteral("image/png"), png);
        editor->insertFromMimeDataForTest(&other);
        EXPECT_TRUE(waitFor([] { return chatModel().context().size() == 1; }));
        EXPECT_FALSE(HEICCodec::writable());

        // The export says why HEIC is not among its formats.
        const QString library = L10n::feedback(FeedbackUIKey::library_damaged, {QString::fromUtf8(damaged)});
        const QString exportSentence =
            LocalizedFailure::joined(L10n::image(ImageUIKey::export_heicUnavailable), library);
        EXPECT_EQ(HEICCodec::unavailableReason(), exportSentence);
        {
            ImageToolsSession session;
            session.image = image;
            ImageToolsView tools(session, {}, {}, nullptr, tessaron::testing::testAIClientSource());
            auto *formats = tools.findChild<QComboBox *>(QStringLiteral("tools.export.format"));
            ASSERT_NE(formats, nullptr);
            EXPECT_EQ(formats->findText(QStringLiteral("HEIC")), -1);
            auto *note = tools.findChild<QLabel *>(QStringLiteral("tools.export.formatNote"));
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->text(), exportSentence);
        }
        // The vault calls the picture unreadable here, not damaged, and names the library.
        const QString vaultSentence = LocalizedFailure::joined(L10n::vault(VaultUIKey::error_pictureFormat), library);
        try {
            (void)vault::PrivateVaultImageWorker::pngPayload(picture.fileName());
            ADD_FAILURE() << "a HEIC picture was taken without libheif";
        } catch (const vault::VaultError &error) {
            EXPECT_EQ(L10n::describe(error), vaultSentence);
        }
        return;
    }
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    const QByteArray bytes = HEICCodec::encode(image, 80);
    if (bytes.isEmpty()) GTEST_SKIP() << "libheif here has no HEVC encoder to make the picture with";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile picture(folder.filePath(QStringLiteral("photo.heic")));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(bytes);
    picture.close();
    const QString library = neededLibrary(QStringLiteral("heif"), QStringLiteral("libheif"));
    ASSERT_FALSE(library.isEmpty());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TESSARON_TEST_PICTURE"), picture.fileName());
    EXPECT_TRUE(passesWithDamagedLibrary(library, Damage::cutShort, extra));
}

// Every web page (the studio's previews, formulas and diagrams in notes) comes
// from the web engine, loaded with the first page. With its core library
// damaged, a note's full preview and a formula card each say which library
// and why in their place, and a capture still works. In a copy of this test
// program, as above.
TEST(LibraryFailure, WebPagesWithADamagedWebEngineSayWhichAndCapturesGoOn) {
    REQUIRE_DISPLAY();
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        AppDelegate *app = launchInterface({QStringLiteral("tessaron")});
        ASSERT_NE(app, nullptr);
        const QString sentence =
            LocalizedFailure::joined(L10n::knowledge(KnowledgeUIKey::preview_loadFailed),
                                     L10n::feedback(FeedbackUIKey::library_damaged, {QString::fromUtf8(damaged)}));
        const ContentDraft draft = NoteShareLoader::contentDraft(QStringLiteral("Tidy notes"),
                                                                 QStringLiteral("# Tidy notes\n\nA paragraph.\n"));
        QPointer<NoteShareSheet> sheet = new NoteShareSheet([draft](const std::atomic_bool &) { return draft; },
                                                            noteSharePreview(), [] {}, ArticleShareStyle::paper);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        ASSERT_TRUE(waitFor([&] { return sheet->preview() != nullptr; }));
        auto *preview = qobject_cast<StudioPreviewWindow *>(sheet->preview());
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(waitFor([&] { return preview->documentView()->message() == sentence; }, 60000))
            << preview->documentView()->message().toStdString();
        // A renderer of the test's own, typeset in the same damaged process.
        auto *renderer = new MathRenderer;
        auto *formula = new MathBlockView(QStringLiteral("$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$"), *renderer);
        formula->setAttribute(Qt::WA_DeleteOnClose);
        formula->resize(480, 200);
        formula->show();
        EXPECT_TRUE(waitFor([&] { return formula->error() == sentence; }, 60000)) << formula->error().toStdString();
        waitFor([] { return false; }, 1000); // painted
        tessaron::testing::display()->screenshot(
            screenshotPath(QStringLiteral("library-failure-%1.png").arg(QString::fromUtf8(damaged))));
        formula->close();
        sheet->close();
        captureOpensAndEnds(*app);
        return;
    }
    const QString library = neededLibrary(QStringLiteral("web"), QStringLiteral("WebEngineCore"));
    ASSERT_FALSE(library.isEmpty()) << "the web module names no web engine";
    for (const Damage damage : {Damage::cutShort, Damage::notALibrary})
        EXPECT_TRUE(passesWithDamagedLibrary(library, damage));
}

// A formula is typeset by the script engine, loaded with the first formula.
// With its library damaged, a formula card says the formula renderer is not
// available, which library and why, and a capture still works. In a copy of
// this test program, as above.
TEST(LibraryFailure, FormulasWithADamagedScriptEngineSayWhichAndCapturesGoOn) {
    REQUIRE_DISPLAY();
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        AppDelegate *app = launchInterface({QStringLiteral("tessaron")});
        ASSERT_NE(app, nullptr);
        const QString sentence =
            LocalizedFailure::joined(L10n::knowledge(KnowledgeUIKey::math_engineUnavailable),
                                     L10n::feedback(FeedbackUIKey::library_damaged, {QString::fromUtf8(damaged)}));
        // A renderer of the test's own, typeset in the same damaged process.
        auto *renderer = new MathRenderer;
        auto *formula = new MathBlockView(QStringLiteral("$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$"), *renderer);
        formula->setAttribute(Qt::WA_DeleteOnClose);
        formula->resize(480, 200);
        formula->show();
        EXPECT_TRUE(waitFor([&] { return formula->error() == sentence; }, 60000)) << formula->error().toStdString();
        waitFor([] { return false; }, 1000); // painted
        tessaron::testing::display()->screenshot(
            screenshotPath(QStringLiteral("library-failure-%1.png").arg(QString::fromUtf8(damaged))));
        // Asked again, the engine answers the same, without another try at loading it.
        auto *again = new MathBlockView(QStringLiteral("$x^2$"), *renderer);
        again->setAttribute(Qt::WA_DeleteOnClose);
        again->show();
        EXPECT_TRUE(waitFor([&] { return again->error() == sentence; }, 60000)) << again->error().toStdString();
        again->close();
        formula->close();
        captureOpensAndEnds(*app);
        return;
    }
    const QString library = neededLibrary(QStringLiteral("script"), QStringLiteral("Qml"));
    ASSERT_FALSE(library.isEmpty()) << "the script module names no script library";
    for (const Damage damage : {Damage::cutShort, Damage::notALibrary})
        EXPECT_TRUE(passesWithDamagedLibrary(library, damage));
}

// PDF documents are read by the PDF module, loaded with the first one. With
// Qt's PDF library damaged, the studio's printed pages say which library and
// why in their place, a PDF import fails with the same library named, and a
// capture still works. In a copy of this test program, as above.
TEST(LibraryFailure, PdfDocumentsWithADamagedPdfLibrarySayWhichAndCapturesGoOn) {
    REQUIRE_DISPLAY();
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        AppDelegate *app = launchInterface({QStringLiteral("tessaron")});
        ASSERT_NE(app, nullptr);
        const QString library = QString::fromUtf8(damaged);
        const QString sentence = LocalizedFailure::joined(L10n::knowledge(KnowledgeUIKey::preview_loadFailed),
                                                          L10n::feedback(FeedbackUIKey::library_damaged, {library}));
        auto *pages = new StudioRenderedPages;
        pages->setAttribute(Qt::WA_DeleteOnClose);
        pages->resize(600, 400);
        pages->show();
        pages->setDocument(QStringLiteral("<html><body><h1>Harbour notes</h1><p>A paragraph.</p></body></html>"));
        EXPECT_TRUE(waitFor([&] { return pages->message() == sentence; }, 60000)) << pages->message().toStdString();
        EXPECT_EQ(pages->pageCount(), 0);
        waitFor([] { return false; }, 1000); // painted
        tessaron::testing::display()->screenshot(screenshotPath(QStringLiteral("library-failure-%1.png").arg(library)));
        pages->close();
        try {
            PDFDocumentWorker::pageTexts(QByteArray("%PDF-1.4\n%%EOF\n"));
            ADD_FAILURE() << "the import read a PDF without its library";
        } catch (const OnDemandLibraryUnavailable &error) {
            EXPECT_EQ(QString::fromStdString(error.failure().library), library);
            EXPECT_EQ(error.failure().reason, LibraryLoadFailure::Reason::damaged);
        }
        captureOpensAndEnds(*app);
        return;
    }
    const QString library = neededLibrary(QStringLiteral("pdf"), QStringLiteral("Qt6Pdf.so"));
    ASSERT_FALSE(library.isEmpty()) << "the PDF module names no PDF library";
    for (const Damage damage : {Damage::cutShort, Damage::notALibrary})
        EXPECT_TRUE(passesWithDamagedLibrary(library, damage));
}

// Videos and sounds play through the playback module, loaded with the first
// one. With Qt's multimedia library damaged, a recording's finished video
// and a video of the vault each say in the player's place that they cannot
// be played, which library and why, and a capture still works. In a copy of
// this test program, as above.
TEST(LibraryFailure, VideosWithADamagedMultimediaLibrarySayWhichAndCapturesGoOn) {
    REQUIRE_DISPLAY();
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        AppDelegate *app = launchInterface({QStringLiteral("tessaron")});
        ASSERT_NE(app, nullptr);
        const QString why = L10n::feedback(FeedbackUIKey::library_damaged, {QString::fromUtf8(damaged)});
        auto *window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Players"));
        auto *row = new QHBoxLayout(window);
        auto *recording = new GeneratedRecordingPreview;
        row->addWidget(recording);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString clip = folder.filePath(QStringLiteral("Demo clip.mp4"));
        QFile(clip).open(QIODevice::WriteOnly);
        recording->load(clip);
        EXPECT_EQ(recording->player(), nullptr);
        auto *notice = qobject_cast<QLabel *>(recording->content());
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text(), LocalizedFailure::joined(L10n::video(VideoUIKey::error_preview), why));

        vault::VaultRecord record;
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("Harbour walk");
        record.file = vault::VaultFileMetadata(QStringLiteral("mp4"));
        vault::VaultMediaPlayback playback(record, nullptr, QUuid::createUuid());
        const QString cannotPlay = LocalizedFailure::joined(L10n::vault(VaultUIKey::file_cannotPlay), why);
        EXPECT_EQ(playback.error(), cannotPlay);
        EXPECT_EQ(playback.player(), nullptr);
        playback.togglePlayback(); // nothing to play: nothing happens

        // The editor plays the picture on without sound, and says why.
        VideoEditorModel::Services services = VideoEditorModel::defaultServices();
        services.buildRawComposition = [](const RecordingProject &project, const RecordingStore &) {
            RecordingComposition composition;
            CompositionSegment segment;
            segment.name = QStringLiteral("A.mp4");
            segment.videoDuration = project.duration;
            segment.width = 320;
            segment.height = 180;
            segment.frameRate = 30;
            segment.audio.push_back({1, 0, project.duration});
            composition.segments.push_back(segment);
            composition.pieces.push_back({0, 0, project.duration});
            composition.audioTrackCount = 1;
            return composition;
        };
        RecordingStore store(folder.filePath(QStringLiteral("Recordings")));
        RecordingProject project(QUuid::createUuid(), QStringLiteral("Harbour walk"), QStringLiteral("Region"));
        project.duration = 5;
        project.phase = RecordingPhase::ready;
        project.segments = {QStringLiteral("A.mp4")};
        QDir().mkpath(store.folder(project.id));
        VideoEditorModel editor(services);
        editor.load(project, store);
        ASSERT_TRUE(waitFor([&] { return editor.player() != nullptr; }));
        editor.togglePlayback();
        EXPECT_TRUE(waitFor([&] { return editor.status() == why; })) << editor.status().toStdString();
        editor.togglePlayback();
        auto *vaultPreview = new vault::VaultMediaPreview;
        row->addWidget(vaultPreview);
        vaultPreview->setPlayback(&playback);
        window->resize(900, 360);
        window->show();
        // Above the first-run window, which a fresh home opens too.
        waitFor([&] {
            window->raise();
            window->activateWindow();
            return window->isActiveWindow();
        });
        const auto shown = [&](const QString &text) {
            for (QLabel *label : window->findChildren<QLabel *>())
                if (label->text() == text && label->isVisible()) return true;
            return false;
        };
        EXPECT_TRUE(waitFor([&] { return shown(notice->text()) && shown(cannotPlay); }));
        waitFor([] { return false; }, 1000); // painted
        tessaron::testing::display()->screenshot(
            screenshotPath(QStringLiteral("library-failure-%1.png").arg(QString::fromUtf8(damaged))));
        vaultPreview->setPlayback(nullptr);
        window->close();
        captureOpensAndEnds(*app);
        return;
    }
    const QString library = neededLibrary(QStringLiteral("playback"), QStringLiteral("Qt6Multimedia.so"));
    ASSERT_FALSE(library.isEmpty()) << "the playback module names no multimedia library";
    for (const Damage damage : {Damage::cutShort, Damage::notALibrary})
        EXPECT_TRUE(passesWithDamagedLibrary(library, damage));
}
