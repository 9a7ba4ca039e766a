#include "cards/window/capture_card_model.h"

#include "platform/user_defaults.h"

#include "ai/ai_errors.h"
#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_content.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/window/card_metric.h"
#include "core/continuation.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "library/store/library_entry.h"
#include "library/store/library_store.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_tiles.h"
#include "ocr/engines/ocr_work.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "imaging/image_encoding.h"
#include "controls/workspace_page.h"
#include "core/text.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tessaron {

namespace {

QString cap(CaptureUIKey key, const QStringList &arguments = {}) {
    return L10n::capture(key, arguments);
}

// A failure that carries its own sentence.
class CardMessageError : public Error, public LocalizedError {
  public:
    CardMessageError(const QString &domain, const QString &text) : Error(domain, 1, text), text_(text) {}
    std::optional<QString> errorDescription() const override { return text_; }

  private:
    QString text_;
};

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(core::unwrappedException(error));
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(Error(QStringLiteral("CaptureCard"), 0, QString()));
    }
}

// One thread draws the cards: a page is never drawn twice at once, and a
// window going away never waits for a drawing.
QThreadPool *renderPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        // A drawing still running finishes before the application takes its fonts down.
        qAddPostRoutine([] {
            renderPool()->clear();
            renderPool()->waitForDone();
        });
        return p;
    }();
    return pool;
}

BootClockDeadline *newDeadline(const CaptureCardModel::DeadlineClock &clock, QObject *parent) {
    return new BootClockDeadline(clock.now, clock.longestWait, parent);
}

bool isBlank(const QString &text) {
    return text.trimmed().isEmpty();
}

bool tooLongForSummary(const QString &text) {
    // No character is shorter than one code unit: counted only when it could matter.
    return text.toUtf8().size() > 8'000'000 || (text.size() > 2'000'000 && core::graphemeCount(text) > 2'000'000);
}

QByteArray encodePage(const CaptureCardLayout &layout, int index) {
    const QImage image = layout.renderPage(index);
    QByteArray png = encodePNG(image);
    if (png.isEmpty()) throw CaptureCardError(CaptureCardError::image);
    return png;
}

QFuture<void> failedFuture(std::exception_ptr error) {
    QPromise<void> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

} // namespace

struct CaptureCardModel::SummaryRun {
    QUuid generation = QUuid::createUuid();
    std::shared_ptr<CardMetric> metric;
    QString text;
    CaptureCardDocument snapshot;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> conflict{false};
    std::atomic<qint64> lastActivityMs{-1'000'000};
};

CaptureCardModel::CaptureCardModel(const CaptureCardDocument &document, CaptureCardStore store,
                                   CaptureCardModelServices services, QObject *parent)
    : CaptureCardModel(document, std::move(store), std::move(services), DeadlineClock{}, parent) {}

CaptureCardModel::CaptureCardModel(const CaptureCardDocument &document, CaptureCardStore store,
                                   CaptureCardModelServices services, DeadlineClock clock, QObject *parent)
    : QObject(parent), services_(std::move(services)), store_(std::move(store)),
      renderCancel_(std::make_shared<std::atomic<bool>>(false)),
      pipeline_(std::make_shared<CaptureCardSummaryPipeline>()) {
    aiClient = [keys = services_.keys] { return AIClientSnapshot::settings(platform::UserDefaults::standard(), keys); };
    completeKnowledge = [](const AIClientSnapshot &client, const QString &system, const QString &user,
                           const AICancelCheck &cancel, const AIActivity &activity) {
        return client.complete(system, user, std::nullopt, cancel, activity);
    };
    recognize = [ocr = services_.ocr](const QImage &image) {
        if (!ocr) return QtFuture::makeExceptionalFuture<OcrLines>(std::make_exception_ptr(OcrError()));
        return ocr->runTrackedOCRAsync([image] { return image; }) |
               core::then(QCoreApplication::instance(), [](const TrackedOcrResult &r) { return r.lines; });
    };
    if (LibraryStore *library = services_.library)
        saveCardImage = [library](const QImage &image, const LibraryArchiveMetadata &metadata) {
            return library->saveToGallery(image, metadata) |
                   core::then(QCoreApplication::instance(), [](const LibraryEntry &) {});
        };
    // On the boot clock: a suspend counts towards every limit and wait.
    refreshWait_ = newDeadline(clock, this);
    recognitionDeadline_ = newDeadline(clock, this);
    summaryDeadline_ = newDeadline(clock, this);

    document_ = document;
    normalise(document_);
    if (document_.summaryIncomplete.value_or(false)) summaryNotice_ = cap(CaptureUIKey::card_summaryPartial);
    reloadHistory(true);
    refreshPreview(false);
}

