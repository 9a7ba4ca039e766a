#pragma once

#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace tessaron {

// The status item: a tray icon with the status menu. A StatusNotifierItem
// cannot show a title beside the icon, tint the icon or be clicked by the
// program, so those parts are not available here. Without a tray the
// application still runs.
class MenuBarController {
  public:
    MenuBarController();
    ~MenuBarController();

    QSystemTrayIcon *item() const { return item_; }
    void install();
    void updateAppearance();
    void update(const QString &status, bool isRecording, bool isPaused);
    void setMenu(QMenu *menu);
    QString toolTip() const;

  private:
    QSystemTrayIcon *item_ = nullptr;
};

} // namespace tessaron
