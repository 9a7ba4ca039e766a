#pragma once

// The image editor window: a header (title, undo, redo, project and output
// commands), the mode switch, the filmstrip of a document of several
// pieces, the annotation canvas with its toolbar or the composed result,
// and a status bar with the output size.

#include "ai/ai_client.h"
#include "controls/edit_command.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tessaron {

class CollageControls;
class ImageBoardView;
class ImageEditorActionButton;
class ImageEditorController;
class ImageEditorModel;
class ImageAnnotationCanvas;
class SnipToolbarView;
class ImageToolsView;
class ImageFilmstrip;
class ImageInspector;
class ImagePreviewCanvas;
class ImageRegionOverlay;
class ImageEditingCanvas;

class ImageEditorWindow : public QWidget {
    Q_OBJECT
  public:
    ImageEditorWindow(ImageEditorController *controller, ImageEditorModel *model);
    ~ImageEditorWindow() override;

    ImageAnnotationCanvas *canvas() const { return canvas_; }
    SnipToolbarView *toolbar() const { return toolbar_; }
    ImageEditingCanvas *canvasHost() const { return canvasHost_; }
    ImageInspector *inspector() const { return inspector_; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    // The saved AI settings with the key store of the editor's services.
    AIClientSource ai() const;
    // The editing command the editor answers for the Edit keys, none for
    // those it leaves to the focused view (text typed on the canvas).
    std::optional<QString> editCommand(EditCommand command) const;
    bool canPerform(const QString &command) const;
    void buildHeader(QWidget *header);
    void refreshDocument();
    void refreshMode();
    void refreshBusy();
    void refreshFilmstrip();
    void refreshStatus();
    void renderResult();
    void askToClose();
    void presentTools();
    void buildActionBar(QWidget *bar);
    void refreshActionBar();
    void refreshBoard();
    void setInspectorVisible(bool visible);

    ImageEditorController *controller_;
    ImageEditorModel *model_;
    QLineEdit *title_ = nullptr;
    QLabel *unsaved_ = nullptr;
    QToolButton *undo_ = nullptr;
    QToolButton *redo_ = nullptr;
    QPushButton *save_ = nullptr;
    QToolButton *project_ = nullptr;
    QToolButton *export_ = nullptr;
    QAction *collect_ = nullptr;
    QPushButton *copy_ = nullptr;
    QPushButton *gallery_ = nullptr;
    QWidget *compositionGroup_ = nullptr;
    QWidget *annotationGroup_ = nullptr;
    QToolButton *arrangement_ = nullptr;
    QToolButton *boardZoom_ = nullptr;
    QToolButton *canvasZoom_ = nullptr;
    QLabel *pageIndex_ = nullptr;
    QPushButton *cropToggle_ = nullptr;
    QPushButton *restoreCrop_ = nullptr;
    ImageEditorActionButton *inspectorSwitch_ = nullptr;
    ImageInspector *inspector_ = nullptr;
    QWidget *inspectorDivider_ = nullptr;
    bool inspectorVisible_ = false;
    ImageRegionOverlay *regions_ = nullptr;
    QImage board_;
    QPushButton *compress_ = nullptr;
    QPushButton *measure_ = nullptr;
    QPushButton *translate_ = nullptr;
    QPushButton *watermark_ = nullptr;
    QPushButton *guideAI_ = nullptr;
    QToolButton *guideTools_ = nullptr;
    QPushButton *guideKnowledge_ = nullptr;
    QToolButton *add_ = nullptr;
    QPointer<ImageToolsView> tools_;
    ImageFilmstrip *filmstrip_ = nullptr;
    QStackedWidget *surface_ = nullptr;
    bool openedOnce_ = false;
    ImageEditingCanvas *canvasHost_ = nullptr;
    ImageAnnotationCanvas *canvas_ = nullptr;
    SnipToolbarView *toolbar_ = nullptr;
    ImagePreviewCanvas *result_ = nullptr;
    CollageControls *collage_ = nullptr;
    QStackedWidget *resultStack_ = nullptr;
    ImageBoardView *boardView_ = nullptr;
    QWidget *collageDivider_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *outputSize_ = nullptr;
    quint64 renderGeneration_ = 0;
    bool closeAlertOpen_ = false;
};

} // namespace tessaron
