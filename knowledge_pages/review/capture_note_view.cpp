#include "knowledge_pages/review/capture_note_view.h"

#include "ai/ui/ai_request_preview.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString knowledge(KnowledgeUIKey key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

QProgressBar *spinner(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 8);
    return bar;
}

QScrollArea *scrolling(QWidget *content, int minimumWidth) {
    auto *area = new QScrollArea;
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setMinimumWidth(minimumWidth);
    return area;
}

// Sets a text only when it differs, so the cursor of a field being typed in stays.
void setIfChanged(QLineEdit *field, const QString &text) {
    if (field->text() != text) field->setText(text);
}
void setIfChanged(QPlainTextEdit *editor, const QString &text) {
    if (editor->toPlainText() != text) editor->setPlainText(text);
}

// The capture fitted to the pane's width with its proportions kept, never
// larger than its own size; a tall capture scrolls with the pane.
class FittedPicture : public QWidget {
  public:
    FittedPicture(const QImage &image, QWidget *parent) : QWidget(parent), image_(image) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumSize(40, 40);
    }
    QSize sizeHint() const override {
        const int width = std::min(image_.width(), 300);
        return {width, heightForWidth(width)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (image_.isNull()) return 40;
        const double shown = std::min<double>(width, image_.width());
        return std::max(40, int(std::ceil(shown * image_.height() / image_.width())));
    }
    QRectF pictureRect() const {
        const QSizeF shown = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const double scale = std::min(1.0, shown.width() / std::max(1, image_.width()));
        const QSizeF fitted = QSizeF(image_.size()) * scale;
        return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pictureRect(), image_);
    }

  private:
    QImage image_;
};

} // namespace

