#include "knowledge_pages/review/capture_note_model.h"

#include "ai/ai_client.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "core/continuation.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QDateTime>
#include <QPointer>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

constexpr qint64 referenceEpoch = 978'307'200; // 2001-01-01T00:00:00Z

QDateTime dateTime(ReferenceDate date) {
    return QDateTime::fromMSecsSinceEpoch(qint64((date + referenceEpoch) * 1000.0), Qt::UTC);
}

// The failure of a finished future, as an exception pointer (null on success).
template <typename T> std::exception_ptr failureOf(QFuture<T> &future) {
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>) future.result();
        return nullptr;
    } catch (...) {
        return core::unwrappedException(std::current_exception());
    }
}

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(core::unwrappedException(error));
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(std::runtime_error("unknown failure"));
    }
}

bool isCancellation(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(core::unwrappedException(error));
    } catch (const AICancelledError &) {
        return true;
    } catch (const QUnhandledException &) {
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace

CaptureNoteModel::CaptureNoteModel(const QImage &image, ReferenceDate date, const QString &source, AIClientSource ai,
                                   QObject *parent)
    : QObject(parent), ai_(std::move(ai)), image_(image), date_(date), source_(source) {
    recognitionNotice_ = L10n::knowledge(KnowledgeUIKey::capture_formatNotice);
    title_ = L10n::knowledge(KnowledgeUIKey::capture_defaultTitle,
                             {dateTime(date).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm"))});
    reviewCompletion_ = [](const KnowledgeReviewRequest &request, const AICancelCheck &cancelled) {
        return request.client.complete(request.system, request.user, std::nullopt, cancelled);
    };
}

CaptureNoteModel::CaptureNoteModel(const KnowledgeDraft &draft, const QByteArray &png, const QImage &image,
                                   KnowledgeWorkspaceModel *workspace, AnalyticsClient *analytics, OpenNote openNote,
                                   AIClientSource ai, QObject *parent)
    : CaptureNoteModel(image, draft.capturedAt, draft.source, std::move(ai), parent) {
    analytics_ = analytics;
    openNote_ = std::move(openNote);
    draft_ = draft;
    if (!png.isEmpty()) png_ = png;
    workspace_ = workspace;
    title_ = draft.title;
    text_ = draft.text;
    rawText_ = draft.rawText;
    intent_ = draft.intent;
    project_ = draft.project;
    confirmedSummary_ = draft.confirmedSummary;
    review_ = draft.review;
    if (draft.isTextOnly()) recognitionNotice_ = L10n::knowledge(KnowledgeUIKey::capture_textNotice);
    if (workspace_) {
        connect(workspace_, &KnowledgeWorkspaceModel::snapshotChanged, this, &CaptureNoteModel::applySnapshot);
        applySnapshot();
    }
    status_ = draft_->recognition == KnowledgeDraft::Recognition::failed
                  ? L10n::knowledge(KnowledgeUIKey::capture_ocrFailed)
                  : L10n::knowledge(KnowledgeUIKey::capture_inboxNotice);
}

CaptureNoteModel::~CaptureNoteModel() {
    if (analysisCancel_) *analysisCancel_ = true;
}

void CaptureNoteModel::assign(QString &field, const QString &value) {
    if (field == value) return;
    field = value;
    emit changed();
}

void CaptureNoteModel::setStatus(const QString &status, std::optional<bool> isError) {
    status_ = status;
    if (isError) isError_ = *isError;
    emit changed();
}

bool CaptureNoteModel::recognitionPending() const {
    return draft_ && draft_->recognition == KnowledgeDraft::Recognition::pending;
}

void CaptureNoteModel::clearReviewRequest() {
    if (!reviewRequest_) return;
    reviewRequest_.reset();
    emit changed();
}

void CaptureNoteModel::applySnapshot() {
    if (!workspace_ || !draft_) return;
    for (const KnowledgeDraft &found : workspace_->snapshot().drafts) {
        if (found.id != draft_->id) continue;
        applyDraft(found);
        return;
    }
}

// Recognition that moved on reaches the editor; the user's own edits stay.
void CaptureNoteModel::applyDraft(const KnowledgeDraft &found) {
    if (!draft_ || !found.isRecognitionUpdate(*draft_)) return;
    const QString previousText = draft_->text;
    draft_ = found;
    if (text_ == previousText) text_ = found.text;
    rawText_ = found.rawText;
    switch (found.recognition) {
    case KnowledgeDraft::Recognition::failed:
        status_ = L10n::knowledge(KnowledgeUIKey::capture_ocrFailed);
        break;
    case KnowledgeDraft::Recognition::ready:
        status_ = L10n::knowledge(KnowledgeUIKey::capture_ocrComplete);
        break;
    case KnowledgeDraft::Recognition::pending:
        status_ = L10n::shell(ShellUIKey::reading_recognizing);
        break;
    }
    emit changed();
}

KnowledgeDraft CaptureNoteModel::currentDraft() const {
    KnowledgeDraft edited = draft_.value_or(KnowledgeDraft(QUuid(), date_, title_, source_));
    edited.title = title_;
    edited.text = text_;
    edited.source = source_;
    edited.project = project_;
    edited.intent = intent_;
    edited.confirmedSummary = confirmedSummary_;
    edited.review = review(edited.fingerprint());
    return edited;
}

std::optional<StoredReview> CaptureNoteModel::review(const QString &matchingFingerprint) const {
    if (review_ && review_->inputFingerprint == matchingFingerprint) return review_;
    return std::nullopt;
}

std::optional<StoredReview> CaptureNoteModel::currentReview() const {
    if (!review_) return std::nullopt;
    return review(currentDraft().fingerprint());
}

std::optional<ImageReference> CaptureNoteModel::imageReference() const {
    if (!draft_ || !draft_->imageProjectID || !draft_->imagePieceID || !draft_->imageRegionID) return std::nullopt;
    return ImageReference{*draft_->imageProjectID, *draft_->imagePieceID, *draft_->imageRegionID};
}

bool CaptureNoteModel::canSave() const {
    if (recognitionPending() || saving_ || analyzing_ || result_) return false;
    if (!png_ && !(draft_ && draft_->isTextOnly())) return false;
    return !title_.trimmed().isEmpty();
}

std::optional<QString> CaptureNoteModel::noteURL() const {
    if (!result_) return std::nullopt;
    return result_->noteURL;
}

void CaptureNoteModel::save(VaultConnection &connection) {
    if (!canSave() || !draft_ || !workspace_) return;
    std::shared_ptr<AnalyticsOperation> operation =
        analytics_ ? analytics_->begin(AnalyticsAction::knowledgeSave, AnalyticsEntryPoint::unspecified) : nullptr;
    saving_ = true;
    setStatus(L10n::knowledge(KnowledgeUIKey::capture_saving), false);
    const KnowledgeDraft edited = currentDraft();

    QPointer<CaptureNoteModel> self(this);
    auto fail = [self, operation](const std::exception_ptr &error, bool afterWrite) {
        if (operation) {
            const auto [result, code] = classifyAnalyticsFailure(error);
            operation->finish(result, code);
        }
        if (!self) return;
        self->saving_ = false;
        self->setStatus(afterWrite ? L10n::knowledge(KnowledgeUIKey::capture_statusFailed) : describe(error), true);
    };

    QString root;
    try {
        root = connection.accessibleRoot();
    } catch (...) {
        return fail(std::current_exception(), false);
    }
    KnowledgeWorkspaceModel *workspace = workspace_;
    const QByteArray png = png_.value_or(QByteArray());
    const ReferenceDate date = date_;

    // Stored first, then written; the images come from the store's queue.
    workspace->withStore([edited, png, date](KnowledgeWorkspaceStore &store) {
        const KnowledgeDraft stored = store.update(edited);
        CaptureNote note;
        if (!stored.isTextOnly()) note.png = png;
        note.capturedAt = dateTime(date);
        note.title = edited.title;
        note.text = edited.text;
        note.source = edited.source;
        note.assetID = stored.id;
        note.intent = edited.intent;
        note.project = edited.project;
        note.summary = edited.confirmedSummary;
        note.authoredMarkdown = edited.authoredMarkdown.value_or(false);
        const qint64 count = stored.imageCount.value_or(0);
        // A note holds at most 16 images: a larger capture stays in the inbox
        // rather than being archived with images missing.
        if (!stored.isTextOnly() && count > VaultWriter::maxDocumentImages) throw VaultError(VaultError::invalidImage);
        if (!stored.isTextOnly())
            for (qint64 index = 1; index < count; ++index)
                note.additionalImages.append(store.image(stored.id, int(index)));
        return std::make_pair(stored, note);
    }) | core::then(this, [self, fail, root](QFuture<std::pair<KnowledgeDraft, CaptureNote>> f) {
        if (auto error = failureOf(f)) return fail(error, false);
        if (!self) return;
        auto [stored, note] = f.result();
        self->draft_ = stored;
        QtConcurrent::run([note, root] {
            return VaultWriter().save(note, root);
        }) | core::then(self.data(), [self, fail](QFuture<VaultSaveResult> written) {
            if (auto error = failureOf(written)) return fail(error, false);
            if (!self) return;
            self->result_ = written.result();
            emit self->changed();
            KnowledgeDraft archived = *self->draft_;
            archived.state = KnowledgeDraft::State::archived;
            archived.notePath = self->result_->noteURL;
            self->workspace_->withStore([archived](KnowledgeWorkspaceStore &store) {
                return store.update(archived, ActivityEvent::Kind::archived);
            }) | core::then(self.data(), [self, fail](QFuture<KnowledgeDraft> updated) {
                if (auto error = failureOf(updated)) return fail(error, true);
                if (!self) return;
                self->draft_ = updated.result();
                self->workspace_->refresh(false) | core::then(self.data(), [self, fail](QFuture<void> refreshed) {
                    if (auto error = failureOf(refreshed)) return fail(error, true);
                    if (!self) return;
                    self->saving_ = false;
                    self->setStatus(self->result_->alreadyExists ? L10n::knowledge(KnowledgeUIKey::capture_alreadySaved)
                                                                 : L10n::knowledge(KnowledgeUIKey::capture_saved));
                });
            });
        });
    }) | core::then(this, [operation](QFuture<void>) {});
    // Success reaches analytics once the status says so.
    if (operation) {
        connect(this, &CaptureNoteModel::changed, this, [this, operation] {
            if (!operation->finished() && !saving_ && result_ && !isError_)
                operation->finish(AnalyticsResult::success, AnalyticsError::none);
        });
    }
}

QFuture<bool> CaptureNoteModel::saveEditsIfNeeded() {
    if (result_) return QtFuture::makeReadyFuture(true);
    if (saving_ || analyzing_ || !draft_ || !workspace_) return QtFuture::makeReadyFuture(!saving_ && !analyzing_);
    saving_ = true;
    emit changed();
    const KnowledgeDraft edited = currentDraft();
    const KnowledgeDraft base = *draft_;
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QPointer<CaptureNoteModel> self(this);
    auto fail = [self, promise](const std::exception_ptr &error) {
        if (self) {
            self->saving_ = false;
            self->setStatus(describe(error), true);
        }
        promise->addResult(false);
        promise->finish();
    };
    workspace_->withStore([edited, base](KnowledgeWorkspaceStore &store) {
        return store.updateEditing(edited, base);
    }) | core::then(this, [self, fail, promise](QFuture<KnowledgeDraft> f) {
        if (auto error = failureOf(f)) return fail(error);
        if (!self) {
            promise->addResult(true);
            promise->finish();
            return;
        }
        const KnowledgeDraft stored = f.result();
        self->applyDraft(stored);
        self->draft_ = stored;
        self->workspace_->refresh(false) | core::then(self.data(), [self, fail, promise](QFuture<void> refreshed) {
            if (auto error = failureOf(refreshed)) return fail(error);
            if (self) {
                self->saving_ = false;
                self->setStatus(L10n::knowledge(KnowledgeUIKey::capture_draftSaved), false);
            }
            promise->addResult(true);
            promise->finish();
        });
    });
    return future;
}

void CaptureNoteModel::openNote() {
    const auto url = noteURL();
    if (!url || !openNote_) return;
    openNote_(*url);
}

void CaptureNoteModel::analyze() {
    if (saving_ || analyzing_ || recognitionPending()) return;
    const KnowledgeDraft current = currentDraft();
    try {
        const KnowledgeReviewDraft material{current.title,  current.source, current.project,
                                            current.intent, current.text,   current.fingerprint()};
        reviewRequest_ = KnowledgeReviewRequest::triage(material, ai_.current());
        emit changed();
    } catch (const std::exception &error) {
        setStatus(L10n::describe(error), true);
    }
}

void CaptureNoteModel::cancelAnalysis() {
    if (analysisCancel_) *analysisCancel_ = true;
}

void CaptureNoteModel::sendReview(const KnowledgeReviewRequest &request) {
    if (saving_ || analyzing_) return;
    reviewRequest_.reset();
    analyzing_ = true;
    analysisRunning_ = true;
    setStatus(L10n::knowledge(KnowledgeUIKey::capture_analyzing), false);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    analysisCancel_ = cancel;
    const ReviewCompletion completion = reviewCompletion_;

    QPointer<CaptureNoteModel> self(this);
    auto end = [self, cancel](const std::exception_ptr &error) {
        if (!self) return;
        self->analyzing_ = false;
        self->analysisRunning_ = false;
        if (!error) return self->setStatus(self->status_);
        if (*cancel || isCancellation(error))
            self->setStatus(L10n::knowledge(KnowledgeUIKey::capture_stopped));
        else
            self->setStatus(describe(error), true);
    };
    QtConcurrent::run([completion, request, cancel] {
        const QString reply = completion(request, [cancel] { return cancel->load(); });
        if (*cancel) throw AICancelledError();
        return reply;
    }) | core::then(this, [self, request, end, cancel](QFuture<QString> f) {
        if (auto error = failureOf(f)) return end(error);
        if (!self) return;
        KnowledgeSuggestion suggestion;
        try {
            suggestion = KnowledgeSuggestion::parse(f.result());
        } catch (...) {
            return end(std::current_exception());
        }
        const QString fingerprint = self->currentDraft().fingerprint();
        if (request.fingerprint != fingerprint) {
            self->status_ = L10n::knowledge(KnowledgeUIKey::capture_changed);
            return end(nullptr);
        }
        self->review_ = StoredReview{suggestion, fingerprint, request.client.displayName(), referenceNow()};
        emit self->changed();
        if (!self->workspace_ || !self->draft_) {
            self->status_ = L10n::knowledge(KnowledgeUIKey::capture_suggested);
            return end(nullptr);
        }
        const KnowledgeDraft reviewed = self->currentDraft();
        self->workspace_->withStore([reviewed](KnowledgeWorkspaceStore &store) {
            return store.update(reviewed, ActivityEvent::Kind::reviewed);
        }) | core::then(self.data(), [self, end](QFuture<KnowledgeDraft> stored) {
            if (auto error = failureOf(stored)) return end(error);
            if (!self) return;
            self->draft_ = stored.result();
            self->workspace_->refresh(false) | core::then(self.data(), [self, end](QFuture<void> refreshed) {
                if (auto error = failureOf(refreshed)) return end(error);
                if (!self) return;
                self->status_ = L10n::knowledge(KnowledgeUIKey::capture_suggested);
                end(nullptr);
            });
        });
    });
}

} // namespace tessaron
