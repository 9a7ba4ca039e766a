#include "chat/chat_model.h"

#include "ai/ai_errors.h"
#include "core/leaf_pool.h"
#include "ai/ai_provider_kind.h"
#include "core/continuation.h"
#include "core/hashing.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/runs/chat_preparation_runs.h"
#include "core/files.h"
#include "core/serial_queue.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "core/text.h"

#include <QFileInfo>
#include <QFuture>
#include <QMap>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

constexpr int kDraftLimit = ChatModel::questionLimit;

// Says how long a question may be and how long this one is.
QString questionTooLong(qint64 characters) {
    const LocalizedText &strings = L10n::strings();
    return L10n::count(AIUIKey::chat_questionTooLong, characters,
                       {CountText::groupedNumber(strings, kDraftLimit), CountText::groupedNumber(strings, characters)});
}
// Says that a paste was refused, with the limit and the length it would have given.
QString pasteTooLong(qint64 characters) {
    const LocalizedText &strings = L10n::strings();
    return L10n::count(AIUIKey::chat_pasteTooLong, characters,
                       {CountText::groupedNumber(strings, kDraftLimit), CountText::groupedNumber(strings, characters)});
}
constexpr int kContextCharacterLimit = 8'000;
constexpr int kTitleLength = 36;

QString describe(const std::exception &e) {
    return L10n::describe(e);
}

// A refused key, a missing or forbidden model and an over-long request come
// back the same however often the same request is sent.
bool mendedByResending(AIHTTPFailure::Cause cause) {
    using Cause = AIHTTPFailure::Cause;
    return cause != Cause::keyRefused && cause != Cause::requestTooLong && cause != Cause::modelMissing &&
           cause != Cause::modelNotPermitted;
}

// The longest wait a service may ask for before it is asked again by itself.
constexpr int kMostAutomaticWaitSeconds = 120;
constexpr int kMostRateLimitAttempts = 3;

// Counts the wait down a second at a time (0 when it is over), checking Stop.
void waitBeforeRetry(int seconds, const AICancelCheck &cancel, const std::function<void(int)> &left) {
    for (int remaining = seconds; remaining > 0; --remaining) {
        left(remaining);
        for (int step = 0; step < 20; ++step) {
            if (cancel()) {
                left(0);
                throw AICancelledError();
            }
            QThread::msleep(50);
        }
    }
    left(0);
}

ChatConversation *find(QList<ChatConversation> &list, const QUuid &id) {
    for (ChatConversation &c : list)
        if (c.id == id) return &c;
    return nullptr;
}

} // namespace

struct ChatModel::Run {
    std::atomic<bool> cancelled{false};
};

ChatModel::ChatModel(const ChatStore &store, AIClientSource ai, ScheduledOcrProvider &ocr, QObject *parent)
    : QObject(parent), store_(store), ocr_(ocr) {
    // Labels and checks on the GUI thread need no key; the request reads it on its worker.
    snapshotClient = [ai = std::move(ai)] { return ai.settings(); };
    stream = [](const ChatRequest &request, const ChatTextCallback &onText, const AICancelCheck &cancel) {
        return streamReply(request, onText, cancel);
    };
    draftTimer_.setSingleShot(true);
    draftTimer_.setInterval(400);
    connect(&draftTimer_, &QTimer::timeout, this, [this] {
        if (readOnly_ || loading_ || savingReply_) return;
        if (draft_.isEmpty() && context_.isEmpty() && !selectedSkill_ && !selectedID_) return;
        const auto list = conversationsWithComposer();
        if (!list) return;
        if (!savingDraft_ && savedSnapshotVerified_ && *list == savedConversations_) return;
        const qint64 revision = ++writeRevision_;
        savingDraft_ = true;
        const QList<ChatConversation> written = *list;
        store_.saveAsync(written) | core::then(this, [this, revision, written] {
            if (revision != writeRevision_) return resumeSelection();
            savedSnapshotVerified_ = true;
            savedConversations_ = written;
            conversations_ = written;
            if (!selectedID_ && !written.isEmpty()) selectedID_ = written.first().id;
            savingDraft_ = false;
            refreshByteCounts();
            emit changed();
            resumeSelection();
        }) | core::onFailed(this, [this, revision](const std::exception &e) {
            if (revision != writeRevision_) return resumeSelection();
            savedSnapshotVerified_ = false;
            status_ = L10n::ai(AIUIKey::chat_saveFailedPrefix) + describe(e);
            savingDraft_ = false;
            emit changed();
            resumeSelection();
        });
    });
    reloadFromStore();
}

