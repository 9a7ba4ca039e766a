#include "chat/runs/chat_preparation_runs.h"

#include "chat/attachments/chat_text_context.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_activity_log.h"
#include "chat/runs/chat_worker_error.h"
#include "core/continuation.h"
#include "knowledge/notes/vault_error.h"
#include "library/store/library_entry.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "localization/localized_failure.h"
#include "tasks/task_log.h"

#include <algorithm>
#include <cerrno>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

// A run that ends without applying its results for a reason of its own
// (stale, model gone, not saved) is listed as a failed write.
class ChatRunWriteError : public Error {
  public:
    ChatRunWriteError() : Error(ErrorDomain::file, EIO, QStringLiteral("write unknown")) {}
};

ChatConversation *find(QList<ChatConversation> &list, const QUuid &id) {
    for (ChatConversation &c : list)
        if (c.id == id) return &c;
    return nullptr;
}

const ChatConversation *find(const QList<ChatConversation> &list, const QUuid &id) {
    for (const ChatConversation &c : list)
        if (c.id == id) return &c;
    return nullptr;
}

} // namespace

struct ChatPreparationRuns::Task {
    std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
};

struct ChatPreparationRuns::Captured {
    QUuid conversation;
    QUuid token;
    QUuid entry;
    std::shared_ptr<ExperienceTasks> log;
    std::shared_ptr<std::atomic_bool> cancelled;
    std::optional<ChatContext> item; // a summary's item as it was when asked
    bool summary = false;
};

ChatPreparationRuns &ChatPreparationRuns::of(ChatModel &chat) {
    if (auto *runs = chat.findChild<ChatPreparationRuns *>(QString(), Qt::FindDirectChildrenOnly)) return *runs;
    return *new ChatPreparationRuns(chat, chatTaskLog(QFileInfo(chat.store().file()).absolutePath()));
}

ChatPreparationRuns::ChatPreparationRuns(ChatModel &chat, std::shared_ptr<ExperienceTasks> activities)
    : QObject(&chat), chat_(chat), activities_(std::move(activities)) {
    importImage = [](const ChatImageInput &input, const std::atomic_bool *cancelled) {
        return importChatImage(input, cancelled);
    };
    recognizeImage = [&ocr = chat.ocr()](const QImage &image, const std::atomic_bool *) {
        return ocr.runTrackedOCR([image] { return image; }).lines;
    };
    summarizeText = [](const AIClientSnapshot &snapshot, const QString &system, const QString &user) {
        return snapshot.complete(system, user, 2400);
    };
    chat_.preparationRunning = [this](const QUuid &conversation) { return tokens_.contains(conversation); };
    chat_.cancelPreparations = [this] { cancelAll(); };
    lastSelected_ = chat_.selectedID();
    connect(&chat_, &ChatModel::changed, this, &ChatPreparationRuns::onChatChanged);
}

ChatPreparationRuns::~ChatPreparationRuns() {
    // The model goes away with its runs: they find nothing to apply, but their entries still end.
    const ChatRunWriteError failure;
    for (auto it = tasks_.cbegin(); it != tasks_.cend(); ++it) it.value()->cancelled->store(true);
    for (const QUuid &entry : std::as_const(activityIDs_)) activities_->finish(entry, &failure);
    chat_.preparationRunning = {};
    chat_.cancelPreparations = {};
}

std::optional<QUuid> ChatPreparationRuns::activity(const QUuid &conversation) const {
    if (!activityIDs_.contains(conversation)) return std::nullopt;
    return activityIDs_.value(conversation);
}

QString ChatPreparationRuns::recognitionStatus() const {
    const auto selected = chat_.selectedID();
    if (selected && statuses_.contains(*selected)) return statuses_.value(*selected);
    return L10n::ai(AIUIKey::chatImage_loading);
}

std::optional<QString> ChatPreparationRuns::statusFor(const QUuid &conversation) const {
    if (!statuses_.contains(conversation)) return std::nullopt;
    return statuses_.value(conversation);
}

