#pragma once

// The studio's writing surface: a draft's Markdown source in a QPlainTextEdit
// (its layout works per block, so an edit in a long text lays out only the
// changed lines),
// every image reference shown as one inline picture that keeps its exact
// token. The view has its own undo history (its document's), names the
// steps of its commands, copies its selection in a type of its own beside
// Markdown, HTML and plain text, and pastes the most faithful form offered.

#include "imaging/material_image_source.h"
#include "markdown_editor/note_style_commands.h"
#include "core/content_attachment.h"
#include "markdown_editor/studio_markdown.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QPlainTextEdit>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class QMimeData;

namespace tessaron {

class StudioEditorHistory;
class StudioImageObject;

class StudioNativeTextView : public QPlainTextEdit {
    Q_OBJECT
  public:
    // The clipboard type of the editor's own selection: {"draftID", "markdown"}.
    static const QString studioSelectionType;
    static constexpr qint64 markdownPasteLimit = 2'000'000;

    // Image data to (token, PNG); throws what the studio's media rules throw.
    using ImportImage = std::function<std::pair<QString, QByteArray>(const QByteArray &)>;

    // `preview`: the large preview a double-clicked picture opens.
    explicit StudioNativeTextView(MaterialImagePreviewOpener preview, QWidget *parent = nullptr);
    ~StudioNativeTextView() override;

    QUuid draftID = QUuid::createUuid();
    QList<ContentAttachment> media;
    QMap<QString, QByteArray> documentImages;
    ImportImage importImage;
    std::function<void(const QString &message)> pasteFailure;
    // The most characters the Markdown may hold (0: no limit): a paste that
    // would pass it goes in not at all, and `pasteFailure` says why.
    qsizetype maxCharacters = 0;
    // Whether `markdown` may replace the selection within `maxCharacters`;
    // when not, `pasteFailure` is told why.
    bool admits(const QString &markdown);
    bool formatsPastedText = true;
    // The HTML a copied selection also carries; without it, none.
    std::function<QString(const QString &markdown, const QList<ContentAttachment> &media)> renderHtml;
    QPointer<StudioEditorHistory> historyControls;
    // Makes a capture card from the selection's Markdown; offered in the context menu when set.
    std::function<void(const QString &markdown)> makeCard;

    StudioText::Pictures pictures() const { return {media, documentImages}; }
    // The format new text takes (font, ink); pictures take it as well.
    void setBaseFormat(const QFont &font, const QColor &ink);
    // The width pictures are fitted to.
    double textWidth() const;

    // The whole text, or positions [from, to), as Markdown.
    QString markdown() const;
    // The Markdown as of the last change (kept with every edit, undo and render).
    const QString &currentMarkdown() const { return lastMarkdown_; }
    QString markdown(int from, int to) const;
    QString selectionMarkdown() const;
    // Positions between the document and its Markdown.
    qsizetype markdownOffset(int position) const;
    int documentPosition(qsizetype markdownOffset) const;

    // Replaces the whole document without an undo step; the undo history is
    // dropped when the characters change (undo could not apply to them).
    void renderAll(const QString &markdown);
    // Pictures are drawn again (sizes, media, typeface changed); the text stays.
    void refreshPictures();

    // One named undo step replacing [from, to) (document positions) by the
    // rendering of `markdown`; the caret ends after it.
    void replace(int from, int to, const QString &markdown, const QString &actionName);
    // Inserts over the selection as one named step.
    void insertMarkdown(const QString &markdown, const QString &actionName);

    bool composing() const { return composing_; }
    bool canStep(bool redo) const;
    void stepHistory(bool redo);
    QString undoActionName() const;
    QString redoActionName() const;
    // Forgets every undo step (another draft, an outside change).
    void clearHistory();

    // Clipboard.
    void copySelection();
    void paste(const QMimeData *source, bool rich);
    using QPlainTextEdit::paste;
    QMimeData *selectionMimeData() const;