ChatModel::~ChatModel() {
    if (run_) run_->cancelled.store(true);
    // Writes already queued finish before the model goes: one landing later
    // would recreate a folder its owner has just removed.
    store_.waitForIdle();
}

const ChatConversation *ChatModel::selectedConversation() const {
    if (!selectedID_) return nullptr;
    for (const ChatConversation &c : conversations_)
        if (c.id == *selectedID_) return &c;
    return nullptr;
}

bool ChatModel::canSend() const {
    if (busy_ || savingReply_ || readOnly_ || loading_ || preparingContext()) return false;
    if (!trimmedText(draft_).isEmpty()) return true;
    for (const ChatContext &item : context_)
        if (item.image) return true;
    return false;
}

bool ChatModel::storageNearLimit() const {
    return storageBytes_ >= 20'000'000 || attachmentBytes_ >= 536'870'912 || conversations_.size() >= 90;
}

QString ChatModel::serviceLabel(const AIClientSnapshot &snapshot) {
    if (snapshot.cli) return productTitle(snapshot.cli->tool);
    const QString title = AIProvider::menuTitle(snapshot.provider);
    if (isCloud(snapshot.provider) || snapshot.provider == AIProviderKind::ollama)
        return title + QStringLiteral(" \u00B7 ") + snapshot.model;
    return title;
}

void ChatModel::setApprovedImageClient(const std::optional<QString> &client) {
    approvedImageClient_ = client;
    emit changed();
}

bool ChatModel::imagesApprovedForService() const {
    return approvedImageClient_ && snapshotClient && *approvedImageClient_ == snapshotClient().displayName();
}

bool ChatModel::draftNeedsVision() const {
    return std::any_of(context_.cbegin(), context_.cend(), [](const ChatContext &c) { return usesImagePixels(c); });
}

bool ChatModel::needsVision() const {
    if (draftNeedsVision()) return true;
    const ChatConversation *c = selectedConversation();
    if (!c || c->turns.isEmpty()) return false;
    const ChatTurn &last = c->turns.last();
    if (last.state != ChatTurn::State::failed && last.state != ChatTurn::State::cancelled) return false;
    return std::any_of(last.context.cbegin(), last.context.cend(),
                       [](const ChatContext &c) { return usesImagePixels(c); });
}

void ChatModel::setDraft(const QString &text) {
    draft_ = text;
    scheduleDraftSave();
    emit changed();
}

void ChatModel::setStatus(const QString &text) {
    status_ = text;
    emit changed();
}

void ChatModel::refusePaste(qint64 characters) {
    setStatus(pasteTooLong(characters));
}

bool ChatModel::addContext(const QList<ChatContext> &items) {
    if (readOnly_) return false;
    if (items.isEmpty() || context_.size() + items.size() > 3) {
        setStatus(L10n::ai(AIUIKey::attachment_tooMany));
        return false;
    }
    context_ += items;
    scheduleDraftSave();
    emit changed();
    return true;
}

bool ChatModel::addAttachments(const QList<ChatContext> &items, const std::optional<QUuid> &session) {
    if (readOnly_) return false;
    if (session && *session != attachmentSession_) {
        setStatus(L10n::ai(AIUIKey::chat_attachmentWrongChat));
        return false;
    }
    if (items.isEmpty() || context_.size() + items.size() > 3) {
        setStatus(L10n::ai(AIUIKey::attachment_tooMany));
        return false;
    }
    for (const ChatContext &item : items) {
        const bool imageOnly = trimmedText(item.text).isEmpty();
        const bool validImage =
            item.image && item.image->isStorable() && item.image->digest == core::sha256Hex(item.image->data);
        if ((imageOnly && !validImage) || characterCount(item.text) > 8000) {
            setStatus(*ChatError(ChatError::inputLimit).errorDescription());
            return false;
        }
    }
    const QList<ChatContext> before = context_;
    context_ += items;
    if (!savePendingChanges()) {
        context_ = before;
        emit changed();
        return false;
    }
    setStatus(L10n::count(AIUIKey::chat_referencesAdded, items.size()));
    return true;
}

void ChatModel::setContext(const QList<ChatContext> &items) {
    context_ = items;
    emit changed();
}

bool ChatModel::adoptNewConversation(const ChatConversation &conversation) {
    QList<ChatConversation> list = conversations_;
    list.prepend(conversation);
    if (!commit(list)) return false;
    selectedID_ = conversation.id;
    emit changed();
    return true;
}

