#include "chat/answer/chat_answer_actions.h"

#include "chat/transport/chat_answer_draft.h"
#include "core/continuation.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaron {

namespace {

template <typename T> QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// The stored item after a write, once the workspace has refreshed; a refresh
// failure is the workspace's to show, not the write's.
QFuture<KnowledgeDraft> thenRefreshed(KnowledgeWorkspaceModel &workspace, QFuture<KnowledgeDraft> stored) {
    auto promise = std::make_shared<QPromise<KnowledgeDraft>>();
    promise->start();
    QPointer<KnowledgeWorkspaceModel> model(&workspace);
    stored | core::then(&workspace, [model, promise](QFuture<KnowledgeDraft> done) {
        KnowledgeDraft item;
        try {
            item = done.result();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        model->refresh(false) | core::then(model, [promise, item](QFuture<void>) {
            promise->addResult(item);
            promise->finish();
        });
    });
    return promise->future();
}

} // namespace

QFuture<KnowledgeDraft> collectChatAnswer(KnowledgeWorkspaceModel &workspace, const ChatTurn &turn) {
    if (turn.state != ChatTurn::State::complete || trimmedText(turn.answer).isEmpty())
        return failed<KnowledgeDraft>(std::make_exception_ptr(WorkspaceError(WorkspaceError::invalidText)));
    const KnowledgeDraft draft = knowledgeDraft(turn);
    return thenRefreshed(workspace, workspace.withStore([draft](KnowledgeWorkspaceStore &store) {
        return store.collectText(draft.text, draft.source, draft.capturedAt, draft.title,
                                 draft.authoredMarkdown.value_or(false));
    }));
}

QFuture<KnowledgeDraft> updateCollectedAnswer(KnowledgeWorkspaceModel &workspace, const KnowledgeDraft &saved) {
    if (saved.state == KnowledgeDraft::State::archived && saved.notePath) {
        workspace.openNote(*saved.notePath, true);
        return QtFuture::makeReadyFuture(saved);
    }
    return thenRefreshed(workspace,
                         workspace.withStore([saved](KnowledgeWorkspaceStore &store) { return store.update(saved); }));
}

ChatCopyButton::ChatCopyButton(const QString &text, const QString &title, QWidget *parent)
    : QPushButton(title, parent), text_(text), title_(title) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(text_);
        setText(L10n::ai(AIUIKey::chat_copied));
        QTimer::singleShot(2000, this, [this] { setText(title_); });
    });
}