CaptureCardModel::~CaptureCardModel() {
    active_ = false;
    renderCancel_->store(true);
    if (summaryRun_) summaryRun_->cancelled.store(true);
    if (recognition_.isRunning()) recognition_.cancel();
}

void CaptureCardModel::normalise(CaptureCardDocument &d) const {
    if (d.series == CaptureCardSeries::sky || d.series == CaptureCardSeries::peach) {
        if (!d.palette)
            d.palette = d.series == CaptureCardSeries::sky ? CaptureCardPalette::sky : CaptureCardPalette::rose;
        d.series = CaptureCardSeries::illustrated;
    }
    if (!d.cardDate) d.cardDate = d.updatedAt;
    if (d.title.isEmpty()) d.title = captureCardTitle(d.body);
}

void CaptureCardModel::reloadHistory(bool intoStorageError) {
    try {
        history_ = store_.listCardDocuments();
    } catch (const std::exception &error) {
        if (intoStorageError) storageError_ = L10n::describe(error);
    }
}

int CaptureCardModel::pageCount() const {
    return layout_ ? std::max<int>(1, int(layout_->pages.size())) : 1;
}

void CaptureCardModel::setDocument(const CaptureCardDocument &document) {
    document_ = document;
    if (summaryRun_ && !matchesSnapshot(*summaryRun_)) summaryRun_->conflict.store(true);
    emitChanged();
    refreshPreview(false);
}

void CaptureCardModel::setPracticeHint(bool on) {
    if (practiceHint_ == on) return;
    practiceHint_ = on;
    emitChanged();
}

void CaptureCardModel::setBlockedActionNotice(const QString &text) {
    if (blockedActionNotice_ == text) return;
    blockedActionNotice_ = text;
    emitChanged();
}

void CaptureCardModel::deactivate() {
    active_ = false;
}

void CaptureCardModel::cancelRender() {
    ++renderGeneration_;
    refreshWait_->cancel();
    renderCancel_->store(true);
}

void CaptureCardModel::cancelPreparation() {
    ++preparationGeneration_;
}

// ---- predicates

bool CaptureCardModel::canExport() const {
    const CaptureCardDocument &d = document_;
    if (d.summarySource && d.body.isEmpty() && d.mode != CaptureCardMode::image) return false;
    if (preparing_ || recognizing_ || summarizing_) return false;
    if (d.mode == CaptureCardMode::knowledge && !d.knowledge) return false;
    if (rendering_ || exporting_ || choosingFile_) return false;
    if (!renderError_.isEmpty()) return false;
    if (!layout_ || !(layout_->document == d)) return false;
    if (preview_.isNull()) return false;
    if (d.mode == CaptureCardMode::image) return true;
    return !isBlank(d.title) || !isBlank(d.body);
}

bool CaptureCardModel::isBusy() const {
    return exporting_ || preparing_ || recognizing_ || summarizing_;
}

QString CaptureCardModel::busyMessage() const {
    if (exporting_) return cap(CaptureUIKey::card_outputBusy);
    if (preparing_) return cap(CaptureUIKey::card_preparing);
    if (recognizing_) return ocrProgress_.isEmpty() ? cap(CaptureUIKey::card_recognizing) : ocrProgress_;
    return summaryProgress_;
}

bool CaptureCardModel::isSaved() const {
    return savedDocument_ && *savedDocument_ == document_ && storageError_.isEmpty();
}

bool CaptureCardModel::isSavedToGallery() const {
    return gallerySavedDocument_ && *gallerySavedDocument_ == document_ && gallerySavedPage_ &&
           *gallerySavedPage_ == selectedPage_;
}

QString CaptureCardModel::summarySourceText() const {
    if (document_.summarySource) return *document_.summarySource;
    if (!document_.inputKind && document_.sourceText) return *document_.sourceText;
    return document_.body;
}

bool CaptureCardModel::canSummarize() const {
    return !preparing_ && !recognizing_ && !summarizing_ && !exporting_ && !isBlank(summarySourceText());
}

QString CaptureCardModel::suggestedFileName() const {
    return suggestedFileName(document_.title);
}

