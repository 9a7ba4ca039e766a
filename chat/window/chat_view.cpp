#include "chat/window/chat_view.h"

#include "chat/answer/chat_answer_view.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "chat/window/chat_input_editor.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString transcriptKey(const ChatConversation *c) {
    if (!c) return {};
    QString key = c->id.toString();
    for (const ChatTurn &t : c->turns) key += t.id.toString() + rawValue(t.state) + t.error;
    return key;
}

QWidget *chip(const ChatContext &item, QWidget *parent, const std::function<void()> &remove) {
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("chat.chip"));
    box->setStyleSheet(QStringLiteral("#chat\\.chip { border: 1px solid palette(mid); border-radius: 6px; }"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(4, 2, 4, 2);
    if (item.image) {
        QImage image;
        image.loadFromData(item.image->data);
        auto *thumb = new QLabel(box);
        thumb->setPixmap(QPixmap::fromImage(image.scaled(44, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        row->addWidget(thumb);
    }
    row->addWidget(new QLabel(item.title, box));
    if (remove) {
        auto *x = new QToolButton(box);
        x->setText(QStringLiteral("\u00D7"));
        x->setAutoRaise(true);
        QObject::connect(x, &QToolButton::clicked, box, remove);
        row->addWidget(x);
    }
    return box;
}

} // namespace

ChatView::ChatView(ChatModel &model, QWidget *parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("chat.page"));
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(this);
    root->addWidget(splitter);

    auto *side = new QWidget(splitter);
    auto *sideLayout = new QVBoxLayout(side);
    auto *newChat = new QPushButton(L10n::ai(AIUIKey::chat_new), side);
    sideLayout->addWidget(newChat);
    history_ = new QListWidget(side);
    history_->setObjectName(QStringLiteral("chat.history"));
    sideLayout->addWidget(history_);
    connect(newChat, &QPushButton::clicked, this, [this] { model_.select(std::nullopt); });
    connect(history_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { model_.select(QUuid(item->data(Qt::UserRole).toString())); });

    auto *main = new QWidget(splitter);
    auto *mainLayout = new QVBoxLayout(main);
    scroll_ = new QScrollArea(main);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    transcript_ = new QWidget(scroll_);
    transcriptLayout_ = new QVBoxLayout(transcript_);
    transcriptLayout_->addStretch();
    scroll_->setWidget(transcript_);
    mainLayout->addWidget(scroll_, 1);

    phase_ = new QLabel(main);
    mainLayout->addWidget(phase_);
    chipsRow_ = new QWidget(main);
    chips_ = new QHBoxLayout(chipsRow_);
    chips_->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(chipsRow_);

    auto *composer = new QFrame(main);
    composer->setObjectName(QStringLiteral("chat.composer"));
    composer->setStyleSheet(QStringLiteral("#chat\\.composer { border: 1px solid palette(mid); border-radius: 8px; }"));
    auto *composerLayout = new QHBoxLayout(composer);
    add_ = new QPushButton(QStringLiteral("+"), composer);
    add_->setToolTip(L10n::ai(AIUIKey::chat_addHelp));
    add_->setFixedWidth(32);
    input_ = new ChatInputEditor(composer);
    input_->setPlaceholderText(L10n::ai(AIUIKey::chat_inputPlaceholder));
    input_->setAccessibleName(L10n::ai(AIUIKey::chat_inputLabel));
    input_->setFixedHeight(72);
    send_ = new QPushButton(L10n::ai(AIUIKey::chat_send), composer);
    composerLayout->addWidget(add_, 0, Qt::AlignBottom);
    composerLayout->addWidget(input_, 1);
    composerLayout->addWidget(send_, 0, Qt::AlignBottom);
    mainLayout->addWidget(composer);
    status_ = new QLabel(main);
    status_->setObjectName(QStringLiteral("chat.status"));
    status_->setWordWrap(true);
    mainLayout->addWidget(status_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 600});

    input_->canSubmit = [this] { return model_.canSend(); };
    input_->onSubmit = [this] { model_.sendTurn(); };
    input_->onImages = [this](const QList<ChatImageInput> &inputs) {
        QList<ChatContext> items;
        try {
            for (const ChatImageInput &in : inputs) items.append(importChatImage(in));
        } catch (const std::exception &e) {
            model_.setStatus(L10n::describe(e));
            return;
        }
        model_.addContext(items);
    };
    input_->onAttachmentError = [this](const std::exception &e) { model_.setStatus(L10n::describe(e)); };
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        if (input_->toPlainText() != model_.draft()) model_.setDraft(input_->toPlainText());
    });
    connect(send_, &QPushButton::clicked, this, [this] {
        if (model_.busy())
            model_.stopReply();
        else
            model_.sendTurn();
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        addFiles(
            QFileDialog::getOpenFileNames(this, L10n::ai(AIUIKey::chatImage_choose), QString(),
                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.heic *.gif)")));
    });
    connect(&model_, &ChatModel::changed, this, [this] {
        rebuildHistory();
        rebuildTranscript();
        rebuildComposer();
    });
    connect(&model_, &ChatModel::answerUpdated, this, &ChatView::updateAnswer);
    rebuildHistory();
    rebuildTranscript();
    rebuildComposer();
}

