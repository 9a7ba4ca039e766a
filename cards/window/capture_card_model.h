#pragma once

// The state behind one card window: the card being edited, its pagination
// and the drawn page, the flags of every background activity (source
// preparation, recognition, AI summary, drawing, export), the status texts
// the window shows and the stored cards. Lives on the main thread; layout and
// drawing run on a render thread of their own, recognition and the summary
// in their own tasks, and a late result of work that no longer belongs to the
// card on screen is dropped.

#include "ai/ai_client.h"
#include "cards/document/capture_card_store.h"
#include "cards/document/capture_card_text_input.h"
#include "cards/summary/capture_card_summary_pipeline.h"
#include "cards/window/capture_card_model_services.h"
#include "core/boot_clock_deadline.h"
#include "ocr/engines/ocr_line.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

class CardMetric;
struct CaptureCardLayout;
struct LibraryArchiveMetadata;

class CaptureCardModel : public QObject {
    Q_OBJECT
  public:
    // The clock the deadlines and the refresh wait measure on (tests jump it
    // as a suspend would); none is the boot clock.
    struct DeadlineClock {
        BootClockDeadline::Clock now;
        std::chrono::milliseconds longestWait{0};
    };

    CaptureCardModel(const CaptureCardDocument &document, CaptureCardStore store, CaptureCardModelServices services,
                     QObject *parent = nullptr);
    CaptureCardModel(const CaptureCardDocument &document, CaptureCardStore store, CaptureCardModelServices services,
                     DeadlineClock clock, QObject *parent = nullptr);
    ~CaptureCardModel() override;

    const CaptureCardModelServices &services() const { return services_; }

    // Published state (every change emits changed()).
    const CaptureCardDocument &document() const { return document_; }
    // A write from the editor: stores the document and draws the card again.
    void setDocument(const CaptureCardDocument &document);
    const QImage &preview() const { return preview_; }
    const CaptureCardLayout *layout() const { return layout_.get(); }
    int selectedPage() const { return selectedPage_; }
    int pageCount() const;
    const QStringList &history() const { return history_; }
    bool rendering() const { return rendering_; }
    bool preparing() const { return preparing_; }
    bool recognizing() const { return recognizing_; }
    bool summarizing() const { return summarizing_; }
    bool exporting() const { return exporting_; }
    // A panel asking where to export is up (or hidden with its card by a
    // capture): the card is not left, closed or exported from meanwhile.
    bool choosingFile() const { return choosingFile_; }
    bool practiceHint() const { return practiceHint_; }
    void setPracticeHint(bool on);
    const QString &summaryProgress() const { return summaryProgress_; }
    const QString &summaryNotice() const { return summaryNotice_; }
    const QString &status() const { return status_; }
    const QString &renderError() const { return renderError_; }
    const QString &storageError() const { return storageError_; }
    const QString &blockedActionNotice() const { return blockedActionNotice_; }
    void setBlockedActionNotice(const QString &text);
    const QString &ocrProgress() const { return ocrProgress_; }

    // False once the window went away: every later result is dropped.
    bool active() const { return active_; }
    void deactivate();
    void cancelRender();
    void cancelPreparation();

    // Predicates the window binds to.
    bool canExport() const;
    bool isBusy() const;
    QString busyMessage() const;
    bool isSaved() const;
    bool hasUnsavedChanges() const { return !isSaved(); }
    bool isSavedToGallery() const;
    QString summarySourceText() const;
    bool canSummarize() const;
    QString suggestedFileName() const;

    void refreshPreview(bool pageOnly);
    bool save();
    void selectPage(int index);

    // Look changes.
    void setSeries(CaptureCardSeries series);
    void setStyle(CaptureCardStyle style);
    void setAutomaticSeries(bool on);

    // Leaving the card: another stored card, a card made from text, a delete.
    void open(const QUuid &id);
    // Throws CaptureCardError (finishCurrent, editorBusy) or the input error.
    void replace(const CaptureCardTextInput &input);
    void deleteCard(const QUuid &id);

    // The source image and its text.
    void prepareSource(const QImage &image);
    void recognizeText();
    void cancelRecognition();

