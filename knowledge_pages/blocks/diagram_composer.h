#pragma once

// The diagram composer: the window in which the user makes one Mermaid
// diagram and hands it to a document. It is the view of one DiagramDraftModel
// made from the seed (Markdown from the host's document, possibly empty):
// describe the diagram for the AI or edit its source, pick a sample template,
// a style and, for mind maps, a layout, watch the preview, insert. Only the
// Markdown block crosses back, through `insert`; the window never closes
// itself but asks its host through `close` (also on Escape).

#include "knowledge_pages/blocks/diagram_draft_model.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace tessaron {

class DiagramCanvas;
class DiagramStylePicker;
class DiagramZoomControls;

class DiagramComposer : public QDialog {
    Q_OBJECT
  public:
    DiagramComposer(const QString &seed, std::function<void(const QString &markdown)> insert,
                    std::function<void()> close, AIClientSource ai, MermaidRenderer &renderer,
                    QWidget *parent = nullptr, DiagramDraftModel::Services services = {});
    ~DiagramComposer() override;

    DiagramDraftModel &model() const { return *model_; }
    // Selects the title of the insert button, and nothing else.
    bool replacing() const { return replacing_; }
    // Off: the describe form; on: the source editor.
    bool sourceMode() const { return sourceMode_; }
    void setSourceMode(bool on);
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    const std::optional<MermaidTemplate> &pendingTemplate() const { return pendingTemplate_; }
    const QString &lastTemplate() const { return lastTemplate_; }

    // Applies the template at once while the diagram is an untouched sample;
    // otherwise asks first whether it may be replaced.
    void chooseTemplate(MermaidTemplate t);
    void confirmPendingTemplate();
    void cancelPendingTemplate();
    // Hands the model's insertion Markdown to the host.
    void insertDiagram();

    QPushButton *insertButton() const { return insertButton_; }
    QPushButton *generateButton() const { return generate_; }
    QToolButton *templateButton() const { return templates_; }
    QPlainTextEdit *sourceEditor() const { return editor_; }
    QPlainTextEdit *requirementEditor() const { return requirement_; }
    DiagramCanvas *canvas() const { return canvas_; }
    DiagramStylePicker *stylePicker() const { return style_; }
    QComboBox *layoutPicker() const { return layout_; }
    QMessageBox *confirmation() const { return confirmation_; }

  public slots:
    // Escape and the cancel button: the host decides.
    void reject() override;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void refresh();
    void applyTemplateNow(MermaidTemplate t);
    bool isDark() const;

    DiagramDraftModel *model_;
    std::function<void(const QString &)> insert_;
    std::function<void()> close_;
    bool replacing_ = false;
    bool sourceMode_ = false;
    double zoom_ = 1;
    std::optional<MermaidTemplate> pendingTemplate_;
    QString lastTemplate_;
    std::optional<bool> shownDark_;
    bool syncing_ = false;
    QByteArray shownPNG_;

    QPushButton *insertButton_ = nullptr;
    DiagramStylePicker *style_ = nullptr;
    QWidget *layoutRow_ = nullptr;
    QComboBox *layout_ = nullptr;
    QToolButton *templates_ = nullptr;
    QToolButton *describeMode_ = nullptr;
    QToolButton *editSourceMode_ = nullptr;
    QStackedWidget *forms_ = nullptr;
    QPlainTextEdit *editor_ = nullptr;
    QPlainTextEdit *requirement_ = nullptr;
    QComboBox *kind_ = nullptr;
    QCheckBox *refine_ = nullptr;
    QLabel *service_ = nullptr;
    QPushButton *generate_ = nullptr;
    QPushButton *stop_ = nullptr;
    QLabel *previewTitle_ = nullptr;
    DiagramZoomControls *zoomControls_ = nullptr;
    DiagramCanvas *canvas_ = nullptr;
    QFrame *overlay_ = nullptr;
    QLabel *overlayText_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *fallback_ = nullptr;
    QMessageBox *confirmation_ = nullptr;
    QList<QWidget *> inputs_;
};

} // namespace tessaron
