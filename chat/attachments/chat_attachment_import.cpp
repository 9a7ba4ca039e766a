#include "chat/attachments/chat_attachment_import.h"

#include "chat/attachments/chat_file_read.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/attachments/chat_text_context.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_activity_log.h"
#include "chat/runs/chat_preparation_runs.h"
#include "chat/runs/chat_worker_error.h"
#include "core/continuation.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"
#include "tasks/task_log.h"

#include <cerrno>
#include <QCollator>
#include <QJsonArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {

// The run ended without applying its contexts for a reason of its own.
class ChatImportWriteError : public Error {
  public:
    ChatImportWriteError() : Error(ErrorDomain::file, EIO, QStringLiteral("write unknown")) {}
};

} // namespace

struct ChatAttachmentImport::Run {
    QUuid generation;
    QStringList queue;
    QList<ChatContext> contexts;
    QPointer<ChatModel> chat;
    std::function<void()> completion;
    std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
    QUuid entry;
};

const QSet<QString> &ChatAttachmentImport::convertedExtensions() {
    // What the document converter reads: PDF, and the Word, Office and
    // OpenDocument formats the add menu and the picker promise.
    static const QSet<QString> extensions{QStringLiteral("pdf"),  QStringLiteral("docx"), QStringLiteral("doc"),
                                          QStringLiteral("odt"),  QStringLiteral("rtf"),  QStringLiteral("epub"),
                                          QStringLiteral("pptx"), QStringLiteral("ppt"),  QStringLiteral("odp"),
                                          QStringLiteral("xlsx"), QStringLiteral("xls"),  QStringLiteral("ods")};
    return extensions;
}

const QSet<QString> &ChatAttachmentImport::acceptedExtensions() {
    static const QSet<QString> extensions = [] {
        QSet<QString> all{QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt"),
                          QStringLiteral("csv"), QStringLiteral("json")};
        all.unite(convertedExtensions());
        return all;
    }();
    return extensions;
}

QStringList ChatAttachmentImport::chatAttachmentFiles(const QString &folder) {
    QDir dir(folder);
    if (!QFileInfo(folder).isDir() || !dir.isReadable()) throw ChatAttachmentError(ChatAttachmentError::unreadable);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    QStringList kept;
    int seen = 0;
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().startsWith(QLatin1Char('.'))) continue; // hidden files are never offered
        if (++seen > 500) break;
        if (!acceptedExtensions().contains(entry.suffix().toLower())) continue;
        if (entry.isSymLink() || !entry.isFile()) continue;
        kept.append(entry.absoluteFilePath());
    }
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(kept.begin(), kept.end(), [&](const QString &a, const QString &b) {
        return collator.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });
    return kept;
}

ChatAttachmentImport::ChatAttachmentImport(ChatModel &chat, const QStringList &chosen, ChatDocumentPreparer prepare,
                                           QObject *parent)
    : QObject(parent), session_(chat.attachmentSession()) {
    read = [prepare = std::move(prepare)](const QString &path, const Progress &progress,
                                          const std::atomic_bool *cancelled) {
        return readChatAttachment(path, prepare, progress, cancelled);
    };
    capacity_ = std::max(0, 3 - int(chat.context().size()));
    bool folder = false;
    for (const QString &path : chosen) {
        QStringList found;
        if (QFileInfo(path).isDir()) {
            folder = true;
            try {
                found = chatAttachmentFiles(path);
            } catch (const ChatAttachmentError &) {
            }
        } else {
            found = {QFileInfo(path).absoluteFilePath()};
        }
        for (const QString &f : found)
            if (!files_.contains(f)) files_.append(f);
    }
    if (!folder && files_.size() <= capacity_) selected_ = QSet<QString>(files_.begin(), files_.end());
}

ChatAttachmentImport::~ChatAttachmentImport() {
    active_ = false;
    if (run_) run_->cancelled->store(true);
    if (activity_ && ledger_) {
        const OperationCancelled cancelled;
        ledger_->finish(*activity_, &cancelled);
    }
}

void ChatAttachmentImport::setSelected(const QString &path, bool on) {
    if (busy_ || !files_.contains(path)) return;
    if (on && !selected_.contains(path) && selected_.size() >= capacity_) return;
    if (on)
        selected_.insert(path);
    else
        selected_.remove(path);
    emit changed();
}

