// The recorder with a real sound server: a private PulseAudio with a null
// sink, whose monitor is the system audio. A monitor is never taken for the
// microphone, and a tone played in step with a flash on screen stays in step
// in the finished video.
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "recording/capture/recording_session.h"
#include "recording/capture/sound_sources.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/recording_coordinator.h"
#include "recording/tests/test_clips.h"
#include "recording/window/recording_target_chooser.h"
#include "tests/support/xvfb.h"
#include "tests/support/test_screen.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <numbers>
#include <pthread.h>
#include <thread>

namespace tessaron::testing {
extern VirtualDisplay *g_recordingDisplay;
}

using namespace tessaron;

namespace {

using tessaron::testing::testScreen;

bool waitFor(const std::function<bool()> &condition, int ms = 30000) {
    return QTest::qWaitFor(condition, ms);
}

// A PulseAudio of our own on a socket in a temporary folder, with one null
// sink ("tone"); this process talks to it alone while it runs.
class PrivateSoundServer {
  public:
    PrivateSoundServer() {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) return;
        socket_ = dir_.path() + "/native";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_.path());
        env.insert("XDG_RUNTIME_DIR", dir_.path());
        env.insert("XDG_CONFIG_HOME", dir_.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.path() + "/no-bus");
        env.remove("DISPLAY");
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start("pulseaudio",
                      {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                       "--log-level=error", "-L", "module-null-sink sink_name=tone rate=44100", "-L",
                       "module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
        if (!server_.waitForStarted()) return;
        previous_ = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", ("unix:" + socket_).toUtf8());
        running_ = waitFor([] { return readSoundSources().reachable; }, 15000);
    }
    ~PrivateSoundServer() {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) server_.kill();
            server_.waitForFinished();
        }
        if (previous_.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previous_);
    }
    bool running() const { return running_; }
    bool pactl(const QStringList &arguments) {
        QProcess process;
        process.start("pactl", QStringList{"--server=unix:" + socket_} + arguments);
        return process.waitForFinished(15000) && process.exitCode() == 0;
    }

  private:
    QTemporaryDir dir_;
    QString socket_;
    QProcess server_;
    QByteArray previous_;
    bool running_ = false;
};

// Plays silence into a sink ("tone" unless named) in 10 ms blocks, a 1 kHz tone while `on`.
class TonePlayer {
  public:
    explicit TonePlayer(const char *sink = "tone") {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 44100, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = 441 * 4 * 2; // 20 ms ahead at most: the tone starts when it is asked for
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        int error = 0;
        stream_ =
            pa_simple_new(nullptr, "Tessaron test", PA_STREAM_PLAYBACK, sink, "Tone", &spec, nullptr, &attr, &error);
        if (!stream_) return;
        thread_ = std::thread([this] {
            // Woken on time even when the machine is busy (where allowed):
            // a late block would start the tone late and be taken for the
            // recorder's fault.
            sched_param priority{};
            priority.sched_priority = 10;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
            std::vector<float> block(441);
            long long sample = 0;
            // Paced by the clock, so nothing is queued ahead of what is heard.
            auto due = std::chrono::steady_clock::now();
            while (!stopping_) {
                std::this_thread::sleep_until(due);
                due += std::chrono::milliseconds(10);
                const bool on = on_.load();
                for (float &v : block)
                    v = on ? 0.5f * float(std::sin(2 * std::numbers::pi * 1000 * double(sample++) / 44100)) : 0.f;
                int error = 0;
                if (pa_simple_write(stream_, block.data(), block.size() * sizeof(float), &error) < 0) break;
            }
        });
    }
    ~TonePlayer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
    }
    bool playing() const { return stream_ != nullptr; }
    void set(bool on) { on_ = on; }

  private:
    pa_simple *stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> on_{false}, stopping_{false};
};

class Flash : public QWidget {
  public:
    Flash() {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(100, 100, 240, 180);
    }
    void set(bool on) {
        on_ = on;
        repaint();
    }

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), on_ ? Qt::white : Qt::black); }

  private:
    bool on_ = false;
};

// Times (seconds) where the first channel of the file's audio becomes loud
// after at least 200 ms of silence.
std::vector<double> soundOnsets(const QString &path, int *streams) {
    using namespace tessaron::media;
    std::vector<double> onsets;
    InputPtr input = openInput(path);
    const int a = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    *streams = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        *streams += input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (a < 0) return onsets;
    const AVStream *as = input->streams[a];
    CodecPtr decoder = openDecoder(as);
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    double lastLoud = -1;
    const auto take = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const double start = seconds(frame->best_effort_timestamp, as->time_base);
            const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
            const float *samples = reinterpret_cast<const float *>(frame->data[0]);
            const int step = planar ? 1 : frame->ch_layout.nb_channels;
            for (int s = 0; s < frame->nb_samples; ++s) {
                if (std::abs(samples[s * step]) < 0.1f) continue;
                const double t = start + double(s) / frame->sample_rate;
                if (lastLoud < 0 || t - lastLoud > 0.2) onsets.push_back(t);
                lastLoud = t;
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == a) {
            avcodec_send_packet(decoder.get(), packet.get());
            take();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    return onsets;
}

} // namespace

