#pragma once

#include <QString>
#include <QWidget>

#include <QPointer>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class ExperienceTasks;

namespace TaskTexts {
// The title of a task-log entry by its kind; unknown kinds read as storage work.
QString title(const QString &kind);
// The text of an entry's state; unknown states read as failed.
QString state(const QString &state);
// The text of a failure code, or empty for none.
QString failure(const QString &code);
} // namespace TaskTexts

// The task center page: running tasks of the task log first, with their
// cancel and open actions, then the finished history and its clearing.
class ExperienceCenterView : public QWidget {
    Q_OBJECT
  public:
    explicit ExperienceCenterView(ExperienceTasks &tasks, QWidget *parent = nullptr);

    QPushButton *clearButton() const { return clear_; }
    int runningRows() const { return runningRows_; }
    int historyRows() const { return historyRows_; }

  private:
    void rebuild();

    ExperienceTasks &tasks_;
    QVBoxLayout *running_;
    QVBoxLayout *history_;
    QLabel *historyTitle_;
    QLabel *empty_;
    QLabel *error_;
    QPushButton *clear_;
    int runningRows_ = 0;
    int historyRows_ = 0;
};

} // namespace tessaron
