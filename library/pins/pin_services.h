#pragma once

// What pins, and the copies and saves of the pin stack, report to; kept free
// of widgets so that capture headers can name it.

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

class ImageSaveQueue;
class LibraryStore;
class ShortcutStore;

// What a pin asks of later subsystems (image editor, AI chat, OCR result
// window, knowledge workspace). app/ builds them once and hands them to
// whatever makes pins, copies or saves; a pin menu item whose service is
// missing is disabled.
struct PinWindowServices {
    // Where the pin asks to stay above and on every desktop.
    platform::ScreenSource &screen;
    // The user's chords: the pin's keys and the ones its menu names.
    const ShortcutStore &shortcuts;
    // Where archived pins go.
    LibraryStore &library;
    // Where saved images are written, one at a time.
    ImageSaveQueue &saves;
    std::function<void(const QImage &)> editImage;
    std::function<void(const QImage &)> askAI;
    std::function<void(const QImage &)> recognizeText;
    std::function<void(const QImage &)> collectCapture;
    // Records a workspace activity ("pinned", "copied", "exported", "recognized").
    std::function<void(const QString &kind, const QString &title)> recordActivity;
};
// Shared by every pin, which may outlive whatever made it; none offers nothing.
using PinServices = std::shared_ptr<const PinWindowServices>;

} // namespace tessaron
