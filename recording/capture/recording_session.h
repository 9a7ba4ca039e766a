#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

// What is recorded: a rectangle of one display (points from the display's
// top-left corner), a whole display, or one window.
struct RecordingTarget {
    enum class Kind { region, display, window };
    Kind kind = Kind::display;
    quint32 display = 0; // region and display
    QRectF rect;         // region
    quint32 window = 0;  // window; 0 in a Wayland session: the portal's choice

    static RecordingTarget region(quint32 display, const QRectF &rect) { return {Kind::region, display, rect, 0}; }
    static RecordingTarget wholeDisplay(quint32 display) { return {Kind::display, display, {}, 0}; }
    static RecordingTarget ofWindow(quint32 window) { return {Kind::window, 0, {}, window}; }
};

// How one segment captures: the source, the size of the video, and what else goes in.
struct CapturePlan {
    enum class Source { screenArea, window };
    Source source = Source::screenArea;
    QRect area;         // device pixels of the root window (screen areas)
    QRect screenArea;   // the same of the whole display the area is on, where it is known
    quint32 window = 0; // window recordings
    QSize size;         // pixel size of the video (even sides); empty: the stream's own (the portal's window)
    double fps = 30;
    bool cursor = true;
    bool clicks = true;
    bool systemAudio = false;
    bool microphone = false;
    QString microphoneSource; // the sound server's name of it; empty: chosen when the segment starts
};

// One segment of a recording: one capture into one MPEG-4 file. Every call
// and callback is on the main thread; `done` receives null on success.
class RecordingSession {
  public:
    using Done = std::function<void(std::exception_ptr)>;
    virtual ~RecordingSession() = default;
    // Returns through `done` once the file is being written.
    virtual void start(const QString &path, Done done) = 0;
    // Returns through `done` once the file is complete.
    virtual void stop(Done done) = 0;
    // Seconds written so far.
    virtual double recordedDuration() const = 0;
    // Called at most once, with a sentence, when the capture ends without a stop.
    std::function<void(const QString &)> unexpectedStop;
    // Asked on the main thread once the capture gives pictures and before
    // it keeps the first: hides the recorder's own windows that could show
    // in them and answers where they stood (device pixels of the root), when
    // that is known. No picture that still shows one is kept.
    std::function<std::vector<QRect>()> clearOwnWindows;
};

using RecordingSessionFactory = std::function<std::unique_ptr<RecordingSession>()>;

// Segments captured from the X server with the encoder of this folder.
std::unique_ptr<RecordingSession> makeX11RecordingSession(const CapturePlan &plan);
// Segments captured from the desktop portal's screen cast (a Wayland
// session) with the same encoder; the portal asks the user what to share
// once, then answers with the kept token.
std::unique_ptr<RecordingSession> makePortalRecordingSession(const CapturePlan &plan);
// Asks the desktop's portal, before any countdown, for the screen cast a
// portal recording will take (a window's when `window`): `done` runs once on
// the main thread, never inside this call, with the refusal or failure (a
// RecordingError with the portal's sentence), or null with the started cast
// kept for the next portal session of that kind, which takes it over.
void preparePortalCapture(bool window, bool cursor, std::function<void(std::exception_ptr)> done);
// Ends a kept cast no session took (the recording was cancelled meanwhile).
void releasePreparedPortalCapture();

// The session of the kind this desktop records with.
std::unique_ptr<RecordingSession> makeScreenRecordingSession(const platform::ScreenSource &screen,
                                                             const CapturePlan &plan);

// Whether PulseAudio (or PipeWire's Pulse service) has a source that is a
// microphone (a monitor of the output is not one).
bool microphoneSourceAvailable();

// Whether the desktop portal offers screen casts of a display (what a
// Wayland session records through).
bool screenCastOffered();
// Whether this is a Wayland session whose portal casts single windows, the
// user choosing which in the portal's own list.
bool windowCastOffered(const platform::ScreenSource &screen);

} // namespace tessaron
