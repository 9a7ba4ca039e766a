#include "ocr/results/result_panel.h"

#include "platform/user_defaults.h"

#include "appearance/theme.h"

#include "core/continuation.h"
#include "localization/count_text.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"
#include "ai/ui/screenshot_action_window.h"
#include "ai/ui/text_translation_window.h"
#include "ocr/engines/ocr_request_runner.h"
#include "ocr/engines/ocr_tiles.h"
#include "ocr/results/ocr_knowledge_import.h"
#include "ocr/results/ocr_review_view.h"
#include "ocr/results/ocr_table_editor.h"
#include "ocr/review/structured_ocr_review.h"
#include "ocr/table/ocr_markdown_table.h"
#include "markdown/code_content.h"
#include "controls/feedback_hud.h"
#include "core/text.h"

#include <QApplication>
#include <QClipboard>
#include <QWindow>
#include <QGuiApplication>
#include <QPointer>
#include <QCursor>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPromise>
#include <QStyle>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTimer>
#include <QUnhandledException>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

namespace tessaron {

namespace {

const char *const kMarkdownType = "text/markdown";
const char *const kTabularType = "text/tab-separated-values";

// Seconds of a clock that keeps counting while the computer sleeps.
double bootSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Lines as they are read: rows from the top, each row from the left. Lines
// share a row when their centres lie within half the lower line's height.
OcrLines inReadingOrder(OcrLines lines) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const OcrLine &a, const OcrLine &b) { return a.rect.center().y() < b.rect.center().y(); });
    for (size_t start = 0; start < lines.size();) {
        size_t end = start + 1;
        while (end < lines.size() && lines[end].rect.center().y() - lines[start].rect.center().y() <
                                         0.5 * std::min(lines[start].rect.height(), lines[end].rect.height()))
            ++end;
        std::stable_sort(lines.begin() + qsizetype(start), lines.begin() + qsizetype(end),
                         [](const OcrLine &a, const OcrLine &b) { return a.rect.left() < b.rect.left(); });
        start = end;
    }
    return lines;
}

// A failed import as the sentence the workspace gave for it.
class KnowledgeImportFailure : public Error, public LocalizedError {
  public:
    explicit KnowledgeImportFailure(QString sentence)
        : Error(QStringLiteral("ocr-import"), 1, sentence), sentence_(std::move(sentence)) {}
    std::optional<QString> errorDescription() const override { return sentence_; }

  private:
    QString sentence_;
};

// A sheet whose dismissal (Escape, the window's close) goes through the view
// it hosts, so the view can refuse while it is busy.
class HostingSheet : public QDialog {
  public:
    using QDialog::QDialog;
    QPointer<QWidget> view;
    std::function<void()> close;
    void reject() override {
        if (auto *dialog = qobject_cast<QDialog *>(view.data())) return dialog->reject();
        if (close) return close();
        QDialog::reject();
    }
};

// A Wayland desktop takes the clipboard only from the client that holds the
// keyboard, and it may not give it to the result window as it maps: the words
// wait for a window of ours to get it (a click on the result window), and only
// then is "copied" said. One wait at a time: a later reading replaces it.
void copyRecognizedWords(QWidget &panel, const QString &text) {
    const auto copy = [text] {
        QApplication::clipboard()->setText(text);
        FeedbackHUD::showSuccess(L10n::capture(CaptureUIKey::capture_ocrCopied));
    };
    static QPointer<QObject> waiting;
    delete waiting.data();
    // A hidden window (the overlay just closed) can still be Qt's focus
    // window until the desktop says otherwise, and the desktop refuses the
    // clipboard to it.
    const QWindow *focus = QGuiApplication::focusWindow();
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || (focus && focus->isVisible()))
        return copy();
    waiting = new QObject(&panel);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, waiting.data(), [copy](QWindow *window) {
        if (!window || !window->isVisible()) return;
        copy();
        waiting->deleteLater();
    });
}

} // namespace

void recognizeTextInResultWindow(ResultPanel &panel, const QImage &image, OcrResultSource source) {
    const std::shared_ptr<OcrKnowledgeWorkspace> workspace = panel.services().workspace;
    QPointer<ResultPanel> shown(&panel);
    panel.startRecognition(image, panel.services().recognize, [source, workspace, shown](const OcrDocument &document) {
        const QString title = L10n::capture(CaptureUIKey::ocr_result);
        if (workspace) workspace->recordRecognized(title);
        if (source != OcrResultSource::captureOverlay || !shown) return;
        copyRecognizedWords(*shown, document.text);
    });
}

