#include "chat/window/chat_view.h"

#include "chat/answer/chat_answer_actions.h"
#include "chat/answer/chat_answer_view.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "chat/skills/chat_skill_picker.h"
#include "chat/skills/skill_library_model.h"
#include "chat/window/chat_input_editor.h"
#include "chat/window/chat_storage_notice.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "workspace/symbol_icon.h"
#include "workspace/workspace_theme.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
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
    for (const ChatTurn &t : c->turns)
        key += t.id.toString() + rawValue(t.state) + t.error + (t.partialRetry ? QStringLiteral("+") : QString());
    return key;
}

QLabel *styled(const QString &text, const QFont &font, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QString phaseText(ChatReplyPhase phase) {
    switch (phase) {
    case ChatReplyPhase::connecting:
        return L10n::ai(AIUIKey::chat_connecting);
    case ChatReplyPhase::replying:
        return L10n::ai(AIUIKey::chat_replying);
    case ChatReplyPhase::searchingWeb:
        return L10n::ai(AIUIKey::chat_searchingWeb);
    case ChatReplyPhase::organizingSearchResults:
        return L10n::ai(AIUIKey::chat_organizingSearchResults);
    }
    return {};
}

// Every term of the query (lower-cased, split at white space) occurs in the
// title, draft, questions or answers.
bool matchesHistoryQuery(const ChatConversation &c, const QString &query) {
    const QString trimmed = trimmedText(query);
    if (trimmed.isEmpty()) return true;
    QStringList parts{c.title, c.draft};
    for (const ChatTurn &t : c.turns) parts << t.question << t.answer;
    const QString haystack = parts.join(QLatin1Char(' ')).toLower();
    for (const QString &term : trimmed.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (!haystack.contains(term)) return false;
    return true;
}

} // namespace

ChatView::ChatView(ChatModel &model, QWidget *parent, SkillLibraryModel *skills)
    : QWidget(parent), model_(model), skills_(skills ? *skills : SkillLibraryModel::shared()) {
    setObjectName(QStringLiteral("chat.page"));
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(this);
    root->addWidget(splitter);

    // History panel.
    auto *side = new QWidget(splitter);
    side->setObjectName(QStringLiteral("chat.history"));
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(12, 12, 12, 12);
    sideLayout->setSpacing(12);
    auto *listHeader = new QHBoxLayout;
    listHeader->addWidget(
        styled(L10n::ai(AIUIKey::chat_listTitle), AppFonts::emphasis(), palette().color(QPalette::WindowText), side));
    listHeader->addStretch();
    historyCount_ = styled(QString(), AppFonts::caption(), secondary, side);
    listHeader->addWidget(historyCount_);
    sideLayout->addLayout(listHeader);
    storageWarning_ = styled(QString(), AppFonts::caption(), QColor(0xE0, 0x70, 0x00), side);
    storageWarning_->setWordWrap(true);
    sideLayout->addWidget(storageWarning_);
    historySearch_ = new QLineEdit(side);
    historySearch_->setObjectName(QStringLiteral("chat.historySearch"));
    historySearch_->setPlaceholderText(L10n::ai(AIUIKey::chat_search));
    historySearch_->setClearButtonEnabled(true);
    sideLayout->addWidget(historySearch_);
    history_ = new QListWidget(side);
    history_->setContextMenuPolicy(Qt::CustomContextMenu);
    history_->setFrameShape(QFrame::NoFrame);
    sideLayout->addWidget(history_, 1);
    connect(historySearch_, &QLineEdit::textChanged, this, [this] { rebuildHistory(); });
    connect(history_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QVariant id = item->data(Qt::UserRole);
        if (id.isValid()) model_.select(QUuid(id.toString()));
    });
    connect(history_, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QListWidgetItem *item = history_->itemAt(at);
        if (!item || !item->data(Qt::UserRole).isValid()) return;
        const QUuid id(item->data(Qt::UserRole).toString());
        QMenu menu(this);
        QAction *remove = menu.addAction(L10n::ai(AIUIKey::chat_deleteMenu), this, [this, id] { requestDelete(id); });
        remove->setEnabled(!model_.busy());
        menu.exec(history_->viewport()->mapToGlobal(at));
    });

    // Main column: header, transcript, composer.
    auto *main = new QWidget(splitter);
    auto *mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    auto *header = new QWidget(main);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 9, 14, 9);
    headerLayout->setSpacing(12);
    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("chat.title"));
    title_->setFont(AppFonts::body());
    subtitle_ = styled(QString(), AppFonts::caption(), secondary, header);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(subtitle_);
    headerLayout->addLayout(titleBlock, 1);
    auto *toggle = new QToolButton(header);
    toggle->setObjectName(QStringLiteral("chat.historyToggle"));
    toggle->setIcon(symbolIcon(QStringLiteral("sidebar.left"), secondary, 14));
    toggle->setText(L10n::ai(AIUIKey::chat_sessions));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setToolTip(L10n::ai(AIUIKey::chat_toggleHistory));
    toggle->setAutoRaise(true);
    connect(toggle, &QToolButton::clicked, side, [side] { side->setVisible(!side->isVisible()); });
    headerLayout->addWidget(toggle);
    auto *newChat = new QToolButton(header);
    newChat->setIcon(symbolIcon(QStringLiteral("square.and.pencil"), secondary, 14));
    newChat->setText(L10n::ai(AIUIKey::chat_new));
    newChat->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newChat->setToolTip(L10n::ai(AIUIKey::chat_newShortcut));
    newChat->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    newChat->setAutoRaise(true);
    connect(newChat, &QToolButton::clicked, this, [this] { model_.select(std::nullopt); });
    headerLayout->addWidget(newChat);
    actions_ = new QToolButton(header);
    actions_->setObjectName(QStringLiteral("chat.actions"));
    actions_->setIcon(symbolIcon(QStringLiteral("ellipsis"), secondary, 14));
    actions_->setToolTip(L10n::ai(AIUIKey::chat_actions));
    actions_->setAccessibleName(L10n::ai(AIUIKey::chat_actions));
    actions_->setPopupMode(QToolButton::InstantPopup);
    actions_->setAutoRaise(true);
    auto *menu = new QMenu(actions_);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        QAction *exporting = menu->addAction(L10n::ai(AIUIKey::chat_export), this, [this] { exportCurrent(); });
        exporting->setEnabled(model_.selectedConversation() != nullptr);
        if (model_.recoveryArchive()) {
            const QString folder = *model_.recoveryArchive();
            menu->addAction(L10n::ai(AIUIKey::chat_recoveryShowFiles), this,
                            [this, folder] { notice_->reveal(folder); });
        }
    });
    actions_->setMenu(menu);
    headerLayout->addWidget(actions_);
    mainLayout->addWidget(header);
    auto *divider = new QFrame(main);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(WorkspaceTheme::current(ThemeColor::hairline).name()));
    mainLayout->addWidget(divider);

    scroll_ = new QScrollArea(main);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    transcript_ = new QWidget(scroll_);
    transcript_->setObjectName(QStringLiteral("chat.transcript"));
    transcriptLayout_ = new QVBoxLayout(transcript_);
    transcriptLayout_->setContentsMargins(14, 14, 14, 14);
    transcriptLayout_->setSpacing(12);
    transcriptLayout_->addStretch();
    scroll_->setWidget(transcript_);
    mainLayout->addWidget(scroll_, 1);

    auto *composer = new QFrame(main);
    composer->setObjectName(QStringLiteral("chat.composer"));
    composer->setMaximumWidth(820);
    composer->setStyleSheet(QStringLiteral("#chat\\.composer { border: 1px solid %1; border-radius: 16px; }")
                                .arg(WorkspaceTheme::current(ThemeColor::hairline).name(QColor::HexArgb)));
    auto *composerLayout = new QVBoxLayout(composer);
    composerLayout->setContentsMargins(12, 12, 12, 12);
    composerLayout->setSpacing(8);
    notice_ = new ChatStorageNotice(model_, composer);
    composerLayout->addWidget(notice_);
    statusRow_ = new QWidget(composer);
    auto *statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    status_ = styled(QString(), AppFonts::caption(), secondary, statusRow_);
    status_->setObjectName(QStringLiteral("chat.status"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addWidget(status_, 1);
    auto *dismiss = new QToolButton(statusRow_);
    dismiss->setIcon(symbolIcon(QStringLiteral("xmark"), secondary, 10));
    dismiss->setAutoRaise(true);
    dismiss->setToolTip(L10n::ai(AIUIKey::chat_dismiss));
    dismiss->setAccessibleName(L10n::ai(AIUIKey::chat_dismissLabel));
    connect(dismiss, &QToolButton::clicked, this, [this] { model_.setStatus(QString()); });
    statusLayout->addWidget(dismiss, 0, Qt::AlignTop);
    composerLayout->addWidget(statusRow_);
    chipsSummary_ = styled(QString(), AppFonts::caption(), secondary, composer);
    composerLayout->addWidget(chipsSummary_);
    chipsRow_ = new QWidget(composer);
    chips_ = new QHBoxLayout(chipsRow_);
    chips_->setContentsMargins(0, 0, 0, 0);
    chips_->setSpacing(8);
    chips_->addStretch();
    composerLayout->addWidget(chipsRow_);
    input_ = new ChatInputEditor(composer);
    input_->setPlaceholderText(L10n::ai(AIUIKey::chat_inputPlaceholder));
    input_->setAccessibleName(L10n::ai(AIUIKey::chat_inputLabel));
    input_->setFrameShape(QFrame::NoFrame);
    input_->setFixedHeight(48);
    composerLayout->addWidget(input_);
    auto *bar = new QHBoxLayout;
    add_ = new QPushButton(symbolIcon(QStringLiteral("plus"), secondary, 17), QString(), composer);
    if (add_->icon().isNull()) add_->setText(QStringLiteral("+"));
    add_->setObjectName(QStringLiteral("chat.addContext"));
    add_->setToolTip(L10n::ai(AIUIKey::chat_addHelp));
    add_->setAccessibleName(L10n::ai(AIUIKey::attachment_title));
    add_->setFixedSize(30, 30);
    bar->addWidget(add_);
    skillMenu_ = new ChatSkillMenu(
        model_, skills_, [this] { showSkillPicker(); }, composer);
    bar->addWidget(skillMenu_);
    bar->addStretch();
    send_ = new QPushButton(L10n::ai(AIUIKey::chat_send), composer);
    send_->setObjectName(QStringLiteral("chat.send"));
    send_->setToolTip(L10n::ai(AIUIKey::chat_sendHelp));
    bar->addWidget(send_);
    composerLayout->addLayout(bar);
    auto *composerRow = new QHBoxLayout;
    composerRow->setContentsMargins(14, 0, 14, 10);
    composerRow->addWidget(composer);
    mainLayout->addLayout(composerRow);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 680});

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
        if (!model_.busy()) return model_.sendTurn();
        if (model_.runningID() == model_.selectedID()) return model_.stopReply();
        model_.select(model_.runningID());
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        addFiles(
            QFileDialog::getOpenFileNames(this, L10n::ai(AIUIKey::chatImage_choose), QString(),
                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.heic *.gif)")));
    });
    exportPath = [this] {
        return QFileDialog::getSaveFileName(this, L10n::ai(AIUIKey::chat_export),
                                            L10n::ai(AIUIKey::chat_exportFilename), QStringLiteral("Markdown (*.md)"));
    };
    confirmDelete = [this] {
        QMessageBox box(QMessageBox::Warning, L10n::ai(AIUIKey::chat_deleteConfirm),
                        L10n::ai(AIUIKey::chat_deleteDetail), QMessageBox::NoButton, this);
        box.addButton(L10n::ai(AIUIKey::chat_cancel), QMessageBox::RejectRole);
        QPushButton *remove = box.addButton(L10n::ai(AIUIKey::chat_delete), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == remove;
    };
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

void ChatView::exportCurrent() {
    if (!model_.selectedConversation() || !exportPath) return;
    const QString path = exportPath();
    if (!path.isEmpty()) model_.exportConversation(path);
}

void ChatView::showSkillPicker() {
    const std::optional<QString> active =
        model_.selectedSkill() ? std::optional<QString>(model_.selectedSkill()->id) : std::nullopt;
    // The picker closes only when the model took the skill.
    auto guard = std::make_shared<QPointer<ChatSkillPicker>>();
    auto *picker = new ChatSkillPicker(
        skills_, active,
        [this, guard](const TaskSkill &skill) {
            if (model_.selectSkill(skill) && *guard) (*guard)->accept();
        },
        this);
    *guard = picker;
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
}

void ChatView::requestDelete(const QUuid &id) {
    if (confirmDelete && confirmDelete()) model_.deleteConversation(id);
}

void ChatView::rebuildHistory() {
    const QSignalBlocker blocker(history_);
    const QList<ChatConversation> &all = model_.conversations();
    historyCount_->setText(QString::number(all.size()));
    storageWarning_->setVisible(model_.storageNearLimit());
    if (model_.storageNearLimit())
        storageWarning_->setText(L10n::ai(AIUIKey::reliability_storageNearLimit,
                                          {L10n::bytes(model_.storageBytes() + model_.attachmentBytes())}));
    QList<const ChatConversation *> shown;
    for (const ChatConversation &c : all)
        if (matchesHistoryQuery(c, historySearch_->text())) shown.append(&c);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const ChatConversation *a, const ChatConversation *b) { return a->updatedAt > b->updatedAt; });
    history_->clear();
    if (shown.isEmpty()) {
        auto *empty = new QListWidgetItem(historySearch_->text().isEmpty() ? L10n::ai(AIUIKey::chat_noChats)
                                                                           : L10n::ai(AIUIKey::chat_noMatches),
                                          history_);
        empty->setFlags(Qt::NoItemFlags);
    }
    for (const ChatConversation *c : shown) {
        QString label = c->title + QLatin1Char('\n') +
                        L10n::interfaceFormatted(c->updatedAt, DateStyle::medium, DateStyle::shortStyle);
        if (model_.runningID() == c->id) label += QStringLiteral("  \u2026");
        auto *item = new QListWidgetItem(label, history_);
        item->setData(Qt::UserRole, c->id.toString());
        if (model_.selectedID() == c->id) {
            item->setSelected(true);
            history_->scrollToItem(item);
        }
    }
}