QString CaptureCardModel::suggestedFileName(const QString &title) {
    static const QString forbidden = QStringLiteral("/\\:?*\"<>|");
    QStringList pieces;
    QString piece;
    for (const QChar c : title) {
        if (forbidden.contains(c) || c.category() == QChar::Other_Control) {
            pieces << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces << piece;
    const QString joined = pieces.join(QLatin1Char(' ')).trimmed();
    return joined.isEmpty() ? QStringLiteral("Tessaron-Card") : joined.left(50);
}

// ---- preview

void CaptureCardModel::refreshPreview(bool pageOnly) {
    if (!active_) return;
    const quint64 generation = ++renderGeneration_;
    renderCancel_->store(true);
    renderCancel_ = std::make_shared<std::atomic<bool>>(false);
    rendering_ = true;
    renderError_.clear();
    emitChanged();
    if (pageOnly) {
        refreshWait_->cancel();
        startRender(generation);
        return;
    }
    // A burst of edits (typing) is drawn once.
    refreshWait_->start(std::chrono::milliseconds(180), [this, generation] {
        if (generation == renderGeneration_) startRender(generation);
    });
}

void CaptureCardModel::startRender(quint64 generation) {
    struct Drawn {
        std::shared_ptr<const CaptureCardLayout> layout;
        QImage image;
        int page = 0;
    };
    const CaptureCardDocument document = document_;
    std::shared_ptr<const CaptureCardLayout> layout = layout_;
    const int page = selectedPage_;
    std::shared_ptr<std::atomic<bool>> cancel = renderCancel_;
    std::shared_ptr<CardMetric> metric =
        CardMetric::begin(services_.analytics, AnalyticsAction::cardRender, AnalyticsStage::rendering);
    auto cancelled = [cancel] { return cancel->load(); };
    QFuture<Drawn> work = QtConcurrent::run(renderPool(), [document, layout, page, cancelled]() -> Drawn {
        if (cancelled()) throw AICancelledError();
        Drawn drawn;
        if (layout && layout->document == document)
            drawn.layout = layout;
        else
            drawn.layout = std::make_shared<const CaptureCardLayout>(document, cancelled);
        if (cancelled()) throw AICancelledError();
        const int count = int(drawn.layout->pages.size());
        drawn.page = std::clamp(page, 0, std::max(0, count - 1));
        drawn.image = drawn.layout->renderPage(drawn.page);
        return drawn;
    });
    core::then(work, this, [this, generation, document, metric](QFuture<Drawn> done) {
        const bool superseded = generation != renderGeneration_;
        const bool current = !superseded && active_ && document_ == document;
        try {
            Drawn drawn = done.result();
            if (superseded) throw AICancelledError();
            if (!current) {
                metric->finish(AnalyticsResult::cancelled, AnalyticsError::none);
                return;
            }
            layout_ = std::move(drawn.layout);
            selectedPage_ = drawn.page;
            preview_ = std::move(drawn.image);
            rendering_ = false;
            metric->finish(AnalyticsResult::success, AnalyticsError::none);
            emitChanged();
            if (!isSaved()) save();
        } catch (...) {
            metric->fail(std::current_exception(), AnalyticsError::renderFailed);
            if (!current) return;
            rendering_ = false;
            renderError_ = describe(std::current_exception());
            emitChanged();
            save();
        }
    });
}

bool CaptureCardModel::save() {
    CaptureCardDocument copy = document_;
    copy.updatedAt = core::toReferenceSeconds(QDateTime::currentDateTimeUtc());
    try {
        store_.saveCardDocument(copy);
    } catch (const std::exception &error) {
        storageError_ = cap(CaptureUIKey::card_saveFailed) + L10n::describe(error);
        emitChanged();
        return false;
    }
    savedDocument_ = document_;
    storageError_.clear();
    reloadHistory(true);
    emitChanged();
    return true;
}

void CaptureCardModel::selectPage(int index) {
    if (rendering_) return;
    if (!layout_ || !(layout_->document == document_)) return;
    if (index < 0 || index >= int(layout_->pages.size()) || index == selectedPage_) return;
    selectedPage_ = index;
    refreshPreview(true);
}

// ---- look

void CaptureCardModel::setSeries(CaptureCardSeries series) {
    CaptureCardDocument d = document_;
    d.series = series;
    d.automaticSeries = false;
    d.palette.reset();
    if (series == CaptureCardSeries::manuscript) {
        d.format = CaptureCardFormat::classic;
        d.palette = CaptureCardPalette::paper;
    }
    setDocument(d);
}

void CaptureCardModel::setStyle(CaptureCardStyle style) {
    CaptureCardDocument d = document_;
    d.style = style;
    d.series.reset();
    d.automaticSeries = false;
    d.palette.reset();
    setDocument(d);
}

void CaptureCardModel::setAutomaticSeries(bool on) {
    CaptureCardDocument d = document_;
    d.automaticSeries = on;
    if (on)
        d.series = d.knowledge && d.knowledge->recommendedSeries ? *d.knowledge->recommendedSeries
                                                                 : CaptureCardSeries::journal;
    setDocument(d);
}

// ---- opening, replacing, deleting

void CaptureCardModel::open(const QUuid &id) {
    if (exporting_) return;
    if (!save()) return;
    CaptureCardDocument loaded;
    try {
        loaded = store_.loadCardDocument(id);
    } catch (const std::exception &error) {
        status_ = L10n::describe(error);
        emitChanged();
        return;
    }
    normalise(loaded);
    cancelPreparation();
    preparing_ = false;
    cancelRecognition();
    cancelSummary();
    sourceImage_ = QImage();
    selectedPage_ = 0;
    status_.clear();
    document_ = loaded;
    summaryNotice_ = loaded.summaryIncomplete.value_or(false) ? cap(CaptureUIKey::card_summaryPartial) : QString();
    emitChanged();
    refreshPreview(false);
}

void CaptureCardModel::replace(const CaptureCardTextInput &input) {
    if (!active_ || isBusy() || choosingFile_) throw CaptureCardError(CaptureCardError::finishCurrent);
    CaptureCardDocument next = captureCardDocument(input);
    if (!save()) throw CaptureCardError(CaptureCardError::editorBusy);
    cancelRender();
    cancelPreparation();
    cancelRecognition();
    cancelSummary();
    pipeline_ = std::make_shared<CaptureCardSummaryPipeline>();
    sourceImage_ = QImage();
    selectedPage_ = 0;
    preview_ = QImage();
    layout_.reset();
    savedDocument_.reset();
    gallerySavedDocument_.reset();
    gallerySavedPage_.reset();
    status_.clear();
    summaryNotice_.clear();
    blockedActionNotice_.clear();
    practiceHint_ = false;
    document_ = next;
    emitChanged();
    refreshPreview(false);
}

void CaptureCardModel::deleteCard(const QUuid &id) {
    if (id == document_.id) return;
    try {
        store_.deleteCardDocument(id);
    } catch (const std::exception &error) {
        status_ = L10n::describe(error);
        emitChanged();
        return;
    }
    reloadHistory(true);
    emitChanged();
}

// ---- source image and recognition

void CaptureCardModel::prepareSource(const QImage &image) {
    sourceImage_ = image;
    preparing_ = true;
    emitChanged();
    const quint64 generation = ++preparationGeneration_;
    const QUuid id = document_.id;
    QFuture<QByteArray> work = QtConcurrent::run([image] {
        if (image.width() <= 0 || image.height() <= 0 || double(image.width()) * double(image.height()) > 64'000'000.0)
            throw CaptureCardError(CaptureCardError::image);
        QByteArray png = encodePNG(image);
        if (png.isEmpty() || png.size() > 24'000'000) throw CaptureCardError(CaptureCardError::image);
        return png;
    });
    core::then(work, this, [this, generation, id](QFuture<QByteArray> done) {
        if (!active_ || generation != preparationGeneration_ || document_.id != id) return;
        try {
            const QByteArray png = done.result();
            document_.sourcePNG = png;
            if (summaryRun_ && !matchesSnapshot(*summaryRun_)) summaryRun_->conflict.store(true);
            preparing_ = false;
            emitChanged();
            refreshPreview(false);
            if (document_.body.isEmpty() && document_.title.isEmpty()) recognizeText();
        } catch (...) {
            preparing_ = false;
            status_ = describe(std::current_exception());
            emitChanged();
        }
    });
}

int CaptureCardModel::recognitionDeadlineSeconds(int width, int height) {
    const auto tiles = qint64(TesseractTiles::plan(width, height, 1536).size());
    const qint64 seconds = 30 * tiles + 15;
    return int(seconds >= 45 ? std::min<qint64>(seconds, 600) + 3 : 48);
}

void CaptureCardModel::recognizeText() {
    if (preparing_ || recognizing_ || !active_) return;
    if (sourceImage_.isNull() && document_.sourcePNG) sourceImage_ = QImage::fromData(*document_.sourcePNG, "PNG");
    if (sourceImage_.isNull()) {
        status_ = cap(CaptureUIKey::card_imageError);
        emitChanged();
        return;
    }
    const QUuid generation = QUuid::createUuid();
    const QUuid id = document_.id;
    const QString title = document_.title;
    const QString body = document_.body;
    recognitionGeneration_ = generation;
    recognizing_ = true;
    status_.clear();
    ocrProgress_.clear();
    emitChanged();
    recognitionMetric_ =
        CardMetric::begin(services_.analytics, AnalyticsAction::ocrAutomatic, AnalyticsStage::recognition);
    std::shared_ptr<CardMetric> metric = recognitionMetric_;

    const std::chrono::seconds limit(recognitionDeadlineSeconds(sourceImage_.width(), sourceImage_.height()));
    recognitionDeadline_->start(limit, [this, generation, metric] {
        if (recognitionGeneration_ != generation) return;
        metric->finish(AnalyticsResult::failure, AnalyticsError::timeout);
        cancelRecognition();
        status_ = cap(CaptureUIKey::card_ocrFailed);
        emitChanged();
    });

    recognition_ = recognize(sourceImage_);
    core::then(recognition_, this, [this, generation, id, title, body, metric](QFuture<OcrLines> done) {
        // The error's own sentence is not shown; analytics keeps its kind.
        auto fail = [&](std::exception_ptr error) {
            metric->fail(error);
            if (!active_ || recognitionGeneration_ != generation) return;
            finishRecognition();
            status_ = cap(CaptureUIKey::card_ocrFailed);
            emitChanged();
        };
        OcrLines lines;
        try {
            lines = done.result();
        } catch (...) {
            return fail(std::current_exception());
        }
        if (recognitionGeneration_ != generation) return fail(std::make_exception_ptr(CancellationError()));
        if (!active_ || document_.id != id) {
            metric->finish(AnalyticsResult::cancelled, AnalyticsError::none);
            return;
        }
        const OcrDocument ocr(lines);
        const QString text = ocr.text;
        if (isBlank(text)) return fail(std::make_exception_ptr(OcrError(OcrError::noText)));
        if (document_.title != title || document_.body != body) {
            metric->finish(AnalyticsResult::failure, AnalyticsError::conflict);
            finishRecognition();
            status_ = cap(CaptureUIKey::card_editedDuringOCR);
            emitChanged();
            return;
        }
        if (tooLongForSummary(text))
            return fail(
                std::make_exception_ptr(CaptureCardTextInput::InputError(CaptureCardTextInput::InputError::tooLong)));
        CaptureCardDocument d = document_;
        d.sourceText = text;
        const bool longText = text.size() > 16'000;
        if (longText) {
            d.summarySource = text;
            d.body.clear();
        } else {
            d.summarySource.reset();
            d.body = text;
        }
        d.knowledge.reset();
        if (title.isEmpty()) d.title = captureCardTitle(text);
        finishRecognition();
        document_ = d;
        status_ = ocr.needsReview ? ocr.notice : cap(CaptureUIKey::card_ocrReady);
        metric->finish(AnalyticsResult::success, AnalyticsError::none);
        emitChanged();
        refreshPreview(false);
        if (longText) summarize();
    });
}

void CaptureCardModel::finishRecognition() {
    recognizing_ = false;
    recognitionDeadline_->cancel();
    recognition_ = {};
}

void CaptureCardModel::cancelRecognition() {
    if (recognitionMetric_) recognitionMetric_->finish(AnalyticsResult::cancelled, AnalyticsError::none);
    recognitionMetric_.reset();
    recognitionGeneration_ = QUuid::createUuid();
    if (recognition_.isRunning()) recognition_.cancel();
    recognition_ = {};
    recognitionDeadline_->cancel();
    if (recognizing_) {
        recognizing_ = false;
        emitChanged();
    }
}

// ---- summary

bool CaptureCardModel::matchesSnapshot(const SummaryRun &run) const {
    const CaptureCardDocument &d = document_;
    const CaptureCardDocument &s = run.snapshot;
    return d.id == s.id && summarySourceText() == run.text && d.body == s.body && d.title == s.title &&
           d.knowledge == s.knowledge;
}

void CaptureCardModel::summarize() {
    if (!canSummarize()) return;
    summaryMetric_ =
        CardMetric::begin(services_.analytics, AnalyticsAction::cardSummarize, AnalyticsStage::summarizing);
    const std::shared_ptr<CardMetric> metric = summaryMetric_;
    AIClientSnapshot client = aiClient();
    if (client.provider == AIProviderKind::off) {
        metric->finish(AnalyticsResult::failure, AnalyticsError::aiUnavailable);
        status_ = L10n::describe(AIError(AIError::notConfigured));
        summaryNotice_ = status_;
        emitChanged();
        return;
    }
    const QString text = summarySourceText();
    if (tooLongForSummary(text)) {
        const CaptureCardTextInput::InputError tooLong(CaptureCardTextInput::InputError::tooLong);
        metric->fail(std::make_exception_ptr(tooLong));
        status_ = L10n::describe(tooLong);
        summaryNotice_ = status_;
        emitChanged();
        return;
    }
    auto run = std::make_shared<SummaryRun>();
    run->metric = metric;
    run->text = text;
    run->snapshot = document_;
    summaryRun_ = run;
    summarizing_ = true;
    status_.clear();
    summaryNotice_.clear();
    summaryProgress_ = cap(CaptureUIKey::card_summarizing);
    emitChanged();
    // Also armed before the first report, so a first call that stalls still ends.
    armSummaryDeadline();

    QPointer<CaptureCardModel> self(this);
    std::shared_ptr<CaptureCardSummaryPipeline> pipeline = pipeline_;
    CompleteKnowledge complete = completeKnowledge;
    // Part of an answer arrived: the deadline starts again, at most four times
    // a second so a fast stream does not flood the main thread.
    auto activity = [self, run] {
        static const QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        const qint64 now = clock.elapsed();
        qint64 last = run->lastActivityMs.load();
        if (now - last < 250 || !run->lastActivityMs.compare_exchange_strong(last, now)) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run] {
                if (self && self->summaryRun_ == run && self->summarizing_) self->armSummaryDeadline();
            },
            Qt::QueuedConnection);
    };
    auto progress = [self, run](const CaptureCardSummaryPipeline::Progress &p) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run, p] {
                if (!self || self->summaryRun_ != run) return;
                QString message;
                const QStringList numbers{QString::number(p.index), QString::number(p.count)};
                if (p.repairing)
                    message = cap(CaptureUIKey::card_summaryRepairing);
                else if (p.reviewing)
                    message = cap(CaptureUIKey::card_summaryReviewing);
                else if (p.phase == CaptureCardSummaryPipeline::Phase::reducing)
                    message = cap(CaptureUIKey::card_summaryReducing, numbers);
                else if (p.count < 2)
                    message = cap(CaptureUIKey::card_summarizing);
                else
                    message = cap(CaptureUIKey::card_summaryReading, numbers);
                self->summaryProgress_ = message;
                self->armSummaryDeadline();
                self->emitChanged();
            },
            Qt::QueuedConnection);
    };
    QFuture<CaptureCardSummaryPipeline::Result> work =
        QtConcurrent::run([pipeline, complete, progress, activity, run, client]() mutable {
            if (client.provider != AIProviderKind::off && client.provider != AIProviderKind::ollama &&
                client.provider != AIProviderKind::onDevice && client.provider != AIProviderKind::localCLI)
                client.withStoredKey();
            auto guarded = [&complete, &activity, run](const AIClientSnapshot &c, const QString &system,
                                                       const QString &user) {
                if (run->cancelled.load()) throw AICancelledError();
                if (run->conflict.load())
                    throw CardMessageError(QStringLiteral("CaptureCardSummary"),
                                           L10n::capture(CaptureUIKey::card_editedDuringOCR));
                return complete(
                    c, system, user, [run] { return run->cancelled.load(); }, activity);
            };
            return pipeline->summarize(run->text, client, guarded, progress, [run] { return run->cancelled.load(); });
        });
    core::then(work, this, [this, run](QFuture<CaptureCardSummaryPipeline::Result> done) {
        const bool current = active_ && summaryRun_ == run;
        CaptureCardSummaryPipeline::Result result;
        try {
            result = done.result();
            if (run->cancelled.load()) throw AICancelledError();
        } catch (...) {
            run->metric->fail(std::current_exception());
            if (!current) return;
            endSummary();
            status_ = describe(std::current_exception());
            summaryNotice_ = status_;
            emitChanged();
            return;
        }
        if (!current) {
            run->metric->finish(AnalyticsResult::cancelled, AnalyticsError::none);
            return;
        }
        applySummary(run, result);
    });
}