TEST(RecordingSound, AMonitorOfTheOutputIsNeverTheMicrophone) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    PrivateSoundServer server;
    if (!server.running()) GTEST_SKIP() << "no PulseAudio to start";

    // Only the null sink's monitor: the default source, and no microphone.
    const SoundSources only = readSoundSources();
    ASSERT_EQ(only.sources.size(), 1u);
    EXPECT_EQ(only.sources[0].name, "tone.monitor");
    EXPECT_TRUE(only.sources[0].monitor);
    EXPECT_EQ(only.defaultSource, "tone.monitor");
    EXPECT_EQ(chooseMicrophone(only), std::nullopt);
    EXPECT_FALSE(microphoneSourceAvailable());

    // The recorder says so when the microphone is asked for, and records nothing.
    QTemporaryDir dir;
    RecordingCoordinator recorder(
        dir.path() + "/Recordings", [] {}, nullptr, false, RecordingCoordinator::defaultServices(testScreen()));
    recorder.setMicrophone(true);
    recorder.setOutputSettings({RecordingOutputFormat::mp4, 60, std::nullopt});
    recorder.startRecording(
        RecordingTarget::region(recordingDisplayID(QGuiApplication::primaryScreen()), QRectF(0, 0, 200, 200)));
    recorder.beginRecording();
    ASSERT_TRUE(waitFor([&] { return !recorder.busy(); }));
    EXPECT_EQ(recorder.microphoneIssue(), RecordingCoordinator::MicrophoneIssue::restricted);
    EXPECT_EQ(recorder.message(), L10n::video(VideoUIKey::microphone_unavailable));
    ASSERT_TRUE(recorder.active());
    EXPECT_TRUE(recorder.active()->segments.isEmpty());
    recorder.stopRecording();

    // An input beside it is the microphone, though the monitor stays the default.
    ASSERT_TRUE(server.pactl({"load-module", "module-null-source", "source_name=mic"}));
    ASSERT_TRUE(server.pactl({"set-default-source", "tone.monitor"}));
    const SoundSources both = readSoundSources();
    EXPECT_EQ(both.defaultSource, "tone.monitor");
    EXPECT_EQ(chooseMicrophone(both), std::optional<QString>("mic"));
    EXPECT_TRUE(microphoneSourceAvailable());
}

namespace {
void measureSoundAgainstPicture(PrivateSoundServer &server, const char *sink, bool microphone);
} // namespace

// A tone and a white flash begin together four times; in the finished MP4,
// and in exports of it with cuts and other speeds, each sound begins within
// 50 ms of its picture: the output's sound, and a microphone (an input
// source of the server, fed by a sink of its own).
TEST(RecordingSound, SystemAudioStaysInStepWithThePicture) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    PrivateSoundServer server;
    if (!server.running()) GTEST_SKIP() << "no PulseAudio to start";
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=voice", "rate=44100"}));
    ASSERT_TRUE(server.pactl({"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"}));
    struct Case {
        const char *what;
        const char *sink; // where the tone is played
        bool microphone;
    };
    for (const Case &c : {Case{"system audio", "tone", false}, Case{"the microphone", "voice", true}}) {
        SCOPED_TRACE(c.what);
        measureSoundAgainstPicture(server, c.sink, c.microphone);
    }
}