QWidget *ChatView::turnRow(const ChatTurn &turn, bool last) {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    auto *row = new QWidget(transcript_);
    row->setMaximumWidth(780);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *questionLine = new QHBoxLayout;
    questionLine->addSpacing(35);
    questionLine->addStretch();
    auto *bubble = new QFrame(row);
    bubble->setObjectName(QStringLiteral("chat.question"));
    QColor tint = accent;
    tint.setAlphaF(0.08);
    bubble->setStyleSheet(
        QStringLiteral("#chat\\.question { background: %1; border-radius: 12px; }").arg(tint.name(QColor::HexArgb)));
    auto *bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(10, 10, 10, 10);
    bubbleLayout->setSpacing(8);
    if (turn.skill) {
        QLabel *skill =
            styled(QStringLiteral("\u2728 ") + turn.skill->displayName(), AppFonts::caption(), accent, bubble);
        skill->setToolTip(L10n::ai(AIUIKey::chat_skillPrefix) + turn.skill->revision().left(8));
        bubbleLayout->addWidget(skill);
    }
    auto *question = new QLabel(turn.question, bubble);
    question->setFont(AppFonts::body());
    question->setWordWrap(true);
    question->setTextFormat(Qt::PlainText);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bubbleLayout->addWidget(question);
    for (const ChatContext &item : turn.context) {
        ChatContextChipActions actions;
        actions.openKnowledge = openKnowledge;
        actions.openWorkSource = openWorkSource;
        actions.openAnnotation = openAnnotation;
        bubbleLayout->addWidget(new ChatContextChip(item, actions, bubble), 0, Qt::AlignLeft);
    }
    questionLine->addWidget(bubble);
    column->addLayout(questionLine);

    auto *answerColumn = new QVBoxLayout;
    answerColumn->setSpacing(9);
    answerColumn->addWidget(styled(QStringLiteral("\u2726 Tessaron"), AppFonts::caption(), accent, row));
    // A turn's answer view outlives the rows around it, so a finished stream
    // is not parsed and laid out again.
    ChatAnswerView *answer = reusable_.take(turn.id);
    if (answer)
        answer->setParent(row);
    else
        answer = new ChatAnswerView(row);
    answer->setAnswer(turn.answer, turn.state == ChatTurn::State::pending);
    answer->setVisible(!turn.answer.isEmpty());
    answers_.insert(turn.id, answer);
    answerColumn->addWidget(answer);
    if (turn.partialRetry && turn.state != ChatTurn::State::pending) {
        QLabel *partial = styled(*turn.partialRetry, AppFonts::caption(), secondary, row);
        partial->setWordWrap(true);
        partial->setTextInteractionFlags(Qt::TextSelectableByMouse);
        answerColumn->addWidget(partial);
    }
    switch (turn.state) {
    case ChatTurn::State::pending: {
        QLabel *phase = styled(phaseText(model_.replyPhase()), AppFonts::caption(), secondary, row);
        phase->setContentsMargins(0, 6, 0, 6);
        phases_.insert(turn.id, phase);
        answerColumn->addWidget(phase);
        break;
    }
    case ChatTurn::State::complete: {
        answerColumn->addWidget(new ChatAnswerActions(turn, workspace, createFromAnswer, row));
        QLabel *service = styled(turn.service, AppFonts::caption(), secondary, row);
        answerColumn->addWidget(service);
        break;
    }
    case ChatTurn::State::failed:
    case ChatTurn::State::cancelled: {
        QLabel *error = styled(turn.error, AppFonts::caption(),
                               turn.state == ChatTurn::State::failed ? QColor(0xE0, 0x70, 0x00) : secondary, row);
        error->setObjectName(QStringLiteral("chat.turnError"));
        error->setWordWrap(true);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        answerColumn->addWidget(error);
        auto *buttons = new QHBoxLayout;
        if (!turn.answer.isEmpty())
            buttons->addWidget(new ChatCopyButton(turn.answer, L10n::ai(AIUIKey::chat_copy), row));
        if (last) {
            auto *again = new QPushButton(L10n::ai(AIUIKey::chat_regenerate), row);
            again->setObjectName(QStringLiteral("chat.regenerate"));
            again->setEnabled(!model_.busy());
            connect(again, &QPushButton::clicked, this, [this] { model_.regenerate(); });
            buttons->addWidget(again);
        }
        buttons->addStretch();
        answerColumn->addLayout(buttons);
        break;
    }
    }
    column->addLayout(answerColumn);
    return row;
}