void ChatAttachmentImport::setMessage(const QString &text) {
    message_ = text;
    if (activity_ && ledger_) ledger_->setDetail(*activity_, message_);
    emit changed();
}

void ChatAttachmentImport::start(ChatModel &chat, std::function<void()> completion) {
    if (!active_ || busy_ || selected_.isEmpty() || selected_.size() > capacity_) return;
    busy_ = true;
    auto run = std::make_shared<Run>();
    for (const QString &f : files_)
        if (selected_.contains(f)) run->queue.append(f);
    generation_ = QUuid::createUuid();
    run->generation = generation_;
    run->chat = &chat;
    run->completion = std::move(completion);
    ledger_ = ChatPreparationRuns::of(chat).activities();
    QPointer<ChatAttachmentImport> self(this);
    run->entry = ledger_->begin(
        QStringLiteral("chat-import"), std::nullopt,
        [self] {
            if (self) self->cancel();
        },
        [show = showChat] {
            if (show) show();
        });
    activity_ = run->entry;
    run_ = run;
    // What starting it again after a session's end takes: its files, in its conversation.
    QJsonObject again;
    if (const std::optional<QUuid> conversation = chat.selectedID())
        again.insert(QStringLiteral("conversation"), conversation->toString(QUuid::WithoutBraces));
    again.insert(QStringLiteral("files"), QJsonArray::fromStringList(run->queue));
    QStringList names;
    for (const QString &path : std::as_const(run->queue)) names.append(QFileInfo(path).fileName());
    ledger_->setResume(run->entry, names.join(QStringLiteral(", ")), again);
    setMessage(L10n::ai(AIUIKey::attachment_extracting));
    step(run, 0);
}

bool ChatAttachmentImport::resume(ChatModel &chat, const QJsonObject &resume, ChatDocumentPreparer prepare) {
    QStringList files;
    for (const QJsonValue &file : resume.value(QStringLiteral("files")).toArray())
        if (const QString path = file.toString(); !path.isEmpty()) files.append(path);
    if (files.isEmpty() || chat.readOnly()) return false;
    if (resume.contains(QStringLiteral("conversation"))) {
        const QUuid conversation = QUuid::fromString(resume.value(QStringLiteral("conversation")).toString());
        if (!std::any_of(chat.conversations().begin(), chat.conversations().end(),
                         [&](const ChatConversation &c) { return c.id == conversation; }))
            return false;
        if (chat.selectedID() != conversation) chat.select(conversation);
        if (chat.selectedID() != conversation) return false;
    }
    auto *importer = new ChatAttachmentImport(chat, files, std::move(prepare), &chat);
    for (const QString &path : files) importer->setSelected(QFileInfo(path).absoluteFilePath(), true);
    importer->start(chat, {});
    if (!importer->busy()) {
        delete importer;
        return false;
    }
    // Gone once its run has ended, as a picker closed after its import.
    connect(importer, &ChatAttachmentImport::changed, importer, [importer] {
        if (!importer->busy()) importer->deleteLater();
    });
    return true;
}

void ChatAttachmentImport::step(const std::shared_ptr<Run> &run, int index) {
    // A run replaced by cancel() or a newer start has had its entry ended there.
    if (run_ != run) return;
    if (run->cancelled->load() || !active_ || generation_ != run->generation) {
        const OperationCancelled cancelled;
        ledger_->finish(run->entry, &cancelled);
        return end();
    }
    if (index >= run->queue.size()) {
        ChatModel *chat = run->chat;
        if (chat && chat->addAttachments(run->contexts, session_)) {
            ledger_->finish(run->entry, nullptr);
            end();
            if (run->completion) run->completion();
            return;
        }
        if (chat) setMessage(chat->status());
        const ChatImportWriteError failure;
        ledger_->finish(run->entry, &failure);
        return end();
    }
    const QString path = run->queue[index];
    setMessage(L10n::ai(AIUIKey::content_fileProgress,
                        {QString::number(index + 1), QString::number(run->queue.size()), QFileInfo(path).fileName()}));
    QPointer<ChatAttachmentImport> self(this);
    const QUuid generation = run->generation;
    const QString name = QFileInfo(path).fileName();
    Progress progress = [self, generation, name](int done, int total) {
        QMetaObject::invokeMethod(qApp, [self, generation, name, done, total] {
            if (!self || !self->active_ || self->generation_ != generation) return;
            self->setMessage(
                L10n::ai(AIUIKey::content_pdfProgress, {name, QString::number(done), QString::number(total)}));
        });
    };
    const Reader reader = read;
    const std::shared_ptr<std::atomic_bool> cancelled = run->cancelled;
    QtConcurrent::run([reader, path, progress, cancelled] {
        return reader(path, progress, cancelled.get());
    }) | core::then(this, [this, run, index](const ChatContext &context) {
        run->contexts.append(context);
        step(run, index + 1);
    }) | core::onFailed(this, [this, run](const std::exception &error) {
        withOriginalError(error, [&](const std::exception &e) { fail(run, e); });
    });
}

