#include "library/library_store.h"
#include "library/pin_window_stack.h"

namespace tessaron {

void LibraryStore::loadInBackground() {}

LibraryWindowController &LibraryWindowController::shared() {
    static LibraryWindowController *instance = new LibraryWindowController();
    return *instance;
}

namespace {
bool g_hidden = false;
} // namespace

QList<QPointer<QWidget>> &PinWindowStack::windows() {
    static QList<QPointer<QWidget>> list;
    return list;
}

bool PinWindowStack::pinsHidden() {
    return g_hidden;
}

QStringList &PinWindowStack::recentCaptures() {
    static QStringList list;
    return list;
}

int PinWindowStack::savesInProgress() {
    return 0;
}

void PinWindowStack::pasteAsPin() {}
void PinWindowStack::pinLastCapture() {}
void PinWindowStack::restorePins() {
    g_hidden = false;
}

void PinWindowStack::setAllHidden(bool hidden) {
    for (const QPointer<QWidget> &w : windows()) {
        if (!w) continue;
        if (hidden)
            w->hide();
        else
            w->show();
    }
    g_hidden = hidden;
}

} // namespace tessaron