void ChatView::rebuildTranscript() {
    const ChatConversation *c = model_.selectedConversation();
    const QString key = transcriptKey(c);
    if (key == transcriptKey_ && !key.isEmpty()) {
        if (c)
            for (const ChatTurn &t : c->turns) updateAnswer(c->id, t.id);
        for (QLabel *phase : std::as_const(phases_)) phase->setText(phaseText(model_.replyPhase()));
        return;
    }
    const bool countChanged = transcriptKey_.count(QStringLiteral("{")) != key.count(QStringLiteral("{"));
    transcriptKey_ = key;
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        it.value()->setParent(nullptr);
        reusable_.insert(it.key(), it.value());
    }
    answers_.clear();
    phases_.clear();
    while (transcriptLayout_->count() > 1) {
        QLayoutItem *item = transcriptLayout_->takeAt(0);
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    if (!c || c->turns.isEmpty()) {
        auto *welcome = new QLabel(QStringLiteral("<h2>%1</h2><p>%2</p>")
                                       .arg(L10n::ai(AIUIKey::chat_welcome).toHtmlEscaped(),
                                            L10n::ai(AIUIKey::chat_welcomeDetail).toHtmlEscaped()),
                                   transcript_);
        welcome->setWordWrap(true);
        transcriptLayout_->insertWidget(0, welcome);
        for (ChatAnswerView *unused : std::exchange(reusable_, {})) unused->deleteLater();
        return;
    }
    int at = 0;
    for (qsizetype i = 0; i < c->turns.size(); ++i)
        transcriptLayout_->insertWidget(at++, turnRow(c->turns[i], i + 1 == c->turns.size()));
    for (ChatAnswerView *unused : std::exchange(reusable_, {})) unused->deleteLater();
    (void)countChanged;
    QTimer::singleShot(0, this,
                       [this] { scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum()); });
}

