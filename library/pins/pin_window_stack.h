#pragma once

#include "library/pins/pin_services.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

namespace core {
class SerialQueue;
}
class PinWindow;

// A closed pin: its frame, base size and scale, and its image, which is
// written to a private temporary PNG file so that memory can be released.
class PinRecoverySnapshot : public std::enable_shared_from_this<PinRecoverySnapshot> {
  public:
    static std::shared_ptr<PinRecoverySnapshot> create(const QImage &image, const QRect &frame, const QSizeF &baseSize,
                                                       double scale);
    ~PinRecoverySnapshot();

    QRect frame;
    QSizeF baseSize;
    double scale = 1;
    std::optional<QImage> image;
    std::function<void()> didStore;
    QString file;

    // The image in memory, else decoded from the file; null when neither works.
    QImage loadImage() const;
    qint64 fileSize() const;

    // Writes a PNG file at `path` (created exclusively, 0600, no link
    // followed); throws on failure. Exposed for tests.
    static void write(const QImage &image, const QString &path, const std::atomic<bool> &cancelled);
    static QString folder(); // $XDG_RUNTIME_DIR/tessaron-pins, 0700

  private:
    PinRecoverySnapshot() = default;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// The registry of pins and the copy and save operations many windows share.
// Main thread only.
class PinWindowStack {
  public:
    static QList<QPointer<QWidget>> &windows();
    static QList<PinWindow *> pins();
    static bool pinsHidden();
    static int savesInProgress(); // saves accepted but not finished
    static std::deque<std::shared_ptr<PinRecoverySnapshot>> &closedPins();
    // The shell's name for closedPins(): emptied at termination.
    static std::deque<std::shared_ptr<PinRecoverySnapshot>> &recentCaptures() { return closedPins(); }

    static void pasteAsPin(const PinServices &services);
    static void pinLastCapture(const PinServices &services);
    static void setAllHidden(bool hidden);
    static void restorePins(const PinServices &services);
    // Records a "copied" activity through `services`.
    static void copyImage(const QImage &image, const PinServices &services);
    // Called by every close path of a pin.
    static void forget(PinWindow *pin, const QImage &image, const QRect &frame);
    static void trimClosedPins();
    // Drops every closed pin and its file (at termination).
    static void dropClosedPins();
    // At termination: open pins are not archived and leave no snapshot;
    // every closed pin and its file is dropped.
    static void terminate();
    // Removes snapshot files a previous run left behind.
    static void sweepStaleSnapshots();

    // Registers a new pin (called by PinWindow).
    static void add(PinWindow *pin);

    enum class SaveOutcome { saved, cancelled, failed };
    using OutcomeHandler = std::function<void(SaveOutcome, const std::exception *)>;
    // The save panel's completion: `path` empty means cancelled; the image is
    // written on the save queue of `services` (none: nothing is written, as
    // when cancelled), and a save is an "exported" activity through them.
    static void completeSave(const QString &path, const OutcomeHandler &outcome, const QImage &image,
                             const PinServices &services, std::function<void()> completion = {});

    static constexpr int kMaximumClosedPins = 20;
    static constexpr qint64 kMaximumBytes = 268435456;
};

// Where save dialogs open: the Pictures folder of the desktop (XDG), made
// when missing; the home folder when it cannot be.
QString imageSaveFolder();

// The save dialog for an image ("tessaron-yyyyMMdd-HHmmss.png" proposed, PNG
// only, above the pins, in `imageSaveFolder()`); `window` is brought back to
// the front. Without services there is no save queue: no dialog opens.
void presentImageSavePanel(const QImage &image, const PinServices &services, QWidget *window = nullptr,
                           std::function<void()> completion = {});

// Saved images are encoded and written one at a time on "tessaron.image-save".
// The application makes one.
class ImageSaveQueue {
  public:
    ImageSaveQueue();
    ~ImageSaveQueue(); // writes what is queued first
    void save(const QString &path, std::function<QByteArray()> encode,
              std::function<void(std::exception_ptr)> completion);
    void waitForIdle();

  private:
    std::unique_ptr<core::SerialQueue> queue_;
};

} // namespace tessaron