ResultPanel::ResultPanel(Services services, QWidget *parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
    setWindowTitle(L10n::capture(CaptureUIKey::ocr_title));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(620, 420);
    setMinimumSize(600, 320);
    // Centred when created, on the screen the pointer is on.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) move(screen->availableGeometry().center() - rect().center());

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 8, 0, 8);
    root->setSpacing(8);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 0, 12, 0);
    toolbar->setSpacing(10);
    previewButton_ = button(L10n::capture(CaptureUIKey::ocr_preview), &ResultPanel::previewResult, "ocr.preview");
    copyTableButton_ = button(L10n::capture(CaptureUIKey::ocr_copyTable), nullptr, "ocr.copyTable");
    copyTableButton_->setToolTip(L10n::capture(CaptureUIKey::ocr_copyTableHelp));
    connect(copyTableButton_, &QPushButton::clicked, this, [this] { copyTable(); });
    structuredButton_ =
        button(L10n::capture(CaptureUIKey::ocr_structured), &ResultPanel::recognizeStructured, "ocr.structured");
    sceneButton_ = button(L10n::ai(AIUIKey::scene_open), &ResultPanel::openScreenshotActions, "ocr.sceneActions");
    reviewButton_ =
        button(L10n::settings(SettingsUIKey::experience_ocrReview), &ResultPanel::reviewRecognition, "ocr.review");
    reviewButton_->hide();
    previousButton_ = new QToolButton(this);
    previousButton_->setObjectName(QStringLiteral("ocr.previous"));
    previousButton_->setIcon(QIcon::fromTheme(QStringLiteral("document-open-recent")));
    previousButton_->setText(L10n::capture(CaptureUIKey::ocr_previousEdit));
    previousButton_->setToolTip(previousButton_->text());
    previousButton_->setAccessibleName(previousButton_->text());
    previousButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(previousButton_, &QToolButton::clicked, this, &ResultPanel::openPreviousCorrection);
    previousButton_->hide();
    for (QWidget *w : {static_cast<QWidget *>(previewButton_), static_cast<QWidget *>(copyTableButton_),
                       static_cast<QWidget *>(structuredButton_), static_cast<QWidget *>(sceneButton_),
                       static_cast<QWidget *>(reviewButton_), static_cast<QWidget *>(previousButton_)})
        toolbar->addWidget(w);
    toolbar->addStretch(1);
    root->addLayout(toolbar);

    auto *area = new QWidget(this);
    auto *stack = new QStackedLayout(area);
    stack->setStackingMode(QStackedLayout::StackAll);
    const auto makeView = [this](bool editable, const char *name) {
        auto *view = new QPlainTextEdit(this);
        view->setObjectName(QLatin1String(name));
        view->setReadOnly(!editable);
        view->setUndoRedoEnabled(editable);
        view->setFrameShape(QFrame::NoFrame);
        view->setFont(AppFonts::Points::body());
        view->document()->setDocumentMargin(8);
        return view;
    };
    textView_ = makeView(true, "ocr.text");
    originalView_ = makeView(false, "ocr.original");
    originalView_->hide();
    statusView_ = new QWidget(area);
    auto *status = new QVBoxLayout(statusView_);
    status->setSpacing(12);
    status->setAlignment(Qt::AlignCenter);
    progress_ = new QProgressBar(statusView_);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(160);
    statusLabel_ = new QLabel(statusView_);
    statusLabel_->setObjectName(QStringLiteral("ocr.status"));
    statusLabel_->setAlignment(Qt::AlignCenter);
    statusLabel_->setWordWrap(true);
    QFont small = statusLabel_->font();
    small.setPointSizeF(10);
    statusLabel_->setFont(small);
    cancelButton_ =
        button(L10n::capture(CaptureUIKey::ocr_cancelAction), &ResultPanel::cancelCurrentRecognition, "ocr.cancel");
    retryButton_ = button(L10n::capture(CaptureUIKey::ocr_retry), &ResultPanel::retryRecognition, "ocr.retry");
    status->addWidget(progress_, 0, Qt::AlignHCenter);
    status->addWidget(statusLabel_);
    status->addWidget(cancelButton_, 0, Qt::AlignHCenter);
    status->addWidget(retryButton_, 0, Qt::AlignHCenter);
    statusView_->hide();
    stack->addWidget(textView_);
    stack->addWidget(originalView_);
    stack->addWidget(statusView_);
    root->addWidget(area, 1);
    connect(textView_, &QPlainTextEdit::textChanged, this, &ResultPanel::editChanged);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 0, 12, 0);
    bottom->setSpacing(8);
    // The status has a line of its own above the buttons: what was tidied,
    // copied or went wrong is read whole, at any width of the window.
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("ocr.count"));
    countLabel_->setFont(small);
    countLabel_->setForegroundRole(QPalette::PlaceholderText);
    countLabel_->setWordWrap(true);
    countLabel_->setContentsMargins(12, 0, 12, 0);
    codeButton_ = button(L10n::capture(CaptureUIKey::ocr_formatCode), &ResultPanel::formatCode, "ocr.code");
    codeButton_->setToolTip(L10n::capture(CaptureUIKey::ocr_formatHelp));
    originalButton_ = button(L10n::capture(CaptureUIKey::ocr_original), &ResultPanel::toggleOriginal, "ocr.original");
    translateButton_ =
        button(L10n::capture(CaptureUIKey::ocr_translate), &ResultPanel::openTranslation, "ocr.translate");
    noteButton_ =
        button(L10n::knowledge(KnowledgeUIKey::capture_saveNote), &ResultPanel::saveOrViewNote, "ocr.saveOrViewNote");
    copyAllButton_ = button(L10n::capture(CaptureUIKey::ocr_copyAll), &ResultPanel::copyAll, "ocr.copyAll");
    bottom->addStretch(1);
    for (QPushButton *b : {codeButton_, originalButton_, translateButton_, noteButton_, copyAllButton_})
        bottom->addWidget(b);
    root->addWidget(countLabel_);
    root->addLayout(bottom);

    resultControls_ = {reviewButton_,  previewButton_, copyTableButton_, structuredButton_, sceneButton_,
                       copyAllButton_, noteButton_,    translateButton_, codeButton_,       originalButton_};
    recognitionDeadline_ = new QTimer(this);
    recognitionDeadline_->setSingleShot(true);
    setState(RecognitionState::idle, {});
}

