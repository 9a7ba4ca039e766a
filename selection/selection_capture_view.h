#pragma once

// The panel's content while a passage is saved: in picking mode a search
// field and the works and notes to append to, while working a progress line,
// after a failure the error with a retry, and once saved the destination
// with a button that opens it.

#include "selection/selection_panel.h"

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class SelectionCaptureModel;

class SelectionCaptureView : public SelectionSurface {
    Q_OBJECT
  public:
    SelectionCaptureView(SelectionCaptureModel &model, bool picking, std::function<void()> open,
                         std::function<void()> close, QWidget *parent = nullptr);
    QLineEdit *searchField() const { return search_; }
    // The rows of the list, in order.
    QList<QToolButton *> rows() const;

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void refresh();

    SelectionCaptureModel &model_;
    bool picking_;
    std::function<void()> open_, close_;
    QLabel *title_ = nullptr;
    QWidget *pickingArea_ = nullptr;
    QLineEdit *search_ = nullptr;
    QWidget *list_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QLabel *empty_ = nullptr;
    QLabel *progress_ = nullptr;
    QLabel *error_ = nullptr;
    QToolButton *retry_ = nullptr;
    QWidget *savedRow_ = nullptr;
    QLabel *savedTitle_ = nullptr;
};

} // namespace tessaron