void ChatView::updateAnswer(const QUuid &conversation, const QUuid &turnID) {
    const ChatConversation *c = model_.selectedConversation();
    if (!c || c->id != conversation) return;
    ChatAnswerView *view = answers_.value(turnID);
    if (!view) return;
    QScrollBar *bar = scroll_->verticalScrollBar();
    const bool nearBottom = bar->value() >= bar->maximum() - 100;
    for (const ChatTurn &t : c->turns)
        if (t.id == turnID) {
            view->setAnswer(t.answer, t.state == ChatTurn::State::pending);
            view->setVisible(!t.answer.isEmpty());
        }
    if (nearBottom) QTimer::singleShot(0, this, [bar] { bar->setValue(bar->maximum()); });
}

ChatContextChipActions ChatView::draftActions(const QUuid &id) const {
    ChatContextChipActions actions;
    actions.openKnowledge = openKnowledge;
    actions.openWorkSource = openWorkSource;
    actions.openAnnotation = openAnnotation;
    auto bind = [id](const std::function<void(const QUuid &)> &action) -> std::function<void()> {
        if (!action) return {};
        return [action, id] { action(id); };
    };
    actions.convertToText = bind(recognizeImage);
    actions.usePixels = bind(useImagePixels);
    actions.summarize = bind(summarizeContext);
    actions.useExcerpt = bind(useExcerpt);
    actions.resumeSummary = hasSummary && hasSummary(id);
    actions.editable = !model_.readOnly();
    return actions;
}