ResultPanel::~ResultPanel() {
    if (recognitionCancellation_) recognitionCancellation_->cancel();
    recognitionTask_.cancel();
}

QPushButton *ResultPanel::button(const QString &title, void (ResultPanel::*action)(), const char *name) {
    auto *b = new QPushButton(title, this);
    b->setObjectName(QLatin1String(name));
    QFont f = b->font();
    f.setPointSizeF(11);
    b->setFont(f);
    b->setAutoDefault(false);
    if (action) connect(b, &QPushButton::clicked, this, action);
    return b;
}

double ResultPanel::timeoutFor(const QSize &pixels) {
    const double n = double(TesseractTiles::plan(pixels.width(), pixels.height(), 1536).size());
    const double base = n * 20 * 1.5 + 15;
    return base >= 45 ? std::min(base, 600.0) + 15 : 60;
}

void ResultPanel::startRecognition(const QImage &image, Recognizer recognizer, Completion completion) {
    // The window comes up once the run has started: mapping it takes the
    // main thread a while, and the recognition need not wait for that.
    fill(L10n::capture(CaptureUIKey::ocr_title), QString(), QString(), std::nullopt, image);
    setState(RecognitionState::recognizing, L10n::capture(CaptureUIKey::ocr_recognizing));
    QPointer<ResultPanel> self(this);
    retry_ = [self, image, recognizer, completion] {
        if (self) self->startRecognition(image, recognizer, completion);
    };
    const QUuid generation = generation_;
    recognitionProgress_.reset();
    const double timeout = recognitionTimeout ? *recognitionTimeout : timeoutFor(image.size());

    OCRWork::Context context;
    context.cancellation = std::make_shared<CancellationSource>();
    recognitionCancellation_ = context.cancellation;
    context.progress = [self, generation](const OCRProgress &report) {
        QMetaObject::invokeMethod(qApp, [self, generation, report] {
            if (!self || self->generation_ != generation || self->state_ != RecognitionState::recognizing) return;
            self->recognitionProgress_ = report;
            self->statusLabel_->setText(report.text());
        });
    };
    // The time-out counts from the moment the run gets its budget slot, not
    // while it waits behind background runs.
    context.started = [self, generation, timeout] {
        QMetaObject::invokeMethod(qApp, [self, generation, timeout] {
            if (self && self->generation_ == generation && self->state_ == RecognitionState::recognizing)
                self->startTimeout(generation, timeout);
        });
    };
    recognitionTask_ = recognizer(image, context);
    recognitionTask_ | core::then(this, [self, generation, image, completion](QFuture<OcrLines> f) {
        if (self) self->recognitionFinished(generation, f, image, completion);
    });
    present();
}

void ResultPanel::startTimeout(const QUuid &generation, double seconds) {
    deadlineAt_ = bootSeconds() + seconds;
    recognitionDeadline_->disconnect();
    connect(recognitionDeadline_, &QTimer::timeout, this, [this, generation] { timeoutTick(generation); });
    recognitionDeadline_->start(int(std::clamp(seconds * 1000, 1.0, 1000.0)));
}

void ResultPanel::timeoutTick(const QUuid &generation) {
    if (generation_ != generation) return;
    const double left = deadlineAt_ - bootSeconds();
    if (left > 0) {
        recognitionDeadline_->start(int(std::clamp(left * 1000, 1.0, 1000.0)));
        return;
    }
    generation_ = QUuid::createUuid();
    if (recognitionCancellation_) recognitionCancellation_->cancel();
    recognitionTask_.cancel();
    recognitionTask_ = {};
    setState(RecognitionState::failed, L10n::capture(CaptureUIKey::ocr_totalTimedOut));
}