void CaptureCardModel::applySummary(const std::shared_ptr<SummaryRun> &run,
                                    const CaptureCardSummaryPipeline::Result &result) {
    if (!matchesSnapshot(*run)) {
        run->metric->finish(AnalyticsResult::failure, AnalyticsError::conflict);
        endSummary();
        status_ = cap(CaptureUIKey::card_editedDuringOCR);
        summaryNotice_ = status_;
        emitChanged();
        return;
    }
    CaptureCardDocument d = document_;
    if (!d.inputKind) d.sourceText = run->text;
    if (run->text.size() > 16'000) {
        d.summarySource = run->text;
        QStringList lines{result.knowledge.summary};
        for (const auto &point : result.knowledge.points) lines << QStringLiteral("- ") + point.text;
        d.body = lines.join(QStringLiteral("\n\n"));
    }
    if (!(run->snapshot.sourceURL && !isBlank(run->snapshot.title))) d.title = result.title;
    d.knowledge = result.knowledge;
    d.mode = CaptureCardMode::knowledge;
    d.summaryIncomplete = result.notice.has_value();
    if (!d.series) d.series = CaptureCardSeries::illustrated;
    d.cardDate = result.knowledge.generatedAt;
    if (d.automaticSeries.value_or(false))
        d.series = result.knowledge.recommendedSeries.value_or(CaptureCardSeries::journal);
    endSummary();
    document_ = d;
    if (result.notice) {
        status_ = *result.notice;
        summaryNotice_ = *result.notice;
        run->metric->finish(AnalyticsResult::failure, AnalyticsError::partialOutput);
    } else {
        pipeline_ = std::make_shared<CaptureCardSummaryPipeline>();
        status_ = cap(CaptureUIKey::card_aiReady);
        summaryNotice_.clear();
        run->metric->finish(AnalyticsResult::success, AnalyticsError::none);
    }
    emitChanged();
    refreshPreview(false);
}