void ChatView::rebuildComposer() {
    if (input_->toPlainText() != model_.draft()) input_->setDraftText(model_.draft());
    input_->setReadOnly(model_.readOnly());
    const int lines = int(model_.draft().count(QLatin1Char('\n'))) + 1;
    input_->setFixedHeight(std::clamp(lines * 18, 48, 120));
    notice_->refresh();

    const ChatConversation *current = model_.selectedConversation();
    title_->setText(current ? current->title : L10n::ai(AIUIKey::chat_title));
    subtitle_->setText(model_.savingDraft() ? L10n::ai(AIUIKey::chat_saving) : L10n::ai(AIUIKey::chat_local));

    // Chips keep their panel's state while their item stays in the draft.
    const QList<ChatContext> &items = model_.context();
    QSet<QUuid> present;
    for (const ChatContext &item : items) present.insert(item.id);
    for (auto it = draftChips_.begin(); it != draftChips_.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        QWidget *cell = it.value()->parentWidget();
        cell->hide();
        cell->deleteLater();
        it = draftChips_.erase(it);
    }
    int position = 0;
    int images = 0, characters = 0;
    for (const ChatContext &item : items) {
        if (item.image) ++images;
        characters += characterCount(item.text);
        ChatContextChip *chip = draftChips_.value(item.id);
        if (chip) {
            if (!(chip->context() == item)) chip->setContext(item, draftActions(item.id));
        } else {
            auto *cell = new QWidget(chipsRow_);
            auto *cellLayout = new QHBoxLayout(cell);
            cellLayout->setContentsMargins(0, 0, 0, 0);
            cellLayout->setSpacing(5);
            chip = new ChatContextChip(item, draftActions(item.id), cell);
            cellLayout->addWidget(chip);
            auto *remove = new QToolButton(cell);
            remove->setIcon(
                symbolIcon(QStringLiteral("xmark"), WorkspaceTheme::current(ThemeColor::secondaryText), 10));
            remove->setAutoRaise(true);
            remove->setToolTip(L10n::ai(AIUIKey::chat_removeReference));
            const QUuid id = item.id;
            connect(remove, &QToolButton::clicked, this, [this, id] { model_.removeContext(id); });
            cellLayout->addWidget(remove);
            draftChips_.insert(item.id, chip);
        }
        QWidget *cell = chip->parentWidget();
        chips_->removeWidget(cell);
        chips_->insertWidget(position++, cell);
    }
    chipsRow_->setVisible(!items.isEmpty());
    chipsSummary_->setVisible(!items.isEmpty());
    chipsSummary_->setText(
        images > 0
            ? L10n::ai(AIUIKey::chatImage_referenceSummary, {QString::number(items.size()), QString::number(images)})
            : L10n::ai(AIUIKey::chat_referenceSummary, {QString::number(items.size()), QString::number(characters)}));

    if (!model_.busy()) {
        send_->setText(L10n::ai(AIUIKey::chat_send));
        send_->setToolTip(L10n::ai(AIUIKey::chat_sendHelp));
        send_->setEnabled(model_.canSend());
    } else if (model_.runningID() == model_.selectedID()) {
        send_->setText(L10n::ai(AIUIKey::action_stop));
        send_->setToolTip(QString());
        send_->setEnabled(true);
    } else {
        send_->setText(L10n::ai(AIUIKey::chat_viewReplying));
        send_->setToolTip(L10n::ai(AIUIKey::chat_otherBusy));
        send_->setEnabled(true);
    }
    add_->setEnabled(!model_.readOnly() && items.size() < 3);
    skillMenu_->refresh();
    status_->setText(model_.status());
    statusRow_->setVisible(!model_.status().isEmpty());
}

} // namespace tessaron