bool ResultPanel::timeoutRunning() const {
    return recognitionDeadline_->isActive();
}

void ResultPanel::recognitionFinished(const QUuid &generation, QFuture<OcrLines> future, const QImage &image,
                                      const Completion &completion) {
    if (generation_ != generation) return;
    OcrLines lines;
    std::optional<OcrDocument> document;
    std::exception_ptr failure;
    try {
        // A stored failure marks the future cancelled too: rethrow it first.
        future.waitForFinished();
        if (future.resultCount() == 0) throw CancellationError();
        lines = future.result();
        document = OcrDocument(lines);
        if (document->text.trimmed().isEmpty()) throw OcrError();
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation_ != generation) return;
    recognitionTask_ = {};
    if (failure) {
        recognitionDeadline_->stop();
        QString text;
        // Work run through QtConcurrent arrives wrapped; look at what it threw.
        try {
            std::rethrow_exception(failure);
        } catch (const QUnhandledException &e) {
            if (e.exception()) failure = e.exception();
        } catch (...) {
            // Not wrapped: the failure as it is.
        }
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            text = L10n::capture(CaptureUIKey::ocr_cancelled);
        } catch (const std::exception &e) {
            text = isSystemOCRFailure(e) ? L10n::capture(CaptureUIKey::ocr_engineFailed) : L10n::describe(e);
        } catch (...) {
            text = L10n::capture(CaptureUIKey::ocr_engineFailed);
        }
        setState(RecognitionState::failed, text);
        return;
    }
    show(L10n::capture(CaptureUIKey::ocr_title), document->text, document->notice, document->rawText, image);
    tableReview_ = OCRTableReview::make(lines);
    updatePreviewButton();
    reviewLines_ = inReadingOrder(lines);
    reviewButton_->setVisible(!lines.empty());
    if (completion) completion(*document);
}

void ResultPanel::show(const QString &title, const QString &text, const QString &notice,
                       const std::optional<QString> &original, const QImage &image) {
    fill(title, text, notice, original, image);
    present();
}

void ResultPanel::fill(const QString &title, const QString &text, const QString &notice,
                       const std::optional<QString> &original, const QImage &image) {
    if (textView_->toPlainText() != initialDraft_) {
        previousCorrection_ = textView_->toPlainText();
        previousButton_->show();
    }
    initialDraft_ = text;
    showingOriginal_ = false;
    originalView_->clear();
    resetRecognition();
    setState(RecognitionState::ready, {});
    setWindowTitle(title);
    // Not through the sheet's own dismissal: a hosted view may refuse it or
    // close the slot itself.
    dismissAccessorySheet();
    reviewLines_.clear();
    tableReview_.reset();
    reviewedText_.clear();
    reviewButton_->hide();
    sourceImage_ = image;
    structuredButton_->setVisible(!image.isNull());
    codeButton_->show();
    codeButton_->setEnabled(true);
    originalText_ = original;
    originalButton_->setVisible(original.has_value());
    originalButton_->setText(L10n::capture(CaptureUIKey::ocr_original));
    textView_->setReadOnly(false);
    {
        const QSignalBlocker block(textView_);
        textView_->setPlainText(text); // also clears the undo stack
    }
    updateNoteButton();
    updatePreviewButton();
    applyCodeHighlighting(textView_);
    countLabel_->setText(!notice.isEmpty() ? notice
                                           : L10n::count(CaptureUIKey::ocr_characterCount, core::graphemeCount(text)));
    countLabel_->setToolTip({});
}

void ResultPanel::present() {
    // A window left minimised comes back for the new result.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    QWidget::show();
    raise();
    activateWindow();
}

void ResultPanel::setState(RecognitionState state, const QString &status) {
    state_ = state;
    statusLabel_->setText(status);
    const bool ready = state == RecognitionState::ready;
    textView_->setVisible(ready && !showingOriginal_);
    originalView_->setVisible(ready && showingOriginal_);
    statusView_->setVisible(state == RecognitionState::recognizing || state == RecognitionState::failed);
    progress_->setVisible(state == RecognitionState::recognizing);
    retryButton_->setVisible(state == RecognitionState::failed);
    cancelButton_->setVisible(state == RecognitionState::recognizing);
    for (QWidget *w : resultControls_) w->setEnabled(ready);
    textView_->setReadOnly(!ready);
    if (!ready) countLabel_->clear();
    updateNoteButton();
    if (ready) updatePreviewButton();
    emit stateChanged();
}

