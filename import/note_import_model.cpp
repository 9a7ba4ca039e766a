#include "import/note_import_model.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "core/continuation.h"
#include "core/files.h"
#include "import/document_conversion.h"
#include "import/import_preparation.h"
#include "import/interrupted_imports.h"
#include "import/local_document_converter.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace tessaron {

namespace {

std::shared_ptr<AnalyticsOperation> beginOperation(AnalyticsClient *client, AnalyticsAction action,
                                                   AnalyticsStage stage) {
    if (!client) return nullptr;
    auto operation = client->begin(action, AnalyticsEntryPoint::knowledge);
    if (operation) operation->advance(stage);
    return operation;
}

void finishOperation(const std::shared_ptr<AnalyticsOperation> &operation, const std::exception_ptr &error,
                     AnalyticsError unknownAs) {
    if (!operation) return;
    if (!error) return operation->finish(AnalyticsResult::success, AnalyticsError::none);
    auto [result, code] = classifyAnalyticsFailure(error);
    operation->finish(result, code == AnalyticsError::unknown ? unknownAs : code);
}

// Session folders live with the user's other private runtime files, never
// in the shared temporary folder: they hold copies of the user's documents.
QString previewBase() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

// "Tessaron-import-<process id>-<session>": whose folder it is, so that a
// later start can tell the folders of ended processes.
QString previewPrefix() {
    return QStringLiteral("Tessaron-import-");
}

QString cancelledText() {
    return L10n::knowledge(KnowledgeUIKey::import_cancelled);
}

QString describe(const std::exception_ptr &error) {
    // The import's own errors describe themselves through the shared lookup.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        // Not a standard exception: the generic failure text below.
    }
    return L10n::knowledge(KnowledgeUIKey::import_failed);
}

bool isCancellation(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled &) {
        return true;
    } catch (...) {
        // Any other failure is not a cancellation.
    }
    return false;
}

qint64 fileBytes(const PreparedNoteImport &note) {
    qint64 total = 0;
    for (const QByteArray &bytes : note.files) total += bytes.size();
    return total;
}

void writePreviewFiles(const PreparedNoteImport &note, const QString &root, const QString &folder,
                       const std::atomic_bool &cancelled) {
    core::ensurePrivateDirectory(root);
    core::ensurePrivateDirectory(folder);
    for (auto it = note.files.cbegin(); it != note.files.cend(); ++it) {
        if (cancelled) throw OperationCancelled();
        core::writeFileAtomically(folder + u'/' + it.key(), it.value(), core::FileProtection::Private);
    }
}

} // namespace

namespace NoteImportRuns {

void begin(ExperienceTasks &log, const QUuid &id, std::function<void()> cancel, std::function<void()> open) {
    log.begin(id, QStringLiteral("note-import"), std::nullopt, std::move(cancel), std::move(open));
}

void setDetail(ExperienceTasks &log, const QUuid &id, const QString &detail) {
    // Only while the entry runs: a finished entry keeps its last line.
    if (!log.cancellations.contains(id)) return;
    log.details.insert(id, detail);
    emit log.entriesChanged();
}

void finish(ExperienceTasks &log, const QUuid &id, const std::exception *error, const QString &outcome) {
    log.finish(id, error, outcome);
}

} // namespace NoteImportRuns

std::shared_ptr<NoteImportModel> NoteImportModel::make(const QStringList &paths, AnalyticsClient *analytics,
                                                       ExperienceTasks &log, ScheduledOcrProvider &ocr) {
    return std::shared_ptr<NoteImportModel>(new NoteImportModel(paths, analytics, log, ocr));
}

