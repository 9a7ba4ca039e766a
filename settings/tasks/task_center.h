#pragma once

#include <QPointer>
#include "tasks/task_log.h"

#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class LibraryStore;
class RecoveryList;

namespace TaskTexts {
// The title of a task-log entry by its kind; unknown kinds read as storage work.
QString title(const QString &kind);
// The text of an entry's state in the words of its kind; unknown states
// read as failed, a cancelled entry of another kind as a cancelled
// recognition.
QString state(const QString &state, const QString &kind = {});
// The text of a failure code, or empty for none.
QString failure(const QString &code);
// What an entry works on, in the words of its kind ("Backup to /media/disk").
QString subject(const QString &kind, const QString &subject);
// The button that starts an interrupted entry of this kind again.
QString resumeAction(const QString &kind);
} // namespace TaskTexts

// A card of work that runs elsewhere (a busy chat, the daily review,
// collecting captures or video work), read again at every pass of the page.
struct TaskStatusCard {
    QString title;
    QString detail;
    std::vector<std::pair<QString, std::function<void()>>> buttons;
};

// What the task center's rows do in other areas; app/ builds it.
struct TaskCenterServices {
    // Brings the workspace window to the front and opens a library picture.
    std::function<void(const QUuid &)> openPicture;
    // Opens a note file in the workspace's note editor.
    std::function<void(const QString &)> openNote;
    std::function<void()> showChat;
    std::function<std::vector<TaskStatusCard>()> statusCards;
    // Where a log entry's Open leads when it has no open action of its own.
    ExperienceTasks::SourceOpener openSource;
    // Opens a stored capture card in its window; throws with a user-facing error.
    std::function<void(const QUuid &)> openCard;
};

// The task center page: running tasks first, with their open and cancel
// actions, then work elsewhere, screenshots whose recognition or tagging is
// under way or failed, notes with an edit journal, stored capture cards and
// the history. It refreshes its recovery list every 3 seconds while shown
// (cards and notes only at the first pass and when asked).
class ExperienceCenterView : public QWidget {
    Q_OBJECT
  public:
    // `recovery` null: a new list of the standard stores and `library`,
    // owned by the page. The screenshot rows act on `library`.
    ExperienceCenterView(ExperienceTasks &tasks, LibraryStore &library, TaskCenterServices services,
                         RecoveryList *recovery = nullptr, QWidget *parent = nullptr);
    ~ExperienceCenterView() override;

    QPushButton *clearButton() const { return clear_; }
    QPushButton *refreshButton() const { return refresh_; }
    QPushButton *moreDraftsButton() const { return moreDrafts_; }
    RecoveryList &recovery() const { return *recovery_; }
    int runningRows() const { return runningRows_; }
    // Interrupted work offered again, beside the running tasks.
    int resumableRows() const { return resumableRows_; }
    int historyRows() const { return historyRows_; }
    int libraryRows() const { return libraryRows_; }       // in progress, at the top
    int otherLibraryRows() const { return otherLibrary_; } // in the library group
    int noteRows() const { return noteRows_; }
    int draftRows() const { return draftRows_; }
    int statusCards() const { return statusCards_; }

    // One pass of the refresh loop: status cards and a recovery refresh.
    void pass();

  signals:
    // The page's own close button.
    void closeRequested();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void rebuild();
    void updateBusy();

    ExperienceTasks &tasks_;
    LibraryStore &library_;
    TaskCenterServices services_;
    RecoveryList *recovery_;
    QVBoxLayout *blocks_;
    QProgressBar *busy_;
    QPushButton *refresh_;
    QPushButton *clear_ = nullptr;
    QPushButton *moreDrafts_ = nullptr;
    QTimer loop_;
    quint64 cardsObserver_ = 0;
    int draftLimit_ = 30;
    bool libraryOpen_ = false;
    bool draftsOpen_ = false;
    bool historyOpen_ = false;
    QString cardsSignature_;
    int runningRows_ = 0;
    int resumableRows_ = 0;
    int historyRows_ = 0;
    int libraryRows_ = 0;
    int otherLibrary_ = 0;
    int noteRows_ = 0;
    int draftRows_ = 0;
    int statusCards_ = 0;
};

// The task center window over the task log: a fresh page each time it is
// shown, whose rows lead where the services say.
class ExperienceCenter {
  public:
    // Its pages list `tasks` and the screenshots of `library`, which outlive it.
    ExperienceCenter(ExperienceTasks &tasks, LibraryStore &library, TaskCenterServices services);
    ~ExperienceCenter();
    ExperienceCenter(const ExperienceCenter &) = delete;
    ExperienceCenter &operator=(const ExperienceCenter &) = delete;

    const TaskCenterServices &services() const { return services_; }
    void show();
    // Closes the window and drops its page.
    void close();
    QObject *window() const;

  private:
    ExperienceTasks &tasks_;
    LibraryStore &library_;
    TaskCenterServices services_;
    QPointer<QWidget> window_;
};

} // namespace tessaron