void ResultPanel::resetRecognition() {
    generation_ = QUuid::createUuid();
    noteImport_.reset();
    savedNotePath_.reset();
    savingNote_ = false;
    if (recognitionCancellation_) recognitionCancellation_->cancel();
    recognitionCancellation_.reset();
    recognitionTask_.cancel();
    recognitionTask_ = {};
    retry_ = nullptr;
    recognitionDeadline_->stop();
}

void ResultPanel::cancelCurrentRecognition() {
    if (state_ != RecognitionState::recognizing) return;
    auto retry = retry_;
    resetRecognition();
    retry_ = retry;
    setState(RecognitionState::failed, L10n::capture(CaptureUIKey::ocr_cancelled));
}

void ResultPanel::retryRecognition() {
    if (retry_) {
        auto retry = retry_;
        retry();
    }
}

void ResultPanel::closeWindow() {
    close();
}

void ResultPanel::closeEvent(QCloseEvent *event) {
    resetRecognition();
    // Not through the sheet's own dismissal: a hosted view may refuse it or
    // close the slot itself.
    dismissAccessorySheet();
    setState(RecognitionState::idle, {});
    event->accept();
}

void ResultPanel::openScreenshotActions() {
    const QString text = shownText();
    if (text.isEmpty()) return;
    const auto derived = services_.derivedTitle ? services_.derivedTitle(text) : std::nullopt;
    ScreenshotActionWindow::open(AIClientSource(platform::UserDefaults::standard(), services_.keys), text,
                                 originalText_, sourceImage_, derived.value_or(L10n::ai(AIUIKey::scene_note)));
}

void ResultPanel::openTranslation() {
    TextTranslationWindow::show(shownText(), windowTitle(),
                                AIClientSource(platform::UserDefaults::standard(), services_.keys),
                                services_.openAISettings);
}

QString ResultPanel::shownText() const {
    return showingOriginal_ ? originalView_->toPlainText() : textView_->toPlainText();
}
QString ResultPanel::draftText() const {
    return textView_->toPlainText();
}
QString ResultPanel::statusText() const {
    return statusLabel_->text();
}
QString ResultPanel::countText() const {
    return countLabel_->text();
}

// Text actions

void ResultPanel::copyAll() {
    const QString text = shownText();
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setData(QLatin1String(kMarkdownType), text.toUtf8());
    QApplication::clipboard()->setMimeData(mime);
    countLabel_->setText(L10n::capture(CaptureUIKey::ocr_copied));
}

bool ResultPanel::copyTables(QMimeData &mime) {
    const QString text = shownText();
    QList<OcrTableRows> tables;
    if (!showingOriginal_ && textView_->toPlainText() == initialDraft_ && tableReview_) {
        tables << tableReview_->originalRows;
    } else {
        for (const auto &t : OCRTableDraft(text).tables) tables << t.rows;
    }
    if (tables.isEmpty()) return false;
    QStringList parts;
    for (const auto &t : tables) parts << OcrMarkdownTable::spreadsheetValues(t);
    const QString joined = parts.join(QStringLiteral("\n\n"));
    mime.setData(QLatin1String(kTabularType), joined.toUtf8());
    mime.setText(joined);
    mime.setData(QLatin1String(kMarkdownType), text.toUtf8());
    return true;
}

bool ResultPanel::copyTable() {
    auto mime = std::make_unique<QMimeData>();
    if (!copyTables(*mime)) {
        countLabel_->setText(L10n::capture(CaptureUIKey::ocr_tableMissing));
        return false;
    }
    QApplication::clipboard()->setMimeData(mime.release());
    countLabel_->setText(L10n::capture(CaptureUIKey::ocr_tableCopied));
    return true;
}

