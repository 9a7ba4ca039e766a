#include "knowledge_pages/review/knowledge_text_review_view.h"

#include "ai/ai_errors.h"
#include "ai/knowledge_review_request.h"
#include "ai/ui/ai_request_preview.h"
#include "core/continuation.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/review/knowledge_text_review_model.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;
QString kt(K key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

void setColour(QWidget *w, const QColor &colour) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, colour);
    w->setPalette(palette);
}

} // namespace

KnowledgeTextReviewView::KnowledgeTextReviewView(std::shared_ptr<KnowledgeTextReviewModel> model,
                                                 std::function<void(const std::optional<QString> &)> applied,
                                                 NoteAssetLoader assets, QWidget *parent)
    : QDialog(parent), model_(std::move(model)), applied_(std::move(applied)) {
    setObjectName(QStringLiteral("knowledge.textReview"));
    setWindowTitle(title(model_->action()));
    setFixedSize(640, 520);
    setAutoFillBackground(true);
    QPalette panel = palette();
    panel.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::surface));
    setPalette(panel);
    const QColor orange(255, 149, 0);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *heading = new QLabel(title(model_->action()), this);
    heading->setFont(AppFonts::points(14, QFont::DemiBold));
    header->addWidget(heading);
    header->addStretch();
    close_ = new QPushButton(kt(K::action_close), this);
    connect(close_, &QPushButton::clicked, this, &KnowledgeTextReviewView::closeTapped);
    header->addWidget(close_);
    column->addLayout(header);

    auto *serviceRow = new QHBoxLayout;
    service_ = new QLabel(this);
    service_->setFont(AppFonts::Points::caption());
    service_->setForegroundRole(QPalette::PlaceholderText);
    const QString serviceName = model_->client().displayName();
    service_->setText(service_->fontMetrics().elidedText(serviceName, Qt::ElideMiddle, 440));
    service_->setToolTip(serviceName);
    serviceRow->addWidget(service_);
    serviceRow->addStretch();
    mode_ = new QTabBar(this);
    mode_->setAccessibleName(kt(K::textAI_result));
    mode_->addTab(kt(K::textAI_preview));
    mode_->addTab(kt(K::textAI_edit));
    mode_->setExpanding(false);
    mode_->setDrawBase(false);
    connect(mode_, &QTabBar::currentChanged, this, [this](int index) { setEditing(index == 1); });
    serviceRow->addWidget(mode_);
    column->addLayout(serviceRow);

    result_ = new QStackedWidget(this);
    auto *workingPage = new QWidget;
    auto *workingColumn = new QVBoxLayout(workingPage);
    workingColumn->addStretch();
    auto *spinner = new QProgressBar(workingPage);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumSize(120, 8);
    working_ = new QLabel(kt(K::textAI_working), workingPage);
    working_->setFont(AppFonts::Points::caption());
    working_->setForegroundRole(QPalette::PlaceholderText);
    workingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    workingColumn->addSpacing(10);
    workingColumn->addWidget(working_, 0, Qt::AlignHCenter);
    workingColumn->addStretch();
    empty_ = new QLabel(kt(K::textAI_empty));
    empty_->setFont(AppFonts::Points::caption());
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setAlignment(Qt::AlignCenter);
    rendered_ = new NoteMarkdownView(std::move(assets));
    rendered_->setObjectName(QStringLiteral("knowledge.textReview.rendered"));
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("knowledge.textReview.editor"));
    editor_->setFont(AppFonts::Points::body());
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (editor_->toPlainText() != model_->output()) model_->setOutput(editor_->toPlainText());
    });
    result_->addWidget(workingPage);
    result_->addWidget(empty_);
    result_->addWidget(rendered_);
    result_->addWidget(editor_);
    column->addWidget(result_, 1);

    // Source and image options, folded.
    auto *sourceBox = new QWidget;
    auto *sourceColumn = new QVBoxLayout(sourceBox);
    sourceColumn->setContentsMargins(0, 8, 0, 0);
    sourceColumn->setSpacing(8);
    auto *sourceScroll = new QScrollArea(sourceBox);
    sourceScroll->setFixedHeight(100);
    sourceScroll->setWidgetResizable(true);
    auto *sourceText = new QLabel(model_->draft().text);
    sourceText->setFont(AppFonts::Points::body());
    sourceText->setWordWrap(true);
    sourceText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sourceText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sourceText->setContentsMargins(8, 8, 8, 8);
    sourceScroll->setWidget(sourceText);
    sourceColumn->addWidget(sourceScroll);
    includeImages_ = new QCheckBox(L10n::count(K::textAI_includeImages, model_->imagesToSend()), sourceBox);
    connect(includeImages_, &QCheckBox::toggled, this, [this](bool on) { model_->setIncludeImages(on); });
    tryImages_ = new QCheckBox(L10n::ai(AIUIKey::vision_tryImages), sourceBox);
    connect(tryImages_, &QCheckBox::toggled, this, [this](bool on) { model_->setAllowUnverifiedVision(on); });
    sourceColumn->addWidget(includeImages_);
    sourceColumn->addWidget(tryImages_);
    notice_ = new QLabel(sourceBox);
    notice_->setFont(AppFonts::Points::caption());
    notice_->setWordWrap(true);
    notice_->setForegroundRole(QPalette::PlaceholderText);
    const AIProviderKind provider = model_->client().provider;
    notice_->setText(isCloud(provider) || provider == AIProviderKind::localCLI ? kt(K::textAI_remoteNotice)
                                                                               : kt(K::textAI_localNotice));
    sourceColumn->addWidget(notice_);
    auto *disclosure = new FullRowDisclosure(kt(K::textAI_sourceOptions), sourceBox, 0, 28, this);
    disclosure->row()->setFont(AppFonts::Points::caption());
    column->addWidget(disclosure);

    problem_ = new QLabel(this);
    problem_->setFont(AppFonts::Points::caption());
    problem_->setWordWrap(true);
    setColour(problem_, orange);
    column->addWidget(problem_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("knowledge.textReview.status"));
    status_->setFont(AppFonts::Points::caption());
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 3 + 2);
    setColour(status_, orange);
    column->addWidget(status_);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    stop_ = new QPushButton(kt(K::import_stop), this);
    connect(stop_, &QPushButton::clicked, this, [this] { model_->cancel(); });
    regenerate_ = new QPushButton(kt(K::textAI_regenerate), this);
    connect(regenerate_, &QPushButton::clicked, this, [this] {
        setEditing(false);
        requestStart();
    });
    saving_ = new QProgressBar(this);
    saving_->setRange(0, 0);
    saving_->setTextVisible(false);
    saving_->setMaximumSize(60, 8);
    saveNote_ = new QPushButton(kt(K::textAI_saveNote), this);
    connect(saveNote_, &QPushButton::clicked, this, [this] { apply(true); });
    replace_ = new QPushButton(kt(K::textAI_replaceBody), this);
    replace_->setDefault(true);
    connect(replace_, &QPushButton::clicked, this, [this] { apply(false); });
    buttons->addWidget(stop_);
    buttons->addWidget(regenerate_);
    buttons->addStretch();
    buttons->addWidget(saving_);
    buttons->addWidget(saveNote_);
    buttons->addWidget(replace_);
    column->addLayout(buttons);

    connect(model_.get(), &KnowledgeTextReviewModel::changed, this, &KnowledgeTextReviewView::refresh);
    refresh();
}

