#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace tessaron::platform {

// System-wide hotkeys as X11 key grabs on the root window. A chord is given
// in the stored form (macOS virtual key code and modifier bits) and grabbed
// for every NumLock/CapsLock combination, all or nothing. Modifiers map as
// Qt maps them: command = Ctrl, control = Super (Mod4), option = Alt (Mod1),
// shift = Shift. Main thread only.
class GlobalHotkeys : public QObject {
    Q_OBJECT
  public:
    // Statuses of registerHotkey (0 is success).
    enum Status : int {
        Success = 0,
        NoDisplay = -1,   // no X11 display, or a Wayland session: hotkeys cannot work here
        UnmappedKey = -2, // the key code has no X11 key
        InvalidReference = -3,
        Refused = -4, // the chord is taken (by another client, or already registered here)
    };

    // Grabs on the process's X11 connection; none under Wayland or without a display.
    GlobalHotkeys();
    ~GlobalHotkeys() override;

    bool available() const;

    // Grabs the chord; on success stores an opaque reference in `ref`.
    int registerHotkey(quint16 macKeyCode, quint64 macModifiers, quint32 signature, quint32 id, quint64 *ref);
    struct Request {
        quint16 macKeyCode;
        quint64 macModifiers;
        quint32 signature;
        quint32 id;
    };
    // Grabs several chords as registerHotkey does each, waiting on the server
    // once for all of them: a status per request, and its reference in
    // `refs` (0 where it failed).
    std::vector<int> registerHotkeys(const std::vector<Request> &requests, std::vector<quint64> &refs);
    int unregisterHotkey(quint64 ref);

    // Called on the main thread with the signature and id of a pressed hotkey
    // (once per press: key repeats are not reported).
    void setHandler(std::function<void(quint32 signature, quint32 id)> handler);

  private:
    void readEvents();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tessaron::platform