void ResultPanel::replaceDraft(const QString &text) {
    // One undoable edit over the whole text, announced like typing.
    QTextCursor cursor(textView_->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
}

void ResultPanel::formatCode() {
    if (showingOriginal_ || textView_->toPlainText().isEmpty()) return;
    const QString draft = textView_->toPlainText();
    bool hasBlock = false;
    std::optional<OcrCodeFence> fence;
    for (const QString &line : draft.split(u'\n')) {
        if (fence) {
            if (fence->closes(line)) hasBlock = true;
        } else {
            fence = OcrCodeFence::parse(line);
        }
        if (hasBlock) break;
    }
    QString outcome;
    if (hasBlock) {
        outcome = L10n::capture(CaptureUIKey::ocr_alreadyCode);
    } else {
        replaceDraft(markdown::CodeContent::fenced(draft));
        outcome = L10n::capture(CaptureUIKey::ocr_codeApplied);
    }
    applyCodeHighlighting(textView_);
    countLabel_->setText(outcome);
}

void ResultPanel::toggleOriginal() {
    if (!originalText_) return;
    showingOriginal_ = !showingOriginal_;
    if (showingOriginal_) {
        originalView_->setPlainText(*originalText_);
        applyCodeHighlighting(originalView_);
    }
    textView_->setVisible(!showingOriginal_);
    originalView_->setVisible(showingOriginal_);
    (showingOriginal_ ? originalView_ : textView_)->setFocus();
    updateNoteButton();
    for (QWidget *b : {static_cast<QWidget *>(codeButton_), static_cast<QWidget *>(structuredButton_),
                       static_cast<QWidget *>(reviewButton_)})
        b->setEnabled(!showingOriginal_ && state_ == RecognitionState::ready);
    updatePreviewButton();
    originalButton_->setText(showingOriginal_ ? L10n::capture(CaptureUIKey::ocr_returnDraft)
                                              : L10n::capture(CaptureUIKey::ocr_original));
    countLabel_->setText(showingOriginal_ ? L10n::capture(CaptureUIKey::ocr_originalReadOnly)
                                          : L10n::capture(CaptureUIKey::ocr_editable));
}

void ResultPanel::applyCodeHighlighting(QPlainTextEdit *view) {
    if (!view) view = textView_;
    view->setFont(AppFonts::Points::body());
    // Fenced blocks in a monospaced face on a faint background.
    QList<QTextEdit::ExtraSelection> selections;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(13);
    QColor background = view->palette().color(QPalette::Text);
    background.setAlphaF(0.06f);
    std::optional<OcrCodeFence> fence;
    std::optional<QTextBlock> start;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (!fence) {
            if ((fence = OcrCodeFence::parse(block.text()))) start = block;
            continue;
        }
        if (!fence->closes(block.text())) continue;
        QTextCursor cursor(*start);
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextEdit::ExtraSelection selection;
        selection.cursor = cursor;
        selection.format.setFont(mono);
        selection.format.setBackground(background);
        selections << selection;
        fence.reset();
    }
    view->setExtraSelections(selections);
}

void ResultPanel::editChanged() {
    updateNoteButton();
    updatePreviewButton();
    applyCodeHighlighting(textView_);
    countLabel_->setText(L10n::count(CaptureUIKey::ocr_characterCount, core::graphemeCount(textView_->toPlainText())));
    countLabel_->setToolTip({});
}

void ResultPanel::showSheet(QDialog *sheet) {
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    QFont f = sheet->font();
    f.setPointSizeF(12);
    sheet->setFont(f);
    accessoryPanel_ = sheet;
    sheet->show();
}

void ResultPanel::dismissAccessorySheet() {
    if (!accessoryPanel_) return;
    QDialog *sheet = accessoryPanel_;
    accessoryPanel_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

void ResultPanel::openPreviousCorrection() {
    if (!previousCorrection_ || accessoryPanel_) return;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("ocr.previousSheet"));
    sheet->setWindowTitle(L10n::capture(CaptureUIKey::ocr_previousEdit));
    sheet->resize(580, 380);
    auto *layout = new QVBoxLayout(sheet);
    layout->setSpacing(10);
    auto *title = new QLabel(L10n::capture(CaptureUIKey::ocr_previousEdit), sheet);
    QFont tf = title->font();
    tf.setPointSizeF(14);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *editor = new QPlainTextEdit(*previousCorrection_, sheet);
    QPointer<ResultPanel> self(this);
    connect(editor, &QPlainTextEdit::textChanged, sheet, [self, editor] {
        if (self) self->previousCorrection_ = editor->toPlainText();
    });
    auto *row = new QHBoxLayout;
    auto *copy = new QPushButton(L10n::ai(AIUIKey::chat_copy), sheet);
    connect(copy, &QPushButton::clicked, sheet, [copy, editor] {
        QApplication::clipboard()->setText(editor->toPlainText());
        copy->setText(L10n::ai(AIUIKey::chat_copied));
        QTimer::singleShot(2000, copy, [copy] { copy->setText(L10n::ai(AIUIKey::chat_copy)); });
    });
    auto *done = new QPushButton(L10n::knowledge(KnowledgeUIKey::action_done), sheet);
    done->setShortcut(Qt::Key_Escape);
    connect(done, &QPushButton::clicked, sheet, [self] {
        if (self) self->dismissAccessorySheet();
    });
    row->addWidget(copy);
    row->addStretch(1);
    row->addWidget(done);
    layout->addWidget(title);
    layout->addWidget(editor, 1);
    layout->addLayout(row);
    showSheet(sheet);
}

// Review, preview and note actions

void ResultPanel::reviewRecognition() {
    if (showingOriginal_ || sourceImage_.isNull() || reviewLines_.empty() || accessoryPanel_) return;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("ocr.reviewSheet"));
    sheet->setWindowTitle(L10n::settings(SettingsUIKey::experience_ocrReview));
    QPointer<ResultPanel> self(this);
    auto *view = new OCRReviewView(
        sourceImage_, reviewLines_,
        [self](int index, const QString &oldText, const QString &newText) {
            return self && self->applyReviewedLine(index, oldText, newText);
        },
        [self] {
            if (self) self->dismissAccessorySheet();
        },
        reviewedText_, sheet);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    sheet->setFixedSize(840, 570);
    showSheet(sheet);
    view->selectInitialLine();
}

