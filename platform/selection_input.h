#pragma once

// What the selection assistant sees of the desktop on X11: the pointer,
// mouse buttons and keys of every application (XInput2 raw events on the
// root window, read on a connection of our own, so nothing is taken from the
// other applications), the active window's process and class, and changes of
// the active window. Main thread only. A Wayland session shows no client the
// others' input: there the input is the seat's primary selection, each new one
// with its text, read through the compositor's data-control protocol where it
// offers it. Without either, nothing is installed and every query answers empty.

#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessaron::platform {

// The modifier bits in the stored (macOS) form: Ctrl as Command, Alt as Option, Super as Control.
namespace SelectionModifiers {
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;  // Super
inline constexpr quint64 option = 0x80000;   // Alt
inline constexpr quint64 command = 0x100000; // Ctrl
} // namespace SelectionModifiers

struct SelectionInputEvent {
    enum class Type { leftDown, leftUp, rightDown, keyDown, keyUp, flagsChanged, scrollWheel, primarySelection };
    Type type = Type::leftDown;
    quint16 keyCode = 0;   // macOS virtual key code of the key (position), 0xffff when it has none
    QString character;     // the key's symbol on the current layout, lower case; empty when none
    quint64 modifiers = 0; // held after the event, SelectionModifiers bits
    int clickCount = 0;    // presses in a row at about the same place (left button)
    QPointF pointer;       // global position in logical pixels, top-left origin
    QString text;          // primarySelection: the new selection's text (empty when it was cleared)
    quint32 time = 0;      // the display server's time of a key or button, in ms; 0 when unknown
};

struct ActiveApplication {
    qint64 pid = 0;
    QString identifier; // the window's class (WM_CLASS), standing in for a bundle identifier; may be empty
    QString name;       // the class as shown to the user
    unsigned int window = 0;
};

class SelectionInput {
  public:
    using Handler = std::function<void(const SelectionInputEvent &)>;
    // Starts watching; none without a display, without XInput 2 on X11, or
    // under a Wayland compositor without the primary selection for such clients.
    static std::unique_ptr<SelectionInput> install(Handler handler, std::function<void()> activated);
    ~SelectionInput();

  private:
    SelectionInput();
    struct Private;
    std::unique_ptr<Private> d;
};

// The application of the active window (_NET_ACTIVE_WINDOW), when it names its process.
std::optional<ActiveApplication> activeApplication();
// The pointer in logical pixels, top-left origin.
QPointF pointerLocation();
// Whether any mouse button is held now.
bool mouseButtonsDown();
// The modifiers held now, SelectionModifiers bits.
quint64 heldModifiers();
// Whether this session can host the assistant: an X11 display and no Wayland
// session, or a Wayland session whose compositor gives the primary selection.
bool selectionInputAvailable();
// Whether the session keeps other applications' input and selections out of
// reach (a compositor that gives none of them), as against no display at all.
bool selectionsWithheldBySession();
// Whether that input hands over each new selection's text itself (the
// compositor's primary selection), so the assistant follows selections
// without the desktop's accessibility, which then only adds where they stand.
bool selectionInputGivesText();
// Whether an application's accessibility tells where its selection stands
// within its own window rather than on the screen (a native client of a
// compositor, which alone places windows).
bool selectionPlacesWithinWindows();

// Device pixels of the X screen per logical pixel of the interface.
double devicePixelsPerPoint();

} // namespace tessaron::platform