void CaptureCardModel::armSummaryDeadline() {
    const std::shared_ptr<SummaryRun> run = summaryRun_;
    summaryDeadline_->start(std::chrono::milliseconds(summaryRequestTimeoutMs), [this, run] {
        if (summaryRun_ != run) return;
        run->metric->finish(AnalyticsResult::failure, AnalyticsError::timeout);
        cancelSummary();
        status_ = cap(CaptureUIKey::card_aiTimeout);
        summaryNotice_ = status_;
        emitChanged();
    });
}

void CaptureCardModel::cancelSummary() {
    if (summaryMetric_) summaryMetric_->finish(AnalyticsResult::cancelled, AnalyticsError::none);
    summaryMetric_.reset();
    const bool running = summaryRun_ != nullptr;
    if (summaryRun_) summaryRun_->cancelled.store(true);
    summaryRun_.reset();
    endSummary();
    if (running) {
        status_ = cap(CaptureUIKey::card_summaryCancelled);
        summaryNotice_ = status_;
    }
    emitChanged();
}

void CaptureCardModel::endSummary() {
    summarizing_ = false;
    summaryProgress_.clear();
    summaryDeadline_->cancel();
    summaryRun_.reset();
}

// ---- exports

void CaptureCardModel::startExport(const std::optional<QString> &message, Operation operation) {
    exporting_ = true;
    status_.clear();
    emitChanged();
    std::shared_ptr<CardMetric> metric =
        CardMetric::begin(services_.analytics, AnalyticsAction::cardExport, AnalyticsStage::delivery);
    QFuture<void> work;
    try {
        work = operation();
    } catch (...) {
        work = failedFuture(std::current_exception());
    }
    // An export outlives its window: its outcome is recorded either way.
    QPointer<CaptureCardModel> self(this);
    core::then(work, QCoreApplication::instance(), [self, message, metric](QFuture<void> done) {
        QString status;
        try {
            done.waitForFinished();
            metric->finish(AnalyticsResult::success, AnalyticsError::none);
            status = message.value_or(cap(CaptureUIKey::card_outputReady));
        } catch (...) {
            metric->fail(std::current_exception(), AnalyticsError::outputFailed);
            status = describe(std::current_exception());
        }
        if (!self) return;
        self->status_ = status;
        self->exporting_ = false;
        self->emitChanged();
    });
}