bool ResultPanel::applyReviewedLine(int index, const QString &oldText, const QString &newText) {
    if (index < 0 || size_t(index) >= reviewLines_.size()) return false;
    const OcrLine &line = reviewLines_[size_t(index)];
    const QString draft = textView_->toPlainText();
    std::optional<QString> changed;
    if (tableReview_ && tableReview_->layout.cell(line.rect))
        changed = tableReview_->apply(line, oldText, newText, draft);
    else
        changed = replaceUniqueReading(oldText, newText, draft);
    if (!changed) return false;
    replaceDraft(*changed);
    reviewedText_[index] = newText;
    return true;
}

void ResultPanel::recognizeStructured() {
    if (sourceImage_.isNull() || showingOriginal_ || accessoryPanel_) return;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("ocr.structuredSheet"));
    sheet->setWindowTitle(L10n::capture(CaptureUIKey::ocr_structuredTitle));
    auto *model = new StructuredOCRReviewModel(
        sourceImage_, textView_->toPlainText(),
        AIClientSnapshot::current(platform::UserDefaults::standard(), services_.keys), sheet);
    QPointer<ResultPanel> self(this);
    auto *view = new StructuredOCRReview(
        model,
        [self](const QString &text) {
            if (!self) return;
            self->replaceDraft(text);
            self->applyCodeHighlighting(self->textView_);
            self->countLabel_->setText(L10n::capture(CaptureUIKey::ocr_applied));
        },
        [self] {
            if (self) self->dismissAccessorySheet();
        },
        sheet);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    sheet->resize(850, 600);
    showSheet(sheet);
}

void ResultPanel::updatePreviewButton() {
    // Text with tables opens the table editor, any other text the studio's
    // preview when the application installed it.
    const bool ready = state_ == RecognitionState::ready;
    const bool hasTables = !showingOriginal_ && !OCRTableDraft(textView_->toPlainText()).tables.isEmpty();
    previewButton_->setEnabled(ready && (hasTables || bool(services_.preview)));
    // Copy Table offers only a table that is there to copy: the recognised
    // one of the unedited draft, or one in the text shown.
    const bool reviewedTable = !showingOriginal_ && tableReview_ && textView_->toPlainText() == initialDraft_;
    const bool shownTables = showingOriginal_ ? !OCRTableDraft(shownText()).tables.isEmpty() : hasTables;
    copyTableButton_->setEnabled(ready && (reviewedTable || shownTables));
}

void ResultPanel::showContentPreview(const QString &markdown) {
    const ContentPreview &preview = services_.preview;
    if (!preview) return;
    importedFlag_ = false;
    auto *sheet = new HostingSheet(this);
    sheet->setObjectName(QStringLiteral("ocr.previewSheet"));
    sheet->setWindowTitle(L10n::capture(CaptureUIKey::ocr_result));
    QPointer<ResultPanel> self(this);
    std::function<QFuture<void>()> importToKnowledge;
    if (services_.workspace) {
        // One import for the sheet: a retry after a failure writes the same note.
        auto import = std::make_shared<OCRKnowledgeImport>(QUuid::createUuid(), markdown, sourceImage_);
        importToKnowledge = [self, import]() -> QFuture<void> {
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            QFuture<void> future = promise->future();
            const auto fail = [promise](std::exception_ptr error) {
                promise->setException(error);
                promise->finish();
            };
            auto workspace = self ? self->services_.workspace : nullptr;
            if (!workspace) {
                fail(std::make_exception_ptr(KnowledgeImportFailure(L10n::describe(std::exception()))));
                return future;
            }
            try {
                workspace->importDocument(import->prepare(), [self, promise, fail](std::optional<QString> error) {
                    if (error) return fail(std::make_exception_ptr(KnowledgeImportFailure(*error)));
                    if (self) self->importedFlag_ = true;
                    promise->finish();
                });
            } catch (...) {
                fail(std::current_exception());
            }
            return future;
        };
    }
    sheet->close = [self] {
        if (self) self->closeImportSheet(self->importedFlag_);
    };
    QWidget *view =
        preview(L10n::capture(CaptureUIKey::ocr_result), markdown, std::move(importToKnowledge), sheet->close, sheet);
    sheet->view = view;
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // The screen's visible frame less 72 by 100, within 620 x 440 and 1160 x 800.
    QSize size(1208, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = screen->availableGeometry().size() - QSize(72, 100);
    sheet->setFixedSize(std::clamp(size.width(), 620, 1160), std::clamp(size.height(), 440, 800));
    showSheet(sheet);
}

void ResultPanel::previewResult() {
    if (accessoryPanel_) return;
    const QString text = shownText();
    const OCRTableDraft draft(text);
    if (showingOriginal_ || draft.tables.isEmpty()) return showContentPreview(text);
    importedFlag_ = false;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("ocr.tableSheet"));
    sheet->setWindowTitle(L10n::capture(CaptureUIKey::ocr_tableEditor));
    QPointer<ResultPanel> self(this);
    const auto tables = draft.tables;
    OCRTableEditor::ImportAction importAction;
    if (services_.workspace)
        importAction = [self](const QString &markdown, std::function<void(std::optional<QString>)> done) {
            auto workspace = self ? self->services_.workspace : nullptr;
            if (!self || !workspace) return done(QStringLiteral("unavailable"));
            auto import = std::make_shared<OCRKnowledgeImport>(QUuid::createUuid(), markdown, self->sourceImage_);
            try {
                workspace->importDocument(import->prepare(), [self, done](std::optional<QString> error) {
                    if (!error && self) self->importedFlag_ = true;
                    done(error);
                });
            } catch (const std::exception &e) {
                done(L10n::describe(e));
            }
        };
    auto *editor = new OCRTableEditor(
        draft, sourceImage_, tableReview_, reviewLines_,
        [self, tables](const QString &markdown) {
            if (self) self->applyTableEdit(markdown, tables);
        },
        importAction,
        [self] {
            if (self) self->closeImportSheet(self->importedFlag_);
        },
        sheet);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor);
    sheet->setFixedSize(1000, 560);
    showSheet(sheet);
}

