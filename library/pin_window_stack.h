#pragma once

// Placeholder of the pinned-image windows: the process-wide list, the hidden
// flag and the commands the shell runs. No pin window exists yet, so each
// command does what it can with an empty list.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace tessaron {

class PinWindowStack {
  public:
    static QList<QPointer<QWidget>> &windows();
    static bool pinsHidden();
    static QStringList &recentCaptures();
    static int savesInProgress();

    static void pasteAsPin();
    static void pinLastCapture();
    static void restorePins();
    static void setAllHidden(bool hidden);
};

} // namespace tessaron