KnowledgeTextReviewView::~KnowledgeTextReviewView() {
    model_->cancel();
}

void KnowledgeTextReviewView::setEditing(bool on) {
    editing_ = on;
    refresh();
}

void KnowledgeTextReviewView::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // The first run is offered once per model, as a request to confirm.
    if (shownOnce_ || model_->started()) return;
    shownOnce_ = true;
    model_->markStarted();
    QPointer<KnowledgeTextReviewView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->model_->canStart()) self->requestStart();
    });
}

void KnowledgeTextReviewView::requestStart() {
    if (asking_ || !model_->canStart()) return;
    const auto [system, user] = KnowledgeTextReviewModel::prompt(model_->action(), model_->draft().text,
                                                                 model_->includeImages() && !model_->isSavedNote());
    if (confirmSend) {
        if (confirmSend()) model_->start();
        return;
    }
    KnowledgeReviewRequest request;
    request.client = model_->client();
    request.system = system;
    request.user = user;
    asking_ = true;
    QPointer<KnowledgeTextReviewView> self(this);
    auto *sheet = new AIRequestPreview(
        request,
        [self] {
            if (self) self->model_->start();
        },
        [] {}, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        asking_ = false;
        refresh();
    });
    sheet->open();
    refresh();
}

void KnowledgeTextReviewView::closeTapped() {
    if (model_->saving()) return;
    if (model_->hasResult() && !model_->adopted()) {
        bool discard = false;
        if (confirmDiscard) {
            discard = confirmDiscard();
        } else {
            QMessageBox box(QMessageBox::Question, kt(K::textAI_discardTitle), kt(K::textAI_discardTitle),
                            QMessageBox::NoButton, this);
            box.addButton(kt(K::textAI_keepEditing), QMessageBox::RejectRole);
            QAbstractButton *drop = box.addButton(kt(K::textAI_discard), QMessageBox::DestructiveRole);
            box.exec();
            discard = box.clickedButton() == drop;
        }
        if (!discard) return;
    }
    model_->cancel();
    QDialog::reject();
}