bool ChatPreparationRuns::hasSummary(const QUuid &item) const {
    const auto cache = summaryCaches_.value(item);
    return cache && cache->hasSummary();
}

// ---- task center -------------------------------------------------------

QUuid ChatPreparationRuns::beginActivity(const QUuid &conversation) {
    const QString kind =
        summarizing_.contains(conversation) ? QStringLiteral("chat-summary") : QStringLiteral("chat-prepare");
    QPointer<ChatPreparationRuns> self(this);
    const QUuid entry = beginChatTask(*activities_, kind, conversation,
                                      [self, conversation] {
                                          if (self) self->cancelRecognition(conversation, true);
                                      },
                                      // Opened through its chat source: the conversation on the chat page.
                                      {});
    activityIDs_.insert(conversation, entry);
    activities_->setDetail(entry, statuses_.value(conversation));
    return entry;
}

void ChatPreparationRuns::offerAgain(const QUuid &entry, const QUuid &conversation, const QString &run,
                                     const std::optional<QUuid> &item, const QStringList &files) {
    QJsonObject resume;
    resume.insert(QStringLiteral("conversation"), conversation.toString(QUuid::WithoutBraces));
    resume.insert(QStringLiteral("run"), run);
    if (item) resume.insert(QStringLiteral("item"), item->toString(QUuid::WithoutBraces));
    if (!files.isEmpty()) resume.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    QString title;
    for (const ChatConversation &c : chat_.conversations())
        if (c.id == conversation) title = c.title;
    activities_->setResume(entry, title, resume);
}

bool ChatPreparationRuns::resumeRun(const QJsonObject &resume) {
    const QUuid conversation = QUuid::fromString(resume.value(QStringLiteral("conversation")).toString());
    const QString run = resume.value(QStringLiteral("run")).toString();
    const QUuid item = QUuid::fromString(resume.value(QStringLiteral("item")).toString());
    QList<ChatImageInput> images;
    for (const QJsonValue &file : resume.value(QStringLiteral("files")).toArray())
        if (const QString path = file.toString(); !path.isEmpty()) images.append(ChatImageInput::fromFile(path));
    if (conversation.isNull() || (run == u"summary" && item.isNull()) || (run == u"images" && images.isEmpty()))
        return false;
    if (run != u"summary" && run != u"recognition" && run != u"images") return false;
    if (!std::any_of(chat_.conversations().begin(), chat_.conversations().end(),
                     [&](const ChatConversation &c) { return c.id == conversation; }))
        return false;
    if (chat_.selectedID() != conversation) chat_.select(conversation);
    if (chat_.selectedID() != conversation) return false;
    if (run == u"summary")
        summarizeContext(item);
    else if (run == u"images")
        addImage(images);
    else
        recognizeImageItems(item.isNull() ? std::nullopt : std::optional<QUuid>(item));
    return activityIDs_.contains(conversation);
}

void ChatPreparationRuns::setStatus(const QString &text, const QUuid &conversation) {
    statuses_.insert(conversation, text);
    if (activityIDs_.contains(conversation)) {
        const QUuid entry = activityIDs_.value(conversation);
        activities_->setDetail(entry, text);
    }
    if (chat_.selectedID() == conversation) chat_.setStatus(text);
    emit changed();
}

void ChatPreparationRuns::cancelRecognition(const QUuid &conversation, bool announce) {
    if (!tokens_.remove(conversation)) return;
    if (const auto task = tasks_.take(conversation)) task->cancelled->store(true);
    if (activityIDs_.contains(conversation)) {
        const OperationCancelled cancelled;
        activities_->finish(activityIDs_.take(conversation), &cancelled);
    }
    const bool wasSummarizing = summarizing_.remove(conversation);
    QString message;
    if (wasSummarizing)
        message = L10n::ai(AIUIKey::content_cancelled);
    else if (statuses_.value(conversation) == L10n::ai(AIUIKey::chatImage_loading))
        message = L10n::ai(AIUIKey::chatImage_cancelled);
    else
        message = L10n::ai(AIUIKey::chat_recognitionCancelled);
    if (announce)
        statuses_.insert(conversation, message);
    else
        statuses_.remove(conversation);
    emit changed();
    if (chat_.selectedID() != conversation) return;
    if (announce)
        chat_.setStatus(message);
    else if (chat_.status() == L10n::ai(AIUIKey::chat_recognizing))
        chat_.setStatus(QString());
    else
        chat_.setStatus(chat_.status()); // preparingContext changed
}