void CaptureCardModel::exportCurrentPage() {
    if (!canExport() || !layout_ || !chooseExportFile) return;
    const QString proposed =
        suggestedFileName() + QLatin1Char('-') + QString::number(selectedPage_ + 1) + QStringLiteral(".png");
    // The page shown as the user asked is the one written.
    std::shared_ptr<const CaptureCardLayout> layout = layout_;
    const int page = selectedPage_;
    QPointer<CaptureCardModel> self(this);
    choosingFile_ = true;
    emitChanged();
    chooseExportFile(proposed, [self, layout, page](const std::optional<QString> &path) {
        if (!self || !std::exchange(self->choosingFile_, false)) return;
        self->emitChanged();
        if (!self->active_ || !path || path->isEmpty()) return;
        const QString file = *path;
        self->startExport(std::nullopt, [layout, page, file] {
            return QtConcurrent::run([layout, page, file] {
                core::writeFileAtomically(file, encodePage(*layout, page), core::FileProtection::Shared);
            });
        });
    });
}

QString CaptureCardModel::writeAllPages(const CaptureCardLayout &layout, const QString &parent, const QString &baseName,
                                        const std::function<bool()> &cancelled) {
    const QString staging =
        QDir(parent).filePath(QStringLiteral(".tessaron-cards-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString final_ = QDir(parent).filePath(baseName + QLatin1Char('-') +
                                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8));
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0) throw posixError(errno);
    try {
        for (int i = 0; i < int(layout.pages.size()); ++i) {
            if (cancelled && cancelled()) throw AICancelledError();
            const QString name = QString::asprintf("%02d.png", i + 1);
            core::writeFileAtomically(QDir(staging).filePath(name), encodePage(layout, i),
                                      core::FileProtection::Shared);
        }
        if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(final_).constData()) != 0)
            throw posixError(errno);
    } catch (...) {
        core::removeTree(staging);
        throw;
    }
    return final_;
}

