#include "image/window/image_editor_window.h"

#include "image/image_editor/image_editor_selection.h"
#include "image/image_editor/image_editor_export.h"
#include "image/image_editor/image_editor_watermark.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "capture/tools/snip_tool_model.h"
#include "core/continuation.h"
#include "image/board/collage_controls.h"
#include "image/board/image_board_view.h"
#include "image/document/image_annotation.h"
#include "image/image_editor/image_editor_model.h"
#include "image/export/image_native_export.h"
#include "image/export/save_folder.h"
#include "image/board/step_guide_ai_view.h"
#include "image/board/step_guide_session.h"
#include "image/image_editor_controller.h"
#include "image/render/image_composition.h"
#include "image/window/image_annotation_canvas.h"
#include "image/window/image_canvas_zoom.h"
#include "image/window/image_edit_keys.h"
#include "image/window/image_editing_canvas.h"
#include "image/window/image_editor_style.h"
#include "image/window/image_filmstrip.h"
#include "image/window/image_inspector.h"
#include "image/window/image_region_overlay.h"
#include "image/window/image_project_browser.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "imaging/image_preview_canvas.h"
#include "appearance/theme.h"
#include "platform/user_defaults.h"
#include "shortcuts/shortcut_store.h"
#include "appearance/symbol_icon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QClipboard>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tessaron {

namespace {
QString text(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}

const std::vector<std::pair<ImageArrangement, ImageUIKey>> &arrangementLabels() {
    static const std::vector<std::pair<ImageArrangement, ImageUIKey>> labels = {
        {ImageArrangement::vertical, ImageUIKey::arrangement_vertical},
        {ImageArrangement::horizontal, ImageUIKey::arrangement_horizontal},
        {ImageArrangement::grid, ImageUIKey::arrangement_grid},
        {ImageArrangement::freeform, ImageUIKey::arrangement_free}};
    return labels;
}

QFrame *divider(QWidget *parent, bool vertical = false) {
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}
} // namespace

