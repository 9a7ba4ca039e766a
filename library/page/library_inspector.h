#pragma once

#include "library/page/library_page_services.h"
#include "library/store/library_entry.h"

#include <QScrollArea>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QProgressBar;

namespace tessaron {

namespace core {
class ObserverToken;
}

class LibraryStore;

// The details pane of one selected screenshot: title with renaming, a large
// thumbnail, date and size, actions, the recognised text with its state, and
// the tags. Every change goes through the library service.
class LibraryInspector : public QScrollArea {
    Q_OBJECT
  public:
    // Every change goes through `library`, which outlives the pane.
    LibraryInspector(LibraryStore &library, LibraryPageServices services, QString directory, QWidget *parent = nullptr);
    ~LibraryInspector() override;

    // Another id starts afresh; the same id keeps an ongoing rename.
    void setEntry(const LibraryEntry &entry);
    const std::optional<LibraryEntry> &entry() const { return entry_; }

    std::function<void(const LibraryEntry &)> preview;
    std::function<void()> close;

    void beginRename();
    void commitRename();
    void cancelRename();
    void finishRename(bool ok);
    bool renaming() const { return renaming_; }

    // "ai.scene.technical", "ai.scene.general" or "ai.scene.article".
    static QString sceneHintKey(const QString &text);
    // Whitespace collapsed, first 120 characters.
    static QString normalizedTitle(const QString &text);
    // The watermark lines recognition removed: each once, in code-point
    // order, the first 30, one per line.
    static QString removedWatermarkLines(const LibraryEntry &entry);

    // Switches the shown text between filtered and unfiltered.
    void toggleWatermarkFiltering();
    void setWatermarkComparison(bool expanded);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void refresh();
    void loadThumbnail();

    LibraryStore &library_;
    const LibraryPageServices services_;
    QString directory_;
    // Progress reports arrive as library changes; the page re-queries on
    // them, but the bar follows at once.
    std::unique_ptr<core::ObserverToken> changed_;
    std::optional<LibraryEntry> entry_;
    bool renaming_ = false;
    bool renameSaving_ = false;
    bool renameError_ = false;
    QString thumbFor_;

    QLabel *title_;
    QToolButton *pencil_;
    QWidget *renameRow_;
    QLineEdit *titleField_;
    QToolButton *saveTitle_;
    QToolButton *cancelTitle_;
    QLabel *renameErrorText_;
    QPushButton *thumbnail_;
    QLabel *date_;
    QLabel *size_;
    QPushButton *favorite_;
    QPushButton *create_;
    QPushButton *collect_;
    QPushButton *addChat_;
    QPushButton *edit_;
    QPushButton *related_;
    QWidget *aiBox_;
    QLabel *sceneHint_;
    QPushButton *aiOpen_;
    QPushButton *copyText_;
    QWidget *watermarkNotice_;
    QLabel *watermarkIcon_;
    QLabel *watermark_;
    QPushButton *watermarkCompare_;
    QPushButton *watermarkSwitch_;
    QWidget *watermarkDetails_;
    QLabel *watermarkLines_;
    bool watermarkExpanded_ = false;
    QLabel *text_;
    QLabel *state_;
    QProgressBar *progress_;
    QWidget *enrichment_;
    QPushButton *cancelEnrichment_;
    QPushButton *recognizeAgain_;
    QPushButton *retryTags_;
    QGridLayout *enrichmentCommands_;
    QLabel *tags_;
};

} // namespace tessaron
