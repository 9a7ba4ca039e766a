#pragma once

#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"
#include "ocr/table/ocr_table_draft.h"
#include "ocr/text/ocr_document.h"

#include <QDialog>
#include <QFuture>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QWidget;

namespace tessaron {

class AIKeyStore;
class OCRKnowledgeImport;
class OcrKnowledgeWorkspace;

// Who hands an image to the result window.
enum class OcrResultSource { captureOverlay, pinnedImage, workspaceHome };

class ResultPanel;

// Recognises the image in the result window and shows it there. The capture
// overlay's run also copies the text and says so.
void recognizeTextInResultWindow(ResultPanel &panel, const QImage &image, OcrResultSource source);

// The window that shows the text recognised in one image: progress, time-out,
// failure and retry, then an editable draft to copy, review and save.
class ResultPanel : public QWidget {
    Q_OBJECT
  public:
    enum class RecognitionState { idle, recognizing, ready, failed };
    using Recognizer = std::function<QFuture<OcrLines>(const QImage &, OCRWork::Context)>;
    using Completion = std::function<void(const OcrDocument &)>;

    // The studio's full preview of recognised text, which lives in a later
    // layer: the draft's title and text, the import into knowledge (empty
    // when there is no knowledge folder) and the close action.
    using ContentPreview = std::function<QWidget *(const QString &title, const QString &markdown,
                                                   std::function<QFuture<void>()> importToKnowledge,
                                                   std::function<void()> close, QWidget *parent)>;

    // What the window reaches in later layers, built by the application.
    struct Services {
        // The run recognizeTextInResultWindow() starts.
        Recognizer recognize;
        // The knowledge workspace; without it saving and importing are disabled.
        std::shared_ptr<OcrKnowledgeWorkspace> workspace;
        // Without it only text with tables has a preview.
        ContentPreview preview;
        // The title a text suggests for its screenshot actions (the library's
        // rule); without it, or when it has none, the scene's own name.
        std::function<std::optional<QString>(const QString &text)> derivedTitle;
        // The translation window's way to the AI settings page.
        std::function<void()> openAISettings;
        // Where the structured review, the screenshot actions and the translation read the provider's key;
        // without it a cloud request says AI is not set up.
        std::shared_ptr<AIKeyStore> keys;
    };

    explicit ResultPanel(Services services, QWidget *parent = nullptr);
    ~ResultPanel() override;
    Services &services() { return services_; }

    // Replaces whatever runs; returns at once.
    void startRecognition(const QImage &image, Recognizer recognizer, Completion completion);
    void show(const QString &title, const QString &text, const QString &notice, const std::optional<QString> &original,
              const QImage &image);
    void setState(RecognitionState state, const QString &status);
    void resetRecognition();

    void retryRecognition();
    void cancelCurrentRecognition();
    void closeWindow();

    // Text actions.
    void copyAll();
    bool copyTable();
    bool copyTables(QMimeData &mime);
    void formatCode();
    void toggleOriginal();
    void openPreviousCorrection();
    void editChanged();
    void dismissAccessorySheet();

    // Review, preview and note actions.
    void reviewRecognition();
    void recognizeStructured();
    void previewResult();
    void saveOrViewNote();
    void openScreenshotActions();
    void openTranslation();
    bool applyReviewedLine(int index, const QString &oldText, const QString &newText);
    void applyTableEdit(const QString &markdown, const QList<OCRTableDraft::Table> &tables);
    void closeImportSheet(bool imported);
    void updateNoteButton();
    bool isNoteCurrent() const;

    // The seconds a run of this image may take before it is stopped.
    static double timeoutFor(const QSize &pixels);
    std::optional<double> recognitionTimeout;

    // State, for the application and for tests.
    RecognitionState recognitionState() const { return state_; }
    QString shownText() const;
    QString draftText() const;
    QString statusText() const;
    QString countText() const;
    const QUuid &recognitionGeneration() const { return generation_; }
    const OcrLines &reviewLines() const { return reviewLines_; }
    const std::optional<OCRTableReview> &tableReview() const { return tableReview_; }
    const QMap<int, QString> &reviewedText() const { return reviewedText_; }
    const std::optional<QString> &previousCorrection() const { return previousCorrection_; }
    const std::optional<QString> &savedNotePath() const { return savedNotePath_; }
    bool savingNote() const { return savingNote_; }
    bool isShowingOriginal() const { return showingOriginal_; }
    bool timeoutRunning() const;
    QDialog *accessoryPanel() const { return accessoryPanel_; }
    QPlainTextEdit *textView() const { return textView_; }
    QPushButton *noteButton() const { return noteButton_; }
    QPushButton *reviewButton() const { return reviewButton_; }

  signals:
    void stateChanged();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    // Everything show() does before the window comes up.
    void fill(const QString &title, const QString &text, const QString &notice, const std::optional<QString> &original,
              const QImage &image);
    // Brings the window up (back from minimised), in front and focused.
    void present();
    Services services_;
    QPushButton *button(const QString &title, void (ResultPanel::*action)(), const char *name);
    void startTimeout(const QUuid &generation, double seconds);
    void timeoutTick(const QUuid &generation);
    void recognitionFinished(const QUuid &generation, QFuture<OcrLines> future, const QImage &image,
                             const Completion &completion);
    void applyCodeHighlighting(QPlainTextEdit *view);
    void replaceDraft(const QString &text);
    void showSheet(QDialog *sheet);
    void updatePreviewButton();
    void showContentPreview(const QString &markdown);

    QPlainTextEdit *textView_ = nullptr;
    QPlainTextEdit *originalView_ = nullptr;
    QToolButton *previousButton_ = nullptr;
    std::optional<QString> previousCorrection_;
    QString initialDraft_;
    QWidget *statusView_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *retryButton_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
    QList<QWidget *> resultControls_;
    QFuture<OcrLines> recognitionTask_;
    std::shared_ptr<CancellationSource> recognitionCancellation_;
    QTimer *recognitionDeadline_ = nullptr;
    double deadlineAt_ = 0;
    std::optional<OCRProgress> recognitionProgress_;
    QUuid generation_ = QUuid::createUuid();
    std::function<void()> retry_;
    RecognitionState state_ = RecognitionState::idle;
    QLabel *countLabel_ = nullptr;
    QPushButton *originalButton_ = nullptr;
    QPushButton *codeButton_ = nullptr;
    QPushButton *previewButton_ = nullptr;
    QPushButton *copyTableButton_ = nullptr;
    QPushButton *structuredButton_ = nullptr;
    QPushButton *sceneButton_ = nullptr;
    QPushButton *translateButton_ = nullptr;
    QPushButton *copyAllButton_ = nullptr;
    std::optional<QString> originalText_;
    QImage sourceImage_;
    OcrLines reviewLines_;
    std::optional<OCRTableReview> tableReview_;
    QMap<int, QString> reviewedText_;
    QPushButton *reviewButton_ = nullptr;
    QPointer<QDialog> accessoryPanel_;
    bool showingOriginal_ = false;
    QPushButton *noteButton_ = nullptr;
    std::shared_ptr<OCRKnowledgeImport> noteImport_;
    std::optional<QString> savedNotePath_;
    bool savingNote_ = false;
    bool importedFlag_ = false;
    // The last note saved from this window, whatever run it was saved in: a
    // later save of the same text opens it instead of writing a second note.
    struct SavedNote {
        QString markdown;
        QString path;
        std::shared_ptr<OCRKnowledgeImport> import;
    };
    std::optional<SavedNote> savedNote_;
    std::optional<QString> pendingSave_; // the text of a save still running
};

} // namespace tessaron