void ChatModel::setShowKnowledgePicker(bool show) {
    if (showKnowledgePicker_ == show) return;
    showKnowledgePicker_ = show;
    emit changed();
}

void ChatModel::waitForReplyPersistence(std::function<void()> resume) {
    if (!savingReply_) return resume();
    persistenceWaiters_.append(std::move(resume));
}

void ChatModel::removeContext(const QUuid &id) {
    if (readOnly_) return;
    // A summary being made for the current conversation may be of this item: it ends first.
    if (auto *runs = findChild<ChatPreparationRuns *>(QString(), Qt::FindDirectChildrenOnly);
        runs && selectedID_ && runs->isSummarizing(*selectedID_))
        runs->cancelRecognition(*selectedID_, true);
    const QList<ChatContext> before = context_;
    context_.removeIf([&](const ChatContext &c) { return c.id == id; });
    if (!savePendingChanges()) context_ = before;
    emit changed();
}

bool ChatModel::selectSkill(const std::optional<TaskSkill> &skill) {
    if (readOnly_) return false;
    if (skill) {
        try {
            skill->validate();
        } catch (const std::exception &e) {
            setStatus(describe(e));
            return false;
        }
    }
    const std::optional<TaskSkill> previousSkill = selectedSkill_;
    const QString previousDraft = draft_;
    switching_ = true;
    selectedSkill_ = skill;
    if (skill) {
        // A starter the user has not edited gives way to the new skill's.
        const bool untouchedStarter =
            previousSkill && (draft_ == previousSkill->displayStarter() || draft_ == previousSkill->starter);
        if (trimmedText(draft_).isEmpty() || untouchedStarter) draft_ = skill->displayStarter();
    }
    switching_ = false;
    if (savePendingChanges()) {
        emit changed();
        return true;
    }
    switching_ = true;
    selectedSkill_ = previousSkill;
    draft_ = previousDraft;
    switching_ = false;
    scheduleDraftSave();
    emit changed();
    return false;
}

bool ChatModel::isAcceptableContext(const ChatContext &item) {
    if (trimmedText(item.text).isEmpty()) {
        if (!item.image || !item.image->isStorable() || item.image->digest != core::sha256Hex(item.image->data))
            return false;
    }
    return characterCount(item.text) <= kContextCharacterLimit;
}

bool ChatModel::discuss(const QList<ChatContext> &sources, const QString &prompt) {
    const auto refuse = [this] {
        setStatus(*ChatError(ChatError::inputLimit).errorDescription());
        return false;
    };
    if (readOnly_ || sources.isEmpty() || sources.size() > 3) return refuse();
    if (trimmedText(prompt).isEmpty()) return refuse();
    if (const qint64 length = characterCount(prompt); length > kDraftLimit) {
        setStatus(questionTooLong(length));
        return false;
    }
    for (const ChatContext &item : sources)
        if (!isAcceptableContext(item)) return refuse();
    select(std::nullopt);
    if (selectedID_) return false;
    context_ = sources;
    draft_ = prompt;
    scheduleDraftSave();
    if (!savePendingChanges()) {
        emit changed();
        return false;
    }
    setStatus(L10n::count(AIUIKey::chat_sourcesAdded, sources.size()));
    return true;
}

void ChatModel::askAboutImage(const QImage &image, const std::optional<QString> &question,
                              const std::optional<QJsonObject> &reference) {
    if (readOnly_) return;
    ChatPreparationRuns &runs = ChatPreparationRuns::of(*this);
    if (runs.runCount() > 2) return setStatus(L10n::ai(AIUIKey::chat_recognitionLimit));
    select(std::nullopt);
    if (selectedID_) return;
    draft_ = question.value_or(L10n::ai(AIUIKey::chat_imageStarter));
    scheduleDraftSave();
    emit changed();
    // A new conversation receives the image with its recognised text.
    runs.addRecognizedImage(image, reference);
}

