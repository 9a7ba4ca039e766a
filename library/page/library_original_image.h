#pragma once

#include "library/pins/pin_window_stack.h"
#include "library/store/library_entry.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QObject;

namespace tessaron {

// The decoded original image of an entry (null when missing or undecodable).
// Any thread.
QImage loadOriginalImage(const LibraryEntry &entry, const QString &directory);
QImage loadOriginalImage(const LibraryEntry &entry);

// Loads the original off the main thread, then runs `perform` with it on the
// main thread, or shows "cannot read the original" and runs nothing.
// `context` going away drops the result.
void withOriginalImage(const LibraryEntry &entry, std::function<void(const QImage &)> perform,
                       const QString &directory = {});

// The size of a pin for an image: its pixel size, shrunk to 70 % of the
// visible screen area when larger, never enlarged.
QSize pinnedImageSize(const QSize &pixels, const QSize &visible);
// Shows the image as a new pin centred on the screen under the mouse.
void pinLibraryImage(const QImage &image, const PinServices &services);

// Shows a file selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems on the session bus), or opens its
// folder when no file manager answers.
void revealInFileManager(const QString &path);

} // namespace tessaron