void ChatPreparationRuns::cancelAll() {
    for (const QUuid &conversation : tokens_.keys()) cancelRecognition(conversation, false);
}

void ChatPreparationRuns::finishRun(const QUuid &conversation, const QUuid &token) {
    if (!tokens_.contains(conversation) || tokens_.value(conversation) != token) return;
    activityIDs_.remove(conversation);
    tokens_.remove(conversation);
    tasks_.remove(conversation);
    summarizing_.remove(conversation);
    emit changed();
    // preparingContext follows the registry; the composer learns of it through the model.
    if (chat_.selectedID() == conversation) chat_.setStatus(chat_.status());
}

void ChatPreparationRuns::onChatChanged() {
    // A deleted conversation ends its run without a message.
    if (!tokens_.isEmpty() && !chat_.loading())
        for (const QUuid &conversation : tokens_.keys())
            if (!find(chat_.conversations(), conversation) && chat_.selectedID() != conversation)
                cancelRecognition(conversation, false);
    // Switching to a conversation shows its last preparation status.
    const auto selected = chat_.selectedID();
    if (selected != lastSelected_) {
        lastSelected_ = selected;
        if (selected && statuses_.contains(*selected) && chat_.status() != statuses_.value(*selected))
            chat_.setStatus(statuses_.value(*selected));
    }
}

QUuid ChatPreparationRuns::registerRun(const QUuid &conversation, const QString &status) {
    const QUuid token = QUuid::createUuid();
    tokens_.insert(conversation, token);
    tasks_.insert(conversation, std::make_shared<Task>());
    setStatus(status, conversation);
    return token;
}

void ChatPreparationRuns::whenCurrent(std::shared_ptr<Captured> run, std::function<void()> apply) {
    QPointer<ChatPreparationRuns> self(this);
    chat_.waitForReplyPersistence([self, run, apply = std::move(apply)] {
        if (!self) return;
        if (run->cancelled->load()) return self->runFailed(run, OperationCancelled());
        const ChatRunWriteError stale;
        if (self->tokens_.value(run->conversation) != run->token ||
            !find(self->chat_.conversations(), run->conversation)) {
            run->log->finish(run->entry, &stale);
            return self->finishRun(run->conversation, run->token);
        }
        if (self->chat_.selectedID() == run->conversation && !self->chat_.savePendingChanges()) {
            run->log->finish(run->entry, &stale);
            return self->finishRun(run->conversation, run->token);
        }
        apply();
    });
}

void ChatPreparationRuns::runFailed(std::shared_ptr<Captured> run, const std::exception &error) {
    const bool current = tokens_.value(run->conversation) == run->token && !run->cancelled->load();
    if (current) {
        const QString text = L10n::describe(error);
        setStatus(run->summary ? L10n::ai(AIUIKey::content_failed) + text : text, run->conversation);
    }
    run->log->finish(run->entry, &error);
    finishRun(run->conversation, run->token);
}

// ---- intake ------------------------------------------------------------

void ChatPreparationRuns::pasteFromClipboard(const QMimeData *mime) {
    if (offersChatImages(mime)) {
        try {
            addImage(readChatPasteboard(mime));
        } catch (const std::exception &e) {
            chat_.setStatus(L10n::describe(e));
        }
        return;
    }
    const QString text = mime ? mime->text() : QString();
    if (trimmedText(text).isEmpty()) return chat_.setStatus(L10n::ai(AIUIKey::chat_clipboardEmpty));
    ChatContext item;
    try {
        item = makeChatTextContext(text, L10n::ai(AIUIKey::attachment_clipboard));
    } catch (const std::exception &e) {
        return chat_.setStatus(L10n::describe(e));
    }
    chat_.addAttachments({item});
}

