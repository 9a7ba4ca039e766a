#pragma once

#include "core/notification_center.h"
#include "library/store/library_entry.h"

#include <QDialog>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace tessaron {

class LibraryDeletedRows;
class LibraryStore;

// The recently deleted sheet: deleted entries, newest deletion first, each
// restorable or removable for good after a confirmation. Rows are painted
// (thousands of deleted entries stay cheap); only rows on screen read their
// thumbnails.
class LibraryRecentlyDeletedView : public QDialog {
    Q_OBJECT
  public:
    // Restores and removals go through `library`, which outlives the sheet.
    LibraryRecentlyDeletedView(LibraryStore &library, LibraryEntries entries, QString directory,
                               QWidget *parent = nullptr);
    ~LibraryRecentlyDeletedView() override;

    const LibraryEntries &entries() const { return entries_; }
    void setEntries(LibraryEntries entries);
    // Asks for confirmation, then removes these for good.
    void confirmRemoval(const LibraryEntries &removal);

    // The first line of a row: the start of the text, else the pixel size.
    static QString firstLine(const LibraryEntry &entry);

    // The row's two buttons, in the row's rectangle.
    enum class RowButton { restore, remove };
    static QRect buttonRect(const QRect &row, RowButton button);
    QListView *list() const { return list_; }

  private:
    void refresh();
    void act(int row, RowButton button);

    LibraryStore &library_;
    LibraryEntries entries_;
    QString directory_;
    QStackedWidget *content_;
    QListView *list_;
    LibraryDeletedRows *rows_;
    QLabel *count_;
    QPushButton *empty_;
    QPushButton *restoreAll_;
    core::ObserverToken changed_;
};

} // namespace tessaron
