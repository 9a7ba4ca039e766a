#pragma once

// The capture session: freezes every screen, covers each with an overlay
// window and ends with a copy of the selected pixels or a cancel.

#include "analytics/analytics_event.h"
#include "capture/capture_hand_over.h"
#include "capture/privacy/privacy_scan.h"
#include "capture/session/delayed_capture.h"
#include "capture/session/display_snapshot.h"
#include "capture/tools/snip_change.h"
#include "capture/watermark_editor_opener.h"
#include "library/pins/pin_services.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QDateTime;
class QImage;
class QScreen;

namespace tessaron {

class AnalyticsOperation;
class ShortcutStore;
class SnipOverlayWindow;

struct SnipMode {
    bool option0 = false;
    bool ocr = false;       // the second option
    bool scrolling = false; // the third option
    bool option3 = false;
    bool option4 = false;
    static SnipMode screenshot() { return {}; }
    static SnipMode ocrMode() { return {false, true, false, false, false}; }
    static SnipMode scrollingMode() { return {false, false, true, false, false}; }
};

class SnipSession {
  public:
    // The running overlay session, none while no overlay is open.
    static SnipSession *active();
    static quint64 generation();

    // Starts an overlay in the given mode; `timed` begins the analytics
    // operation of a screenshot. Ends a scrolling capture and any open overlay
    // first. Without a screen under the pointer it shows
    // "capture.scroll.displayChanged" instead.
    // `frozenSelectionOnly`: a click on a window selects what the frozen
    // screen shows of it (a delayed capture's own moment).
    struct Services;
    static void start(const Services &services, SnipMode mode, bool timed, bool frozenSelectionOnly = false);

    // The first-run practice's session: a copy or OCR finish hands the image
    // to `deliver` instead of the clipboard, library and recogniser, right
    // after the overlay closed; `ended` runs whenever the session closes or
    // could not start.
    struct PracticeHooks {
        std::function<void(const QImage &, SnipFinishAction)> deliver;
        std::function<void()> ended;
        // A capture for the private vault: no text lines are looked for.
        bool privateCapture = false;
    };
    static void startPractice(const Services &services, PracticeHooks hooks);

    // An image editor's further capture: a finished selection goes to
    // `deliver` (the unannotated image, its annotations and its size in
    // points) instead of the clipboard, library or pins; `dismissed` runs
    // once the overlay has closed, after a delivery or a cancel, or when the
    // session could not start. A session pre-empted by a newer one hands its
    // `dismissed` on to that one, so the editor returns when it ends.
    struct EditorCaptureHooks {
        std::function<void(const CaptureHandOver &)> deliver;
        std::function<void()> dismissed;
    };
    static void startForEditor(const Services &services, EditorCaptureHooks hooks);

    // Closes every overlay window of the session and forgets it.
    void dismiss();

    // The overlay windows of this session, one per screen (QWidget*; the
    // header stays free of Widgets).
    std::vector<QObject *> overlays() const;

    // Puts an image on the clipboard as PNG; false when it is null.
    static bool copyToClipboard(const QImage &image, const PinServices &pins);
    // Asks where to save a PNG of the image; a saved image is also filed in
    // the library (when automatic archiving is on).
    static void saveImage(const QImage &image, const PinServices &pins);
    // "tessaron-yyyyMMdd-HHmmss.png" in local time.
    static QString proposedFileName(const QDateTime &now);

    // The local share: the overlay stays open (its further actions blocked)
    // until `done` reports; it closes on success and stays on failure.
    using ShareReceiver = std::function<void(const CaptureHandOver &, std::function<void(bool)> done)>;
    // Begins the timed analytics operation of a capture; none is timed
    // without it or while analytics is off.
    using OperationFactory = std::function<std::shared_ptr<AnalyticsOperation>(AnalyticsAction, AnalyticsEntryPoint)>;

    // Where a capture hands its results, built by the application. An empty
    // receiver shows its action disabled; the overlay closes before one runs.
    struct Services {
        // The screen the overlay freezes, picks windows on and pins over.
        platform::ScreenSource &screen;
        // The application's countdown, cancelled by every session that starts.
        DelayedCapture &delayed;
        // The user's chords: the overlay's keys and the ones its hints name.
        const ShortcutStore &shortcuts;
        // The text recognition; none keeps OCR disabled.
        std::function<void(const QImage &)> recognize;
        // Called as an overlay that reads the region's text opens, so that
        // recognition is ready by the time the region is picked.
        std::function<void()> prepareRecognize;
        ShareReceiver share;
        CaptureReceiver card;
        CaptureReceiver editor;
        CaptureReceiver ask;
        CaptureReceiver scrolling;
        CaptureReceiver recording;
        CaptureReceiver knowledge;
        CaptureReceiver createDocument;
        CaptureReceiver vault;
        OperationFactory beginOperation;
        // What pins, copies and saves of a capture report to.
        PinServices pins;
        // The text reader of the overlay's privacy scan.
        PrivacyBandReader readPrivacyBands;
        // The watermark editor; none keeps Watermark disabled.
        WatermarkEditorOpener openWatermarkEditor;
    };

    ~SnipSession();

    // A start request waits for the desktop's still (a Wayland session).
    static bool preparing();
    // Ends a start request still waiting for its still, as its Cancel does.
    static void cancelPending();
    // Runs `back` once the session now open, or the start request now
    // waiting, has ended, whichever way (carried on to a session that
    // replaces it); soon after this call when there is neither.
    static void whenEnded(std::function<void()> back);

  private:
    friend struct SnipSessionOpening;
    explicit SnipSession(Services services);
    void finish(SnipOverlayWindow *source, SnipFinishAction action);
    void extra(SnipOverlayWindow *source, const SnipExtraAction &action);
    struct Private;
    std::unique_ptr<Private> d;
};

// The screen that holds the pointer, else the primary screen, else none.
QScreen *screenUnderMouse();

} // namespace tessaron
