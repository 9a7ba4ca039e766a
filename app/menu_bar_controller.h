#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace tessaron {

// The status item: a tray icon with the status menu. Its picture and tooltip
// reach StatusNotifierItem hosts and XEmbed trays alike; a StatusNotifierItem
// cannot show a title beside the icon or be clicked by the program, so those
// parts are not available here. Without a tray the application still runs.
class MenuBarController {
  public:
    MenuBarController();
    ~MenuBarController();

    QSystemTrayIcon *item() const { return item_; }
    // Made once the first window's frame is out: making it asks the session
    // bus for a tray host.
    void install();
    void updateAppearance();
    void update(const QString &status, bool isRecording, bool isPaused);
    void setMenu(QMenu *menu);
    QString toolTip() const;

    // The tint of the picture: red while recording, orange while paused,
    // invalid (none) otherwise.
    static QColor tintFor(bool isRecording, bool isPaused);
    // The status picture with its strokes in `tint`; the picture itself for
    // an invalid colour.
    static QIcon tinted(const QIcon &icon, const QColor &tint);

  private:
    void applyIcon();

    QSystemTrayIcon *item_ = nullptr;
    QColor tint_;
    bool iconApplied_ = false;
};

} // namespace tessaron