void ChatAttachmentImport::fail(const std::shared_ptr<Run> &run, const std::exception &error) {
    if (run_ != run) return;
    if (active_ && !run->cancelled->load()) setMessage(L10n::describe(error));
    ledger_->finish(run->entry, &error);
    end();
}

void ChatAttachmentImport::end() {
    busy_ = false;
    run_.reset();
    activity_.reset();
    emit changed();
}

void ChatAttachmentImport::cancel() {
    generation_ = QUuid::createUuid();
    if (run_) run_->cancelled->store(true);
    run_.reset();
    busy_ = false;
    if (const auto entry = std::exchange(activity_, std::nullopt); entry && ledger_) {
        const OperationCancelled cancelled;
        ledger_->finish(*entry, &cancelled);
    }
    setMessage(L10n::ai(AIUIKey::content_importCancelled));
}

QByteArray ChatAttachmentImport::readChatAttachmentData(const QString &path, const std::atomic_bool *cancelled) {
    if (!acceptedExtensions().contains(QFileInfo(path).suffix().toLower()))
        throw ChatAttachmentError(ChatAttachmentError::unsupported);
    QByteArray bytes;
    switch (readChatFile(path, fileLimit, cancelled, &bytes)) {
    case ChatFileRead::ok:
        return bytes;
    case ChatFileRead::tooLarge:
        throw ChatAttachmentError(ChatAttachmentError::tooLarge);
    default:
        throw ChatAttachmentError(ChatAttachmentError::unreadable);
    }
}

ChatContext ChatAttachmentImport::makeTextAttachmentContext(const QString &path, const QByteArray &data) {
    const QString text = NoteImportIO::decode(data);
    return makeChatTextContext(text, QFileInfo(path).fileName());
}

ChatContext ChatAttachmentImport::makeDocumentAttachmentContext(const QString &path, const ChatDocumentOutput &output) {
    QString composed;
    if (!output.pages.isEmpty()) {
        QStringList blocks;
        for (const ChatDocumentOutput::Page &page : output.pages)
            blocks.append(QStringLiteral("## ") +
                          L10n::knowledge(KnowledgeUIKey::import_page, {QString::number(page.index + 1)}) +
                          QStringLiteral("\n\n") + page.markdown);
        composed = blocks.join(QStringLiteral("\n\n"));
    } else {
        composed = output.markdown;
    }
    if (trimmedText(composed).isEmpty()) throw ChatAttachmentError(ChatAttachmentError::noText);
    ChatContext item = makeChatTextContext(composed, QFileInfo(path).fileName());
    const bool pdf = QFileInfo(path).suffix().toLower() == QLatin1String("pdf");
    item.conversionNotice = L10n::ai(output.usedOCR ? AIUIKey::content_pdfOCR
                                     : pdf          ? AIUIKey::content_pdfText
                                                    : AIUIKey::content_documentText);
    return item;
}

ChatContext ChatAttachmentImport::readChatAttachment(const QString &path, const ChatDocumentPreparer &prepare,
                                                     const Progress &progress, const std::atomic_bool *cancelled) {
    const QByteArray data = readChatAttachmentData(path, cancelled);
    const QString extension = QFileInfo(path).suffix().toLower();
    if (convertedExtensions().contains(extension)) {
        if (!prepare) throw ChatAttachmentError(ChatAttachmentError::unreadable);
        return makeDocumentAttachmentContext(path, prepare(data, extension, progress, cancelled));
    }
    return makeTextAttachmentContext(path, data);
}

} // namespace tessaron
