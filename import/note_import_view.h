#pragma once

// The import sheet: follows one import session and forwards the user's
// commands to it (stop, retry, attachment folder, save, close).

#include "import/note_import_model.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QToolButton;
class QWidget;

namespace tessaron {

class NoteImportView : public QDialog {
    Q_OBJECT
  public:
    NoteImportView(std::shared_ptr<NoteImportModel> model, NoteImportHost host, QWidget *parent = nullptr);
    ~NoteImportView() override;

    NoteImportModel &model() const { return *model_; }
    // The file panel of the importable formats; empty when cancelled.
    static QStringList chooseFiles(QWidget *parent);

    void reject() override; // Escape and the window's close button do nothing while busy

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void rebuildList();
    void refresh();
    void showSelected();

    std::shared_ptr<NoteImportModel> model_;
    NoteImportHost host_;
    bool rendered_ = true;
    bool started_ = false;

    QPushButton *close_ = nullptr;
    QLabel *sandboxNotice_ = nullptr;
    QWidget *progressRow_ = nullptr;
    QLabel *progress_ = nullptr;
    QListWidget *list_ = nullptr;
    QWidget *selectedSection_ = nullptr;
    QWidget *warningsBox_ = nullptr;
    QLabel *warnings_ = nullptr;
    QToolButton *previewToggle_ = nullptr;
    QWidget *previewBody_ = nullptr;
    QPushButton *markdownMode_ = nullptr;
    QPushButton *renderedMode_ = nullptr;
    QTextBrowser *pane_ = nullptr;
    // The note text and mode on show in the preview, and the count of previews asked for.
    std::optional<std::pair<QString, bool>> shownPreview_;
    qint64 previewGeneration_ = 0;
    QLabel *notice_ = nullptr;
    QPushButton *folder_ = nullptr;
    QPushButton *retry_ = nullptr;
    QPushButton *save_ = nullptr;
};

// The entry point the home and knowledge pages call: the file panel, then
// the sheet over `parent` for the chosen files (nothing when cancelled or
// while another import is open). Its runs report to `analytics`; scanned
// pages are read by `ocr`.
void openNoteImport(QWidget *parent, const NoteImportHost &host, AnalyticsClient *analytics, ExperienceTasks &log,
                    ScheduledOcrProvider &ocr);
// The same for files dropped on a page; `notice` is a line the sheet shows first.
void openNoteImport(QWidget *parent, const QStringList &paths, const NoteImportHost &host, AnalyticsClient *analytics,
                    ExperienceTasks &log, ScheduledOcrProvider &ocr, const QString &notice = {});

} // namespace tessaron