NoteImportModel::NoteImportModel(const QStringList &paths, AnalyticsClient *analytics, ExperienceTasks &log,
                                 ScheduledOcrProvider &ocr)
    : log_(&log), ocr_(&ocr), analytics_(analytics), recordPath_(InterruptedImports::pathBeside(log.path())),
      previewRoot_(previewBase() + u'/' + previewPrefix() + QString::number(::getpid()) + u'-' +
                   QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {
    liveSessions().append(this);
    if (paths.size() > maximumFiles) {
        message_ = L10n::knowledge(KnowledgeUIKey::import_limits);
        return;
    }
    QStringList unique;
    QSet<QString> seen;
    for (const QString &path : paths) {
        const QString clean = QFileInfo(path).absoluteFilePath();
        if (!seen.contains(clean)) unique << clean;
        seen.insert(clean);
    }
    // Code-point order of the composed paths, never the locale's.
    std::sort(unique.begin(), unique.end(), [](const QString &a, const QString &b) {
        return a.normalized(QString::NormalizationForm_C).toUcs4() <
               b.normalized(QString::NormalizationForm_C).toUcs4();
    });
    for (const QString &path : unique) items_.append(Item{QUuid::createUuid(), path, {}, {}, true, {}, false});
    if (!items_.isEmpty()) selection_ = items_.first().id;
    // A quit stops the run, as Stop Import does: the process then ends
    // without waiting for a conversion. The sheet is not closed first, so
    // the copies of the documents go now.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            cancel();
            core::removeTree(previewRoot_);
        });
}

NoteImportModel::~NoteImportModel() {
    core::removeTree(previewRoot_);
    liveSessions().removeAll(this);
}

QList<NoteImportModel *> &NoteImportModel::liveSessions() {
    static QList<NoteImportModel *> sessions;
    return sessions;
}