void ChatView::addFiles(const QStringList &paths) {
    QList<ChatImageInput> inputs;
    for (const QString &p : paths) inputs.append({ChatImageInput::Kind::file, {}, {}, p, {}});
    if (!inputs.isEmpty()) input_->onImages(inputs);
}

void ChatView::rebuildHistory() {
    const QSignalBlocker blocker(history_);
    history_->clear();
    for (const ChatConversation &c : model_.conversations()) {
        auto *item = new QListWidgetItem(c.title, history_);
        item->setData(Qt::UserRole, c.id.toString());
        if (model_.selectedID() == c.id) item->setSelected(true);
    }
}

void ChatView::rebuildTranscript() {
    const ChatConversation *c = model_.selectedConversation();
    const QString key = transcriptKey(c);
    if (key == transcriptKey_ && !key.isEmpty()) {
        if (c)
            for (const ChatTurn &t : c->turns) updateAnswer(c->id, t.id);
        return;
    }
    transcriptKey_ = key;
    answers_.clear();
    while (transcriptLayout_->count() > 1) {
        QLayoutItem *item = transcriptLayout_->takeAt(0);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (!c) {
        auto *welcome = new QLabel(QStringLiteral("<h2>%1</h2><p>%2</p>")
                                       .arg(L10n::ai(AIUIKey::chat_welcome).toHtmlEscaped(),
                                            L10n::ai(AIUIKey::chat_welcomeDetail).toHtmlEscaped()),
                                   transcript_);
        welcome->setWordWrap(true);
        transcriptLayout_->insertWidget(0, welcome);
        return;
    }
    int at = 0;
    for (const ChatTurn &turn : c->turns) {
        auto *question = new QLabel(turn.question, transcript_);
        question->setWordWrap(true);
        question->setTextInteractionFlags(Qt::TextSelectableByMouse);
        question->setStyleSheet(QStringLiteral("QLabel { background: palette(alternate-base); border-radius: 8px; "
                                               "padding: 8px; }"));
        auto *questionRow = new QWidget(transcript_);
        auto *qLayout = new QVBoxLayout(questionRow);
        qLayout->setContentsMargins(80, 0, 0, 0);
        qLayout->addWidget(question);
        if (!turn.context.isEmpty()) {
            auto *chipRow = new QHBoxLayout;
            chipRow->addStretch();
            for (const ChatContext &item : turn.context) chipRow->addWidget(chip(item, questionRow, {}));
            qLayout->addLayout(chipRow);
        }
        transcriptLayout_->insertWidget(at++, questionRow);
        auto *answer = new ChatAnswerView(transcript_);
        answer->setAnswer(turn.partialRetry.value_or(turn.answer), turn.state == ChatTurn::State::pending);
        answers_.insert(turn.id, answer);
        transcriptLayout_->insertWidget(at++, answer);
        QString footer = turn.service;
        if (!turn.error.isEmpty()) footer += QStringLiteral(" \u2014 ") + turn.error;
        auto *meta = new QLabel(footer, transcript_);
        meta->setStyleSheet(QStringLiteral("QLabel { color: palette(mid); }"));
        meta->setWordWrap(true);
        transcriptLayout_->insertWidget(at++, meta);
    }
    QTimer::singleShot(0, this,
                       [this] { scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum()); });
}

void ChatView::updateAnswer(const QUuid &conversation, const QUuid &turnID) {
    const ChatConversation *c = model_.selectedConversation();
    if (!c || c->id != conversation) return;
    ChatAnswerView *view = answers_.value(turnID);
    if (!view) return;
    for (const ChatTurn &t : c->turns)
        if (t.id == turnID) view->setAnswer(t.partialRetry.value_or(t.answer), t.state == ChatTurn::State::pending);
    QScrollBar *bar = scroll_->verticalScrollBar();
    if (bar->value() >= bar->maximum() - 40) QTimer::singleShot(0, this, [bar] { bar->setValue(bar->maximum()); });
}

void ChatView::rebuildComposer() {
    if (input_->toPlainText() != model_.draft()) input_->setDraftText(model_.draft());
    input_->setReadOnly(model_.readOnly());
    while (QLayoutItem *item = chips_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const ChatContext &item : model_.context()) {
        const QUuid id = item.id;
        chips_->addWidget(chip(item, chipsRow_, [this, id] { model_.removeContext(id); }));
    }
    chips_->addStretch();
    chipsRow_->setVisible(!model_.context().isEmpty());
    send_->setText(model_.busy() ? L10n::ai(AIUIKey::action_stop) : L10n::ai(AIUIKey::chat_send));
    send_->setEnabled(model_.busy() || model_.canSend());
    add_->setEnabled(!model_.readOnly() && !model_.busy());
    status_->setText(model_.status());
    status_->setVisible(!model_.status().isEmpty());
    phase_->setText(model_.busy()
                        ? (model_.replyPhase() == ChatReplyPhase::connecting ? L10n::ai(AIUIKey::chat_connecting)
                                                                             : L10n::ai(AIUIKey::chat_replying))
                        : QString());
    phase_->setVisible(model_.busy());
}

} // namespace tessaron
