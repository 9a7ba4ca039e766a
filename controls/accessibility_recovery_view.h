#pragma once

#include <QWidget>

#include <functional>

namespace tessaron {

class FullRowDisclosure;

// Recovery steps for an accessibility permission that does not take effect:
// shown only while the permission is missing; the application's own path,
// a button to check again and one to reveal the program in the file viewer.
class AccessibilityRecoveryView : public QWidget {
  public:
    // `granted` reads the permission snapshot; `recheck` asks the permission
    // model to read it again (the owner calls refresh() when it publishes).
    AccessibilityRecoveryView(std::function<bool()> granted, std::function<void()> recheck, QWidget *parent = nullptr);
    void refresh();
    FullRowDisclosure *disclosure() const { return disclosure_; }

  private:
    std::function<bool()> granted_;
    FullRowDisclosure *disclosure_;
};

} // namespace tessaron
