#pragma once

#include <QString>

namespace tessaron::testing {

// A private X server (and optionally openbox) for tests that need a real
// display. `available()` is false when Xvfb cannot be started; such tests
// skip with a message instead of failing.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(bool withWindowManager = false, QString geometry = QStringLiteral("1280x800x24"));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool available() const { return serverPid_ > 0; }
    QString name() const { return name_; } // e.g. ":117"
    // Saves the root window as PNG (xwd + netpbm); false on failure.
    bool screenshot(const QString &pngPath) const;

  private:
    qint64 serverPid_ = -1;
    qint64 managerPid_ = -1;
    QString name_;
};

} // namespace tessaron::testing
