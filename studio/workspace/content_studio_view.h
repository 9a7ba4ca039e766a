#pragma once

// The studio as the knowledge library page shows it: the open draft's title,
// versions and output actions, the AI writing request, and the draft's
// Markdown in the studio editor with its pictures inline.

#include "imaging/material_image_source.h"
#include "knowledge/store/content_draft.h"

#include <QWidget>

#include <functional>
#include <QPointer>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QStackedWidget;
class QCheckBox;
class QTimer;

namespace tessaron {

struct WorkspaceSnapshot;

class ContentStudioModel;
class DocumentTypographyButton;
class FormulaComposer;
class PublicationReviewView;
class StudioRenderedPages;
class StudioEditorHistory;
class StudioHistoryButtons;
class StudioDocumentView;
class StudioTextEditor;
class StudioInspector;
struct StudioGenerationRequest;

class ContentStudioView : public QWidget {
    Q_OBJECT
  public:
    struct Services {
        // The connected knowledge folder (empty when none).
        std::function<QString()> knowledgeRoot;
        // After a publication: refresh the knowledge side.
        std::function<void()> published;
        // Asks for a file to export to (empty: cancelled).
        std::function<QString(QWidget *parent, const QString &proposed, bool html)> chooseExportPath;
        // Asks for an image file to insert (empty: cancelled).
        std::function<QString(QWidget *parent)> chooseImage;
        // The source picker; the new draft becomes the studio's current one.
        std::function<void(QWidget *parent)> chooseMaterial;
        // Opens the rendered draft with its PNG, PDF and HTML export.
        std::function<void(QWidget *parent, const ContentDraft &draft, bool includeSources)> preview;
        // Opens the note a source was taken from.
        std::function<void(const QUuid &itemID)> openSource;
        // Opens the AI settings page.
        std::function<void()> configureAI;
        // Whether the knowledge side lists the published note unchanged and readable.
        std::function<bool(const ContentPublication &)> publishedNoteIntact;
    };

    // `previewImages`: the large preview the draft's pictures open.
    ContentStudioView(ContentStudioModel &model, Services services, MaterialImagePreviewOpener previewImages,
                      QWidget *parent = nullptr);

    QLineEdit *titleField() const { return title_; }
    StudioTextEditor *editor() const { return editor_; }
    StudioEditorHistory *editorHistory() const { return history_; }
    QLabel *charactersLabel() const { return characters_; }
    QPushButton *previewButton() const { return preview_; }
    // The rendered page shown for an old version (none until one is shown).
    StudioRenderedPages *renderedView() const { return rendered_; }
    QPushButton *publishButton() const { return publish_; }
    QPushButton *assistantButton() const { return assistant_; }
    QToolButton *moreButton() const { return more_; }
    QToolButton *versionButton() const { return versions_; }
    QToolButton *newDraftButton() const { return newDraft_; }
    QToolButton *handwritingButton() const { return handwriting_; }
    QToolButton *formulaButton() const { return formula_; }
    QToolButton *formatButton() const { return format_; }
    DocumentTypographyButton *typographyButton() const { return typography_; }
    // The whole text beautified; its outcome goes to the status line.
    void beautify();
    QWidget *conflictBanner() const { return conflictBanner_; }
    QPushButton *compareButton() const { return compare_; }
    PublicationReviewView *reviewSheet() const;
    // The formula sheet over the current draft; none while it cannot take one.
    FormulaComposer *composeFormula();
    QToolButton *inspectorButton() const { return inspectorToggle_; }
    StudioInspector *inspector() const { return inspector_; }
    // The handwriting and sticker picker in a popup under its button.
    QWidget *showHandwriting();
    QLabel *statusLabel() const { return status_; }
    QPushButton *saveAsVersionButton() const { return saveAsVersion_; }
    // Where the open draft stands: saved, saving, pending, failed, old, published.
    QString saveStatusText() const;
    // The published note still shows this draft: same folder, same text, the note unchanged.
    bool publicationCurrent(const ContentDraft &draft) const;
    // The knowledge side listed its notes anew: the publication check is asked again.
    void publicationsChanged();
    // The AI reflow of the open draft's Markdown, undoable in the editor.
    void startFormatting();
    QPushButton *stopFormattingButton() const { return stopFormatting_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void showReview();
    // The insert controls with their titles when the row has room, else as symbols.
    void fitToolbar();
    void refresh();
    void refreshVersions();
    void fillVersionMenu();
    void showRendered(const std::optional<ContentDraft> &draft);
    void startGeneration();
    void exportTo(bool html);
    void chooseImage();
    void confirmDeletion();

    ContentStudioModel &model_;
    Services services_;
    MaterialImagePreviewOpener previewImages_;
    QStackedWidget *stack_ = nullptr;
    QLineEdit *title_ = nullptr;
    StudioTextEditor *editor_ = nullptr;
    StudioEditorHistory *history_ = nullptr;
    QWidget *toolbar_ = nullptr;
    QToolButton *insertImage_ = nullptr;
    QToolButton *insertCode_ = nullptr;
    QToolButton *handwriting_ = nullptr;
    QToolButton *formula_ = nullptr;
    DocumentTypographyButton *typography_ = nullptr;
    QToolButton *format_ = nullptr;
    std::optional<QUuid> formattingRequest_;
    bool beautifying_ = false;
    QWidget *conflictBanner_ = nullptr;
    QPushButton *compare_ = nullptr;
    QPointer<PublicationReviewView> reviewSheet_;
    QToolButton *inspectorToggle_ = nullptr;
    StudioInspector *inspector_ = nullptr;
    QPushButton *preview_ = nullptr;
    QLabel *hint_ = nullptr;
    QLabel *characters_ = nullptr;
    QTimer *count_ = nullptr;
    QStackedWidget *document_ = nullptr;
    StudioRenderedPages *rendered_ = nullptr;
    std::optional<ContentDraft> renderedDraft_;
    bool renderedSources_ = false;
    QPushButton *publish_ = nullptr;
    QPushButton *assistant_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *continue_ = nullptr;
    QPushButton *saveAsVersion_ = nullptr;
    QWidget *oldVersionBanner_ = nullptr;
    QToolButton *more_ = nullptr;
    QToolButton *versions_ = nullptr;
    QToolButton *newDraft_ = nullptr;
    QCheckBox *sources_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *stopFormatting_ = nullptr;
    std::shared_ptr<std::atomic_bool> formattingCancel_;
};

// Whether the knowledge side lists the published note unchanged and readable:
// an item at the publication's path whose file has the publication's fingerprint.
bool publishedNoteListed(const WorkspaceSnapshot &snapshot, const ContentPublication &publication);

// The confirmation of an AI writing request: the instructions to edit and
// whether the draft's pictures go along; rebuilds the request on send.
void showStudioGenerationConfirmation(QWidget *parent, const StudioGenerationRequest &request,
                                      std::function<void(const StudioGenerationRequest &)> send);

} // namespace tessaron