void ChatPreparationRuns::addImage(const QList<ChatImageInput> &inputs, Finisher finisher) {
    if (chat_.readOnly() || chat_.preparingContext()) return;
    if (inputs.isEmpty() || inputs.size() + chat_.context().size() > 3)
        return chat_.setStatus(L10n::describe(ChatAttachmentError(ChatAttachmentError::tooMany)));
    if (tasks_.size() > 2) return chat_.setStatus(L10n::ai(AIUIKey::chat_recognitionLimit));
    if (!chat_.selectedID()) {
        ChatConversation fresh = ChatConversation::make();
        fresh.title = L10n::ai(AIUIKey::chat_new);
        if (!chat_.adoptNewConversation(fresh)) return;
    }
    if (!chat_.savePendingChanges()) return;
    const auto target = chat_.selectedID();
    if (!target) return;

    auto run = std::make_shared<Captured>();
    run->conversation = *target;
    run->token = registerRun(*target, L10n::ai(AIUIKey::chatImage_loading));
    run->entry = beginActivity(*target);
    // Files chosen by the user can be read again; pasted pictures and an item
    // made by a finisher of its own cannot be made again from the entry.
    QStringList files;
    for (const ChatImageInput &input : inputs)
        if (input.kind == ChatImageInput::Kind::file) files.append(input.file);
    if (!finisher && files.size() == inputs.size())
        offerAgain(run->entry, *target, QStringLiteral("images"), std::nullopt, files);
    run->log = activities_;
    run->cancelled = tasks_.value(*target)->cancelled;
    runImport(run, inputs, finisher ? std::move(finisher) : Finisher([](const ChatContext &c) {
                  return QtFuture::makeReadyFuture(c);
              }),
              0, {});
}

void ChatPreparationRuns::addRecognizedImage(const QImage &image, const std::optional<QJsonObject> &reference) {
    addImage({ChatImageInput::fromPixels(image, L10n::ai(AIUIKey::chat_currentOCR))},
             recognizedImageFinisher(image, reference));
}

void ChatPreparationRuns::askAboutLibraryEntry(const LibraryEntry &entry, const QString &libraryFolder) {
    // The entry's file name must stay a single name inside the library folder.
    if (entry.file.isEmpty() || entry.file.contains(u'/') || entry.file.startsWith(u'.')) return;
    const QString path = QDir(libraryFolder).filePath(entry.file);
    addImage({ChatImageInput::fromFile(path)}, [entry](const ChatContext &imported) {
        return QtFuture::makeReadyFuture(libraryEntryContext(imported, entry));
    });
}

ChatContext ChatPreparationRuns::libraryEntryContext(const ChatContext &imported, const LibraryEntry &entry) {
    ChatContext item = makeChatTextContext(entry.ocr, entry.displayTitle());
    item.knowledgeID = entry.knowledgeID;
    item.image = imported.image;
    return item;
}

ChatPreparationRuns::Finisher
ChatPreparationRuns::recognizedImageFinisher(const QImage &image, const std::optional<QJsonObject> &reference) {
    const RecognizeImage recognize = recognizeImage;
    return [recognize, image, reference](const ChatContext &imported) {
        return QtConcurrent::run([recognize, image] {
                   try {
                       return recognize(image, nullptr);
                   } catch (const OperationCancelled &) {
                       throw;
                   } catch (const std::exception &) {
                       return OcrLines();
                   }
               }) |
               core::then(QCoreApplication::instance(), [imported, reference](const OcrLines &lines) {
                   ChatContext item = makeChatTextContext(OcrDocument(lines).text, imported.title);
                   item.imageReference = reference;
                   item.image = imported.image;
                   return item;
               });
    };
}

