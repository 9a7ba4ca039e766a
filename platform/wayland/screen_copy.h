#pragma once

// A still of every output straight from a wlroots compositor (sway and other
// wlroots desktops offer zwlr_screencopy_manager_v1): each output's current
// frame copied into shared memory on a connection of our own, laid out as
// the output layout. It is what the desktop portal's still gives there,
// without the portal's own program and its PNG file in between.

#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

namespace tessaron::platform {

// One output's own still: its pixels as the compositor drew them, upright,
// at the output's own scale (fractional ones too), never resampled.
struct OutputStill {
    QString name;  // the compositor's name for it; empty where it gives none
    QRect logical; // its place in the output layout, in logical points
    QImage image;  // opaque RGB32
};

struct ScreenCopy {
    QImage image;                     // opaque RGB32; null when the copy failed
    std::vector<OutputStill> outputs; // each output's own, in the compositor's order
    QString failure;                  // why not, for the log
    bool absent = false;              // the compositor offers no screen copy at all
};

// Copies every output of the compositor of `display` (a socket name or
// path): each output's own still, and all of them laid out as one still of
// the whole output layout at the largest output scale, as the portal's is. Waits on the compositor
// for up to `timeoutMs`: call it on a worker thread, never the main one.
ScreenCopy copyScreens(const QString &display, int timeoutMs);

// Whether the compositor of `display` offers the screen copy with outputs to
// copy: one round trip of its registry, bounded by `timeoutMs`.
bool screenCopyOffered(const QString &display, int timeoutMs);

// One output's copied frame, as the compositor laid it in the buffer.
struct CopiedOutput {
    QImage frame;      // the buffer's rows, top row first
    int transform = 0; // the output's wl_output transform
    QRect logical;     // its place in the output layout, in logical points
};

// The outputs in their logical orientation laid out as one image, each at
// the layout's scale (the largest of theirs); parts no output covers are
// black.
QImage layOutOutputs(const std::vector<CopiedOutput> &outputs);

} // namespace tessaron::platform