CaptureNoteView::CaptureNoteView(CaptureNoteModel &model, VaultConnection &connection, std::function<void()> close,
                                 CaptureNoteViewHooks hooks, QWidget *parent)
    : QWidget(parent), model_(model), connection_(connection), close_(std::move(close)), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("knowledge.capture.view"));
    setMinimumSize(680, 490);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    auto *heading = new QLabel(knowledge(KnowledgeUIKey::capture_organizeTitle), header);
    heading->setFont(AppFonts::points(14, QFont::DemiBold));
    headerRow->addWidget(heading);
    headerRow->addStretch();
    menuButton_ = new QToolButton(header);
    menuButton_->setIcon(symbolIcon(QStringLiteral("ellipsis.circle"), palette().color(QPalette::ButtonText)));
    menuButton_->setAccessibleName(L10n::shell(ShellUIKey::reading_more));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;}"));
    auto *menu = new QMenu(menuButton_);
    cardAction_ = menu->addAction(symbolIcon(QStringLiteral("rectangle.stack"), palette().color(QPalette::Text)),
                                  L10n::capture(CaptureUIKey::card_make));
    templateAction_ = menu->addAction(symbolIcon(QStringLiteral("square.and.pencil"), palette().color(QPalette::Text)),
                                      knowledge(KnowledgeUIKey::capture_chooseTemplate));
    previewAction_ =
        menu->addAction(symbolIcon(QStringLiteral("doc.text.magnifyingglass"), palette().color(QPalette::Text)),
                        knowledge(KnowledgeUIKey::preview_export));
    previewAction_->setToolTip(knowledge(KnowledgeUIKey::capture_previewHint));
    menu->setToolTipsVisible(true);
    menuButton_->setMenu(menu);
    headerRow->addWidget(menuButton_);
    outer->addWidget(header);
    auto divider = [this] {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setStyleSheet(QStringLiteral("color: palette(mid);"));
        return line;
    };
    outer->addWidget(divider());

    // Capture pane.
    auto *capture = new QWidget;
    auto *captureColumn = new QVBoxLayout(capture);
    if (!model_.image().isNull()) {
        captureColumn->setContentsMargins(16, 16, 16, 16);
        const QImage image = model_.image();
        auto *picture = new FittedPicture(image, capture);
        picture->setObjectName(QStringLiteral("knowledge.capture.image"));
        captureColumn->addWidget(picture);
        auto *size = makeLabel(knowledge(KnowledgeUIKey::capture_imageSize,
                                         {QString::number(image.width()), QString::number(image.height())}),
                               AppFonts::Points::caption(), capture, {.wraps = true});
        size->setForegroundRole(QPalette::PlaceholderText);
        size->setAlignment(Qt::AlignCenter);
        captureColumn->addWidget(size);
        captureColumn->addStretch();
    } else {
        captureColumn->setContentsMargins(14, 14, 14, 14);
        captureColumn->setSpacing(14);
        auto *excerptRow = new QHBoxLayout;
        excerptRow->setSpacing(6);
        auto *quote = new QLabel(capture);
        quote->setPixmap(
            symbolPixmap(QStringLiteral("text.quote"), 15, palette().color(QPalette::WindowText), devicePixelRatioF()));
        auto *excerpt = new QLabel(knowledge(KnowledgeUIKey::shared_knowledge_capture_excerpt), capture);
        excerpt->setFont(AppFonts::Points::heading());
        excerptRow->addWidget(quote);
        excerptRow->addWidget(excerpt);
        excerptRow->addStretch();
        captureColumn->addLayout(excerptRow);
        auto *raw = makeLabel(model_.rawText(), AppFonts::Points::body(), capture, {.wraps = true});
        raw->setTextInteractionFlags(Qt::TextSelectableByMouse);
        captureColumn->addWidget(raw);
        auto *source = makeLabel(model_.source(), AppFonts::Points::caption(), capture, {.wraps = true});
        source->setForegroundRole(QPalette::PlaceholderText);
        captureColumn->addWidget(source);
        captureColumn->addStretch();
    }

    // Form pane.
    form_ = new QWidget;
    auto *formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(14, 14, 14, 14);
    formColumn->setSpacing(12);
    formColumn->addWidget(
        makeLabel(knowledge(KnowledgeUIKey::capture_titleLabel), AppFonts::Points::body(), form_, {.wraps = true}));
    title_ = new QLineEdit(form_);
    title_->setObjectName(QStringLiteral("knowledge.capture.title"));
    title_->setPlaceholderText(knowledge(KnowledgeUIKey::capture_titlePlaceholder));
    formColumn->addWidget(title_);
    returnAnnotation_ =
        new QPushButton(symbolIcon(QStringLiteral("arrow.uturn.backward"), palette().color(QPalette::ButtonText)),
                        knowledge(KnowledgeUIKey::shared_ai_chat_returnAnnotation), form_);
    formColumn->addWidget(returnAnnotation_, 0, Qt::AlignLeft);
    auto *textRow = new QHBoxLayout;
    textRow->addWidget(
        makeLabel(knowledge(KnowledgeUIKey::capture_textLabel), AppFonts::Points::body(), form_, {.wraps = true}));
    textRow->addStretch();
    recognizing_ = spinner(form_);
    textRow->addWidget(recognizing_);
    rawButton_ = new QPushButton(knowledge(KnowledgeUIKey::shared_capture_ocr_original), form_);
    rawButton_->setFlat(true);
    textRow->addWidget(rawButton_);
    formColumn->addLayout(textRow);
    text_ = new QPlainTextEdit(form_);
    text_->setObjectName(QStringLiteral("knowledge.capture.text"));
    text_->setFont(AppFonts::Points::body());
    text_->setMinimumHeight(160);
    formColumn->addWidget(text_);

    auto *detailsContent = new QWidget;
    auto *detailsColumn = new QVBoxLayout(detailsContent);
    detailsColumn->setContentsMargins(0, 5, 0, 0);
    detailsColumn->setSpacing(8);
    detailsColumn->addWidget(makeLabel(knowledge(KnowledgeUIKey::capture_sourceLabel), AppFonts::Points::body(),
                                       detailsContent, {.wraps = true}));
    source_ = new QLineEdit(detailsContent);
    source_->setPlaceholderText(knowledge(KnowledgeUIKey::capture_sourcePlaceholder));
    detailsColumn->addWidget(source_);
    auto *pair = new QHBoxLayout;
    project_ = new QLineEdit(detailsContent);
    project_->setPlaceholderText(knowledge(KnowledgeUIKey::capture_projectPlaceholder));
    intent_ = new QLineEdit(detailsContent);
    intent_->setPlaceholderText(knowledge(KnowledgeUIKey::capture_intentPlaceholder));
    pair->addWidget(project_);
    pair->addWidget(intent_);
    detailsColumn->addLayout(pair);
    notice_ = makeLabel(QString(), AppFonts::Points::caption(), detailsContent, {.wraps = true});
    notice_->setForegroundRole(QPalette::PlaceholderText);
    detailsColumn->addWidget(notice_);
    destinationRow_ = new QWidget(detailsContent);
    auto *destinationLayout = new QHBoxLayout(destinationRow_);
    destinationLayout->setContentsMargins(0, 0, 0, 0);
    auto *books = new QLabel(destinationRow_);
    books->setPixmap(symbolPixmap(QStringLiteral("books.vertical"), 14, palette().color(QPalette::Text)));
    destinationLayout->addWidget(books);
    destination_ = makeLabel(QString(), AppFonts::Points::body(), destinationRow_, {.wraps = true});
    destination_->setWordWrap(false);
    destinationLayout->addWidget(destination_);
    destinationLayout->addStretch();
    auto *change = new QPushButton(knowledge(KnowledgeUIKey::capture_changeDestination), destinationRow_);
    connect(change, &QPushButton::clicked, this, [this] { connection_.choose(); });
    destinationLayout->addWidget(change);
    detailsColumn->addWidget(destinationRow_);
    details_ = new FullRowDisclosure(knowledge(KnowledgeUIKey::capture_details), detailsContent, 0, 28, form_);
    formColumn->addWidget(details_);

    auto *reviewContent = new QWidget;
    auto *reviewColumn = new QVBoxLayout(reviewContent);
    reviewColumn->setContentsMargins(0, 5, 0, 0);
    reviewColumn->setSpacing(8);
    auto *analysisRow = new QHBoxLayout;
    analyzingSpinner_ = spinner(reviewContent);
    analysisRow->addWidget(analyzingSpinner_);
    analyze_ = new QPushButton(knowledge(KnowledgeUIKey::capture_analyze), reviewContent);
    analyze_->setObjectName(QStringLiteral("knowledge.capture.analyze"));
    stop_ = new QPushButton(knowledge(KnowledgeUIKey::shared_ai_action_stop), reviewContent);
    analysisRow->addWidget(analyze_);
    analysisRow->addWidget(stop_);
    analysisRow->addStretch();
    reviewColumn->addLayout(analysisRow);
    decision_ = new QLabel(reviewContent);
    decision_->setFont(AppFonts::Points::heading());
    decision_->setStyleSheet(QStringLiteral("color: %1;").arg(WorkspaceTheme::current(ThemeColor::accent).name()));
    reason_ = makeLabel(QString(), AppFonts::Points::caption(), reviewContent, {.wraps = true});
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    suggestedSummary_ = makeLabel(QString(), AppFonts::Points::caption(), reviewContent, {.wraps = true});
    suggestedSummary_->setForegroundRole(QPalette::PlaceholderText);
    suggestedSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    provider_ = makeLabel(QString(), AppFonts::Points::caption(), reviewContent, {.wraps = true});
    provider_->setStyleSheet(QStringLiteral("color: palette(mid);"));
    useSummary_ = new QPushButton(knowledge(KnowledgeUIKey::capture_useSummary), reviewContent);
    valueHint_ = makeLabel(knowledge(KnowledgeUIKey::capture_valueHint), AppFonts::Points::caption(), reviewContent,
                           {.wraps = true});
    valueHint_->setForegroundRole(QPalette::PlaceholderText);
    for (QWidget *w : std::initializer_list<QWidget *>{decision_, reason_, suggestedSummary_, provider_})
        reviewColumn->addWidget(w);
    reviewColumn->addWidget(useSummary_, 0, Qt::AlignLeft);
    reviewColumn->addWidget(valueHint_);
    summaryLabel_ = makeLabel(knowledge(KnowledgeUIKey::capture_summaryLabel), AppFonts::Points::body(), reviewContent,
                              {.wraps = true});
    summary_ = new QPlainTextEdit(reviewContent);
    summary_->setFont(AppFonts::Points::body());
    summary_->setMinimumHeight(90);
    removeSummary_ = new QPushButton(knowledge(KnowledgeUIKey::capture_removeSummary), reviewContent);
    reviewColumn->addWidget(summaryLabel_);
    reviewColumn->addWidget(summary_);
    reviewColumn->addWidget(removeSummary_, 0, Qt::AlignLeft);
    reviewSection_ = new FullRowDisclosure(knowledge(KnowledgeUIKey::capture_valueReview), reviewContent, 0, 28, form_);
    formColumn->addWidget(reviewSection_);
    formColumn->addStretch();

    auto *split = new QSplitter(Qt::Horizontal, this);
    auto *left = scrolling(capture, 220);
    split->addWidget(left);
    split->addWidget(scrolling(form_, 320));
    split->setStretchFactor(1, 1);
    split->setSizes({300, 420});
    outer->addWidget(split, 1);
    outer->addWidget(divider());

    // Connection panel: shown while no usable folder is connected.
    connectionPanel_ = new QWidget(this);
    auto *panelRow = new QHBoxLayout(connectionPanel_);
    panelRow->setContentsMargins(14, 10, 14, 10);
    connectionMessage_ = makeLabel(QString(), AppFonts::Points::body(), connectionPanel_, {.wraps = true});
    panelRow->addWidget(connectionMessage_, 1);
    auto *choose = new QPushButton(knowledge(KnowledgeUIKey::connection_choose), connectionPanel_);
    connect(choose, &QPushButton::clicked, this, [this] { connection_.choose(); });
    panelRow->addWidget(choose);
    outer->addWidget(connectionPanel_);

    // Footer.
    auto *footer = new QWidget(this);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 14, 14, 14);
    footerRow->setSpacing(12);
    savingSpinner_ = spinner(footer);
    footerRow->addWidget(savingSpinner_);
    status_ = makeLabel(QString(), AppFonts::Points::caption(), footer, {.wraps = true});
    status_->setObjectName(QStringLiteral("knowledge.capture.status"));
    footerRow->addWidget(status_, 1);
    footerRow->addSpacing(8);
    closeButton_ = new QPushButton(footer);
    closeButton_->setObjectName(QStringLiteral("knowledge.capture.close"));
    saveButton_ = new QPushButton(knowledge(KnowledgeUIKey::capture_saveNote), footer);
    saveButton_->setObjectName(QStringLiteral("knowledge.capture.save"));
    saveButton_->setDefault(true);
    showFile_ = new QPushButton(knowledge(KnowledgeUIKey::capture_showFile), footer);
    viewNote_ = new QPushButton(knowledge(KnowledgeUIKey::capture_viewNote), footer);
    viewNote_->setDefault(true);
    for (QPushButton *b : {closeButton_, saveButton_, showFile_, viewNote_}) footerRow->addWidget(b);
    outer->addWidget(footer);

    // Actions.
    connect(title_, &QLineEdit::textEdited, &model_, &CaptureNoteModel::setTitle);
    connect(source_, &QLineEdit::textEdited, &model_, &CaptureNoteModel::setSource);
    connect(project_, &QLineEdit::textEdited, &model_, &CaptureNoteModel::setProject);
    connect(intent_, &QLineEdit::textEdited, &model_, &CaptureNoteModel::setIntent);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] { model_.setText(text_->toPlainText()); });
    connect(summary_, &QPlainTextEdit::textChanged, this,
            [this] { model_.setConfirmedSummary(summary_->toPlainText()); });
    connect(cardAction_, &QAction::triggered, this, [this] {
        if (hooks_.makeCard) hooks_.makeCard(model_.text(), model_.title());
    });
    connect(templateAction_, &QAction::triggered, this, [this] {
        if (hooks_.composeFromKnowledge) hooks_.composeFromKnowledge(model_.currentDraft());
    });
    connect(previewAction_, &QAction::triggered, this, [this] {
        if (hooks_.showPreview) hooks_.showPreview(model_);
    });
    connect(returnAnnotation_, &QPushButton::clicked, this, [this] {
        if (auto reference = model_.imageReference(); reference && hooks_.openImageProject)
            hooks_.openImageProject(*reference);
    });
    connect(rawButton_, &QPushButton::clicked, this, [this] {
        auto *popover = new QDialog(this, Qt::Popup);
        popover->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(popover);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *raw = new QPlainTextEdit(model_.rawText(), popover);
        raw->setReadOnly(true);
        raw->setFont(AppFonts::Points::body());
        raw->document()->setDocumentMargin(14);
        layout->addWidget(raw);
        popover->setFixedSize(460, 360);
        popover->move(rawButton_->mapToGlobal(QPoint(0, rawButton_->height())));
        popover->show();
    });
    connect(analyze_, &QPushButton::clicked, &model_, &CaptureNoteModel::analyze);
    connect(stop_, &QPushButton::clicked, &model_, &CaptureNoteModel::cancelAnalysis);
    connect(useSummary_, &QPushButton::clicked, this, [this] {
        if (auto review = model_.currentReview()) model_.setConfirmedSummary(review->suggestion.summary);
    });
    connect(removeSummary_, &QPushButton::clicked, this, [this] { model_.setConfirmedSummary(QString()); });
    connect(closeButton_, &QPushButton::clicked, this, &CaptureNoteView::closeTapped);
    connect(saveButton_, &QPushButton::clicked, this, [this] { model_.save(connection_); });
    connect(showFile_, &QPushButton::clicked, this, [this] {
        if (auto url = model_.noteURL(); url && hooks_.revealFile) hooks_.revealFile(*url);
    });
    connect(viewNote_, &QPushButton::clicked, &model_, &CaptureNoteModel::openNote);
    connect(&model_, &CaptureNoteModel::changed, this, &CaptureNoteView::update);
    connect(&connection_, &VaultConnection::changed, this, &CaptureNoteView::update);

    // The review section opens at once when there is something to show.
    reviewSection_->setExpanded(model_.currentReview() || !model_.confirmedSummary().isEmpty() || model_.analyzing());
    update();
}