void ChatPreparationRuns::runImport(std::shared_ptr<Captured> run, QList<ChatImageInput> inputs, Finisher finisher,
                                    int index, QList<ChatContext> results) {
    if (run->cancelled->load()) return runFailed(run, OperationCancelled());
    if (index < inputs.size()) {
        const ImportImage service = importImage;
        const ChatImageInput input = inputs[index];
        const std::shared_ptr<std::atomic_bool> cancelled = run->cancelled;
        QtConcurrent::run([service, input, cancelled] {
            return service(input, cancelled.get());
        }) | core::then(this, [this, run, inputs, finisher, index, results](const ChatContext &item) mutable {
            QFuture<ChatContext> finished;
            try {
                finished = finisher(item);
            } catch (const std::exception &e) {
                return runFailed(run, e);
            }
            finished | core::then(this, [this, run, inputs, finisher, index, results](const ChatContext &done) mutable {
                results.append(done);
                runImport(run, inputs, finisher, index + 1, results);
            }) | core::onFailed(this, [this, run](const std::exception &e) {
                withOriginalError(e, [&](const std::exception &original) { runFailed(run, original); });
            });
        }) | core::onFailed(this, [this, run](const std::exception &e) {
            withOriginalError(e, [&](const std::exception &original) { runFailed(run, original); });
        });
        return;
    }
    whenCurrent(run, [this, run, results] {
        QList<ChatConversation> list = chat_.conversations();
        ChatConversation *c = find(list, run->conversation);
        if (c->context.size() + results.size() > 3)
            return runFailed(run, ChatAttachmentError(ChatAttachmentError::tooMany));
        // The first attachment names a new chat; later ones leave that name.
        const bool named = !c->context.isEmpty();
        c->context += results;
        if (c->turns.isEmpty() && c->draft.isEmpty() && !results.isEmpty() && !named) c->title = results.first().title;
        c->updatedAt = QDateTime::currentDateTimeUtc();
        const QList<ChatContext> merged = c->context;
        if (!chat_.commit(list)) {
            const ChatRunWriteError failure;
            run->log->finish(run->entry, &failure);
            return finishRun(run->conversation, run->token);
        }
        if (chat_.selectedID() == run->conversation) chat_.setContext(merged);
        setStatus(L10n::ai(AIUIKey::chatImage_added), run->conversation);
        run->log->finish(run->entry, nullptr);
        finishRun(run->conversation, run->token);
    });
}

bool ChatPreparationRuns::discussSelectedText(const QString &text, const QString &title) {
    if (chat_.readOnly()) return false;
    ChatContext item;
    try {
        item = makeChatTextContext(text, title);
    } catch (const std::exception &e) {
        chat_.setStatus(L10n::describe(e));
        return false;
    }
    chat_.select(std::nullopt);
    if (chat_.selectedID()) return false;
    chat_.setContext({item});
    chat_.setDraft(L10n::ai(AIUIKey::chat_textStarter));
    chat_.setStatus(
        L10n::ai(item.sourceTruncated.value_or(false) ? AIUIKey::chat_textTruncated : AIUIKey::chat_textAdded));
    return chat_.savePendingChanges();
}

// ---- recognition -------------------------------------------------------

bool ChatPreparationRuns::isRecognitionCandidate(const ChatContext &item, const std::optional<QUuid> &id) {
    if (!item.image) return false;
    if (id) return *id == item.id;
    return usesImagePixels(item);
}

void ChatPreparationRuns::recognizeImageItems(const std::optional<QUuid> &item) {
    if (chat_.readOnly() || chat_.preparingContext() || tasks_.size() >= 3) return;
    if (!chat_.savePendingChanges()) return;
    const auto target = chat_.selectedID();
    if (!target) return;
    QList<ChatContext> candidates;
    for (const ChatContext &c : chat_.context())
        if (isRecognitionCandidate(c, item)) candidates.append(c);
    if (candidates.isEmpty()) return;
    auto run = std::make_shared<Captured>();
    run->conversation = *target;
    run->token = registerRun(*target, L10n::ai(AIUIKey::chat_recognizing));
    run->entry = beginActivity(*target);
    offerAgain(run->entry, *target, QStringLiteral("recognition"), item);
    run->log = activities_;
    run->cancelled = tasks_.value(*target)->cancelled;
    runRecognition(run, candidates, 0, {}, false);
}

