#pragma once

// The seat's primary selection in a Wayland session, read through the
// compositor's data-control protocol (wlroots' zwlr_data_control_manager_v1,
// version 2 and later carry the primary selection) on a connection of our
// own, as clipboard managers read it. Each new selection's text is handed
// over once it has arrived, and an empty text when the selection is gone
// (its owner closed or cleared it); the selection there at the start is not. Main
// thread only.

#include <QString>

#include <functional>
#include <memory>

namespace tessaron::platform {

class PrimarySelectionWatcher {
  public:
    using Handler = std::function<void(const QString &text)>;

    // Watches the compositor of `display` (empty: the session's
    // WAYLAND_DISPLAY); none when it cannot be reached or offers no primary
    // selection to such clients.
    static std::unique_ptr<PrimarySelectionWatcher> start(Handler handler, const QString &display = QString());
    // Whether that compositor offers it.
    static bool offered(const QString &display = QString());
    ~PrimarySelectionWatcher();

    // Texts longer than this many bytes are dropped unread to the end.
    static constexpr qsizetype maximumBytes = 4 * 1024 * 1024;

    struct Private; // the protocol's listeners reach it

  private:
    PrimarySelectionWatcher();
    std::unique_ptr<Private> d;
};

} // namespace tessaron::platform