void ResultPanel::applyTableEdit(const QString &markdown, const QList<OCRTableDraft::Table> &tables) {
    QList<qsizetype> positions;
    if (tableReview_)
        for (qsizetype i = 0; i < tables.size(); ++i)
            if (tables[i].rows == tableReview_->rows) positions << i;
    const OCRTableDraft edited(markdown);
    if (positions.size() == 1 && positions[0] < edited.tables.size() && tableReview_)
        tableReview_->rows = edited.tables[positions[0]].rows;
    replaceDraft(markdown);
    applyCodeHighlighting(textView_);
}

void ResultPanel::closeImportSheet(bool imported) {
    dismissAccessorySheet();
    if (!imported) return;
    hide();
    if (auto workspace = services_.workspace) workspace->showWorkspace();
}

bool ResultPanel::isNoteCurrent() const {
    return savedNote_ && savedNote_->markdown == textView_->toPlainText();
}

void ResultPanel::updateNoteButton() {
    noteButton_->setText(isNoteCurrent() ? L10n::knowledge(KnowledgeUIKey::capture_viewNote)
                                         : L10n::knowledge(KnowledgeUIKey::capture_saveNote));
    const QString draft = textView_->toPlainText();
    noteButton_->setEnabled(services_.workspace && state_ == RecognitionState::ready && !savingNote_ &&
                            !showingOriginal_ && !draft.trimmed().isEmpty() && pendingSave_ != draft);
}

void ResultPanel::saveOrViewNote() {
    updateNoteButton();
    if (!noteButton_->isEnabled()) return;
    auto workspace = services_.workspace;
    if (isNoteCurrent()) {
        hide();
        workspace->showWorkspace();
        workspace->openNote(savedNote_->path);
        return;
    }
    const QString draft = textView_->toPlainText();
    if (!noteImport_ || noteImport_->markdown() != draft) {
        noteImport_ = std::make_shared<OCRKnowledgeImport>(QUuid::createUuid(), draft, sourceImage_);
        savedNotePath_.reset();
    }
    const QUuid generation = generation_;
    savingNote_ = true;
    pendingSave_ = draft;
    updateNoteButton();
    countLabel_->setText(L10n::knowledge(KnowledgeUIKey::capture_saving));
    QPointer<ResultPanel> self(this);
    auto import = noteImport_;
    const auto finish = [self, generation, import, draft](std::optional<QString> path, QString error) {
        if (!self) return;
        if (self->pendingSave_ == draft) self->pendingSave_.reset();
        // A written note is remembered whatever run is shown now, so the
        // same text is never written twice.
        if (path) self->savedNote_ = SavedNote{draft, *path, import};
        if (self->generation_ != generation) {
            self->updateNoteButton();
            return;
        }
        self->savingNote_ = false;
        if (path) {
            self->savedNotePath_ = path;
            self->countLabel_->setText(L10n::knowledge(KnowledgeUIKey::capture_saved));
            self->countLabel_->setToolTip(*path);
        } else {
            self->countLabel_->setText(error);
            self->countLabel_->setToolTip(error);
        }
        self->updateNoteButton();
    };
    try {
        workspace->saveImportedDocument(import->prepare(), finish);
    } catch (const std::exception &e) {
        finish(std::nullopt, L10n::describe(e));
    }
}

} // namespace tessaron
