#pragma once

#include "core/notification_center.h"
#include "library/store/library_entry.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tessaron {

// The recently deleted sheet: deleted entries, newest deletion first, each
// restorable or removable for good after a confirmation.
class LibraryRecentlyDeletedView : public QDialog {
    Q_OBJECT
  public:
    LibraryRecentlyDeletedView(LibraryEntries entries, QString directory, QWidget *parent = nullptr);

    const LibraryEntries &entries() const { return entries_; }
    void setEntries(LibraryEntries entries);
    // Asks for confirmation, then removes these for good.
    void confirmRemoval(const LibraryEntries &removal);

    // The first line of a row: the start of the text, else the pixel size.
    static QString firstLine(const LibraryEntry &entry);

  private:
    void rebuild();

    LibraryEntries entries_;
    QString directory_;
    QStackedWidget *content_;
    QListWidget *list_;
    QLabel *count_;
    QPushButton *empty_;
    QPushButton *restoreAll_;
    core::ObserverToken changed_;
};

} // namespace tessaron