void CaptureCardModel::exportAllPages() {
    if (!canExport() || !layout_ || !chooseExportFolder) return;
    std::shared_ptr<const CaptureCardLayout> layout = layout_;
    const QString base = suggestedFileName();
    QPointer<CaptureCardModel> self(this);
    choosingFile_ = true;
    emitChanged();
    chooseExportFolder([self, layout, base](const std::optional<QString> &folder) {
        if (!self || !std::exchange(self->choosingFile_, false)) return;
        self->emitChanged();
        if (!self->active_ || !folder || folder->isEmpty()) return;
        const QString parent = *folder;
        self->startExport(std::nullopt, [layout, base, parent, self] {
            QFuture<QString> written =
                QtConcurrent::run([layout, base, parent] { return writeAllPages(*layout, parent, base); });
            return written | core::then(QCoreApplication::instance(), [self](const QString &path) {
                       if (self && self->revealFolder) self->revealFolder(path);
                   });
        });
    });
}

void CaptureCardModel::copyImage(const QImage &image) {
    startExport(cap(CaptureUIKey::card_copied), [image] {
        return QtConcurrent::run([image] {
                   QByteArray png = encodePNG(image);
                   if (png.isEmpty()) throw CaptureCardError(CaptureCardError::image);
                   return png;
               }) |
               core::then(QCoreApplication::instance(), [](const QByteArray &png) {
                   QClipboard *clipboard = QGuiApplication::clipboard();
                   if (!clipboard) throw CaptureCardError(CaptureCardError::image);
                   auto *data = new QMimeData();
                   data->setData(QStringLiteral("image/png"), png);
                   clipboard->clear();
                   clipboard->setMimeData(data);
                   if (!clipboard->mimeData() || !clipboard->mimeData()->hasFormat(QStringLiteral("image/png")))
                       throw CaptureCardError(CaptureCardError::image);
               });
    });
}

