#pragma once

#include "recording/window/recordable_windows.h"

#include <QDialog>

#include <functional>
#include <vector>

namespace tessaron {

// The sheet of the recordings page that lists the windows to record one of:
// a row per window with its title and application; choosing a row or
// cancelling closes it.
class VideoWindowChooser : public QDialog {
    Q_OBJECT

  public:
    VideoWindowChooser(const std::vector<RecordableWindow> &windows, QWidget *parent);

    // Run after the sheet has closed for a chosen window.
    std::function<void(const RecordableWindow &)> chosen;
};

} // namespace tessaron
