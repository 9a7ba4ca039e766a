#pragma once

// The desktop hands a program it launches a token that lets its window take
// the focus (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11).
// A later launch that hands its command line to the running copy passes its
// own token on; the window that comes forward for it uses that token.

#include <QString>

namespace tessaron::platform {

// While it lives, the windows this program activates or shows use `token`
// (one of another launch, checked as such): activate the window inside it.
// An empty or malformed token does nothing.
class ActivationTokenScope {
  public:
    explicit ActivationTokenScope(const QString &token);
    ~ActivationTokenScope();
    ActivationTokenScope(const ActivationTokenScope &) = delete;
    ActivationTokenScope &operator=(const ActivationTokenScope &) = delete;

  private:
    bool wayland_ = false;
};

} // namespace tessaron::platform