QString ChatModel::exportTranscript(const ChatConversation &conversation) {
    QMap<QString, const ChatImageAttachment *> images;
    QStringList turns;
    for (const ChatTurn &turn : conversation.turns) {
        QStringList blocks;
        for (const ChatContext &item : turn.context) {
            const QString kind = item.isSummary.value_or(false)         ? L10n::ai(AIUIKey::content_summary)
                                 : item.sourceTruncated.value_or(false) ? L10n::ai(AIUIKey::content_excerpt)
                                                                        : L10n::ai(AIUIKey::content_full);
            QString block = L10n::ai(AIUIKey::chat_referencePrefix) + item.title + QStringLiteral(" \u00B7 ") + kind +
                            QLatin1Char('\n') + item.text;
            if (item.image) {
                images.insert(item.image->digest, &*item.image);
                const QString label = item.imageAsText.value_or(false) ? L10n::ai(AIUIKey::chatImage_textMode)
                                                                       : L10n::ai(AIUIKey::chatImage_visual);
                block += QStringLiteral("\n\n![") + label + QStringLiteral("][tessaron-image-") + item.image->digest +
                         QLatin1Char(']');
            }
            blocks.append(block);
        }
        turns.append(L10n::ai(AIUIKey::chat_exportYou) + turn.question + QStringLiteral("\n\n") +
                     blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n## Tessaron\n\n") +
                     (turn.answer.isEmpty() ? turn.error : turn.answer));
    }
    QString out =
        QStringLiteral("# ") + conversation.title + QStringLiteral("\n\n") + turns.join(QStringLiteral("\n\n"));
    if (!images.isEmpty()) {
        // QMap keeps the digests sorted; each image is encoded once.
        QStringList definitions;
        for (auto it = images.cbegin(); it != images.cend(); ++it)
            definitions.append(QStringLiteral("[tessaron-image-") + it.key() + QStringLiteral("]: data:") +
                               it.value()->mimeType + QStringLiteral(";base64,") +
                               QString::fromLatin1(it.value()->data.toBase64()));
        out += QStringLiteral("\n\n") + definitions.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    return out;
}

bool ChatModel::exportConversation(const QString &path) {
    const ChatConversation *c = selectedConversation();
    if (!c) return false;
    try {
        // A conversation is the user's private matter: only they read the file.
        core::writeFileAtomically(path, exportTranscript(*c).toUtf8(), core::FileProtection::Private);
    } catch (const std::exception &e) {
        setStatus(describe(e));
        return false;
    }
    return true;
}

QString ChatModel::composerTitle() const {
    // An unsent question does not name the conversation: the first question
    // sent does (sendTurn), so a draft kept while no service is set, or not
    // yet sent, does not look like a conversation that took place.
    if (!context_.isEmpty()) return context_.first().title;
    return L10n::ai(AIUIKey::chat_new);
}

std::optional<QList<ChatConversation>> ChatModel::conversationsWithComposer() {
    QList<ChatConversation> list = conversations_;
    if (selectedID_)
        if (ChatConversation *c = find(list, *selectedID_)) {
            if (c->draft != draft_ || c->context != context_ || c->skill != selectedSkill_)
                c->updatedAt = QDateTime::currentDateTimeUtc();
            c->draft = draft_;
            c->context = context_;
            c->skill = selectedSkill_;
            if (c->turns.isEmpty()) c->title = composerTitle();
            return list;
        }
    if (list.size() > 99) {
        setStatus(*ChatError(ChatError::storageLimit).errorDescription());
        return std::nullopt;
    }
    ChatConversation fresh = ChatConversation::make();
    fresh.title = composerTitle();
    fresh.draft = draft_;
    fresh.context = context_;
    fresh.skill = selectedSkill_;
    list.prepend(fresh);
    return list;
}

void ChatModel::refreshByteCounts() {
    storageBytes_ = store_.conversationFileSize().value_or(0);
    store_.attachmentBytesAsync() | core::then(this, [this](qint64 bytes) {
        attachmentBytes_ = bytes;
        emit changed();
    });
}

void ChatModel::reloadFromStore() {
    loading_ = true;
    store_.loadAsync() | core::then(this, [this](const ChatLoadResult &result) {
        applyLoadResult(result);
        store_.lastGoodMatchesAsync() | core::then(this, [this](bool matches) { savedSnapshotVerified_ = matches; });
        emit loaded();
    }) | core::onFailed(this, [this](const std::exception &e) {
        loading_ = false;
        status_ = L10n::ai(AIUIKey::chat_loadFailedPrefix) + describe(e);
        readOnly_ = true;
        if (QFileInfo::exists(store_.recoveryDirectory())) recoveryArchive_ = store_.recoveryDirectory();
        store_.backupSummaryAsync() | core::then(this, [this](const std::optional<ChatBackupSummary> &summary) {
            recoveryBackup_ = summary;
            emit changed();
        });
        emit changed();
        emit loaded();
    });
}

void ChatModel::applyLoadResult(const ChatLoadResult &result) {
    draftTimer_.stop();
    switching_ = true;
    loading_ = false;
    savedConversations_ = result.conversations;
    conversations_ = result.conversations;
    selectedID_ = conversations_.isEmpty() ? std::nullopt : std::optional<QUuid>(conversations_.first().id);
    const ChatConversation *selected = selectedConversation();
    draft_ = selected ? selected->draft : QString();
    context_ = selected ? selected->context : QList<ChatContext>();
    selectedSkill_ = selected ? selected->skill : std::nullopt;
    attachmentSession_ = QUuid::createUuid();
    switching_ = false;
    readOnly_ = false;
    recoveryBackup_.reset();
    status_.clear();
    recoveryArchive_ = result.archive;
    if (!recoveryArchive_ && QFileInfo::exists(store_.recoveryDirectory()))
        recoveryArchive_ = store_.recoveryDirectory();
    storageNotice_ =
        result.isolatedCount > 0 ? L10n::count(AIUIKey::chat_recoveryIsolated, result.isolatedCount) : QString();
    refreshByteCounts();
    emit changed();
}

bool ChatModel::resolveStorageRecovery(bool useBackup) {
    if (!readOnly_) return false;
    store_.restoreAsync(useBackup) | core::then(this, [this](const ChatLoadResult &result) {
        applyLoadResult(result);
        savedSnapshotVerified_ = true;
        storageNotice_ = L10n::count(AIUIKey::chat_recoveryCompleted, result.conversations.size());
        emit changed();
    }) | core::onFailed(this, [this](const std::exception &e) {
        status_ = L10n::ai(AIUIKey::chat_recoveryFailed) + describe(e);
        emit changed();
    });
    return true;
}

void ChatModel::scheduleDraftSave() {
    if (switching_) return;
    draftTimer_.start();
}

bool ChatModel::commit(const QList<ChatConversation> &list, std::function<void(bool)> stored) {
    if (savingReply_) {
        setStatus(L10n::ai(AIUIKey::chat_saving));
        return false;
    }
    const bool draftInFlight = savingDraft_;
    const qint64 revision = ++writeRevision_;
    savingDraft_ = false;
    conversations_ = list;
    if (!draftInFlight && savedSnapshotVerified_ && list == savedConversations_) {
        if (stored) stored(true);
        return true;
    }
    store_.saveAsync(list) | core::then(this, [this, revision, list, stored] {
        if (revision == writeRevision_) {
            savedSnapshotVerified_ = true;
            savedConversations_ = list;
            refreshByteCounts();
        }
        if (stored) stored(true);
        emit changed();
    }) | core::onFailed(this, [this, revision, stored](const std::exception &e) {
        if (revision == writeRevision_) {
            savedSnapshotVerified_ = false;
            status_ = L10n::ai(AIUIKey::chat_saveFailedPrefix) + describe(e);
        }
        if (stored) stored(false);
        emit changed();
    });
    return true;
}

bool ChatModel::savePendingChanges() {
    draftTimer_.stop();
    if (savingReply_) {
        setStatus(L10n::ai(AIUIKey::chat_saving));
        return false;
    }
    if (readOnly_) return draft_.isEmpty() && context_.isEmpty();
    if (loading_) return true;
    if (draft_.isEmpty() && context_.isEmpty() && !selectedSkill_ && !selectedID_) return true;
    const auto list = conversationsWithComposer();
    if (!list || !commit(*list)) return false;
    if (!selectedID_ && !list->isEmpty()) selectedID_ = list->first().id;
    return true;
}

void ChatModel::setSavingReply(bool saving) {
    savingReply_ = saving;
    if (!saving) {
        const auto waiters = std::exchange(persistenceWaiters_, {});
        for (const auto &resume : waiters) resume();
        // After the save's own bookkeeping, which runs right after this.
        QMetaObject::invokeMethod(this, &ChatModel::resumeSelection, Qt::QueuedConnection);
    }
}

void ChatModel::persistReply(const QList<ChatConversation> &list, std::function<void(bool)> done) {
    const qint64 revision = ++writeRevision_;
    savingDraft_ = false;
    setSavingReply(true);
    store_.saveAsync(list) | core::then(this, [this, revision, list, done] {
        const bool current = revision == writeRevision_;
        if (current) {
            savedSnapshotVerified_ = true;
            savedConversations_ = list;
            conversations_ = list;
            refreshByteCounts();
        }
        setSavingReply(false);
        done(current);
        scheduleDraftSave();
        emit changed();
    }) | core::onFailed(this, [this, revision, done](const std::exception &e) {
        if (revision == writeRevision_) {
            savedSnapshotVerified_ = false;
            status_ = L10n::ai(AIUIKey::chat_saveFailedPrefix) + describe(e);
        }
        setSavingReply(false);
        done(false);
        emit changed();
    });
}

void ChatModel::outcome(const QUuid &conversation, const QUuid &turn, const std::function<void(ChatTurn &)> &change) {
    QList<ChatConversation> list = conversations_;
    ChatConversation *c = find(list, conversation);
    if (!c) return;
    for (ChatTurn &t : c->turns)
        if (t.id == turn) {
            change(t);
            c->updatedAt = QDateTime::currentDateTimeUtc();
            if (!commit(list, [this](bool ok) {
                    if (!ok) setStatus(L10n::ai(AIUIKey::chat_answerUnsaved));
                })) {
                conversations_ = list;
                setStatus(L10n::ai(AIUIKey::chat_answerUnsaved));
            }
            emit changed();
            return;
        }
}

void ChatModel::loadComposer(const std::optional<QUuid> &target) {
    switching_ = true;
    attachmentSession_ = QUuid::createUuid();
    selectedID_ = target;
    const ChatConversation *c = selectedConversation();
    draft_ = c ? c->draft : QString();
    context_ = c ? c->context : QList<ChatContext>();
    selectedSkill_ = c ? c->skill : std::nullopt;
    switching_ = false;
    status_.clear();
}

void ChatModel::select(const std::optional<QUuid> &id) {
    pendingSelection_.reset();
    if (savingReply_ || savingDraft_) {
        pendingSelection_ = id;
        setStatus(L10n::ai(AIUIKey::chat_saving));
        return;
    }
    if (!savePendingChanges()) return;
    draftTimer_.stop();
    loadComposer(id);
    emit changed();
}

void ChatModel::resumeSelection() {
    if (!pendingSelection_ || savingReply_ || savingDraft_) return;
    const std::optional<QUuid> id = *std::exchange(pendingSelection_, std::nullopt);
    // A failed write drops the switch: the composer stays on what could not be saved.
    if (!savedSnapshotVerified_) return;
    select(id);
}

void ChatModel::deleteConversation(const QUuid &id) {
    if (busy_ || readOnly_ || !savePendingChanges()) return;
    QList<ChatConversation> list = conversations_;
    list.removeIf([&](const ChatConversation &c) { return c.id == id; });
    if (!commit(list)) return;
    if (selectedID_ == id) loadComposer(list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id));
    emit changed();
}

