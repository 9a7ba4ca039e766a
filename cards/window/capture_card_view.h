#pragma once

// The card editor, the content of every card window: the header with its
// popovers, the status rows, the editing column (templates, appearance,
// text and AI knowledge), the page preview with its pager, and the export
// bar. Every control edits the window's model; the view keeps only which
// groups are open.

#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class CaptureCardModel;
class CardStyleTile;
class FullRowDisclosure;

// Areas built after the cards that the editor offers; without one its
// control is not shown.
struct CaptureCardViewHooks {
    // The sheet that reads a web article into the card of this model.
    std::function<void(CaptureCardModel &model, QWidget *window)> webSheet;
    // The first-run practice window.
    std::function<void()> showPractice;
};

class CaptureCardView : public QWidget {
    Q_OBJECT
  public:
    CaptureCardView(CaptureCardModel &model, CaptureCardViewHooks hooks, QWidget *parent = nullptr);
    ~CaptureCardView() override;

    CaptureCardModel &model() const { return model_; }

    void showPreviousPage();
    void showNextPage();
    void copyCard();
    void shareCard();
    void openDraft(const QUuid &id);
    void askDeleteDraft(const QUuid &id);
    void openAISettings();

    // The format the menu shows for a document without one.
    static QString sizeLine(int width, int height);

  private:
    struct Ui;
    void build();
    QWidget *buildHeader();
    QWidget *buildEditingColumn();
    QWidget *buildTemplateArea();
    QWidget *buildAIPanel();
    QWidget *buildPreview();
    QWidget *buildExportBar();
    void rebuildKnowledgeEditor();
    void refresh();
    void refreshTemplates();
    void showSourcePopover();
    void showOriginalTextPopover();
    void showDraftsPopover();
    void showPalettePopover();
    void showAIDetailsPopover();
    void confirmDelete();

    CaptureCardModel &model_;
    const CaptureCardViewHooks hooks_;
    std::unique_ptr<Ui> ui_;
    bool wasBusy_ = false;
    QUuid shownId_;
    QString knowledgeKey_;
    std::optional<QUuid> deleteID_;
};

} // namespace tessaron