    // The AI summary.
    void summarize();
    void cancelSummary();

    // Exports, all through startExport().
    using Operation = std::function<QFuture<void>()>;
    void startExport(const std::optional<QString> &message, Operation operation);
    void exportCurrentPage();
    void exportAllPages();
    void copyImage(const QImage &image);
    void saveToGallery();
    void sharePages();

    // Off the main thread: the pages written into a new folder inside `parent`
    // through a hidden staging folder; answers the new folder. Throws.
    static QString writeAllPages(const CaptureCardLayout &layout, const QString &parent, const QString &baseName,
                                 const std::function<bool()> &cancelled = {});
    static QString suggestedFileName(const QString &title);
    // Seconds allowed for reading an image of that size.
    static int recognitionDeadlineSeconds(int width, int height);

    // One AI call, blocking, off the main thread; `activity` is called
    // whenever part of its answer arrives and keeps the summary deadline off.
    using CompleteKnowledge =
        std::function<QString(const AIClientSnapshot &, const QString &system, const QString &user,
                              const AICancelCheck &cancel, const AIActivity &activity)>;

    // Replaceable for tests: the AI settings, the AI call, the OCR run, the
    // gallery, the panels and the file viewer.
    std::function<AIClientSnapshot()> aiClient;
    CompleteKnowledge completeKnowledge;
    std::function<QFuture<OcrLines>(const QImage &)> recognize;
    std::function<QFuture<void>(const QImage &, const LibraryArchiveMetadata &)> saveCardImage;
    // The panels answer later, once each: the path chosen, or none when
    // cancelled. Nothing waits on them meanwhile.
    using FileAnswer = std::function<void(const std::optional<QString> &path)>;
    std::function<void(const QString &proposedName, FileAnswer answer)> chooseExportFile;
    std::function<void(FileAnswer answer)> chooseExportFolder;
    std::function<void(const QString &folder)> revealFolder;
    std::function<void()> onShareReady;
    int summaryRequestTimeoutMs = 100'000;

  signals:
    void changed();

  private:
    struct SummaryRun;
    void normalise(CaptureCardDocument &document) const;
    void reloadHistory(bool intoStorageError);
    void startRender(quint64 generation);
    void finishRecognition();
    void endSummary();
    void armSummaryDeadline();
    void applySummary(const std::shared_ptr<SummaryRun> &run, const CaptureCardSummaryPipeline::Result &result);
    bool matchesSnapshot(const SummaryRun &run) const;
    void emitChanged() { emit changed(); }

    const CaptureCardModelServices services_;
    CaptureCardDocument document_;
    std::optional<CaptureCardDocument> savedDocument_;
    std::optional<CaptureCardDocument> gallerySavedDocument_;
    std::optional<int> gallerySavedPage_;
    CaptureCardStore store_;
    QImage preview_;
    std::shared_ptr<const CaptureCardLayout> layout_;
    int selectedPage_ = 0;
    QStringList history_;
    bool rendering_ = false;
    bool preparing_ = false;
    bool recognizing_ = false;
    bool summarizing_ = false;
    bool exporting_ = false;
    bool choosingFile_ = false;
    bool practiceHint_ = false;
    bool active_ = true;
    QString summaryProgress_, summaryNotice_, status_, renderError_, storageError_, blockedActionNotice_, ocrProgress_;

    QImage sourceImage_;
    quint64 renderGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> renderCancel_;
    quint64 preparationGeneration_ = 0;
    QUuid recognitionGeneration_ = QUuid::createUuid();
    QFuture<OcrLines> recognition_;
    BootClockDeadline *refreshWait_ = nullptr;
    BootClockDeadline *recognitionDeadline_ = nullptr;
    std::shared_ptr<CardMetric> recognitionMetric_;
    std::shared_ptr<CaptureCardSummaryPipeline> pipeline_;
    std::shared_ptr<SummaryRun> summaryRun_;
    std::shared_ptr<CardMetric> summaryMetric_;
    BootClockDeadline *summaryDeadline_ = nullptr;
};

} // namespace tessaron