void ChatModel::sendTurn() {
    if (!canSend()) return;
    if (const qint64 length = characterCount(draft_); length > kDraftLimit) return setStatus(questionTooLong(length));
    auto maybeList = conversationsWithComposer();
    if (!maybeList) return;
    QList<ChatConversation> list = *maybeList;
    qsizetype position = 0;
    if (selectedID_)
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].id == *selectedID_) position = i;
    if (list[position].turns.size() > 99) return setStatus(L10n::ai(AIUIKey::chat_turnLimit));
    const AIClientSnapshot snapshot = snapshotClient();
    if (snapshot.provider == AIProviderKind::off) return setStatus(L10n::ai(AIUIKey::chat_enableModel));
    const QString sentDraft = draft_;
    const QList<ChatContext> sentContext = context_;
    ChatTurn turn;
    turn.question = trimmedText(draft_);
    if (turn.question.isEmpty()) turn.question = L10n::ai(AIUIKey::chatImage_question);
    turn.context = context_;
    turn.skill = selectedSkill_;
    turn.service = serviceLabel(snapshot);
    try {
        ChatRequest::make(snapshot, {turn}, imagesApprovedForService());
    } catch (const std::exception &e) {
        return setStatus(describe(e));
    }
    ChatConversation &target = list[position];
    target.turns.append(turn);
    if (target.turns.size() == 1)
        target.title = core::leadingGraphemes(turn.question, kTitleLength).replace(QLatin1Char('\n'), QLatin1Char(' '));
    target.draft.clear();
    target.context.clear();
    target.updatedAt = QDateTime::currentDateTimeUtc();
    busy_ = true;
    token_ = QUuid::createUuid();
    const QUuid token = token_;
    const QUuid conversationID = target.id;
    emit changed();
    persistReply(list, [=, this](bool adopted) {
        if (!adopted) {
            busy_ = false;
            emit changed();
            return;
        }
        if (!selectedID_) selectedID_ = conversationID;
        if (token_ != token) {
            outcome(conversationID, turn.id, [](ChatTurn &t) {
                t.state = ChatTurn::State::cancelled;
                t.error = L10n::ai(AIUIKey::chat_stopped);
            });
            busy_ = false;
            emit changed();
            return;
        }
        attachmentSession_ = QUuid::createUuid();
        switching_ = true;
        if (draft_ == sentDraft) draft_.clear();
        if (context_ == sentContext) context_.clear();
        switching_ = false;
        startReply(conversationID, turn.id, snapshot, false);
    });
}

