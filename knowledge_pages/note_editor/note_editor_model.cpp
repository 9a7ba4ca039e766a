#include "knowledge_pages/note_editor/note_editor_model.h"

#include "ai/ai_client.h"
#include "ai/ai_errors.h"
#include "core/continuation.h"
#include "core/files.h"
#include "core/serial_queue.h"
#include "knowledge/markdown/text_merge.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/note_markdown_export.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/failure_sentence.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "knowledge_pages/note_editor/note_images.h"
#include "knowledge_pages/note_editor/note_markdown_reflow_pipeline.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

QString knowledgeText(K key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return {};
    }
}

bool isConflict(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NoteDocumentError &e) {
        return e.errorCase() == NoteDocumentError::conflict;
    } catch (...) {
        return false;
    }
}

bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled &) {
        return true;
    } catch (const AICancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString trimmed(const QString &text) {
    return text.trimmed();
}

QString cleanRoot(const QString &root) {
    return QDir::cleanPath(root);
}

// The outcome of work done on a worker thread: a value or the error.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs `work` on the thread pool and hands its outcome to `done` on the main
// thread, as long as `context` lives.
template <typename T, typename Work, typename Done> void runUserInitiated(QObject *context, Work work, Done done) {
    QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome<T> out;
        try {
            out.value = work();
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    }) | core::then(context, [done = std::move(done)](Outcome<T> out) mutable { done(std::move(out)); });
}

std::shared_ptr<QPromise<bool>> startedPromise() {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    return promise;
}

void finish(const std::shared_ptr<QPromise<bool>> &promise, bool value) {
    promise->addResult(value);
    promise->finish();
}

QFuture<bool> ready(bool value) {
    return QtFuture::makeReadyFuture(value);
}

// Journal writes of every note, one at a time and in order.
core::SerialQueue &journalQueue() {
    static core::SerialQueue queue(QStringLiteral("note-edit-journal"));
    return queue;
}

constexpr int journalDelayMs = 150;

} // namespace

struct NoteEditorModel::PendingJournal {
    std::optional<NoteRecoverySnapshot> state; // none: discard
    bool waiting = false;
    bool ignoreFailure = false;
};