void ChatPreparationRuns::runRecognition(std::shared_ptr<Captured> run, QList<ChatContext> candidates, int index,
                                         QList<ChatContext> results, bool truncated) {
    if (run->cancelled->load()) return runFailed(run, OperationCancelled());
    if (index < candidates.size()) {
        const ChatContext source = candidates[index];
        if (!source.image) return runRecognition(run, candidates, index + 1, results, truncated);
        const RecognizeImage service = recognizeImage;
        const QByteArray data = source.image->data;
        const std::shared_ptr<std::atomic_bool> cancelled = run->cancelled;
        QtConcurrent::run([service, data, cancelled] {
            const QImage image = decodeChatAttachment(data);
            if (image.isNull()) throw ChatImageInputError(ChatImageInputError::invalid);
            return service(image, cancelled.get());
        }) |
            core::then(this,
                       [this, run, candidates, index, results, truncated, source](const OcrLines &lines) mutable {
                           const QString text = OcrDocument(lines).text;
                           ChatContext recognised;
                           try {
                               if (trimmedText(text).isEmpty()) throw ChatImageInputError(ChatImageInputError::noText);
                               const ChatContext made = makeChatTextContext(text, source.title);
                               recognised = source;
                               recognised.text = made.text;
                               recognised.sourceTruncated = made.sourceTruncated;
                               recognised.retainedSource = made.retainedSource;
                               recognised.imageAsText = true;
                               recognised.isSummary.reset();
                               recognised.conversionNotice.reset();
                           } catch (const std::exception &e) {
                               return runFailed(run, e);
                           }
                           results.append(recognised);
                           runRecognition(run, candidates, index + 1, results,
                                          truncated || recognised.sourceTruncated.value_or(false));
                       }) |
            core::onFailed(this, [this, run](const std::exception &e) {
                withOriginalError(e, [&](const std::exception &original) { runFailed(run, original); });
            });
        return;
    }
    whenCurrent(run, [this, run, results, truncated] {
        QList<ChatConversation> list = chat_.conversations();
        ChatConversation *c = find(list, run->conversation);
        for (const ChatContext &recognised : results)
            for (ChatContext &item : c->context)
                if (item.id == recognised.id) {
                    item = recognised;
                    break;
                }
        c->updatedAt = QDateTime::currentDateTimeUtc();
        const QList<ChatContext> merged = c->context;
        if (!chat_.commit(list)) {
            const ChatRunWriteError failure;
            run->log->finish(run->entry, &failure);
            return finishRun(run->conversation, run->token);
        }
        if (chat_.selectedID() == run->conversation) chat_.setContext(merged);
        setStatus(L10n::ai(truncated ? AIUIKey::chat_textTruncated : AIUIKey::chatImage_ocrReady), run->conversation);
        run->log->finish(run->entry, nullptr);
        finishRun(run->conversation, run->token);
    });
}

// ---- summaries ---------------------------------------------------------