PartialRetryView::PartialRetryView(const QString &text, QWidget *parent) : QWidget(parent) {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("chat.partialRetryText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QFont small = font();
    small.setPointSizeF(10);
    label->setFont(small);
    // Whole when it fits in 120 px, otherwise scrolling inside that height.
    auto *scroll = new QScrollArea(content);
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(120);
    column->addWidget(scroll);
    column->addWidget(new ChatCopyButton(text, L10n::ai(AIUIKey::chat_copy), content), 0, Qt::AlignLeft);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    disclosure_ = new FullRowDisclosure(L10n::ai(AIUIKey::retry_partial), content, 0, 28, this);
    disclosure_->setObjectName(QStringLiteral("chat.partialRetry"));
    disclosure_->setFont(small);
    layout->addWidget(disclosure_);
}

bool PartialRetryView::isExpanded() const {
    return disclosure_->isExpanded();
}

void PartialRetryView::setExpanded(bool expanded) {
    disclosure_->setExpanded(expanded);
}

ChatAnswerActions::ChatAnswerActions(const ChatTurn &turn, KnowledgeWorkspaceModel *workspace, Create create,
                                     QWidget *parent)
    : QWidget(parent), turn_(turn), workspace_(workspace), create_(std::move(create)) {
    setObjectName(QStringLiteral("chat.answerActions"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    auto style = [&](QPushButton *b) {
        b->setFlat(true);
        b->setFont(AppFonts::body());
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 0; }").arg(secondary.name()));
    };
    auto *copy = new ChatCopyButton(turn.answer, L10n::ai(AIUIKey::chat_copy), this);
    style(copy);
    row->addWidget(copy);
    if (create_ && turn.state == ChatTurn::State::complete) {
        createButton_ = new QPushButton(symbolIcon(QStringLiteral("square.and.pencil"), secondary, 12),
                                        L10n::ai(AIUIKey::chat_createWithAnswer), this);
        createButton_->setToolTip(L10n::ai(AIUIKey::chat_createHelp));
        style(createButton_);
        connect(createButton_, &QPushButton::clicked, this, [this] { create_(turn_); });
        row->addWidget(createButton_);
    }
    collect_ = new QPushButton(this);
    collect_->setObjectName(QStringLiteral("chat.collect"));
    style(collect_);
    connect(collect_, &QPushButton::clicked, this, [this] {
        if (saved_)
            pressCollected();
        else
            startCollect();
    });
    row->addWidget(collect_);
    row->addStretch();
    column->addLayout(row);
    error_ = new QLabel(this);
    error_->setFont(AppFonts::body());
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setStyleSheet(QStringLiteral("QLabel { color: #E07000; }"));
    column->addWidget(error_);
    refresh();
}

void ChatAnswerActions::refresh() {
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    if (saved_) {
        collect_->setText(L10n::ai(AIUIKey::chat_collected));
        collect_->setIcon(symbolIcon(QStringLiteral("checkmark.circle"), secondary, 12));
        collect_->setToolTip(QString());
        collect_->setEnabled(true);
    } else {
        collect_->setText(saving_ ? L10n::ai(AIUIKey::chat_saving) : L10n::ai(AIUIKey::chat_collectAnswer));
        collect_->setIcon(symbolIcon(QStringLiteral("tray.and.arrow.down"), secondary, 12));
        collect_->setToolTip(L10n::ai(AIUIKey::chat_collectHelp));
        collect_->setEnabled(!saving_);
    }
    error_->setText(errorText_);
    error_->setVisible(!errorText_.isEmpty());
}

void ChatAnswerActions::startCollect() {
    if (saving_) return;
    saving_ = true;
    errorText_.clear();
    refresh();
    QPointer<ChatAnswerActions> self(this);
    auto finish = [self](std::optional<KnowledgeDraft> item, const QString &failure) {
        if (!self) return;
        if (item) self->saved_ = *item;
        self->errorText_ = failure;
        self->saving_ = false;
        self->refresh();
    };
    if (!workspace_) {
        finish(std::nullopt,
               L10n::ai(AIUIKey::chat_collectFailedPrefix) + L10n::describe(WorkspaceError(WorkspaceError::missing)));
        return;
    }
    // The collect runs to its end even when the row has gone meanwhile.
    collectChatAnswer(*workspace_, turn_) |
        core::then(qApp, [finish](const KnowledgeDraft &item) { finish(item, QString()); }) |
        core::onFailed(qApp, [finish](const std::exception &e) {
            finish(std::nullopt, L10n::ai(AIUIKey::chat_collectFailedPrefix) + L10n::describe(e));
        });
}

void ChatAnswerActions::pressCollected() {
    if (!workspace_ || !saved_ || saving_) return;
    saving_ = true;
    errorText_.clear();
    refresh();
    QPointer<ChatAnswerActions> self(this);
    updateCollectedAnswer(*workspace_, *saved_) | core::then(qApp, [self](const KnowledgeDraft &item) {
        if (!self) return;
        self->saved_ = item; // the new revision, so the next press does not conflict with itself
        self->saving_ = false;
        self->refresh();
    }) | core::onFailed(qApp, [self](const std::exception &e) {
        if (!self) return;
        self->errorText_ = L10n::ai(AIUIKey::chat_collectFailedPrefix) + L10n::describe(e);
        self->saving_ = false;
        self->refresh();
    });
}

} // namespace tessaron
