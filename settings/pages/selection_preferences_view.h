#pragma once

#include "core/notification_center.h"

#include <QWidget>

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class FullRowDisclosure;
class SelectionPreferences;

// The selection toolbar's preferences block: when the toolbar may appear, the
// pause of the selection assistant, and the applications it is never offered in.
class SelectionPreferencesView : public QWidget {
    Q_OBJECT
  public:
    explicit SelectionPreferencesView(SelectionPreferences &preferences, QWidget *parent = nullptr);

    QComboBox *triggerPicker() const { return trigger_; }
    QPushButton *resumeButton() const { return resume_; }
    QPushButton *pauseMenu() const { return pause_; }
    FullRowDisclosure *excludedList() const { return excluded_; }
    // The restore buttons of the excluded list, in its order.
    QList<QPushButton *> restoreButtons() const;
    void refresh();

  private:
    void rebuildExcluded();

    SelectionPreferences &preferences_;
    QComboBox *trigger_ = nullptr;
    QPushButton *resume_ = nullptr;
    QPushButton *pause_ = nullptr;
    QVBoxLayout *column_ = nullptr;
    FullRowDisclosure *excluded_ = nullptr;
    bool showsExcluded_ = false;
    core::ObserverToken statusObserver_;
};

} // namespace tessaron