void ChatPreparationRuns::summarizeContext(const QUuid &itemID) {
    if (chat_.readOnly() || chat_.preparingContext() || chat_.busy() || tasks_.size() >= 3) return;
    std::optional<ChatContext> item;
    for (const ChatContext &c : chat_.context())
        if (c.id == itemID) {
            item = c;
            break;
        }
    if (!item || !item->retainedSource) return;
    if (!chat_.savePendingChanges()) return;
    const auto target = chat_.selectedID();
    if (!target) return;
    const AIClientSnapshot snapshot = chat_.snapshotClient();
    std::shared_ptr<ChatTextSummary::Cache> cache = summaryCaches_.value(itemID);
    if (!cache) {
        if (summaryCaches_.size() > 8) summaryCaches_.clear();
        cache = std::make_shared<ChatTextSummary::Cache>();
        summaryCaches_.insert(itemID, cache);
    }
    auto run = std::make_shared<Captured>();
    run->conversation = *target;
    run->summary = true;
    run->item = item;
    summarizing_.insert(*target);
    run->token = registerRun(*target, L10n::ai(AIUIKey::content_summarizing));
    run->entry = beginActivity(*target);
    offerAgain(run->entry, *target, QStringLiteral("summary"), itemID);
    run->log = activities_;
    run->cancelled = tasks_.value(*target)->cancelled;

    QPointer<ChatPreparationRuns> self(this);
    const QUuid conversation = run->conversation, token = run->token;
    ChatTextSummary::Progress progress = [self, conversation, token](int stage, int piece, int count) {
        QMetaObject::invokeMethod(qApp, [self, conversation, token, stage, piece, count] {
            if (!self || self->tokens_.value(conversation) != token) return;
            self->setStatus(L10n::ai(stage == 1 ? AIUIKey::content_merging : AIUIKey::content_progress,
                                     {QString::number(piece), QString::number(count)}),
                            conversation);
        });
    };
    const QString source = item->retainedSource ? item->retainedSource->text : item->text;
    const ChatTextSummary::Complete complete = summarizeText;
    const std::shared_ptr<std::atomic_bool> cancelled = run->cancelled;
    QtConcurrent::run([source, snapshot, cache, complete, progress, cancelled] {
        AIClientSnapshot client = snapshot;
        client.withStoredKey();
        return ChatTextSummary::summarize(source, client, cache.get(), complete, progress, cancelled.get());
    }) | core::then(this, [this, run](const QString &summary) {
        whenCurrent(run, [this, run, summary] {
            QList<ChatConversation> list = chat_.conversations();
            ChatConversation *c = find(list, run->conversation);
            ChatContext *target = nullptr;
            for (ChatContext &i : c->context)
                if (i == *run->item) {
                    target = &i;
                    break;
                }
            const ChatRunWriteError stale;
            if (!target) {
                run->log->finish(run->entry, &stale);
                return finishRun(run->conversation, run->token);
            }
            target->text = summary;
            target->isSummary = true;
            target->sourceTruncated = false;
            c->updatedAt = QDateTime::currentDateTimeUtc();
            const QList<ChatContext> merged = c->context;
            if (!chat_.commit(list)) {
                const ChatRunWriteError failure;
                setStatus(L10n::ai(AIUIKey::chat_saveFailedPrefix) + L10n::describe(failure), run->conversation);
                run->log->finish(run->entry, &failure);
                return finishRun(run->conversation, run->token);
            }
            if (chat_.selectedID() == run->conversation) chat_.setContext(merged);
            setStatus(L10n::ai(AIUIKey::content_ready), run->conversation);
            run->log->finish(run->entry, nullptr);
            finishRun(run->conversation, run->token);
        });
    }) | core::onFailed(this, [this, run](const std::exception &e) {
        withOriginalError(e, [&](const std::exception &original) { runFailed(run, original); });
    });
}

void ChatPreparationRuns::useExcerpt(const QUuid &itemID) {
    if (chat_.readOnly() || chat_.preparingContext() || chat_.busy()) return;
    QList<ChatContext> items = chat_.context();
    const QList<ChatContext> remembered = items;
    for (ChatContext &item : items)
        if (item.id == itemID) {
            if (!item.retainedSource) return;
            item.text = leadingCharacters(item.retainedSource->text, kChatContextCharacters);
            item.isSummary = false;
            item.sourceTruncated = true;
            chat_.setContext(items);
            if (!chat_.savePendingChanges()) chat_.setContext(remembered);
            return;
        }
}

void ChatPreparationRuns::useImagePixels(const QUuid &itemID) {
    if (chat_.readOnly() || chat_.preparingContext()) return;
    QList<ChatContext> items = chat_.context();
    const QList<ChatContext> remembered = items;
    for (ChatContext &item : items)
        if (item.id == itemID) {
            if (!item.image) return;
            item.imageAsText = false;
            chat_.setContext(items);
            if (!chat_.savePendingChanges()) chat_.setContext(remembered);
            return;
        }
}

} // namespace tessaron