void NoteImportModel::sweepStalePreviews() {
    const QDir base(previewBase());
    for (const QString &name : base.entryList({previewPrefix() + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.mid(previewPrefix().size()).section(u'-', 0, 0).toLongLong(&numeric);
        // Folders of a process still running stay, and so do ones not named this way.
        if (!numeric || pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        core::removeTree(base.filePath(name));
    }
}

void NoteImportModel::interruptAll() {
    for (NoteImportModel *session : liveSessions()) session->interrupt();
}

void NoteImportModel::interrupt() {
    // What is left stays recorded: the run's end must not take the record away.
    interrupted_ = true;
    cancel();
    core::removeTree(previewRoot_);
}

void NoteImportModel::keepRecord() {
    if (interrupted_) return;
    QStringList files;
    for (const Item &item : items_)
        if (item.selected && !item.saved) files << item.url;
    InterruptedImports::keep(recordPath_, {id_, files, activity_.value_or(QUuid())});
}

void NoteImportModel::dropRecord() {
    if (!interrupted_) InterruptedImports::drop(recordPath_, id_);
}

void NoteImportModel::setSelection(std::optional<QUuid> selection) {
    if (selection_ == selection) return;
    selection_ = selection;
    emit changed();
}

void NoteImportModel::setMessage(const QString &message) {
    message_ = message;
    emit changed();
}

void NoteImportModel::setProgress(const QString &progress) {
    progress_ = progress;
    emit changed();
    // The task center shows the same line as the import window.
    if (activity_ && !progress.isEmpty()) NoteImportRuns::setDetail(*log_, *activity_, progress);
}

void NoteImportModel::start(NoteImportHost host, std::function<void()> completed) {
    if (started_) return;
    started_ = true;
    host_ = std::move(host);
    completed_ = std::move(completed);
    std::weak_ptr<NoteImportModel> weak = weak_from_this();
    autoCommit_ = [weak] {
        if (const auto self = weak.lock()) self->save();
    };
    prepare();
}

void NoteImportModel::cancel() {
    if (cancel_) *cancel_ = true;
}

QUuid NoteImportModel::beginActivity() {
    const QUuid activity = QUuid::createUuid();
    std::weak_ptr<NoteImportModel> weak = weak_from_this();
    NoteImportRuns::begin(
        *log_, activity,
        [weak] {
            if (const auto self = weak.lock()) self->cancel();
        },
        host_.showLibrary);
    activity_ = activity;
    return activity;
}

void NoteImportModel::finishActivity(const QUuid &activity, const std::exception *error, const QString &outcome) {
    // Cleared first, so that emptying the progress line leaves the entry's last detail.
    if (activity_ == activity) activity_.reset();
    NoteImportRuns::finish(*log_, activity, error, outcome);
}

QString NoteImportModel::failureOutcome() const {
    qsizetype saved = 0, failed = 0;
    const Item *first = nullptr;
    for (const Item &item : items_) {
        if (item.saved) ++saved;
        if (item.error.isEmpty()) continue;
        ++failed;
        if (!first) first = &item;
    }
    if (!first) return message_;
    // How many notes were made, how many documents were not, and the first reason.
    QStringList parts;
    if (saved > 0) parts << L10n::count(KnowledgeUIKey::import_savedCount, saved);
    parts << L10n::count(KnowledgeUIKey::import_failedCount, failed);
    parts << QFileInfo(first->url).fileName() + QStringLiteral(": ") + first->error;
    return parts.join(u' ');
}

QString NoteImportModel::status(const Item &item) const {
    if (item.saved && item.duplicate) return L10n::knowledge(KnowledgeUIKey::import_duplicate);
    if (item.saved) return L10n::knowledge(KnowledgeUIKey::import_saved);
    if (!item.error.isEmpty()) return item.error;
    // The document being read says how far it is (a scanned one, page by page).
    if (!item.prepared && busy_ && preparing_ == item.id && !progress_.isEmpty()) return progress_;
    if (!item.prepared) return L10n::knowledge(KnowledgeUIKey::import_convert);
    return L10n::knowledge(KnowledgeUIKey::import_ready);
}

QList<NoteImportModel::Item> NoteImportModel::pendingItems() const {
    QList<Item> pending;
    for (const Item &item : items_)
        if (item.prepared && !item.saved && item.selected) pending << item;
    return pending;
}

void NoteImportModel::reportOCRProgress(int page, int pages) {
    QMetaObject::invokeMethod(
        this,
        [this, page, pages] {
            setProgress(
                L10n::knowledge(KnowledgeUIKey::import_ocrProgress, {QString::number(page), QString::number(pages)}));
        },
        Qt::QueuedConnection);
}

void NoteImportModel::chooseAttachmentFolder(const QString &folder) {
    if (busy_ || folder.isEmpty()) return;
    attachmentRoot_ = QFileInfo(folder).absoluteFilePath();
    for (Item &item : items_) {
        if (item.saved) continue;
        item.prepared.reset();
        item.error.clear();
    }
    emit changed();
    prepare();
}

// ---- preparation run

void NoteImportModel::prepare() {
    if (busy_) return;
    busy_ = true;
    cancel_ = std::make_shared<std::atomic_bool>(false);
    const QUuid activity = beginActivity();
    keepRecord();
    emit changed();
    prepareItem(0, activity, cancel_);
}

void NoteImportModel::prepareItem(int index, QUuid activity, std::shared_ptr<std::atomic_bool> cancelled) {
    for (; index < items_.size(); ++index) {
        Item &item = items_[index];
        if (item.saved || item.prepared) continue;
        if (*cancelled) {
            item.error = cancelledText();
            emit changed();
            continue;
        }
        break;
    }
    if (index >= items_.size()) return finishPreparation(activity, *cancelled);

    Item &item = items_[index];
    item.error.clear();
    preparing_ = item.id;
    setProgress(
        L10n::knowledge(KnowledgeUIKey::import_progress, {QString::number(index + 1), QString::number(items_.size())}));
    auto operation = beginOperation(analytics_, AnalyticsAction::noteImportFile, AnalyticsStage::conversion);

    NoteImportSource source;
    source.path = item.url;
    source.attachmentRoot = attachmentRoot_;
    source.isCancelled = [cancelled] { return cancelled->load(); };
    source.pdfWorker = pdfWorker_;
    DocumentConversionControl control;
    control.isCancelled = source.isCancelled;
    control.pdfWorker = pdfWorker_;
    control.recognize = recognize_;
    control.ocr = ocr_;
    std::weak_ptr<NoteImportModel> weak = weak_from_this();
    control.progress = [weak](int page, int pages) {
        if (const auto self = weak.lock()) self->reportOCRProgress(page, pages);
    };
    const QUuid itemID = item.id;
    const QString previewRoot = previewRoot_;
    QFuture<PreparedNoteImport> work = QtConcurrent::run([source, control]() mutable {
        if (!NoteImportPreparation::isTextFormat(source.path)) {
            const QByteArray bytes = NoteImportPreparation::readSource(source.path, source.isCancelled);
            source.converted = convertDocumentWithOCR(bytes, QFileInfo(source.path).suffix().toLower(), control);
            source.bytes = bytes;
        }
        return NoteImportPreparation::prepare(source);
    });
    // The run keeps the session alive until it has finished.
    work | core::then(this, [self = shared_from_this(), index, itemID, activity, cancelled, operation,
                             previewRoot](QFuture<PreparedNoteImport> done) {
        std::exception_ptr error;
        std::optional<PreparedNoteImport> note;
        try {
            note = done.result();
            if (*cancelled) throw OperationCancelled();
            qint64 total = fileBytes(*note);
            for (const Item &other : self->items_)
                if (other.prepared) total += fileBytes(*other.prepared);
            if (total > sessionLimit) throw NoteImportError(NoteImportError::tooLarge);
        } catch (...) {
            error = core::unwrappedException(std::current_exception());
        }
        const auto settle = [self, index, itemID, activity, cancelled,
                             operation](std::optional<PreparedNoteImport> note, std::exception_ptr error) {
            if (index < self->items_.size() && self->items_[index].id == itemID) {
                Item &item = self->items_[index];
                if (!error) {
                    item.prepared = std::move(note);
                } else {
                    item.error = isCancellation(error) ? cancelledText() : describe(error);
                }
            }
            finishOperation(operation, error, AnalyticsError::conversionFailed);
            emit self->changed();
            self->prepareItem(index + 1, activity, cancelled);
        };
        if (error) return settle(std::nullopt, error);
        if (operation) operation->advance(AnalyticsStage::writing);
        const QString folder = previewRoot + u'/' + note->id.toString(QUuid::WithoutBraces).toUpper();
        QtConcurrent::run([note = *note, previewRoot, folder, cancelled] {
            writePreviewFiles(note, previewRoot, folder, *cancelled);
        }) | core::then(self.get(), [settle, note, cancelled](QFuture<void> written) mutable {
            std::exception_ptr error;
            try {
                written.waitForFinished();
                if (*cancelled) throw OperationCancelled();
            } catch (...) {
                error = core::unwrappedException(std::current_exception());
            }
            settle(error ? std::nullopt : std::move(note), error);
        });
    });
}

void NoteImportModel::finishPreparation(const QUuid &activity, bool cancelled) {
    const bool failed = std::any_of(items_.cbegin(), items_.cend(), [](const Item &i) { return !i.error.isEmpty(); });
    if (cancelled) {
        const OperationCancelled error;
        finishActivity(activity, &error);
    } else if (autoCommit_ && !pendingItems().isEmpty()) {
        // The save that follows at once continues this entry: one import, one entry.
        carriedActivity_ = activity;
    } else if (failed) {
        const NoteImportError error(NoteImportError::unreadable);
        finishActivity(activity, &error, failureOutcome());
    } else {
        finishActivity(activity, nullptr);
    }
    busy_ = false;
    progress_.clear();
    cancel_.reset();
    preparing_ = QUuid();
    emit changed();
    if (!cancelled && autoCommit_) autoCommit_();
    // No save run took over: nothing of this session is under way any more.
    if (!busy_) dropRecord();
    if (carriedActivity_) {
        // Nothing took the entry over: it ends with what the preparation left.
        const QUuid carried = *std::exchange(carriedActivity_, std::nullopt);
        if (failed) {
            const NoteImportError error(NoteImportError::unreadable);
            finishActivity(carried, &error, failureOutcome());
        } else {
            finishActivity(carried, nullptr);
        }
    }
}

// ---- save run

void NoteImportModel::save() {
    if (busy_ || pendingItems().isEmpty()) return;
    busy_ = true;
    message_.clear();
    cancel_ = std::make_shared<std::atomic_bool>(false);
    emit changed();
    QUuid activity;
    if (carriedActivity_) {
        activity = *std::exchange(carriedActivity_, std::nullopt);
        activity_ = activity;
        // The preparation's Stop goes on cancelling this run.
        std::weak_ptr<NoteImportModel> weak = weak_from_this();
        log_->cancellations.insert(activity, [weak] {
            if (const auto self = weak.lock()) self->cancel();
        });
    } else {
        activity = beginActivity();
    }
    keepRecord();
    // The run writes new note folders only, so it leaves the user's open
    // editors alone instead of saving or closing them first.
    QString root;
    try {
        if (!host_.knowledgeRoot) throw VaultError(VaultError::unavailable);
        root = host_.knowledgeRoot();
    } catch (...) {
        message_ = describe(std::current_exception());
        return finishSave(false, activity, false);
    }
    saveItem(0, root, activity, cancel_);
}

void NoteImportModel::saveItem(int index, const QString &root, QUuid activity,
                               std::shared_ptr<std::atomic_bool> cancelled) {
    for (; index < items_.size(); ++index) {
        const Item &item = items_.at(index);
        if (item.prepared && !item.saved && item.selected) break;
    }
    if (index >= items_.size() || *cancelled) return finishSaveLoop(activity, *cancelled);
    setProgress(
        L10n::knowledge(KnowledgeUIKey::import_progress, {QString::number(index + 1), QString::number(items_.size())}));
    auto operation = beginOperation(analytics_, AnalyticsAction::noteImportSave, AnalyticsStage::writing);
    const QUuid itemID = items_.at(index).id;
    QtConcurrent::run([note = *items_.at(index).prepared, root] { return VaultWriter().saveImported(note, root); }) |
        core::then(this, [self = shared_from_this(), index, itemID, root, activity, cancelled,
                          operation](QFuture<VaultSaveResult> done) {
            std::exception_ptr error;
            VaultSaveResult result;
            try {
                result = done.result();
            } catch (...) {
                error = core::unwrappedException(std::current_exception());
            }
            finishOperation(operation, error, AnalyticsError::outputFailed);
            if (index < self->items_.size() && self->items_[index].id == itemID) {
                Item &item = self->items_[index];
                if (!error) {
                    item.saved = result.noteURL;
                    item.duplicate = result.alreadyExists;
                    item.error.clear();
                    self->keepRecord();
                } else {
                    item.error = isCancellation(error) ? cancelledText() : describe(error);
                }
            }
            emit self->changed();
            if (error && isCancellation(error)) return self->finishSaveLoop(activity, true);
            self->saveItem(index + 1, root, activity, cancelled);
        });
}

void NoteImportModel::finishSaveLoop(QUuid activity, bool cancelled) {
    if (!host_.refresh) return finishSave(false, activity, cancelled);
    host_.refresh([self = shared_from_this(), activity, cancelled](std::exception_ptr error) {
        if (error) {
            self->message_ = describe(error);
            return self->finishSave(false, activity, cancelled);
        }
        std::optional<QString> noteID;
        for (const Item &item : self->items_) {
            if (!item.saved) continue;
            noteID =
                QStringLiteral("note:") + NoteDocument::stableID(*item.saved).toString(QUuid::WithoutBraces).toUpper();
            self->message_ = L10n::knowledge(KnowledgeUIKey::import_savedHint);
            break;
        }
        if (self->host_.showImported) self->host_.showImported(noteID);
        self->finishSave(true, activity, cancelled);
    });
}

void NoteImportModel::finishSave(bool refreshed, const QUuid &activity, bool cancelled) {
    const bool failed = !refreshed || std::any_of(items_.cbegin(), items_.cend(), [](const Item &i) {
        return i.selected && (!i.saved || !i.error.isEmpty());
    });
    if (cancelled) {
        const OperationCancelled error;
        finishActivity(activity, &error);
    } else if (failed) {
        const VaultError error(VaultError::unavailable);
        finishActivity(activity, &error, failureOutcome());
    } else {
        finishActivity(activity, nullptr);
    }
    busy_ = false;
    progress_.clear();
    cancel_.reset();
    dropRecord();
    emit changed();
    const bool clean = !items_.isEmpty() && std::all_of(items_.cbegin(), items_.cend(), [](const Item &i) {
        return i.saved && i.error.isEmpty() && i.prepared && i.prepared->metadata.warnings.isEmpty();
    });
    if (refreshed && !cancelled && clean && completed_) completed_();
}

} // namespace tessaron