void KnowledgeTextReviewView::reject() {
    closeTapped();
}

void KnowledgeTextReviewView::apply(bool asNewNote) {
    if (!model_->canApply()) return;
    QPointer<KnowledgeTextReviewView> self(this);
    auto applied = applied_;
    if (asNewNote) {
        model_->saveAsNote() | core::then(this, [self, applied](const std::optional<QString> &path) {
            if (!self || !path) return;
            self->QDialog::accept();
            if (applied) applied(path);
        });
    } else {
        model_->adopt() | core::then(this, [self, applied](bool adopted) {
            if (!self || !adopted) return;
            self->QDialog::accept();
            if (applied) applied(std::nullopt);
        });
    }
}

void KnowledgeTextReviewView::refresh() {
    KnowledgeTextReviewModel &m = *model_;
    const bool busy = m.busy(), saving = m.saving(), hasResult = m.hasResult();
    close_->setEnabled(!saving);
    mode_->setEnabled(hasResult && !busy && !saving);
    {
        const QSignalBlocker block(mode_);
        mode_->setCurrentIndex(editing_ ? 1 : 0);
    }
    if (busy) {
        result_->setCurrentIndex(0);
    } else if (!hasResult) {
        result_->setCurrentIndex(1);
    } else if (!editing_) {
        if (rendered_->property("shown").toString() != m.output()) {
            rendered_->setMarkdownText(m.output());
            rendered_->setProperty("shown", m.output());
        }
        result_->setCurrentIndex(2);
    } else {
        if (editor_->toPlainText() != m.output()) {
            const QSignalBlocker block(editor_);
            editor_->setPlainText(m.output());
        }
        editor_->setEnabled(!saving);
        result_->setCurrentIndex(3);
    }
    // Images only for a captured item that has them.
    const bool offersImages = !m.isSavedNote() && !m.draft().isTextOnly();
    const VisionSupport support = m.imageSupport();
    includeImages_->setVisible(offersImages);
    includeImages_->setEnabled(!busy && !saving && support != VisionSupport::noImageInput);
    includeImages_->setToolTip(support == VisionSupport::noImageInput ? L10n::ai(AIUIKey::vision_textOnly)
                               : support == VisionSupport::verified   ? L10n::ai(AIUIKey::vision_endpointNotice)
                                                                      : L10n::ai(AIUIKey::vision_unverified));
    {
        const QSignalBlocker block(includeImages_);
        includeImages_->setChecked(m.includeImages());
    }
    tryImages_->setVisible(offersImages && m.includeImages() && support == VisionSupport::unverified);
    tryImages_->setEnabled(!busy && !saving);
    {
        const QSignalBlocker block(tryImages_);
        tryImages_->setChecked(m.allowUnverifiedVision());
    }
    QString problem;
    if (const auto input = m.inputProblem())
        problem = *input;
    else if (m.client().provider == AIProviderKind::off)
        problem = L10n::describe(AIError(AIError::notConfigured));
    problem_->setText(problem);
    problem_->setVisible(!problem.isEmpty());
    status_->setText(m.status());
    status_->setVisible(!m.status().isEmpty());
    stop_->setVisible(busy);
    regenerate_->setVisible(!busy);
    regenerate_->setEnabled(m.canStart() && !asking_);
    saving_->setVisible(saving);
    saveNote_->setEnabled(m.canApply());
    replace_->setEnabled(m.canApply());
}

} // namespace tessaron
