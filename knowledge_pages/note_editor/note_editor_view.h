#pragma once

// The editing surface of one note: header with title, save mode and the main
// commands; notices about recovery, a changed file and AI formatting; the
// Markdown source editor or the rendered preview; a status bar with the save
// state, formatting controls and the character count.

#include "imaging/material_image_source.h"
#include "knowledge_pages/blocks/rich_renderers.h"

#include <QByteArray>
#include <QMap>
#include <QRectF>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QPlainTextEdit;
class QTextBrowser;
class QStackedLayout;
class QFrame;
class QProgressBar;
class QTimer;

namespace tessaron {

class NoteEditorModel;
class StudioNativeTextView;
class StudioEditorHistory;
class NoteFormattingQueue;
class NoteTextEditor;
class NotePreview;
class NoteFindBar;
class KnowledgeStorageNotice;
class DocumentTypographyButton;

// What the share sheet of the note editor is opened with: the note as it is
// being edited, and the chosen article style (its place in the list mint,
// handwritten, technology, editorial, clean, paper, midnight) or none for the
// sheet's own default.
struct NoteShareRequest {
    QString title;
    QString markdown;
    QString noteURL;
    QString root;
    std::optional<int> style;
};

// A capture card made from the note being edited: the whole note (titled
// after it) or the selection (the card names itself), Markdown either way.
struct NoteCardRequest {
    QString text;
    QString title;
    QString source;
    bool selection = false;
};

class NoteEditorView : public QWidget {
    Q_OBJECT
  public:
    // Opens the share sheet; without it the share commands are disabled.
    using ShareSheet = std::function<void(const NoteShareRequest &request, QWidget *parent)>;
    // Opens a capture card window; without it the card commands are disabled.
    using CardMaker = std::function<void(const NoteCardRequest &request, QWidget *parent)>;

    // `imagePreview`: the large preview a picture of the note opens;
    // `renderers`: what draws its diagrams and formulas in the preview and composers.
    NoteEditorView(std::shared_ptr<NoteEditorModel> model, NoteFormattingQueue *formatting, bool embedded,
                   ShareSheet shareSheet, CardMaker cardMaker, MaterialImagePreviewOpener imagePreview,
                   const RichRenderers &renderers, QWidget *parent = nullptr);
    ~NoteEditorView() override;

    NoteEditorModel *model() const { return model_.get(); }
    StudioNativeTextView *textEditor() const;
    bool preview() const { return preview_; }
    void setPreview(bool on);

    // Asked to close the editor; told that the note file was written.
    std::function<void()> close;
    std::function<void()> saved;
    // The diagram and formula sheets, seeded with the selection.
    void composeDiagram();
    void composeFormula();

    // The find bar above the source editor (Ctrl+F; Ctrl+H with replace).
    void showFind(bool withReplace);
    NoteFindBar *findBar() const;
    // Where the editor shows the note's pictures inline, in its viewport.
    QList<QRectF> pictureRects() const;

    void share(std::optional<int> style);

    // A card from the whole note, or from the selection; refused while the
    // note saves or its recovery is blocked.
    void makeCard(bool fromSelection);
    // The header's buttons sit on a row of their own below the title.
    bool twoRowHeader() const { return twoRows_; }

    // The handwriting and sticker picker under `anchor`.
    void showHandwriting(QWidget *anchor);
    // Stores a finished picture beside the note and inserts its reference;
    // throws when it cannot be stored.
    void insertHandwriting(const QByteArray &png);
    // The shared reading typography on the editor and the preview.
    void applyTypography();

    void startSave();
    // Done: refused while saving; after a failed journal write the user
    // chooses to keep the recovery copy or discard it, then the editor closes.
    void requestClose();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void fitHeader();
    void fitToolbar();
    void refresh();
    void refreshText();
    void refreshPreview();
    void applyInsertion();
    void insertBlock(const QString &markdown, bool replacingSelection);
    void updateCount();
    QWidget *makeToolbar();

    std::shared_ptr<NoteEditorModel> model_;
    NoteFormattingQueue *formatting_;
    ShareSheet shareSheet_;
    CardMaker cardMaker_;
    MaterialImagePreviewOpener imagePreview_;
    RichRenderers renderers_;
    bool preview_ = false;
    bool syncing_ = false;
    bool shownUnsaved_ = false;
    bool focusAfterSave_ = false;

    QWidget *header_ = nullptr;
    QGridLayout *headerGrid_ = nullptr;
    QWidget *titleBlock_ = nullptr;
    QWidget *headerButtons_ = nullptr;
    bool twoRows_ = false;
    QList<QToolButton *> labelledTools_;
    int labelledToolbarWidth_ = -1;
    QLabel *title_ = nullptr;
    QLabel *saveMode_ = nullptr;
    QToolButton *previewButton_ = nullptr;
    QToolButton *more_ = nullptr;
    DocumentTypographyButton *typography_ = nullptr;
    QPushButton *done_ = nullptr;
    QPushButton *save_ = nullptr;
    KnowledgeStorageNotice *issues_ = nullptr;
    QPushButton *useSaved_ = nullptr;
    QFrame *banner_ = nullptr;
    QPlainTextEdit *externalText_ = nullptr;
    QWidget *toolbar_ = nullptr;
    QLabel *backgroundHint_ = nullptr;
    QWidget *candidateRow_ = nullptr;
    NoteTextEditor *editor_ = nullptr;
    StudioEditorHistory *history_ = nullptr;
    NotePreview *previewView_ = nullptr;
    NoteFindBar *findBar_ = nullptr;
    QStackedLayout *stack_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *retry_ = nullptr;
    QPushButton *restore_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *saveState_ = nullptr;
    QLabel *count_ = nullptr;
    QTimer *countTimer_ = nullptr;
    QUuid lastInsertion_;
    QMap<QString, QByteArray> shownImages_;
    // The saved note the title was read from (the whole note is read for it).
    std::optional<std::pair<QString, QString>> titledNote_;
    QSet<QString> triedPictures_;
    QTimer *picturesTimer_ = nullptr;
    quint64 countGeneration_ = 0;
};

} // namespace tessaron