void ChatModel::retryLastTurn() {
    if (busy_ || savingReply_ || readOnly_) return;
    const ChatConversation *c = selectedConversation();
    if (!c || c->turns.isEmpty() || c->turns.last().state == ChatTurn::State::complete) return;
    const AIClientSnapshot snapshot = snapshotClient();
    if (snapshot.provider == AIProviderKind::off) return setStatus(L10n::ai(AIUIKey::chat_enableAI));
    const ChatTurn last = c->turns.last();
    try {
        ChatRequest::make(snapshot, {last}, imagesApprovedForService());
    } catch (const std::exception &e) {
        return setStatus(describe(e));
    }
    QList<ChatConversation> list = conversations_;
    ChatConversation *target = find(list, c->id);
    ChatTurn &turn = target->turns.last();
    turn.state = ChatTurn::State::pending;
    turn.error.clear();
    turn.service = serviceLabel(snapshot);
    busy_ = true;
    token_ = QUuid::createUuid();
    const QUuid token = token_, conversationID = target->id;
    emit changed();
    persistReply(list, [=, this](bool adopted) {
        if (!adopted) {
            busy_ = false;
            emit changed();
            return;
        }
        if (token_ != token) {
            outcome(conversationID, last.id, [](ChatTurn &t) {
                t.state = ChatTurn::State::cancelled;
                t.error = L10n::ai(AIUIKey::chat_stopped);
            });
            busy_ = false;
            emit changed();
            return;
        }
        startReply(conversationID, last.id, snapshot, !last.answer.isEmpty());
    });
}