NoteEditorModel::NoteEditorModel(const NoteDocument &document, const QString &rootFolder, const QString &recoveryFolder,
                                 AIClientSource aiSource, QObject *parent)
    : QObject(parent), id(QUuid::createUuid()), root(rootFolder), ai(std::move(aiSource)), document_(document),
      text_(document.markdown), recoveryFolder_(QDir::cleanPath(recoveryFolder)),
      pending_(std::make_unique<PendingJournal>()) {
    recoveryURL_ = recoveryFolder_ + u'/' + NoteDocument::hash(document.url.toUtf8()) + QStringLiteral(".json");
    recoveryStore_ = std::make_shared<NoteRecoveryStore>(recoveryURL_);
    if (!QDir().mkpath(recoveryFolder_)) throw VaultError(VaultError::unavailable);
    QFile::setPermissions(recoveryFolder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    journalTimer_ = new QTimer(this);
    journalTimer_->setSingleShot(true);
    journalTimer_->setInterval(journalDelayMs);
    connect(journalTimer_, &QTimer::timeout, this, [this] { submitJournal(); });
    reflowMarkdown = [ai = ai](const QString &markdown, std::function<void(int, int)> progress,
                               std::shared_ptr<std::atomic_bool> cancelled) {
        return NoteMarkdownReflowPipeline::run([ai] { return ai.current(); }, markdown, std::move(progress),
                                               std::move(cancelled));
    };
    chooseImageFile = [] {
        const QString path = QFileDialog::getOpenFileName(
            nullptr, {}, {}, QStringLiteral("Images (*.png *.jpg *.jpeg *.heic *.tif *.tiff)"));
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    chooseExportDestination = [](const QString &suggested) {
        const QString path = QFileDialog::getSaveFileName(nullptr, {}, suggested, QStringLiteral("Markdown (*.md)"));
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    revealFile = [](const QString &path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    };
    replayJournal();
}

NoteEditorModel::~NoteEditorModel() {
    // What is still waiting for the debounce reaches the disk.
    if (pending_ && pending_->waiting && !recoveryBlocked_) {
        auto store = recoveryStore_;
        auto state = pending_->state;
        journalQueue().async([store, state] {
            try {
                if (state)
                    store->persist(*state);
                else
                    store->discard();
            } catch (const std::exception &) {
            }
        });
    }
    // The editor's folders may go right after it (a closed workspace, a
    // removed profile): none of its writes may land after that.
    journalQueue().waitForIdle();
}

QString NoteEditorModel::backupURL() const {
    return recoveryFolder_ + QStringLiteral("/markdown-backups/") + QFileInfo(recoveryURL_).fileName();
}

QString NoteEditorModel::resultURL() const {
    return recoveryFolder_ + QStringLiteral("/markdown-results/") + QFileInfo(recoveryURL_).fileName();
}

// State ----------------------------------------------------------------

void NoteEditorModel::report(const QString &text) {
    status = text;
    emit changed();
}

void NoteEditorModel::setSaving(bool value) {
    saving = value;
    emit changed();
}

void NoteEditorModel::setText(const QString &text) {
    if (text == text_) return;
    text_ = text;
    saveFailed_ = false;
    emit textChanged();
    if (!restoring_) persistRecovery();
}

void NoteEditorModel::setTextFromModel(const QString &text) {
    restoring_ = true;
    text_ = text;
    emit textChanged();
    restoring_ = false;
}

bool NoteEditorModel::hasUnsavedChanges() const {
    if (hasUnpublishedDraft()) {
        const QString t = trimmed(text_);
        return !t.isEmpty() && t != trimmed(document_.markdown);
    }
    return text_ != document_.markdown;
}

void NoteEditorModel::setFormattingQueued(bool queued) {
    formattingQueued_ = queued;
    emit changed();
}

void NoteEditorModel::setOpenedCopies(bool canRestore, std::optional<QString> candidate) {
    canRestoreFormatting_ = canRestore;
    formattingCandidate_ = std::move(candidate);
    emit changed();
}

void NoteEditorModel::setDocumentImages(QMap<QString, QByteArray> images) {
    documentImages_ = std::move(images);
    emit changed();
}

// Journal --------------------------------------------------------------

void NoteEditorModel::replayJournal() {
    auto store = recoveryStore_;
    std::optional<NoteRecoverySnapshot> snapshot;
    auto block = [this](const QString &description) {
        recoveryBlocked_ = true;
        recoveryIssues_ = {KnowledgeStorageIssue{recoveryURL_, description}};
        status = knowledgeText(K::editor_recoveryUnreadable);
    };
    try {
        // Writes still queued for this note by an earlier editor come first.
        snapshot = journalQueue().sync([store] { return store->load(); });
    } catch (const std::exception &e) {
        block(L10n::describe(e));
        return;
    }
    if (!snapshot) return;
    if (snapshot->path != document_.url) {
        block(L10n::describe(NoteDocumentError(NoteDocumentError::outsideLibrary)));
        return;
    }
    if (snapshot->text == document_.markdown) {
        try {
            journalQueue().sync([store] { store->discard(); });
        } catch (const std::exception &e) {
            block(L10n::describe(e));
        }
        return;
    }
    text_ = snapshot->text;
    status = knowledgeText(K::editor_recovered);
    if (snapshot->baseline != document_.fingerprint) {
        external_ = document_;
        status = knowledgeText(K::editor_recoveredConflict);
    }
}

void NoteEditorModel::persistRecovery() {
    if (recoveryBlocked_) return;
    if (!hasUnpublishedDraft() || hasUnsavedChanges()) {
        scheduleJournal(NoteRecoverySnapshot{document_.url, document_.fingerprint, text_});
        try {
            publishDraftIfNeeded();
        } catch (const std::exception &e) {
            journalFailed(L10n::describe(e));
        }
    } else {
        scheduleJournal(std::nullopt);
    }
}

void NoteEditorModel::scheduleJournal(std::optional<NoteRecoverySnapshot> state, bool immediately) {
    pending_->state = std::move(state);
    pending_->waiting = true;
    pending_->ignoreFailure = false;
    if (immediately)
        submitJournal();
    else if (!journalTimer_->isActive())
        journalTimer_->start();
}

void NoteEditorModel::submitJournal() {
    journalTimer_->stop();
    if (!pending_->waiting) return;
    pending_->waiting = false;
    auto store = recoveryStore_;
    auto state = pending_->state;
    const bool ignoreFailure = !state; // a failed discard is dealt with by the next write or opening
    const quint64 generation = ++journalGeneration_;
    QPointer<NoteEditorModel> self(this);
    journalQueue().async([store, state, ignoreFailure, generation, self] {
        QString failure;
        try {
            if (state)
                store->persist(*state);
            else
                store->discard();
        } catch (const std::exception &e) {
            failure = L10n::describe(e);
        }
        if (ignoreFailure) return;
        core::runOnMainThread([self, failure, generation] {
            if (!self) return;
            if (!failure.isEmpty()) {
                self->journalFailed(failure);
            } else if (self->recoveryFailed && generation == self->journalGeneration_) {
                self->recoveryFailed = false;
                emit self->changed();
            }
        });
    });
}

void NoteEditorModel::flushRecovery() {
    submitJournal();
    journalQueue().waitForIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void NoteEditorModel::journalFailed(const QString &description) {
    recoveryFailed = true;
    // Right after a failed save the user reads why the save failed; the
    // copy that failed with it (for the same reason) is the label's to say.
    if (!saveFailed_) status = LocalizedFailure::joined(knowledgeText(K::editor_recoveryFailed), description);
    emit changed();
}

void NoteEditorModel::discardJournalQuietly() {
    journalTimer_->stop();
    pending_->state.reset();
    pending_->waiting = true;
    submitJournal();
}

void NoteEditorModel::abandonRecovery(bool keepCopy) {
    journalTimer_->stop();
    pending_->waiting = false;
    if (!keepCopy) {
        auto store = recoveryStore_;
        journalQueue().async([store] {
            try {
                store->discard();
            } catch (const std::exception &) {
            }
        });
    }
    ++journalGeneration_;
    recoveryFailed = false;
    recoveryBlocked_ = true; // nothing more is journaled or saved by this editor
    emit changed();
}

// Publishing and saving --------------------------------------------------

void NoteEditorModel::publishDraftIfNeeded() {
    if (!unpublishedID) return;
    // The bytes the writer writes, not a fingerprint worked out elsewhere.
    const QByteArray written = document_.markdown.toUtf8();
    const VaultSaveResult result = VaultWriter().saveDocument(*unpublishedID, document_.markdown, {}, root);
    const NoteDocument note = NoteFileStore(cleanRoot(root)).read(result.noteURL);
    if (QDir::cleanPath(note.url) != QDir::cleanPath(document_.url) || note.fingerprint != NoteDocument::hash(written))
        throw NoteDocumentError(NoteDocumentError::conflict);
    document_ = note;
    unpublishedID.reset();
    emit changed();
}

QFuture<bool> NoteEditorModel::save() {
    if (saving || recoveryBlocked_) return ready(false);
    if (external_) return ready(false);
    saveFailed_ = false;
    setSaving(true);
    if (hasUnpublishedDraft() && !hasUnsavedChanges()) {
        setSaving(false);
        return ready(true);
    }
    auto promise = startedPromise();
    auto fail = [this, promise](std::exception_ptr error, const NoteDocument &replaced) {
        saveFailed_ = true;
        report(LocalizedFailure::joined(knowledgeText(K::editor_saveFailed), describe(error)));
        auto end = [this, promise] {
            persistRecovery();
            setSaving(false);
            finish(promise, false);
        };
        if (!isConflict(error)) {
            end();
            return;
        }
        const QString rootPath = cleanRoot(root);
        const QString url = replaced.url;
        runUserInitiated<NoteDocument>(
            this, [rootPath, url] { return NoteFileStore(rootPath).read(url); },
            [this, end](Outcome<NoteDocument> out) {
                if (out.value) external_ = *out.value;
                end();
            });
    };
    try {
        publishDraftIfNeeded();
    } catch (...) {
        fail(std::current_exception(), document_);
        return promise->future();
    }
    const QString t = text_;
    const NoteDocument d = document_;
    const QString rootPath = cleanRoot(root);
    runUserInitiated<NoteDocument>(
        this, [rootPath, t, d] { return NoteFileStore(rootPath).save(t, d); },
        [this, t, d, promise, fail](Outcome<NoteDocument> out) {
            if (!out.value) {
                fail(out.error, d);
                return;
            }
            document_ = *out.value;
            if (text_ != t) {
                persistRecovery();
            } else {
                pending_->state.reset();
                pending_->waiting = true;
                submitJournal(); // the discard follows every queued write
                status = knowledgeText(K::editor_saved);
                recoveryFailed = false;
            }
            setSaving(false);
            finish(promise, true);
        });
    return promise->future();
}

// Formatting copies --------------------------------------------------------

std::pair<std::optional<NoteRecoverySnapshot>, std::optional<NoteRecoverySnapshot>>
NoteEditorModel::loadFormattingCopies(const QString &backup, const QString &result) {
    auto load = [](const QString &url) -> std::optional<NoteRecoverySnapshot> {
        try {
            return NoteRecoveryStore(url).load();
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    return {load(backup), load(result)};
}

QFuture<bool> NoteEditorModel::applyFormattedMarkdown(const QString &formatted, const QString &previous) {
    if (formatted == previous && !hasUnsavedChanges()) return ready(true);
    const QString backup = backupURL(), result = resultURL();
    setSaving(true);
    auto promise = startedPromise();
    const NoteDocument d = document_;
    const QString rootPath = cleanRoot(root);
    runUserInitiated<NoteDocument>(
        this,
        [backup, result, d, formatted, previous, rootPath] {
            for (const QString &url : {backup, result}) core::ensurePrivateDirectory(QFileInfo(url).absolutePath());
            NoteRecoveryStore resultStore(result);
            resultStore.persist({d.url, d.fingerprint, formatted});
            NoteRecoveryStore(backup).persist({d.url, NoteDocument::hash(formatted.toUtf8()), previous});
            NoteDocument n = NoteFileStore(rootPath).save(formatted, d);
            try {
                resultStore.discard();
            } catch (const std::exception &) {
            }
            return n;
        },
        [this, promise, formatted](Outcome<NoteDocument> out) {
            if (out.value) {
                document_ = *out.value;
                setTextFromModel(formatted);
                discardJournalQuietly();
                recoveryFailed = false;
                formattingCandidate_.reset();
                canRestoreFormatting_ = true;
                setSaving(false);
                finish(promise, true);
                return;
            }
            formattingFailure_ = out.error;
            formattingCandidate_ = formatted;
            report(LocalizedFailure::joined(knowledgeText(K::md_failed), describe(out.error)));
            auto end = [this, promise] {
                setSaving(false);
                finish(promise, false);
            };
            if (!isConflict(out.error)) {
                end();
                return;
            }
            readExternalThen(end);
        });
    return promise->future();
}

void NoteEditorModel::readExternalThen(std::function<void()> then) {
    const QString rootPath = cleanRoot(root);
    const QString url = document_.url;
    runUserInitiated<NoteDocument>(
        this, [rootPath, url] { return NoteFileStore(rootPath).read(url); },
        [this, then = std::move(then)](Outcome<NoteDocument> out) {
            if (out.value) external_ = *out.value;
            then();
        });
}

QFuture<bool> NoteEditorModel::restoreFormatting() {
    if (formattingMarkdown_ || formattingQueued_ || saving || hasUnsavedChanges() || recoveryBlocked_ || external_) {
        report(knowledgeText(K::md_conflict));
        return ready(false);
    }
    const QString backup = backupURL();
    setSaving(true);
    auto promise = startedPromise();
    const NoteDocument d = document_;
    const QString rootPath = cleanRoot(root);
    runUserInitiated<NoteDocument>(
        this,
        [backup, d, rootPath] {
            NoteRecoveryStore store(backup);
            const auto copy = store.load();
            if (!copy || copy->path != d.url || copy->baseline != d.fingerprint)
                throw NoteDocumentError(NoteDocumentError::conflict);
            NoteDocument n = NoteFileStore(rootPath).save(copy->text, d);
            try {
                store.discard();
            } catch (const std::exception &) {
            }
            return n;
        },
        [this, promise, rootPath](Outcome<NoteDocument> out) {
            if (!out.value) {
                report(LocalizedFailure::joined(knowledgeText(K::md_failed), describe(out.error)));
                setSaving(false);
                finish(promise, false);
                return;
            }
            document_ = *out.value;
            setTextFromModel(document_.markdown);
            canRestoreFormatting_ = false;
            formattingSucceeded_ = false;
            report(knowledgeText(K::md_restored));
            const QString markdown = text_, url = document_.url;
            runUserInitiated<QMap<QString, QByteArray>>(
                this, [markdown, url, rootPath] { return DocumentImage::thumbnails(markdown, url, rootPath); },
                [this, promise](Outcome<QMap<QString, QByteArray>> images) {
                    if (images.value) documentImages_ = *images.value;
                    setSaving(false);
                    finish(promise, true);
                });
        });
    return promise->future();
}

// AI formatting ------------------------------------------------------------

void NoteEditorModel::markFormattingQueued() {
    formattingQueued_ = true;
    formattingSucceeded_ = false;
    formattingStep_.clear();
    report(knowledgeText(K::md_queued));
}

void NoteEditorModel::reportFormattingProgress(int step, int total) {
    const QStringList numbers{QString::number(step), QString::number(total)};
    formattingStep_ = knowledgeText(K::md_progressShort, numbers);
    report(knowledgeText(K::md_progress, numbers));
}

void NoteEditorModel::reportImportProgress(int page, int total) {
    report(knowledgeText(K::import_ocrProgress, {QString::number(page), QString::number(total)}));
}

NoteEditorModel::ImportReparse &NoteEditorModel::importReparse() {
    static ImportReparse reparse;
    return reparse;
}

QFuture<bool> NoteEditorModel::formatMarkdown(std::shared_ptr<std::atomic_bool> cancelled) {
    if (!cancelled) cancelled = std::make_shared<std::atomic_bool>(false);
    if (formattingMarkdown_ || saving) return ready(false);
    if (recoveryBlocked_ || external_) {
        formattingFailure_ = std::make_exception_ptr(NoteDocumentError(NoteDocumentError::conflict));
        report(knowledgeText(K::md_conflict));
        return ready(false);
    }
    formattingMarkdown_ = true;
    formattingSucceeded_ = false;
    formattingStep_.clear();
    formattingFailure_ = nullptr;
    const QString starting = text_;
    const QString noteURL = document_.url;
    report(knowledgeText(K::md_processing));
    auto promise = startedPromise();
    auto end = [this, promise](bool result) {
        formattingMarkdown_ = false;
        emit changed();
        finish(promise, result);
    };
    auto stale = [this, end] {
        formattingFailure_ = std::make_exception_ptr(NoteDocumentError(NoteDocumentError::conflict));
        report(knowledgeText(K::md_conflict));
        end(false);
    };
    auto isStale = [this, starting, cancelled] {
        return cancelled->load() || text_ != starting || saving || recoveryBlocked_ || external_;
    };
    auto thrown = [this, cancelled, end](std::exception_ptr error) {
        error = core::unwrappedException(error);
        if (isCancellation(error) || cancelled->load()) {
            formattingFailure_ = std::make_exception_ptr(OperationCancelled());
            report(knowledgeText(K::md_cancelled));
        } else {
            formattingFailure_ = error;
            report(LocalizedFailure::joined(knowledgeText(K::md_failed), describe(error)));
        }
        end(false);
    };
    // Writes the candidate; an imported note's fresh files go in beside it first.
    auto write = [this, starting, noteURL, cancelled, end, stale, isStale](QString candidate,
                                                                           std::optional<PreparedNoteImport> prepared) {
        if (isStale()) return stale();
        auto apply = [this, candidate, starting, end, stale, isStale, prepared] {
            if (isStale()) return stale();
            if (candidate.isEmpty()) {
                formattingFailure_ = std::make_exception_ptr(AIError(AIError::badResponse));
                report(knowledgeText(K::md_invalidLayout));
                end(false);
                return;
            }
            applyFormattedMarkdown(candidate, starting) |
                core::then(this, [this, candidate, starting, end, prepared](bool applied) {
                    if (!applied) return end(false);
                    auto succeed = [this, candidate, starting, end, prepared] {
                        formattingSucceeded_ = true;
                        QString status = knowledgeText(candidate == starting ? K::md_unchanged : K::md_saved);
                        if (prepared && !prepared->metadata.warnings.isEmpty())
                            status += u'\n' + prepared->metadata.warnings.join(u'\n');
                        report(status);
                        if (prepared) refreshDocumentImages();
                        emit formattingSucceededChanged(true);
                        end(true);
                    };
                    if (!hasUnsavedChanges()) return succeed();
                    save() | core::then(this, [succeed, end](bool saved) {
                        if (saved)
                            succeed();
                        else
                            end(false);
                    });
                });
        };
        if (!prepared || prepared->files.isEmpty()) return apply();
        const QMap<QString, QByteArray> files = prepared->files;
        const QString rootPath = cleanRoot(root);
        runUserInitiated<bool>(
            this,
            [files, rootPath, noteURL, cancelled] {
                NoteFileStore(rootPath).installImportedAssets(files, noteURL, cancelled.get());
                return true;
            },
            [this, apply, end](Outcome<bool> out) {
                if (out.error) {
                    formattingFailure_ = core::unwrappedException(out.error);
                    report(LocalizedFailure::joined(knowledgeText(K::md_failed), describe(formattingFailure_)));
                    end(false);
                    return;
                }
                apply();
            });
    };
    auto reflow = [this, starting, cancelled, write, thrown] {
        QPointer<NoteEditorModel> self(this);
        reflowMarkdown(
            starting,
            [self](int step, int total) {
                if (self) self->reportFormattingProgress(step, total);
            },
            cancelled) |
            core::then(this, [write, thrown](QFuture<QString> f) {
                QString candidate;
                try {
                    candidate = f.result();
                } catch (...) {
                    return thrown(std::current_exception());
                }
                write(candidate, std::nullopt);
            });
    };
    // A note imported from a document is converted again from its kept source
    // when it is still what the import wrote; otherwise the AI reflows it.
    const ImportReparse reparse = importReparse();
    if (!reparse) {
        reflow();
        return promise->future();
    }
    QPointer<NoteEditorModel> self(this);
    auto progress = [self](int page, int total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, page, total] {
                if (self) self->reportImportProgress(page, total);
            },
            Qt::QueuedConnection);
    };
    const QString rootPath = cleanRoot(root);
    runUserInitiated<std::optional<PreparedNoteImport>>(
        this,
        [reparse, starting, noteURL, rootPath, progress, cancelled] {
            return reparse(starting, noteURL, rootPath, progress, [cancelled] { return cancelled->load(); });
        },
        [write, reflow, thrown](Outcome<std::optional<PreparedNoteImport>> out) {
            if (out.error) return thrown(out.error);
            if (out.value && *out.value) return write((*out.value)->markdown, *out.value);
            reflow();
        });
    return promise->future();
}

// Insertions and conflicts -------------------------------------------------

void NoteEditorModel::insert(const QString &text) {
    if (saving || recoveryBlocked_) return;
    insertion_ = StudioTextInsertion{QUuid::createUuid(), id, text};
    emit insertionRequested();
}

std::pair<QString, QByteArray> NoteEditorModel::addImage(const QByteArray &data) {
    if (saving || recoveryBlocked_) throw StudioMediaError(StudioMediaError::unavailable);
    const QByteArray png = makeImageAttachment(data, knowledgeText(K::editor_pastedImageName)).png;
    const QString name =
        QStringLiteral("图片-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    publishDraftIfNeeded();
    NoteFileStore(cleanRoot(root)).addAttachment(png, name, document_.url);
    const QString markdown = QStringLiteral("![图片](") + name + u')';
    documentImages_.insert(name, png);
    report(knowledgeText(K::editor_imageInserted));
    return {markdown, png};
}

void NoteEditorModel::insertImageFromFile() {
    const std::optional<QString> path = chooseImageFile ? chooseImageFile() : std::nullopt;
    if (!path) return;
    try {
        const QFileInfo info(*path);
        if (!info.exists() || info.size() > 25'000'000) throw StudioMediaError(StudioMediaError::invalid);
        const QByteArray data = core::readFileLimited(*path, 25'000'000);
        const auto [markdown, png] = addImage(data);
        insertion_ =
            StudioTextInsertion{QUuid::createUuid(), id, QStringLiteral("\n\n") + markdown + QStringLiteral("\n\n")};
        emit insertionRequested();
    } catch (const std::exception &e) {
        report(L10n::describe(knowledgeText(K::editor_pasteFailed), e));
    }
}

void NoteEditorModel::checkOutsideChange() {
    if (external_ || saving || recoveryBlocked_ || formattingMarkdown_) return;
    const QString rootPath = cleanRoot(root);
    const QString url = document_.url;
    const QString known = document_.fingerprint;
    runUserInitiated<NoteDocument>(
        this, [rootPath, url] { return NoteFileStore(rootPath).read(url); },
        [this, known](Outcome<NoteDocument> out) {
            // Only a new version of the same file, while nothing else moved meanwhile.
            if (!out.value || out.value->fingerprint == known || document_.fingerprint != known || external_ ||
                saving || recoveryBlocked_ || formattingMarkdown_)
                return;
            if (hasUnsavedChanges()) {
                // The user's edits stay; the banner offers to merge or to take the file's text.
                external_ = *out.value;
                emit changed();
                return;
            }
            // Nothing of the user's would be lost: the editor shows the file as it is now.
            document_ = *out.value;
            setTextFromModel(document_.markdown);
            report(knowledgeText(K::editor_latestLoaded));
            QTimer::singleShot(0, this, [this] { refreshDocumentImages(); });
        });
}

void NoteEditorModel::mergeWithLatest() {
    if (!external_) return;
    // Merged against the version the editor opened, so the other program's
    // changes are kept beside the editor's: taking only the editor's text
    // would drop them at the next save.
    const TextMerge merged = mergeTexts(document_.markdown, text_, external_->markdown,
                                        knowledgeText(K::editor_mergeMine), knowledgeText(K::editor_mergeTheirs));
    document_ = *external_;
    external_.reset();
    if (merged.text != text_) setTextFromModel(merged.text);
    persistRecovery();
    report(merged.conflicts > 0 ? knowledgeText(K::editor_mergedWithMarkers) : knowledgeText(K::editor_merged));
}

void NoteEditorModel::useLatest() {
    if (!external_) return;
    document_ = *external_;
    setTextFromModel(document_.markdown);
    external_.reset();
    discardJournalQuietly();
    report(knowledgeText(K::editor_latestLoaded));
    QTimer::singleShot(0, this, [this] { refreshDocumentImages(); });
}

QFuture<void> NoteEditorModel::refreshDocumentImages() {
    const QString t = text_, url = document_.url, rootPath = cleanRoot(root);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    runUserInitiated<QMap<QString, QByteArray>>(
        this, [t, url, rootPath] { return DocumentImage::thumbnails(t, url, rootPath); },
        [this, t, promise](Outcome<QMap<QString, QByteArray>> out) {
            if (out.value && text_ == t) setDocumentImages(*out.value);
            promise->finish();
        });
    return promise->future();
}

void NoteEditorModel::setAsideUnreadableRecovery() {
    if (!recoveryBlocked_) return;
    try {
        auto store = recoveryStore_;
        journalQueue().sync([store] { return store->preserveUnreadableFiles(); });
        recoveryBlocked_ = false;
        recoveryFailed = false;
        recoveryIssues_.clear();
        report(knowledgeText(K::editor_recoveryPreserved));
    } catch (const std::exception &e) {
        report(L10n::describe(e));
    }
}

// Copy and export ------------------------------------------------------------

void NoteEditorModel::copyMarkdown() {
    auto *data = new QMimeData;
    data->setText(text_);
    data->setData(QStringLiteral("text/markdown"), text_.toUtf8());
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setMimeData(data);
    if (formattingMarkdown_) return;
    if (!formattingQueued_) report(knowledgeText(K::md_copied));
}

QString NoteEditorModel::exportFilename(const QString &title) {
    QString name;
    for (const QChar c : title) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c)) continue;
        name.append(c);
    }
    name = name.trimmed();
    while (name.startsWith(u'.')) name.remove(0, 1);
    if (name.isEmpty()) name = knowledgeText(K::share_defaultTitle);
    return name.left(120);
}

void NoteEditorModel::exportMarkdown() {
    if (saving || recoveryBlocked_) return;
    const std::optional<QString> destination =
        chooseExportDestination ? chooseExportDestination(exportFilename(document_.title()) + QStringLiteral(".md"))
                                : std::nullopt;
    if (!destination) return;
    setSaving(true);
    exportTo(text_, *destination);
}

QFuture<void> NoteEditorModel::exportTo(const QString &markdown, const QString &destination) {
    const QString url = document_.url, rootPath = cleanRoot(root);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    runUserInitiated<bool>(
        this,
        [markdown, url, rootPath, destination] {
            NoteMarkdownExport::write(markdown, url, rootPath, destination);
            return true;
        },
        [this, promise](Outcome<bool> out) {
            report(out.value ? knowledgeText(K::md_exported) : describe(out.error));
            setSaving(false);
            promise->finish();
        });
    return promise->future();
}

void NoteEditorModel::revealSource() {
    const QDir folder(QFileInfo(document_.url).absolutePath());
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        if (name.startsWith(QStringLiteral(".original."))) {
            if (revealFile) revealFile(folder.filePath(name));
            return;
        }
    }
    if (revealFile) revealFile(document_.url);
}

// Opening ---------------------------------------------------------------------

QFuture<std::shared_ptr<NoteEditorModel>> NoteEditorModel::open(const QString &url, const QString &root,
                                                                const QString &recoveryFolder, AIClientSource ai) {
    auto promise = std::make_shared<QPromise<std::shared_ptr<NoteEditorModel>>>();
    promise->start();
    const QString rootPath = cleanRoot(root);
    auto fail = [promise](std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    };
    auto *context = QCoreApplication::instance();
    runUserInitiated<NoteDocument>(
        context, [rootPath, url] { return NoteFileStore(rootPath).read(url); },
        [promise, root, recoveryFolder, ai, rootPath, fail, context](Outcome<NoteDocument> read) {
            if (!read.value) {
                fail(read.error);
                return;
            }
            std::shared_ptr<NoteEditorModel> model;
            try {
                model = std::make_shared<NoteEditorModel>(*read.value, root, recoveryFolder, ai);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            const QString backup = model->backupURL(), result = model->resultURL();
            // Both copies, each absent when missing or unreadable.
            struct Copies {
                bool hasBackup = false, hasResult = false;
                NoteRecoverySnapshot backup, result;
            };
            runUserInitiated<Copies>(
                context,
                [backup, result] {
                    Copies c;
                    auto [b, r] = loadFormattingCopies(backup, result);
                    if ((c.hasBackup = b.has_value())) c.backup = *b;
                    if ((c.hasResult = r.has_value())) c.result = *r;
                    return c;
                },
                [promise, model, rootPath, context](Outcome<Copies> copies) {
                    const NoteDocument &d = model->document();
                    const Copies found = copies.value.value_or(Copies{});
                    const bool canRestore =
                        found.hasBackup && found.backup.path == d.url && found.backup.baseline == d.fingerprint;
                    std::optional<QString> candidate;
                    if (found.hasResult && found.result.path == d.url) candidate = found.result.text;
                    model->setOpenedCopies(canRestore, candidate);
                    const QString text = model->text(), noteURL = d.url;
                    runUserInitiated<QMap<QString, QByteArray>>(
                        context,
                        [text, noteURL, rootPath] { return DocumentImage::thumbnails(text, noteURL, rootPath); },
                        [promise, model](Outcome<QMap<QString, QByteArray>> images) {
                            if (images.value) model->setDocumentImages(*images.value);
                            promise->addResult(model);
                            promise->finish();
                        });
                });
        });
    return promise->future();
}

std::shared_ptr<NoteEditorModel> NoteEditorModel::createNote(const QString &root, const QString &recoveryFolder,
                                                             AIClientSource ai) {
    if (root.isEmpty() || !QFileInfo(root).isDir()) throw VaultError(VaultError::unavailable);
    const QUuid noteID = QUuid::createUuid();
    const NoteDocument document = NoteDocument::unwritten(noteID, root, L10n::shell(ShellUIKey::workspace_newNote));
    auto model = std::make_shared<NoteEditorModel>(document, root, recoveryFolder, std::move(ai));
    model->unpublishedID = noteID;
    model->wasCreatedHere = true;
    return model;
}

} // namespace tessaron