    // Code blocks: a new fenced block around the selection or the given
    // code, or the language of the block under the selection.
    void insertCodeBlock(const std::optional<QString> &language, const std::optional<QString> &code);

    // The paragraph style of the lines under the selection, and bold
    // markers around it, each as one named step.
    void applyParagraphStyle(NoteParagraphStyle style);
    void toggleBold();

    // Inline pictures.
    std::optional<int> selectedPicture() const;
    std::optional<int> pictureAt(const QPoint &viewportPoint) const;
    QRectF pictureRect(int position) const;
    // Where the inline pictures inside the viewport are drawn, in viewport coordinates.
    QList<QRectF> visiblePictureRects() const;
    void selectPicture(int position);
    // Rewrites the picture's Markdown (caption, width) as one named step.
    void applyImageMarkdown(int position, const std::optional<QString> &caption,
                            const std::optional<std::optional<double>> &width, const QString &actionName);
    // Moves the selected picture to document position `target` as one named step.
    void moveSelectedPicture(int target);
    void showPicture(int position);
    // Opens the caption popover under the picture (editable views only).
    void editCaption(int position);
    // The floating toolbar over the selected picture, and the open caption
    // popover, when there are.
    QWidget *imageToolbar() const { return imageToolbar_; }
    QWidget *captionPopover() const { return captionPopover_; }
    // The displayed image of a token (scaled, captioned), made on demand.
    QImage displayedPicture(const QString &token, bool picture);
    QSizeF pictureSize(const QString &token, bool picture);

  signals:
    // Every change of the document's text (edits, undo, redo), with the new Markdown.
    void markdownEdited(const QString &markdown);
    void historyChanged();

  protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    struct Picture {
        QImage image; // shown size in device-independent pixels
        QSizeF size;  // the picture without its caption strip
    };
    void insertRendered(QTextCursor &cursor, const QString &markdown);
    void documentChanged();
    void setCodeLanguage(const QString &language, int blockIndex);
    void applyCommand(const NoteStyleCommands::Outcome &outcome, const QString &actionName);
    const Picture &picture(const QString &token, bool isPicture);
    std::optional<QString> pictureToken(int position) const;
    void updateImageToolbar();
    void addSizeEntries(QMenu *menu, int position);
    void commitCaption(int position, const QString &token, const QUuid &draft, const QString &caption);
    void closeCaptionPopover();
    QFrame *imageToolbar_ = nullptr;
    bool toolbarEditable_ = false;
    // Cleared by Qt when the popover goes, also when it goes with the view's children after this part.
    QPointer<QFrame> captionPopover_;

    MaterialImagePreviewOpener preview_;
    StudioImageObject *objects_ = nullptr;
    QHash<QString, Picture> pictures_;
    QTextCharFormat base_;
    QStringList undoNames_, redoNames_; // one per step, oldest first
    int undoState_ = 0;
    QString pendingName_;
    bool composing_ = false;
    bool rendering_ = false;
    double picturesWidth_ = 0;
    // A drag on the selected picture: resizing from a bottom corner, else moving it.
    std::optional<QPoint> dragStart_;
    int dragged_ = -1;
    bool resizing_ = false, leftHandle_ = false, dragMoved_ = false;
    QRectF startingRect_;
    std::optional<double> proposedWidth_;
    std::optional<int> dropIndex_;
    double fitWidth() const;
    // The Markdown follows each change of the document as the edit it is:
    // only the changed range is read again, so a keystroke in a long text
    // costs no serialisation of the whole document.
    void trackChange(int position, int removed, int added);
    void rebuildMarkdown();
    QString lastMarkdown_;
    // Positions of the inline characters and the length of their Markdown, in order.
    QList<std::pair<int, qsizetype>> marks_;
    qsizetype marksExtra_ = 0; // Markdown characters beyond one per inline character
    int documentLength_ = 0;
    bool textChanged_ = false;
};

} // namespace tessaron