void CaptureNoteView::closeTapped() {
    if (model_.saving() || model_.analyzing()) return;
    if (close_) close_();
}

void CaptureNoteView::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        closeTapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptureNoteView::update() {
    const bool pending = model_.recognitionPending();
    const bool saving = model_.saving(), analyzing = model_.analyzing();
    const bool saved = model_.result().has_value();
    const bool connected = connection_.location().has_value();
    const bool busy = saving || analyzing;

    const bool entriesOpen = !pending && !busy;
    cardAction_->setEnabled(entriesOpen && !model_.text().isEmpty() && bool(hooks_.makeCard));
    templateAction_->setEnabled(entriesOpen && !model_.text().isEmpty() && bool(hooks_.composeFromKnowledge));
    previewAction_->setEnabled(entriesOpen && bool(hooks_.showPreview));

    form_->setEnabled(!saving && !saved);
    setIfChanged(title_, model_.title());
    title_->setEnabled(!analyzing);
    returnAnnotation_->setVisible(model_.imageReference().has_value());
    returnAnnotation_->setEnabled(bool(hooks_.openImageProject));
    recognizing_->setVisible(pending);
    rawButton_->setVisible(!pending && !model_.image().isNull() && !model_.rawText().isEmpty());
    setIfChanged(text_, model_.text());
    text_->setEnabled(!pending && !analyzing);
    setIfChanged(source_, model_.source());
    setIfChanged(project_, model_.project());
    setIfChanged(intent_, model_.intent());
    for (QLineEdit *field : {source_, project_, intent_}) field->setEnabled(!analyzing);
    notice_->setText(model_.recognitionNotice());
    destinationRow_->setVisible(connected);
    destinationRow_->setEnabled(!busy);
    if (connected) {
        const QString folder = *connection_.location();
        destination_->setText(QFileInfo(folder).fileName());
        destination_->setToolTip(QDir::toNativeSeparators(folder));
    }

    analyzingSpinner_->setVisible(analyzing);
    stop_->setVisible(analyzing);
    analyze_->setVisible(!analyzing);
    analyze_->setEnabled(!pending && !saving && !saved);
    const auto review = model_.currentReview();
    for (QWidget *w : std::initializer_list<QWidget *>{decision_, reason_, suggestedSummary_, provider_, useSummary_})
        w->setVisible(review.has_value());
    valueHint_->setVisible(!review);
    if (review) {
        decision_->setText(label(review->suggestion.decision));
        reason_->setText(review->suggestion.reason);
        suggestedSummary_->setText(review->suggestion.summary);
        provider_->setText(review->provider);
    }
    const bool hasSummary = !model_.confirmedSummary().isEmpty();
    for (QWidget *w : std::initializer_list<QWidget *>{summaryLabel_, summary_, removeSummary_})
        w->setVisible(hasSummary);
    setIfChanged(summary_, model_.confirmedSummary());
    for (QWidget *w : std::initializer_list<QWidget *>{summary_, removeSummary_, useSummary_})
        w->setEnabled(!saving && !analyzing && !saved);

    connectionPanel_->setVisible(!saved && (!connected || connection_.hasError()));
    connectionPanel_->setEnabled(!busy);
    connectionMessage_->setText(connection_.message().isEmpty() ? knowledge(KnowledgeUIKey::connection_hint)
                                                                : connection_.message());

    savingSpinner_->setVisible(saving);
    const bool hideStatus = !model_.isError() && model_.status() == knowledge(KnowledgeUIKey::capture_inboxNotice);
    status_->setText(hideStatus ? QString() : model_.status());
    QPalette statusColours;
    statusColours.setColor(QPalette::WindowText,
                           model_.isError() ? QColor(0xe0, 0x7a, 0x00) : palette().color(QPalette::PlaceholderText));
    status_->setPalette(statusColours);
    closeButton_->setEnabled(!busy);
    if (saved)
        closeButton_->setText(knowledge(KnowledgeUIKey::action_done));
    else if (model_.draft() && model_.draft()->state == KnowledgeDraft::State::inbox)
        closeButton_->setText(knowledge(KnowledgeUIKey::capture_keepInInbox));
    else
        closeButton_->setText(knowledge(KnowledgeUIKey::capture_saveReturn));
    saveButton_->setVisible(!saved);
    saveButton_->setEnabled(model_.canSave() && connected);
    showFile_->setVisible(saved);
    showFile_->setEnabled(bool(hooks_.revealFile));
    viewNote_->setVisible(saved);

    if (model_.reviewRequest() && !requestShown_) showReviewRequest();
}

void CaptureNoteView::showReviewRequest() {
    requestShown_ = true;
    const KnowledgeReviewRequest request = *model_.reviewRequest();
    auto *sheet = new AIRequestPreview(
        request, [this, request] { model_.sendReview(request); }, [this] { model_.clearReviewRequest(); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        requestShown_ = false;
        model_.clearReviewRequest();
    });
    sheet->open();
}

} // namespace tessaron
