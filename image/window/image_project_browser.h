#pragma once

// The saved image projects: narrowed by title, fifty at a time, opened in an
// editor window or moved to the Trash after a confirmation.

#include "image/document/image_document_store.h"
#include "image/image_editor_controller.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tessaron {

class ImageProjectBrowser : public QDialog {
    Q_OBJECT
  public:
    // Lists the projects of the services' store; the editors it opens get the services.
    explicit ImageProjectBrowser(ImageEditorController::Services editors, QWidget *parent = nullptr);

    // Shows the one browser (a new one when none is open).
    static void present(const ImageEditorController::Services &editors, QWidget *parent = nullptr);

    void reload();
    std::vector<ImageProjectSummary> filteredProjects() const;
    const std::vector<ImageProjectSummary> &projects() const { return projects_; }
    int visibleCount() const { return visibleCount_; }
    QString error() const;

  private:
    void rebuild();
    void open(const ImageProjectSummary &project);
    void recover(const ImageProjectSummary &project);
    void confirmRemoval(const ImageProjectSummary &project);

    ImageEditorController::Services editors_;
    std::vector<ImageProjectSummary> projects_;
    int visibleCount_ = 50;
    QLineEdit *query_ = nullptr;
    QStackedWidget *body_ = nullptr;
    QListWidget *list_ = nullptr;
    QPushButton *more_ = nullptr;
    QLabel *error_ = nullptr;
};

} // namespace tessaron
