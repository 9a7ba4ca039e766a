#pragma once

// One knowledge item (a captured item or a note of the knowledge folder) as
// a scrolling reading column: back button, highlighted title and metadata,
// the action bar with its menu, pictures, recognition problems, summary, the
// body (first 12,000 characters until asked for all), the original text,
// details, the reuse panel and related items. The view changes nothing
// itself: every change is asked of the page through the actions.

#include "knowledge/search/knowledge_search_index.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/browser/knowledge_pictures.h"
#include "knowledge_pages/blocks/rich_renderers.h"
#include "knowledge_pages/browser/note_markdown_view.h"

#include <QScrollArea>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class FullRowDisclosure;

struct KnowledgeReadingInput {
    KnowledgeDraft draft;
    KnowledgePictureLoader pictures;
    std::optional<QString> libraryRoot;
    QString query;
    QList<KnowledgeSearchIndex::Related> related;
    bool isIncluded = false;
    bool canInclude = false;
    bool deletionMovesFile = false;
    // Where the note editor journals unsaved edits: a note file's body is
    // read as the editor will show it, unsaved changes included.
    QString recoveryFolder;

    std::function<void()> include;
    std::function<void()> edit;
    std::function<void()> create;
    std::function<void(const KnowledgeDraft &)> readRelated;
    std::function<void()> remove;
    std::function<void()> changeState;
    // Optional: absent hides the control.
    std::function<void()> back;
    std::function<void(int)> retryImage;
    std::function<void()> formatMarkdown;
    std::function<void(KnowledgeTextAction)> processText;
    // Cards and the share preview come from later areas; absent leaves their menu items disabled.
    std::function<void(const KnowledgeDraft &)> makeCard;
    std::function<void(const KnowledgeDraft &)> sharePreview;
    // The item's uses in chats and studio works, shown near the end.
    std::function<QWidget *(QWidget *parent)> reuse;
    // Opens the note file in Obsidian; offered while a handler for its links is installed.
    std::function<void()> openInObsidian;
};

// The body split into what is read as text, a Mermaid diagram or typeset
// formulas (text paragraphs holding TeX, display blocks and TeX fences).
struct ReadingSegment {
    enum class Kind { markdown, mermaid, math };
    Kind kind = Kind::markdown;
    QString text; // Markdown; a diagram's source; Markdown with TeX
    bool operator==(const ReadingSegment &) const = default;
};

class KnowledgeReadingView : public QScrollArea {
    Q_OBJECT
  public:
    static constexpr int previewLimit = 12000;
    // The original text grows with its text up to this height, then scrolls.
    static constexpr int originalHeight = 420;

    // `assets`: the studio's pictures a note refers to; `renderers`: what
    // draws its diagrams and formulas; `preview`: the large preview of the
    // item's pictures.
    KnowledgeReadingView(KnowledgeReadingInput input, NoteAssetLoader assets, const RichRenderers &renderers,
                         MaterialImagePreviewOpener preview, QWidget *parent = nullptr);

    const KnowledgeDraft &draft() const { return input_.draft; }
    // The body as shown: legacy preview, limit and a note file's own title line applied.
    static QString displayedText(const KnowledgeDraft &draft, bool fullText, bool legacyPreview);
    // In order; consecutive paragraphs of one kind stay one segment.
    static QList<ReadingSegment> segments(const QString &markdown);
    // At most this many typeset blocks per body (each is a web page); later formulas stay text.
    static constexpr int typesetLimit = 24;

    // The related items, once they are worked out (off the main thread by the page).
    void setRelated(const QList<KnowledgeSearchIndex::Related> &related);
    // The search text marked in the title.
    void setQuery(const QString &query);
    const KnowledgeReadingInput &input() const { return input_; }
    // The body holds changes journalled by the editor and not yet saved.
    bool showsUnsavedChanges() const { return recovered_; }

    // The menu as it is built when opened (for tests).
    QMenu *menu() const { return menu_; }
    void rebuildMenu();
    QLabel *titleLabel() const { return title_; }
    NoteMarkdownView *body() const { return bodyView_; }
    // The body's parts are still being found on a worker (the body shown before stays until then).
    bool bodyPending() const { return bodyPending_; }
    // Diagrams and typeset formulas after the first text part, in order.
    QList<QWidget *> bodyBlocks() const;
    QPushButton *showAllButton() const { return showAll_; }
    bool copied() const { return copied_; }

  protected:
    void changeEvent(QEvent *event) override;

  private:
    void build();
    // Title and body ink for the current appearance.
    void applyInk();
    QWidget *buildHeader();
    QWidget *buildActionBar();
    QWidget *buildRecognitionPanel();
    QWidget *buildBody();
    QWidget *buildOriginal();
    QWidget *buildDetails();
    QWidget *buildRelated();
    void refreshBody();
    // The body's parts: its text, diagrams and formulas, past the typeset limit as text.
    static QList<ReadingSegment> shownParts(const QString &text);
    void showBody(QList<ReadingSegment> parts);
    // A longer body's parts are found on a worker.
    static constexpr qsizetype nearbySegmentsLimit = 32'000;
    qint64 bodyGeneration_ = 0;
    bool bodyPending_ = false;
    void showText(NoteMarkdownView *view, const QString &markdown);
    // The reading body of the text the editor journalled, when it differs.
    void readJournal();

    KnowledgeReadingInput input_;
    NoteAssetLoader assets_;
    RichRenderers renderers_;
    MaterialImagePreviewOpener preview_;
    bool fullText_ = false;
    bool copied_ = false;
    bool recovered_ = false;
    bool previewLegacy_ = false;
    bool fullOriginal_ = false;
    QVBoxLayout *column_ = nullptr;
    QLabel *title_ = nullptr;
    QMenu *menu_ = nullptr;
    NoteMarkdownView *bodyView_ = nullptr;
    QLabel *bodyNotice_ = nullptr;
    QWidget *bodyBlocks_ = nullptr;
    QList<ReadingSegment> shownBlocks_;
    QPushButton *showAll_ = nullptr;
    QPushButton *legacyToggle_ = nullptr;
    QWidget *related_ = nullptr;
};

} // namespace tessaron