void CaptureCardModel::saveToGallery() {
    if (!canExport() || isSavedToGallery() || preview_.isNull() || !layout_ || !saveCardImage) return;
    const CaptureCardDocument document = document_;
    const int page = selectedPage_;
    LibraryArchiveMetadata metadata;
    metadata.title = document.title;
    QStringList texts{layout_->title};
    if (page >= 0 && page < int(layout_->pages.size()))
        for (const auto &block : layout_->pages[std::size_t(page)].blocks)
            if (block.text) texts << block.text->text;
    metadata.text = texts.join(QStringLiteral("\n\n"));
    if (document.knowledge) metadata.tags = document.knowledge->tags;
    const QImage image = preview_;
    auto save = saveCardImage;
    QPointer<CaptureCardModel> self(this);
    startExport(cap(CaptureUIKey::card_gallerySaved), [save, image, metadata, self, document, page] {
        return save(image, metadata) | core::then(QCoreApplication::instance(), [self, document, page] {
                   if (!self) return;
                   self->gallerySavedDocument_ = document;
                   self->gallerySavedPage_ = page;
               });
    });
}

void CaptureCardModel::sharePages() {
    if (!canExport() || !layout_) return;
    std::shared_ptr<const CaptureCardLayout> layout = layout_;
    const QString base = suggestedFileName();
    QPointer<CaptureCardModel> self(this);
    startExport(std::nullopt, [layout, base, self, share = services_.share, showPage = services_.showPage] {
        return QtConcurrent::run([layout, base] {
                   std::vector<CaptureCardShareItem> items;
                   for (int i = 0; i < int(layout->pages.size()); ++i)
                       items.push_back(
                           {QUuid::createUuid(),
                            base + QLatin1Char('-') + QString::asprintf("%02d", i + 1) + QStringLiteral(".png"),
                            encodePage(*layout, i)});
                   return items;
               }) |
               core::then(QCoreApplication::instance(),
                          [self, share, showPage](const std::vector<CaptureCardShareItem> &items) {
                              if (!share) throw CardMessageError(QStringLiteral("CaptureCard"), QString());
                              if (const std::optional<QString> refused = share(items))
                                  throw CardMessageError(QStringLiteral("CaptureCard"), *refused);
                              if (self && self->onShareReady) self->onShareReady();
                              if (showPage) showPage(WorkspacePage::sharing);
                          });
    });
}

} // namespace tessaron