ImageEditorWindow::ImageEditorWindow(ImageEditorController *controller, ImageEditorModel *model)
    : QWidget(nullptr, Qt::Window), controller_(controller), model_(model) {
    setObjectName(QStringLiteral("tessaron.image.editor"));
    setWindowTitle(text(ImageUIKey::editor_title));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(980, 640);
    const QRect visible = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                           : QRect(0, 0, 1280, 880);
    resize(std::min(visible.width() - 40, 1280), std::min(visible.height() - 60, 820));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(52);
    buildHeader(header);
    root->addWidget(header);
    root->addWidget(divider(this));

    auto *actions = new QWidget(this);
    actions->setObjectName(QStringLiteral("image.actionBar"));
    actions->setFixedHeight(46);
    actions->setAutoFillBackground(true);
    buildActionBar(actions);
    connect(model_, &ImageEditorModel::toolsSessionChanged, this, &ImageEditorWindow::presentTools);
    root->addWidget(actions);
    root->addWidget(divider(this));

    auto *main = new QWidget(this);
    auto *mainRow = new QHBoxLayout(main);
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    filmstrip_ = new ImageFilmstrip(model_, main);
    mainRow->addWidget(filmstrip_);

    surface_ = new QStackedWidget(main);
    // Annotate: the annotation canvas in its zooming host, the capture toolbar below.
    auto *annotate = new QWidget(surface_);
    auto *annotateColumn = new QVBoxLayout(annotate);
    annotateColumn->setContentsMargins(0, 0, 0, 0);
    annotateColumn->setSpacing(0);
    canvas_ = new ImageAnnotationCanvas(controller->services().readPrivacyBands, controller->services().shortcuts);
    canvas_->setObjectName(QStringLiteral("image.canvas"));
    canvas_->setAccessibleName(text(ImageUIKey::canvas_accessibility));
    QPointer<ImageEditorModel> weakModel(model_);
    connect(canvas_, &ImageAnnotationCanvas::annotationsChanged, this,
            [weakModel](const std::vector<PaintSnapshot> &snapshots) {
                if (!weakModel) return;
                const QUuid id = weakModel->selection().selectedID();
                weakModel->updateDocument(false, [&](ImageDocument &d) {
                    for (ImagePiece &p : d.pieces)
                        if (p.id == id) {
                            std::vector<ImageAnnotation> annotations;
                            // Items that come back as they were keep their stored form exactly.
                            for (size_t i = 0; i < snapshots.size(); ++i) {
                                if (i < p.annotations.size() &&
                                    PaintSnapshot(*ImageAnnotations::paintItem(p.annotations[i])) == snapshots[i])
                                    annotations.push_back(p.annotations[i]);
                                else
                                    annotations.push_back(ImageAnnotations::fromSnapshot(snapshots[i]));
                            }
                            p.annotations = std::move(annotations);
                        }
                });
            });
    connect(canvas_, &ImageAnnotationCanvas::commandRequested, this, [weakModel](const QString &command) {
        if (weakModel) weakModel->perform(command);
    });
    regions_ = new ImageRegionOverlay(canvas_);
    canvasHost_ = new ImageEditingCanvas(model_, canvas_, annotate);
    regions_->finished = [weakModel](const QRectF &rect) {
        if (weakModel) weakModel->handleCanvasRegion(rect);
    };
    annotateColumn->addWidget(canvasHost_, 1);
    annotateColumn->addWidget(divider(annotate));
    SnipToolbarOptions options;
    options.editorMode = true;
    options.availableWidth = std::max(320, width() - 105);
    options.tools = {PaintKind::none,      PaintKind::rect,   PaintKind::ellipse,     PaintKind::line,
                     PaintKind::arrow,     PaintKind::pencil, PaintKind::highlighter, PaintKind::mosaic,
                     PaintKind::text,      PaintKind::number, PaintKind::sticker,     PaintKind::magnifier,
                     PaintKind::spotlight, PaintKind::eraser};
    options.drawingTools = SnipToolbarOptions::defaultDrawingTools();
    SnipToolbarCallbacks callbacks;
    callbacks.finish = [](SnipFinishAction) {};
    callbacks.extra = [this](const SnipExtraAction &action) {
        if (action.kind == SnipExtraAction::Kind::redact) canvas_->startPrivacyReview();
    };
    callbacks.changed = [this](const SnipChange &change) { canvas_->perform(change); };
    // The toolbar grows by its options row while a tool is picked; its place
    // keeps the taller height throughout, so the picture above never moves.
    auto *toolbarPlace = new QWidget(annotate);
    toolbarPlace->setObjectName(QStringLiteral("image.toolbarPlace"));
    auto *toolbarColumn = new QVBoxLayout(toolbarPlace);
    toolbarColumn->setContentsMargins(0, 0, 0, 0);
    toolbarColumn->setSpacing(0);
    {
        SnipToolModel picked;
        picked.setKind(PaintKind::rect);
        SnipToolbarView tallest(&picked, options, {}, &controller->services().shortcuts);
        toolbarPlace->setFixedHeight(tallest.sizeHint().height());
    }
    toolbar_ = new SnipToolbarView(canvas_->toolModel(), options, std::move(callbacks),
                                   &controller->services().shortcuts, toolbarPlace);
    toolbar_->setObjectName(QStringLiteral("image.toolbar"));
    toolbarColumn->addWidget(toolbar_, 0, Qt::AlignHCenter | Qt::AlignTop);
    annotateColumn->addWidget(toolbarPlace);
    surface_->addWidget(annotate);

    // The composed result on a zoomable board.
    // The composed result with the collage bar under it.
    auto *resultPage = new QWidget(surface_);
    auto *resultColumn = new QVBoxLayout(resultPage);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(0);
    // One plain image shows as a preview; several pieces or a collage on the board.
    resultStack_ = new QStackedWidget(resultPage);
    result_ = new ImagePreviewCanvas(resultStack_);
    result_->setObjectName(QStringLiteral("image.result"));
    resultStack_->addWidget(result_);
    boardView_ = new ImageBoardView(model_, resultStack_);
    resultStack_->addWidget(boardView_);
    resultColumn->addWidget(resultStack_, 1);
    collageDivider_ = divider(resultPage);
    resultColumn->addWidget(collageDivider_);
    collage_ = new CollageControls(model_, ai(), resultPage);
    resultColumn->addWidget(collage_);
    surface_->addWidget(resultPage);
    mainRow->addWidget(surface_, 1);
    inspectorDivider_ = divider(main, true);
    mainRow->addWidget(inspectorDivider_);
    inspector_ = new ImageInspector(
        model_,
        [this] {
            model_->setMode(ImageEditorModel::modeAnnotate);
            canvas_->startPrivacyReview();
        },
        main);
    mainRow->addWidget(inspector_);
    // A plain click on a page opens the panel on that image.
    connect(filmstrip_, &ImageFilmstrip::cardClicked, this, [this] {
        inspector_->setTab(ImageInspectorTab::image);
        setInspectorVisible(true);
    });
    // Shown from the start for a single image; a board of several opens wide.
    setInspectorVisible(model_->document().pieces.size() == 1);
    root->addWidget(main, 1);
    root->addWidget(divider(this));

    auto *statusBar = new QWidget(this);
    auto *statusRow = new QHBoxLayout(statusBar);
    statusRow->setContentsMargins(14, 8, 14, 8);
    statusRow->setSpacing(8);
    status_ = new QLabel(statusBar);
    status_->setObjectName(QStringLiteral("image.status"));
    status_->setTextFormat(Qt::PlainText); // may quote a file or project name
    status_->setWordWrap(true);
    outputSize_ = new QLabel(statusBar);
    outputSize_->setObjectName(QStringLiteral("image.outputSize"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(10);
    outputSize_->setFont(mono);
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(outputSize_);
    root->addWidget(statusBar);

    ImageEditorModel::CanvasPort port;
    port.commitTextEditing = [this] { canvas_->commitTextEditing(); };
    port.beginEditing = [this](const QImage &image, const std::vector<PaintSnapshot> &snapshots, const QSizeF &size) {
        canvas_->beginEditing(image, snapshots, size);
    };
    port.setUndoState = [this](bool canUndo, bool canRedo) {
        canvas_->toolModel()->setCanUndo(canUndo);
        canvas_->toolModel()->setCanRedo(canRedo);
    };
    port.setRegionDragging = [this](bool on) { regions_->setDragging(on); };
    port.showCropFrame = [this](const std::optional<QRectF> &crop) { regions_->setCropFrame(crop); };
    port.showNoteRegion = [this](const std::optional<QRectF> &region) { regions_->setNoteRegion(region); };
    port.reveal = [this](const QRectF &rect, double minimumZoom) { canvasHost_->reveal(rect, minimumZoom); };
    model_->setCanvas(std::move(port));
    regions_->setCropFrame(model_->selection().selectedPiece().crop);
    ImageEditorExport &exporter = model_->exporter();
    const ImageEditorController::Services &services = controller_->services();
    exporter.chat = &services.chat;
    exporter.showChat = services.showChat;
    exporter.showWorkspace = services.showWorkspace;
    exporter.knowledge = &services.knowledge;
    // A guide's destination already chosen (a test's) stays.
    if (!exporter.importGuide) exporter.importGuide = services.importToKnowledge;
    model_->exporter().chooseGuideDestination = [this](std::function<void(const QString &)> chosen) {
        auto *dialog = new QFileDialog(this);
        dialog->setObjectName(QStringLiteral("tessaron.image.guideExport"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(QStringLiteral("HTML (*.html)"));
        dialog->setDefaultSuffix(QStringLiteral("html"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setDirectory(existingSaveFolder(QStandardPaths::DocumentsLocation));
        dialog->selectFile(QStringLiteral("Tessaron-Guide.html"));
        connect(dialog, &QFileDialog::finished, this, [dialog, chosen](int result) {
            chosen(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
        });
        dialog->open();
    };
    model_->exporter().chooseDestination = [this](const QString &title, std::function<void(const QString &)> chosen) {
        auto *dialog = new QFileDialog(this);
        dialog->setObjectName(QStringLiteral("tessaron.image.export"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(QStringLiteral("PNG (*.png)"));
        dialog->setDefaultSuffix(QStringLiteral("png"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setDirectory(existingSaveFolder(QStandardPaths::PicturesLocation));
        dialog->selectFile(ImageNativeExport::proposedFileName(title));
        connect(dialog, &QFileDialog::finished, this, [dialog, chosen](int result) {
            chosen(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
        });
        dialog->open();
    };
    model_->chooseImageFiles = [this](std::function<void(const QStringList &)> chosen) {
        auto *dialog = new QFileDialog(this);
        dialog->setObjectName(QStringLiteral("tessaron.image.addFiles"));
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setWindowTitle(text(ImageUIKey::image_addHint));
        dialog->setNameFilter(QStringLiteral("*.png *.jpg *.jpeg *.heic *.heif *.tif *.tiff"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::finished, this, [dialog, chosen](int result) {
            chosen(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        });
        dialog->open();
    };
    model_->confirmIrreversibleRemoval = [this](std::function<void(bool)> answer) {
        auto *box = new QMessageBox(QMessageBox::Warning, text(ImageUIKey::image_removeOne),
                                    text(ImageUIKey::deleted_confirmHint), QMessageBox::NoButton, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton *remove = box->addButton(text(ImageUIKey::image_removeOne), QMessageBox::DestructiveRole);
        box->addButton(text(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
        connect(box, &QMessageBox::finished, this,
                [box, remove, answer](int) { answer(box->clickedButton() == remove); });
        box->open();
    };
    model_->exporter().presentError = [](const QString &title, const QString &message) {
        presentErrorAlert(title, message);
    };
    model_->offerSaveAsNew = [this](const QString &message) {
        auto *box = new QMessageBox(QMessageBox::Warning, text(ImageUIKey::projects_damaged), message,
                                    QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("tessaron.image.damagedProject"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton *saveAs = box->addButton(text(ImageUIKey::project_saveAs), QMessageBox::AcceptRole);
        saveAs->setObjectName(QStringLiteral("image.project.saveAsNew"));
        box->addButton(text(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
        connect(box, &QMessageBox::finished, this, [this, box, saveAs](int) {
            if (box->clickedButton() == saveAs) model_->saveProject(true);
        });
        box->open();
    };

    connect(model_, &ImageEditorModel::documentChanged, this, &ImageEditorWindow::refreshDocument);
    connect(model_, &ImageEditorModel::historyChanged, this, &ImageEditorWindow::refreshDocument);
    connect(model_, &ImageEditorModel::modeChanged, this, &ImageEditorWindow::refreshMode);
    connect(model_, &ImageEditorModel::busyChanged, this, &ImageEditorWindow::refreshBusy);
    connect(model_, &ImageEditorModel::statusChanged, this, &ImageEditorWindow::refreshStatus);
    connect(model_, &ImageEditorModel::thumbnailsChanged, this, &ImageEditorWindow::refreshFilmstrip);
    connect(&model_->selection(), &ImageEditorSelection::changed, this, &ImageEditorWindow::refreshFilmstrip);
    connect(&model_->selection(), &ImageEditorSelection::changed, this, &ImageEditorWindow::refreshActionBar);
    connect(model_, &ImageEditorModel::regionModeChanged, this, &ImageEditorWindow::refreshActionBar);
    connect(model_, &ImageEditorModel::regionModeChanged, this, &ImageEditorWindow::refreshStatus);
    connect(model_, &ImageEditorModel::boardViewportChanged, this, &ImageEditorWindow::refreshBoard);
    connect(model_, &ImageEditorModel::zoomChanged, this, &ImageEditorWindow::refreshActionBar);

    // Keyboard zoom of the annotation canvas, standing in for a pinch.
    const auto canvasKey = [this](const QKeySequence &keys, std::function<void()> action) {
        auto *key = new QShortcut(keys, canvasHost_);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [this, action] {
            if (model_->mode() == ImageEditorModel::modeAnnotate) action();
        });
    };
    canvasKey(QKeySequence::ZoomIn, [this] { model_->setZoom(ImageCanvasZoom::stepped(model_->zoom(), true)); });
    canvasKey(QKeySequence(Qt::CTRL | Qt::Key_Equal),
              [this] { model_->setZoom(ImageCanvasZoom::stepped(model_->zoom(), true)); });
    canvasKey(QKeySequence::ZoomOut, [this] { model_->setZoom(ImageCanvasZoom::stepped(model_->zoom(), false)); });
    canvasKey(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { model_->requestFit(); });

    // A capture opens on its canvas, ready to annotate.
    model_->setMode(model_->document().pieces.size() == 1 ? ImageEditorModel::modeAnnotate
                                                          : ImageEditorModel::modeResult);
    refreshDocument();
    refreshMode();
    refreshBusy();
    refreshFilmstrip();
}

AIClientSource ImageEditorWindow::ai() const {
    return AIClientSource(platform::UserDefaults::standard(), controller_->services().keys);
}

ImageEditorWindow::~ImageEditorWindow() {
    // The children go in QWidget's destructor, after this part: a field losing the focus then (the title's
    // editingFinished) must not reach the model through this window.
    for (QObject *child : findChildren<QObject *>()) child->disconnect(this);
}

std::optional<QString> ImageEditorWindow::editCommand(EditCommand command) const {
    // Text typed on the canvas keeps its own copy and paste.
    const bool typing = canvas_->textEditor() != nullptr;
    switch (command) {
    case EditCommand::undo:
        return QStringLiteral("undo");
    case EditCommand::redo:
        return QStringLiteral("redo");
    case EditCommand::copy:
        if (!typing) return QStringLiteral("copy");
        break;
    case EditCommand::paste:
        if (!typing) return QStringLiteral("paste");
        break;
    case EditCommand::cut:
    case EditCommand::selectAll:
        break;
    }
    return std::nullopt;
}

bool ImageEditorWindow::canPerform(const QString &command) const {
    if (command == QLatin1String("undo")) return model_->history().canUndo();
    if (command == QLatin1String("redo")) return model_->history().canRedo();
    if (model_->busy()) return false;
    if (command == QLatin1String("paste")) {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        return data && (data->hasImage() || data->hasUrls());
    }
    return true;
}

bool ImageEditorWindow::event(QEvent *event) {
    if (event->type() == EditCommandEvent::eventType()) {
        auto *edit = static_cast<EditCommandEvent *>(event);
        const std::optional<QString> command = editCommand(edit->command());
        if (!command) return false;
        edit->accept();
        if (edit->validating())
            edit->setEnabled(canPerform(*command));
        else
            model_->perform(*command);
        return true;
    }
    // An editor opens with the keyboard on the picture, not on its title.
    if (event->type() == QEvent::Show && !openedOnce_) {
        openedOnce_ = true;
        QTimer::singleShot(0, this, [this] {
            QWidget *view =
                surface_->currentIndex() == 0 ? static_cast<QWidget *>(canvasHost_) : resultStack_->currentWidget();
            if (view && view->isVisible() && view->focusPolicy() != Qt::NoFocus)
                view->setFocus(Qt::OtherFocusReason);
            else if (focusWidget() == title_)
                title_->clearFocus();
        });
    }
    return QWidget::event(event);
}

// The same keys when no Edit menu takes them: a press nobody in the window
// used comes up to here.
void ImageEditorWindow::keyPressEvent(QKeyEvent *event) {
    const std::optional<QString> command = ImageEditKeys::command(*event);
    if (command &&
        !(canvas_->textEditor() && (*command == QLatin1String("copy") || *command == QLatin1String("paste")))) {
        model_->perform(*command);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImageEditorWindow::buildHeader(QWidget *header) {
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto *icon = new QLabel(header);
    icon->setPixmap(symbolPixmap(QStringLiteral("photo.on.rectangle"), 18, secondary, devicePixelRatioF()));
    row->addWidget(icon);
    title_ = new QLineEdit(header);
    title_->setObjectName(QStringLiteral("image.title"));
    title_->setPlaceholderText(text(ImageUIKey::project_name));
    title_->setFixedWidth(210);
    title_->setFrame(false);
    connect(title_, &QLineEdit::textEdited, this, [this](const QString &t) { model_->editTitle(t); });
    connect(title_, &QLineEdit::editingFinished, this, [this] { model_->endTitleEditing(); });
    ImageEditKeys::giveHistoryKeysToDocument(title_, [this](const QString &command) { model_->perform(command); });
    row->addWidget(title_);
    unsaved_ = new QLabel(header);
    unsaved_->setFixedSize(5, 5);
    unsaved_->setStyleSheet(QStringLiteral("background: #f29d38; border-radius: 2px;"));
    unsaved_->setToolTip(text(ImageUIKey::project_unsaved));
    row->addWidget(unsaved_);
    project_ = new QToolButton(header);
    project_->setObjectName(QStringLiteral("image.projectMenu"));
    project_->setIcon(symbolIcon(QStringLiteral("ellipsis.circle"), secondary));
    project_->setToolTip(text(ImageUIKey::project_menu));
    project_->setPopupMode(QToolButton::InstantPopup);
    project_->setAutoRaise(true);
    auto *projectMenu = new QMenu(project_);
    QAction *save =
        projectMenu->addAction(text(ImageUIKey::project_save), this, [this] { model_->saveProject(false); });
    // Ctrl+S has this one owner: the window holds the menu's action, so the
    // key saves wherever the focus is in the window, the menu closed.
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::WindowShortcut);
    save->setObjectName(QStringLiteral("image.project.save"));
    addAction(save);
    projectMenu->addAction(text(ImageUIKey::project_saveAs), this, [this] { model_->saveProject(true); })
        ->setObjectName(QStringLiteral("image.project.saveAs"));
    projectMenu
        ->addAction(text(ImageUIKey::project_open), this,
                    [this] { ImageProjectBrowser::present(controller_->services(), this); })
        ->setObjectName(QStringLiteral("image.project.open"));
    project_->setMenu(projectMenu);
    row->addWidget(project_);
    row->addStretch(1);
    undo_ = new QToolButton(header);
    undo_->setObjectName(QStringLiteral("image.undo"));
    undo_->setIcon(symbolIcon(QStringLiteral("arrow.uturn.backward"), palette().color(QPalette::WindowText)));
    undo_->setToolTip(text(ImageUIKey::shared_capture_edit_undoHelp));
    undo_->setAutoRaise(true);
    connect(undo_, &QToolButton::clicked, this, [this] { model_->perform(QStringLiteral("undo")); });
    redo_ = new QToolButton(header);
    redo_->setObjectName(QStringLiteral("image.redo"));
    redo_->setIcon(symbolIcon(QStringLiteral("arrow.uturn.forward"), palette().color(QPalette::WindowText)));
    redo_->setToolTip(text(ImageUIKey::shared_capture_edit_redoHelp));
    redo_->setAutoRaise(true);
    connect(redo_, &QToolButton::clicked, this, [this] { model_->perform(QStringLiteral("redo")); });
    row->addWidget(undo_);
    row->addWidget(redo_);
    auto *line = divider(header, true);
    line->setFixedHeight(18);
    row->addWidget(line);
    save_ = new QPushButton(text(ImageUIKey::project_save), header);
    save_->setObjectName(QStringLiteral("image.save"));
    save_->setToolTip(text(ImageUIKey::project_saveHelp));
    connect(save_, &QPushButton::clicked, this, [this] { model_->saveProject(false); });
    row->addWidget(save_);
    export_ = new QToolButton(header);
    export_->setObjectName(QStringLiteral("image.exportMenu"));
    export_->setText(text(ImageUIKey::shared_video_export_title));
    export_->setIcon(symbolIcon(QStringLiteral("square.and.arrow.up"), palette().color(QPalette::ButtonText)));
    export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    export_->setPopupMode(QToolButton::InstantPopup);
    auto *exportMenu = new QMenu(export_);
    exportMenu->addAction(text(ImageUIKey::export_sourcePNG), this, [this] { model_->exporter().saveSourcePNG(); })
        ->setObjectName(QStringLiteral("image.export.sourcePNG"));
    exportMenu
        ->addAction(text(ImageUIKey::export_format), this, [this] { model_->openImageTools(ImageToolTab::exportTab); })
        ->setObjectName(QStringLiteral("image.export.format"));
    exportMenu
        ->addAction(text(ImageUIKey::action_pin), this,
                    [this] { model_->exporter().startOutput(ImageEditorExport::OutputKind::pin); })
        ->setObjectName(QStringLiteral("image.action.pin"));
    exportMenu->addSeparator();
    const QColor menuInk = palette().color(QPalette::WindowText);
    collect_ = exportMenu->addAction(
        symbolIcon(QStringLiteral("tray.and.arrow.down"), menuInk), text(ImageUIKey::action_saveToInbox), this,
        [this] { model_->exporter().startOutput(ImageEditorExport::OutputKind::collect); });
    collect_->setObjectName(QStringLiteral("image.action.saveToInbox"));
    exportMenu
        ->addAction(symbolIcon(QStringLiteral("bubble.left.and.bubble.right"), menuInk), text(ImageUIKey::action_chat),
                    this, [this] { model_->exporter().startOutput(ImageEditorExport::OutputKind::chat); })
        ->setObjectName(QStringLiteral("image.action.chat"));
    export_->setMenu(exportMenu);
    row->addWidget(export_);
    copy_ = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), palette().color(QPalette::ButtonText)),
                            text(ImageUIKey::action_copy), header);
    copy_->setObjectName(QStringLiteral("image.copy"));
    connect(copy_, &QPushButton::clicked, this,
            [this] { model_->exporter().startOutput(ImageEditorExport::OutputKind::copy); });
    row->addWidget(copy_);
    gallery_ = new QPushButton(text(ImageUIKey::action_saveToGallery), header);
    gallery_->setObjectName(QStringLiteral("image.saveToGallery"));
    gallery_->setDefault(true);
    connect(gallery_, &QPushButton::clicked, this,
            [this] { model_->exporter().startOutput(ImageEditorExport::OutputKind::saveToGallery); });
    row->addWidget(gallery_);
}

void ImageEditorWindow::refreshDocument() {
    const ImageDocument &d = model_->document();
    refreshActionBar();
    const bool collageBar = d.pieces.size() >= 2 || d.collageMode.has_value();
    collage_->setVisible(collageBar);
    collageDivider_->setVisible(collageBar);
    resultStack_->setCurrentWidget(collageBar ? static_cast<QWidget *>(boardView_) : result_);
    regions_->setCropFrame(model_->selection().selectedPiece().crop);
    if (title_->text() != d.title) title_->setText(d.title);
    unsaved_->setVisible(model_->hasUnsavedChanges());
    undo_->setEnabled(model_->history().canUndo());
    redo_->setEnabled(model_->history().canRedo());
    filmstrip_->setVisible(d.pieces.size() >= 2);
    filmstrip_->rebuild();
    // The output size at native resolution, when the document can be measured.
    try {
        const ImageLayout layout = ImageComposition::layout(d);
        const double scale = ImageComposition::nativeScale(d, layout, model_->images());
        if (!std::isfinite(scale) || scale <= 0) throw ImageEditingError(ImageEditingError::invalid);
        outputSize_->setText(
            text(ImageUIKey::status_outputSize,
                 {QString::number(qint64(ImageComposition::pixelExtent(layout.size.width(), scale))),
                  QString::number(qint64(ImageComposition::pixelExtent(layout.size.height(), scale)))}));
    } catch (const std::exception &) {
        outputSize_->clear();
    }
    refreshStatus();
    if (model_->mode() != ImageEditorModel::modeAnnotate) renderResult();
}

void ImageEditorWindow::presentTools() {
    const std::optional<ImageToolsSession> &session = model_->toolsSession();
    if (!session) {
        if (tools_) tools_->reject();
        return;
    }
    if (tools_ && tools_->property("session").toUuid() == session->id) return;
    if (tools_) tools_->deleteLater();
    QPointer<ImageEditorModel> model(model_);
    // The sheet's saving keeps the editor busy, so the window refuses to close meanwhile.
    tools_ = new ImageToolsView(
        *session,
        [model](bool saving) {
            if (model) model->setBusy(saving);
        },
        controller_->services().openAISettings, controller_->services().pins, ai(), this);
    tools_->setProperty("session", session->id);
    tools_->setWindowModality(Qt::WindowModal);
    connect(tools_, &QDialog::finished, this, [this, sheet = tools_.data()] {
        sheet->deleteLater();
        if (tools_ == sheet) {
            tools_ = nullptr;
            model_->clearToolsSession();
        }
    });
    tools_->open();
}

void ImageEditorWindow::refreshMode() {
    const bool annotate = model_->mode() == ImageEditorModel::modeAnnotate;
    surface_->setCurrentIndex(annotate ? 0 : 1);
    refreshActionBar();
    if (!annotate) renderResult();
    refreshStatus();
}

void ImageEditorWindow::refreshBusy() {
    const bool busy = model_->busy();
    for (QWidget *w : std::initializer_list<QWidget *>{save_, export_, copy_, gallery_, compress_, measure_, translate_,
                                                       watermark_, guideAI_, guideTools_, guideKnowledge_})
        w->setEnabled(!busy);
    refreshDocument();
}

void ImageEditorWindow::refreshFilmstrip() {
    filmstrip_->rebuild();
}

void ImageEditorWindow::refreshStatus() {
    const ImageDocument &d = model_->document();
    const auto layoutHint = [&] {
        if (d.collageTracks) return text(ImageUIKey::layout_linkedHint);
        const bool dragsInFrame = std::any_of(d.pieces.begin(), d.pieces.end(), [](const ImagePiece &p) {
            return p.fillsFrame.value_or(false) && !p.fitsImageInFrame.value_or(false);
        });
        return text(dragsInFrame ? ImageUIKey::layout_dragHint : ImageUIKey::canvas_layoutHint);
    };
    if (!model_->status().isEmpty())
        status_->setText(model_->status());
    else if (model_->mode() == ImageEditorModel::modeAnnotate)
        status_->setText(text(model_->cropping() ? ImageUIKey::canvas_cropHint : ImageUIKey::canvas_annotateHint));
    else if (d.collageTracks)
        status_->setText(layoutHint());
    else if (!d.collageMode || *d.collageMode == CollageMode::free)
        // A single picture has nothing to arrange.
        status_->setText(d.pieces.size() >= 2 ? text(ImageUIKey::canvas_freeHint) : QString());
    else
        status_->setText(layoutHint());
}

void ImageEditorWindow::renderResult() {
    const quint64 generation = ++renderGeneration_;
    if (resultStack_->currentWidget() == boardView_) return boardView_->update(); // the board draws itself
    const ImageDocument document = model_->document();
    const QHash<QUuid, QImage> images = model_->images();
    const double side = std::max(64.0, std::min(1400.0, double(std::max(surface_->width(), surface_->height()))));
    QtConcurrent::run([document, images, side]() -> QImage {
        try {
            return ImageComposition::renderImage(document, images, true, std::nullopt, side);
        } catch (const std::exception &) {
            return {};
        }
    }) | core::then(this, [this, generation](const QImage &picture) {
        if (generation != renderGeneration_) return; // a newer document was rendered since
        board_ = picture;
        refreshBoard();
    });
}

void ImageEditorWindow::refreshBoard() {
    QPointer<ImageEditorModel> model(model_);
    result_->applyViewing(board_, model_->boardViewport(),
                          [model](const ImageBoardViewport &viewport) {
                              if (model) model->setBoardViewport(viewport);
                          },
                          {}, {}, {});
    if (boardZoom_) boardZoom_->setText(model_->boardViewport().label());
}

void ImageEditorWindow::setInspectorVisible(bool visible) {
    inspectorVisible_ = visible;
    inspector_->setVisible(visible);
    inspectorDivider_->setVisible(visible);
    if (visible) inspector_->refresh();
    if (inspectorSwitch_) {
        inspectorSwitch_->setChecked(visible);
        inspectorSwitch_->setSelected(visible);
        inspectorSwitch_->setToolTip(text(visible ? ImageUIKey::inspector_hide : ImageUIKey::inspector_help));
    }
}

void ImageEditorWindow::buildActionBar(QWidget *bar) {
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->setSpacing(8);
    const QColor ink = palette().color(QPalette::ButtonText);
    const auto button = [&](QWidget *parent, const QString &title, const QString &symbol, const char *name) {
        auto *b = new ImageEditorActionButton(symbol, title, parent);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    const auto group = [&] {
        auto *w = new QWidget(bar);
        auto *layout = new QHBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        return std::pair{w, layout};
    };

    // The composition group: adding, arranging, the board zoom, into annotating or cropping.
    auto [composition, compositionRow] = group();
    compositionGroup_ = composition;
    add_ = new QToolButton(composition);
    add_->setObjectName(QStringLiteral("image.add"));
    add_->setText(text(ImageUIKey::action_addImage));
    add_->setIcon(symbolIcon(QStringLiteral("plus"), ink));
    add_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add_->setPopupMode(QToolButton::InstantPopup);
    add_->setAutoRaise(true);
    auto *addMenu = new QMenu(add_);
    addMenu
        ->addAction(symbolIcon(QStringLiteral("viewfinder"), ink), text(ImageUIKey::shared_capture_scroll_resume), this,
                    [this] {
                        if (model_->captureAdditional) model_->captureAdditional();
                    })
        ->setObjectName(QStringLiteral("image.action.capture"));
    addMenu
        ->addAction(symbolIcon(QStringLiteral("folder"), ink), text(ImageUIKey::action_addFile), this,
                    [this] { model_->importImageFiles(); })
        ->setObjectName(QStringLiteral("image.action.addFile"));
    addMenu
        ->addAction(symbolIcon(QStringLiteral("doc.on.clipboard"), ink), text(ImageUIKey::shared_video_sticker_paste),
                    this, [this] { model_->pasteImage(); })
        ->setObjectName(QStringLiteral("image.action.paste"));
    add_->setMenu(addMenu);
    compositionRow->addWidget(add_);
    arrangement_ = new QToolButton(composition);
    arrangement_->setObjectName(QStringLiteral("image.arrangementMenu"));
    arrangement_->setIcon(symbolIcon(QStringLiteral("rectangle.3.group"), ink));
    arrangement_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    arrangement_->setPopupMode(QToolButton::InstantPopup);
    arrangement_->setAutoRaise(true);
    auto *arrangementMenu = new QMenu(arrangement_);
    for (const auto &[value, key] : arrangementLabels())
        arrangementMenu->addAction(text(key), this, [this, value = value] { model_->switchArrangement(value); })
            ->setObjectName(QStringLiteral("image.arrangement.") + ImageEnums::rawValue(value));
    arrangement_->setMenu(arrangementMenu);
    compositionRow->addWidget(arrangement_);
    compositionRow->addStretch(1);
    boardZoom_ = new QToolButton(composition);
    boardZoom_->setObjectName(QStringLiteral("image.boardZoom"));
    boardZoom_->setToolTip(text(ImageUIKey::zoom_help));
    boardZoom_->setPopupMode(QToolButton::InstantPopup);
    boardZoom_->setAutoRaise(true);
    boardZoom_->setMinimumWidth(36);
    boardZoom_->setFont(AppFonts::pixels(11, QFont::Normal, true));
    auto *zoomMenu = new QMenu(boardZoom_);
    zoomMenu->addAction(text(ImageUIKey::zoom_fitShortcut), this,
                        [this] { model_->setBoardViewport(ImageBoardViewport::fit()); });
    zoomMenu->addAction(text(ImageUIKey::zoom_widthHint), this,
                        [this] { model_->setBoardViewport(ImageBoardViewport::width()); });
    zoomMenu->addSeparator();
    for (int percent : {25, 50, 100, 200, 400}) {
        // 100 carries the hint of its shortcut (Ctrl+1 on the board).
        const QString title =
            QString::number(percent) + QLatin1Char('%') + (percent == 100 ? QStringLiteral("\u3000Ctrl+1") : QString());
        zoomMenu
            ->addAction(title, this,
                        [this, percent] { model_->setBoardViewport(ImageBoardViewport::scaled(percent / 100.0)); })
            ->setObjectName(QStringLiteral("image.boardZoom.%1").arg(percent));
    }
    boardZoom_->setMenu(zoomMenu);
    compositionRow->addWidget(boardZoom_);
    auto *annotate = button(composition, text(ImageUIKey::shared_video_annotation_title),
                            QStringLiteral("pencil.tip.crop.circle"), "image.mode.annotate");
    connect(annotate, &QPushButton::clicked, this, [this] { model_->setMode(ImageEditorModel::modeAnnotate); });
    compositionRow->addWidget(annotate);
    auto *crop = button(composition, text(ImageUIKey::action_crop), QStringLiteral("crop"), "image.action.crop");
    connect(crop, &QPushButton::clicked, this, [this] { model_->toggleCropping(); });
    compositionRow->addWidget(crop);
    barRow->addWidget(composition, 1);
    // Only in a step guide: captions written by the assistant, on the guide as it is now.
    guideAI_ = button(composition, text(ImageUIKey::guide_ai), QStringLiteral("sparkles"), "image.action.guideAI");
    connect(guideAI_, &QPushButton::clicked, this, [this] {
        canvas_->commitTextEditing();
        model_->endTitleEditing();
        auto session =
            std::make_shared<StepGuideSession>(model_->document(), model_->images(), ai().settings(), model_->ocr());
        auto *sheet = new StepGuideAIView(session, model_, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
    });
    compositionRow->insertWidget(1, guideAI_);

    // The annotation group: back to the board, the page, cropping and its restore.
    auto [annotation, annotationRow] = group();
    annotationGroup_ = annotation;
    auto *finish = button(annotation, text(ImageUIKey::action_finishAnnotation), QStringLiteral("chevron.left"),
                          "image.mode.output");
    connect(finish, &QPushButton::clicked, this, [this] { model_->setMode(ImageEditorModel::modeResult); });
    annotationRow->addWidget(finish);
    pageIndex_ = makeLabel(QString(), AppFonts::Points::caption(), annotation, {.tone = TextTone::secondary});
    pageIndex_->setObjectName(QStringLiteral("image.pageIndex"));
    annotationRow->addWidget(pageIndex_);
    annotationRow->addStretch(1);
    cropToggle_ = button(annotation, text(ImageUIKey::action_crop), QStringLiteral("crop"), "image.action.cropToggle");
    connect(cropToggle_, &QPushButton::clicked, this, [this] { model_->toggleCropping(); });
    annotationRow->addWidget(cropToggle_);
    restoreCrop_ = button(annotation, text(ImageUIKey::action_restore), QString(), "image.action.restore");
    connect(restoreCrop_, &QPushButton::clicked, this, [this] {
        canvas_->commitTextEditing();
        model_->resetCrop();
    });
    annotationRow->addWidget(restoreCrop_);
    canvasZoom_ = new QToolButton(annotation);
    canvasZoom_->setObjectName(QStringLiteral("image.canvasZoom"));
    canvasZoom_->setPopupMode(QToolButton::InstantPopup);
    canvasZoom_->setAutoRaise(true);
    canvasZoom_->setMinimumWidth(36);
    canvasZoom_->setFont(AppFonts::pixels(11, QFont::Normal, true));
    auto *canvasZoomMenu = new QMenu(canvasZoom_);
    for (int percent : {25, 50, 100, 200})
        canvasZoomMenu
            ->addAction(QString::number(percent) + QLatin1Char('%'), this,
                        [this, percent] { model_->setZoom(percent / 100.0); })
            ->setObjectName(QStringLiteral("image.canvasZoom.%1").arg(percent));
    canvasZoom_->setMenu(canvasZoomMenu);
    annotationRow->addWidget(canvasZoom_);
    auto *fit = button(annotation, text(ImageUIKey::shared_video_zoom_fit), QString(), "image.canvasZoom.fit");
    connect(fit, &QPushButton::clicked, this, [this] { model_->requestFit(); });
    annotationRow->addWidget(fit);
    barRow->addWidget(annotation, 1);

    // The common tail: the image tools and the inspector switch.
    const auto shortDivider = [&] {
        auto *line = divider(bar, true);
        line->setFixedHeight(16);
        line->setContentsMargins(3, 0, 3, 0);
        return line;
    };
    barRow->addWidget(shortDivider());
    compress_ = button(bar, text(ImageUIKey::tools_compress), QStringLiteral("arrow.down.right.and.arrow.up.left"),
                       "image.tools.compress");
    compress_->setToolTip(text(ImageUIKey::tools_compressHint));
    connect(compress_, &QPushButton::clicked, this, [this] { model_->openImageTools(ImageToolTab::exportTab); });
    barRow->addWidget(compress_);
    measure_ =
        button(bar, text(ImageUIKey::shared_capture_action_measure), QStringLiteral("ruler"), "image.tools.measure");
    measure_->setToolTip(text(ImageUIKey::tools_measureHint));
    measure_->setAccessibleName(text(ImageUIKey::shared_capture_action_measure));
    connect(measure_, &QPushButton::clicked, this, [this] { model_->openImageTools(ImageToolTab::measure); });
    barRow->addWidget(measure_);
    translate_ = button(bar, text(ImageUIKey::shared_ai_selection_translate), QStringLiteral("character.bubble"),
                        "image.tools.translate");
    translate_->setToolTip(text(ImageUIKey::tools_translateHint));
    connect(translate_, &QPushButton::clicked, this, [this] { model_->openImageTools(ImageToolTab::translate); });
    barRow->addWidget(translate_);
    watermark_ = button(bar, text(ImageUIKey::shared_capture_action_watermark), QStringLiteral("seal"),
                        "image.action.watermark");
    connect(watermark_, &QPushButton::clicked, this, [this] { model_->watermark().openWatermarkEditor(this); });
    barRow->addWidget(watermark_);
    // A step guide keeps the tools in one menu and goes to knowledge as a guide.
    guideTools_ = new QToolButton(bar);
    guideTools_->setObjectName(QStringLiteral("image.action.guideTools"));
    guideTools_->setIcon(symbolIcon(QStringLiteral("ellipsis.circle"), ink));
    guideTools_->setToolTip(text(ImageUIKey::project_menu));
    guideTools_->setPopupMode(QToolButton::InstantPopup);
    guideTools_->setAutoRaise(true);
    auto *guideToolsMenu = new QMenu(guideTools_);
    guideToolsMenu->addAction(text(ImageUIKey::tools_compress), this,
                              [this] { model_->openImageTools(ImageToolTab::exportTab); });
    guideToolsMenu->addAction(text(ImageUIKey::shared_capture_action_measure), this,
                              [this] { model_->openImageTools(ImageToolTab::measure); });
    guideToolsMenu->addAction(text(ImageUIKey::shared_ai_selection_translate), this,
                              [this] { model_->openImageTools(ImageToolTab::translate); });
    guideToolsMenu->addAction(text(ImageUIKey::shared_capture_action_watermark), this,
                              [this] { model_->watermark().openWatermarkEditor(this); });
    guideTools_->setMenu(guideToolsMenu);
    barRow->addWidget(guideTools_);
    guideKnowledge_ =
        button(bar, text(ImageUIKey::guide_knowledge), QStringLiteral("books.vertical"), "image.action.guideKnowledge");
    connect(guideKnowledge_, &QPushButton::clicked, this, [this] { model_->exporter().exportGuide(true); });
    barRow->addWidget(guideKnowledge_);
    barRow->addWidget(shortDivider());
    inspectorSwitch_ =
        button(bar, text(ImageUIKey::inspector_adjust), QStringLiteral("sidebar.right"), "image.inspector.switch");
    inspectorSwitch_->setCheckable(true);
    connect(inspectorSwitch_, &QPushButton::clicked, this, [this] { setInspectorVisible(!inspectorVisible_); });
    barRow->addWidget(inspectorSwitch_);
    // The bar's menus in the same small size as its buttons.
    for (QToolButton *menu : {add_, arrangement_, guideTools_}) menu->setFont(AppFonts::label());
}

void ImageEditorWindow::refreshActionBar() {
    if (!compositionGroup_) return;
    const ImageDocument &d = model_->document();
    const bool annotating = model_->mode() == ImageEditorModel::modeAnnotate;
    compositionGroup_->setVisible(!annotating);
    annotationGroup_->setVisible(annotating);
    const bool guide = d.collageMode == CollageMode::steps;
    guideAI_->setVisible(guide);
    for (QWidget *tool : std::initializer_list<QWidget *>{compress_, measure_, translate_, watermark_})
        tool->setVisible(!guide);
    guideTools_->setVisible(guide);
    guideKnowledge_->setVisible(guide);
    const bool computed = d.collageMode && *d.collageMode != CollageMode::free;
    arrangement_->setVisible(!computed && d.pieces.size() >= 2);
    for (const auto &[value, key] : arrangementLabels())
        if (value == d.arrangement) arrangement_->setText(text(ImageUIKey::arrangement_prefix) + text(key));
    boardZoom_->setText(model_->boardViewport().label());
    // A step guide goes to knowledge from its own row, not as a picture.
    collect_->setVisible(d.collageMode != CollageMode::steps);
    canvasZoom_->setText(ImageCanvasZoom::label(model_->zoom()));
    pageIndex_->setText(text(ImageUIKey::image_index, {QString::number(model_->selection().selectedIndex() + 1)}));
    cropToggle_->setText(text(model_->cropping() ? ImageUIKey::action_cancelCrop : ImageUIKey::action_crop));
    restoreCrop_->setVisible(model_->selection().selectedPiece().crop.has_value());
}

void ImageEditorWindow::closeEvent(QCloseEvent *event) {
    if (controller_->shouldClose()) {
        event->accept();
        controller_->windowClosed();
        return;
    }
    event->ignore();
    if (!model_->busy()) askToClose();
}

void ImageEditorWindow::askToClose() {
    if (closeAlertOpen_) return;
    closeAlertOpen_ = true;
    auto *box = new QMessageBox(QMessageBox::Warning, text(ImageUIKey::project_saveTitle),
                                text(ImageUIKey::project_saveHint), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("tessaron.image.closeAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *save = box->addButton(text(ImageUIKey::project_save), QMessageBox::AcceptRole);
    box->addButton(text(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    QPushButton *discard = box->addButton(text(ImageUIKey::project_discard), QMessageBox::DestructiveRole);
    box->setDefaultButton(save);
    QPointer<ImageEditorWindow> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, save, discard](int) {
        if (!self) return;
        self->closeAlertOpen_ = false;
        QAbstractButton *clicked = box->clickedButton();
        if (clicked == discard) {
            self->controller_->allowedClose_ = true;
            self->close();
        } else if (clicked == save) {
            self->model_->saveProject(false) | core::then(self.data(), [self](bool saved) {
                if (self && saved && !self->model_->hasUnsavedChanges()) {
                    self->controller_->allowedClose_ = true;
                    self->close();
                }
            });
        }
    });
    box->open();
}

} // namespace tessaron
