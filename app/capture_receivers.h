#pragma once

#include "capture/snip_session.h"

#include <QtGlobal>

namespace tessaron {

class CapturePermissions;
class ShortcutStore;

// The application's screen: X11 on its own connection, the desktop portal in
// a Wayland session, else one that says it is unavailable. Made once, after
// the application object; every capture, pin and recording is handed it.
platform::ScreenSource &screenSource();

// The capture permissions read from that screen and the desktop's
// accessibility bus. Made once; the onboarding, the settings, the support
// report and the selection features are handed it.
CapturePermissions &capturePermissions();

// The application's one countdown before a capture.
DelayedCapture &delayedCapture();

// The user's shortcut configuration, kept in the standard defaults. Made
// once; the overlay, pins, the image editor, the first-run windows and the
// settings are handed it.
ShortcutStore &shortcutStore();

// What pins reach: their menu the editor, the chat, OCR and the knowledge
// workspace; pins, copies and saves the day's records. Built once.
const PinServices &pinServices();

// What a capture's actions reach: OCR, the local share, cards, the image
// editor, the chat, scrolling capture, the recorder, the knowledge inbox, the
// studio and the private vault; the application's analytics times captures.
SnipSession::Services captureServices();

// The workspace's Capture button orders the window out for the capture it
// starts (the capture session's generation); Collect, which files that
// capture into the workspace, brings the window back at once; any other
// ending brings it back once the capture has ended.
void noteCaptureFromWorkspace(quint64 generation);
void returnToWorkspaceAfter(quint64 generation);
// The Capture button's start: the workspace was just ordered out, and the
// capture waits until the desktop has drawn what it covered.
void startCaptureFromWorkspace();
// The workspace ordered out for a capture comes back once the capture has
// ended, whichever way (and after a scrolling capture it led to), as it
// stood: unless something showed it meanwhile; the windows the capture
// opened stay in front of it. Called once the capture was asked for.
void giveWorkspaceBackAfterCapture();

} // namespace tessaron