void ChatModel::startReply(const QUuid &conversationID, const QUuid &turnID, const AIClientSnapshot &snapshot,
                           bool resume) {
    ChatConversation *stored = find(conversations_, conversationID);
    if (!stored) {
        // The conversation went away while its question was being stored:
        // nothing to answer, and the composer must be usable again.
        if (run_) run_->cancelled.store(true);
        run_.reset();
        token_ = QUuid::createUuid();
        busy_ = false;
        runningID_.reset();
        replyPhase_ = ChatReplyPhase::connecting;
        setSavingReply(false);
        emit changed();
        return;
    }
    busy_ = true;
    runningID_ = conversationID;
    replyPhase_ = ChatReplyPhase::connecting;
    status_.clear();
    token_ = QUuid::createUuid();
    const QUuid token = token_;
    auto run = std::make_shared<Run>();
    run_ = run;
    const QList<ChatTurn> turns = stored->turns;
    const bool approved = imagesApprovedForService();
    QPointer<ChatModel> self(this);
    emit changed();

    ChatTextCallback onText = [self, token, conversationID, turnID, resume, run](const QString &text) {
        if (!self || self->token_ != token || run->cancelled.load()) return;
        ChatConversation *c = find(self->conversations_, conversationID);
        if (!c) return;
        for (ChatTurn &t : c->turns)
            if (t.id == turnID) {
                if (t.state != ChatTurn::State::pending || text.isEmpty()) return;
                const bool phaseChanged = self->replyPhase_ != ChatReplyPhase::replying;
                self->replyPhase_ = ChatReplyPhase::replying;
                if (resume)
                    t.partialRetry = text;
                else
                    t.answer = text;
                if (phaseChanged) emit self->changed();
                emit self->answerUpdated(conversationID, turnID);
                return;
            }
    };
    StreamService service = stream;
    struct Result {
        std::optional<QString> answer;
        std::exception_ptr failure;
        qint64 omitted = 0;
    };
    auto finish = [self, token, conversationID, turnID, resume, run](const Result &result) {
        if (!self || self->token_ != token) return;
        if (result.answer) {
            self->outcome(conversationID, turnID, [&](ChatTurn &t) {
                t.state = ChatTurn::State::complete;
                t.error.clear();
                t.answer = *result.answer;
                t.partialRetry.reset();
            });
        } else {
            const bool cancelled = run->cancelled.load();
            QString message = L10n::ai(AIUIKey::chat_stopped);
            QString partial;
            try {
                std::rethrow_exception(result.failure);
            } catch (const AIResponseError &e) {
                partial = e.partialText();
                if (!cancelled) message = describe(e);
            } catch (const AIHTTPFailure &e) {
                if (!cancelled) message = describe(e);
                if (!cancelled && !mendedByResending(e.cause())) self->unmendable_.insert(turnID);
            } catch (const AIStreamError &e) {
                if (!cancelled) message = describe(e);
                if (!cancelled && !mendedByResending(e.cause())) self->unmendable_.insert(turnID);
            } catch (const std::exception &e) {
                if (!cancelled) message = describe(e);
            }
            self->outcome(conversationID, turnID, [&](ChatTurn &t) {
                t.state = cancelled ? ChatTurn::State::cancelled : ChatTurn::State::failed;
                t.error = message;
                if (!partial.isEmpty() && !resume) t.answer = partial;
                if (!partial.isEmpty() && resume) t.partialRetry = partial;
            });
        }
        if (self->token_ == token) {
            if (self->retryWaitShown_) self->status_.clear();
            self->retryWaitShown_ = false;
            self->busy_ = false;
            self->runningID_.reset();
            self->replyPhase_ = ChatReplyPhase::connecting;
            self->run_.reset();
            emit self->changed();
        }
    };
    // The request is built and the reply read on a worker thread; text reaches
    // the GUI thread through `onText`, the end through `finish`.
    (void)QtConcurrent::run([snapshot, turns, approved, service, onText, finish, run, self, token, conversationID] {
        const core::PoolWait lent; // a reply streams for as long as the service writes
        Result result;
        try {
            // The key is read here, never on the GUI thread: a locked keyring may prompt or not answer.
            AIClientSnapshot client = snapshot;
            client.withStoredKey();
            ChatRequest request = ChatRequest::make(client, turns, approved);
            result.omitted = request.omittedTurns;
            if (request.omittedTurns > 0) {
                const qint64 omitted = request.omittedTurns;
                core::runOnMainThread([self, token, omitted] {
                    if (self && self->token_ == token)
                        self->setStatus(L10n::count(AIUIKey::chat_omittedHistory, omitted));
                });
            }
            request.onProgress = [self, token, conversationID](ChatReplyPhase phase) {
                core::runOnMainThread([self, token, conversationID, phase] {
                    if (!self || self->token_ != token || self->runningID_ != conversationID) return;
                    if (self->replyPhase_ == phase) return;
                    self->replyPhase_ = phase;
                    emit self->changed();
                });
            };
            const AICancelCheck cancel = [run] { return run->cancelled.load(); };
            QString answer;
            for (int attempt = 1;; ++attempt) {
                try {
                    answer = service(request, onText, cancel);
                    break;
                } catch (const AIHTTPFailure &failure) {
                    // A service that says when to come back is asked again then,
                    // a few times; Stop ends the wait.
                    const std::optional<int> wait = failure.retryAfterSeconds();
                    if (failure.cause() != AIHTTPFailure::Cause::rateLimited || !wait ||
                        *wait > kMostAutomaticWaitSeconds || attempt >= kMostRateLimitAttempts)
                        throw;
                    waitBeforeRetry(std::max(1, *wait), cancel, [self, token](int left) {
                        core::runOnMainThread([self, token, left] {
                            if (!self || self->token_ != token) return;
                            self->retryWaitShown_ = left > 0;
                            self->setStatus(left > 0 ? L10n::count(AIUIKey::chat_retryingAfterLimit, left) : QString());
                        });
                    });
                }
            }
            if (run->cancelled.load()) throw AICancelledError();
            result.answer = answer;
        } catch (...) {
            result.failure = std::current_exception();
        }
        core::runOnMainThread([finish, result] { finish(result); });
    });
}

void ChatModel::stopReply() {
    if (run_) run_->cancelled.store(true);
    if (retryWaitShown_) status_.clear();
    retryWaitShown_ = false;
    run_.reset();
    token_ = QUuid::createUuid();
    if (runningID_) {
        if (const ChatConversation *c = find(conversations_, *runningID_); c && !c->turns.isEmpty())
            outcome(*runningID_, c->turns.last().id, [](ChatTurn &t) {
                t.state = ChatTurn::State::cancelled;
                t.error = L10n::ai(AIUIKey::chat_stopped);
            });
    }
    busy_ = false;
    runningID_.reset();
    replyPhase_ = ChatReplyPhase::connecting;
    emit changed();
}

void ChatModel::cancelAll() {
    if (cancelPreparations) cancelPreparations();
    stopReply();
}

} // namespace tessaron
