#pragma once

// Where to save a file, asked through the desktop portal's FileChooser
// (org.freedesktop.portal.FileChooser): the desktop's own dialog, which the
// desktop places, keeps in front and gives the keyboard, as it does not for
// a dialog of ours in a Wayland session.

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessaron::platform {

struct SaveFileQuestion {
    QString title;
    QString folder;       // where the dialog opens
    QString name;         // the proposed file name
    QString filterName;   // "PNG"
    QStringList patterns; // "*.png"
};

enum class FileChoice { chosen, cancelled, unavailable };

// Whether the desktop, not the program, places its dialogs and gives them the
// keyboard, so that a save question goes to the desktop's own chooser first.
bool desktopChoosesFiles();

// Asks once; `done` runs once on the main thread, never inside this call:
// chosen with the local path the user picked, cancelled when the user closed
// the dialog, unavailable when the session bus offers no such portal or it
// failed or named no local file (the caller then asks its own way). The wait
// for the user has no deadline; the portal's first reply has five seconds.
void chooseSaveFileThroughPortal(const SaveFileQuestion &question,
                                 std::function<void(FileChoice, const QString &path)> done,
                                 QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace tessaron::platform