namespace {

void measureSoundAgainstPicture(PrivateSoundServer &server, const char *sink, bool microphone) {
    TonePlayer tone(sink);
    ASSERT_TRUE(tone.playing());
    // A null sink that started without a latency asked of it renders far
    // ahead of the clock; suspended once, it starts again at the player's.
    ASSERT_TRUE(server.pactl({"suspend-sink", sink, "1"}));
    ASSERT_TRUE(server.pactl({"suspend-sink", sink, "0"}));
    Flash flash;
    flash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flash));
    // Shown where it stands, on the server: lit once and dark again at both corners.
    const auto shows = [&](QRgb colour) {
        for (const QPoint local : {QPoint(2, 2), QPoint(flash.width() - 3, flash.height() - 3)}) {
            const QImage pixel = testScreen().grab(QRect(flash.mapToGlobal(local), QSize(1, 1)));
            if (pixel.isNull() || (pixel.pixel(0, 0) & 0xFFFFFFu) != colour) return false;
        }
        return true;
    };
    flash.set(true);
    ASSERT_TRUE(waitFor([&] { return shows(0xFFFFFFu); }));
    flash.set(false);
    ASSERT_TRUE(waitFor([&] { return shows(0x000000u); }));

    QTemporaryDir dir;
    RecordingStore store(dir.path() + "/Recordings");
    RecordingProject project(QUuid::createUuid(), "Sound", "Region");
    project.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 60, std::nullopt);
    QDir().mkpath(store.folder(project.id));
    project.segments << "S.mp4";
    CapturePlan plan;
    plan.area = QRect(flash.mapToGlobal(QPoint(0, 0)), flash.size());
    plan.size = flash.size();
    plan.cursor = false;
    plan.clicks = false;
    plan.systemAudio = !microphone;
    plan.microphone = microphone;
    if (microphone) plan.microphoneSource = "mic";
    auto session = makeX11RecordingSession(plan);
    bool started = false, stopped = false;
    session->start(store.media(project.id, "S.mp4"), [&](std::exception_ptr e) { started = !e; });
    ASSERT_TRUE(waitFor([&] { return started; }));
    // Four flashes with their tones, each 400 ms long, at uneven gaps: the
    // recording's clock against the picture's is what is tested.
    const int gaps[] = {700, 950, 600, 800};
    for (const int gap : gaps) {
        QTest::qWait(gap);
        flash.set(true);
        tone.set(true);
        QTest::qWait(400);
        flash.set(false);
        tone.set(false);
    }
    QTest::qWait(700);
    session->stop([&](std::exception_ptr e) { stopped = !e; });
    ASSERT_TRUE(waitFor([&] { return stopped; }));

    const auto build = buildRecordingComposition(project, store, false, false);
    project.duration = build.composition.duration();
    project.phase = RecordingPhase::ready;
    store.save(project);
    const auto list = [](const std::vector<double> &times) {
        std::string text;
        for (double t : times) text += std::to_string(t) + " ";
        return text;
    };
    // Where each flash and each sound begins in a file.
    const auto events = [&](const QString &file, std::vector<double> &pictures, std::vector<double> &sounds) {
        int streams = 0;
        sounds = soundOnsets(file, &streams);
        EXPECT_EQ(streams, 1);
        const tessaron::testing::Probe p = tessaron::testing::probe(file);
        // The probe reads near the bottom centre of each picture.
        pictures.clear();
        bool bright = false;
        for (const auto &[t, red] : p.redByTime) {
            if (!bright && red > 128) pictures.push_back(t);
            bright = red > 128;
        }
    };
    const size_t flashes = std::size(gaps);
    std::vector<double> recorded, recordedSounds;
    events(renderedRecordingFile(project, store), recorded, recordedSounds);
    ASSERT_EQ(recorded.size(), flashes) << list(recorded);
    ASSERT_EQ(recordedSounds.size(), flashes) << list(recordedSounds) << "; pictures " << list(recorded);
    for (size_t i = 0; i < flashes; ++i)
        EXPECT_LE(std::abs(recordedSounds[i] - recorded[i]), 0.05)
            << "flash " << i << ": picture at " << recorded[i] << " s, sound at " << recordedSounds[i] << " s";

    // The editor's exports of it with cuts between the flashes and at other
    // speeds: each sound stays on its picture. A slower export draws out
    // what the recording holds between them too (at 0.5x a sound 25 ms
    // after its flash comes 50 ms after it); the export itself moves none
    // by more than half a picture and the stretch's window.
    // Each cut keeps 0.4 s of silence before the next flash, so that its
    // sound still begins after silence at 1.5x.
    const auto between = [&](size_t i) { return RecordingSpan(recorded[i] + 0.45, recorded[i + 1] - 0.4); };
    struct Edit {
        const char *what;
        std::vector<RecordingSpan> cuts;
        double speed;
    };
    const Edit edits[] = {
        {"as recorded", {}, 1},
        {"a cut between the first two", {between(0)}, 1},
        {"two cuts at 1.5x", {between(0), between(2)}, 1.5},
        {"a cut at 0.5x", {between(1)}, 0.5},
    };
    int n = 0;
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        RecordingProject edited = project;
        edited.edit.removedRanges = e.cuts;
        edited.edit.speed = e.speed;
        const QString out = dir.path() + QStringLiteral("/edit-%1.mp4").arg(n++);
        exportRecordingVideo(edited, store, out);
        std::vector<double> pictures, sounds;
        events(out, pictures, sounds);
        ASSERT_EQ(pictures.size(), flashes) << list(pictures);
        ASSERT_EQ(sounds.size(), flashes) << list(sounds) << "; pictures " << list(pictures);
        for (size_t i = 0; i < flashes; ++i) {
            const double apart = sounds[i] - pictures[i], before = (recordedSounds[i] - recorded[i]) / e.speed;
            EXPECT_LE(std::abs(apart - before), 0.035)
                << "flash " << i << ": picture at " << pictures[i] << " s, sound at " << sounds[i]
                << " s, in the recording " << 1000 * (recordedSounds[i] - recorded[i]) << " ms apart";
            if (e.speed >= 1) {
                EXPECT_LE(std::abs(apart), 0.05)
                    << "flash " << i << ": picture at " << pictures[i] << " s, sound at " << sounds[i] << " s";
            }
        }
    }
}

} // namespace
