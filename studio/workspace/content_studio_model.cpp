#include "studio/workspace/content_studio_model.h"

#include "ai/ai_client.h"
#include "ai/ai_errors.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "ai/vision_question.h"
#include "core/continuation.h"
#include "core/files.h"
#include "core/text.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/markdown_file_export.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"
#include "localization/count_text.h"
#include "localization/failure_sentence.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_draft_store.h"
#include "studio/documents/content_export.h"
#include "studio/documents/content_publishing.h"
#include "studio/documents/content_work.h"
#include "studio/documents/note_template.h"
#include "studio/render/studio_html_export.h"
#include "markdown_editor/studio_sized_image.h"
#include "knowledge_pages/note_editor/note_markdown_reflow_pipeline.h"
#include "studio/workspace/studio_material_loading.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

template <typename T> QFuture<T> ready(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

QFuture<void> readyVoid() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

bool isCancellation(const std::exception &error) {
    return dynamic_cast<const AICancelledError *>(&error) || dynamic_cast<const OperationCancelled *>(&error);
}

// The failure of a finished future as the work threw it: QtConcurrent wraps
// exceptions of foreign types in QUnhandledException, which says nothing.
template <typename T> std::exception_ptr failureIn(QFuture<T> &future) {
    try {
        future.waitForFinished();
    } catch (...) {
        return core::unwrappedException(std::current_exception());
    }
    return nullptr;
}

// Its sentence; a cancellation reads `stopped` when given.
QString describeFailure(const std::exception_ptr &failure, std::optional<KnowledgeUIKey> stopped = std::nullopt) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        if (stopped && isCancellation(error)) return L10n::knowledge(*stopped);
        return L10n::describe(error);
    } catch (...) {
        return L10n::describe(std::exception());
    }
}

// The error a finished future holds, as the sentence to show; none on success.
template <typename T> std::optional<QString> failureOf(QFuture<T> &future) {
    if (const std::exception_ptr failure = failureIn(future)) return describeFailure(failure);
    return std::nullopt;
}

} // namespace

ContentStudioModel::ContentStudioModel(const QString &directory, AnalyticsClient *analytics, AIClientSource ai,
                                       const RichRenderers &renderers, QObject *parent)
    : QObject(parent), store_(std::make_unique<ContentDraftStore>(directory)), analytics_(analytics),
      ai_(std::move(ai)), renderers_(renderers), autosaveTimer_(new QTimer(this)) {
    autosaveTimer_->setSingleShot(true);
    autosaveTimer_->setInterval(autosaveDelayMs);
    connect(autosaveTimer_, &QTimer::timeout, this, [this] {
        if (!busy_ && hasUnsavedChanges() && !isViewingOldVersion()) saveCurrent();
    });
    completion_ = [](const StudioGenerationRequest &request, const AICancelCheck &cancelled) {
        return QtConcurrent::run([request, cancelled]() -> QString {
            // The key is read here, off the main thread.
            AIClientSnapshot client = request.client;
            client.withStoredKey();
            if (!request.images.isEmpty()) {
                std::vector<ContentAttachment> images(request.images.cbegin(), request.images.cend());
                return askWithAttachments(client, request.system, request.user, images, request.allowUnverifiedVision,
                                          cancelled);
            }
            return client.complete(request.system, request.user, std::nullopt, cancelled);
        });
    };
    reflowMarkdown = [ai = ai_](const QString &markdown, std::function<void(int, int)> progress,
                                std::shared_ptr<std::atomic_bool> cancelled) {
        return NoteMarkdownReflowPipeline::run([ai] { return ai.current(); }, markdown, std::move(progress),
                                               std::move(cancelled));
    };
}

ContentStudioModel::~ContentStudioModel() = default;

void ContentStudioModel::setBusy(bool busy) {
    busy_ = busy;
    emit changed();
}

void ContentStudioModel::setStatus(const QString &status) {
    status_ = status;
    emit changed();
}

void ContentStudioModel::setIncludeSources(bool include) {
    includeSources_ = include;
    emit changed();
}

void ContentStudioModel::setIncludeImages(bool include) {
    if (includeImages_ == include) return;
    includeImages_ = include;
    emit changed();
}

void ContentStudioModel::setDrafts(const QList<ContentDraft> &drafts) {
    drafts_ = drafts;
    ++draftsRevision_;
    emit draftsChanged();
}

std::optional<QByteArray> ContentStudioModel::attachmentPNG(const QUuid &id) const {
    auto find = [&id](const ContentDraft &draft) -> std::optional<QByteArray> {
        for (const ContentAttachment &attachment : draft.media())
            if (attachment.id == id && !attachment.png.isEmpty()) return attachment.png;
        return std::nullopt;
    };
    if (current_)
        if (auto png = find(*current_)) return png;
    for (const ContentDraft &draft : drafts_)
        if (auto png = find(draft)) return png;
    return std::nullopt;
}

bool ContentStudioModel::autosavePending() const {
    return autosaveTimer_->isActive();
}

QList<ContentDraft> ContentStudioModel::currentVersions() const {
    if (!current_) return {};
    for (const ContentWork &work : ContentWork::grouped(drafts_, QString()))
        if (work.id == current_->resolvedWorkID()) return work.versions;
    return {};
}

bool ContentStudioModel::isViewingOldVersion() const {
    const QList<ContentDraft> versions = currentVersions();
    return current_ && !versions.isEmpty() && versions.last().id != current_->id;
}

void ContentStudioModel::setCurrent(const std::optional<ContentDraft> &draft) {
    current_ = draft;
    scheduleAutosave();
    emit currentChanged();
    emit changed();
}

void ContentStudioModel::editCurrent(const std::function<void(ContentDraft &)> &change) {
    if (!current_ || isViewingOldVersion()) return;
    ContentDraft draft = *current_;
    change(draft);
    setCurrent(draft);
}

void ContentStudioModel::scheduleAutosave() {
    autosaveTimer_->stop();
    if (current_ == saved_) return;
    autosaveTimer_->start();
}

QFuture<void> ContentStudioModel::reload() {
    return store_->scan() | core::then(this, [this](QFuture<KnowledgeStorageListing<ContentDraft>> scanned) {
               if (const auto failure = failureOf(scanned)) {
                   loadError_ = *failure;
                   emit changed();
                   return;
               }
               const KnowledgeStorageListing<ContentDraft> listing = scanned.result();
               if (!(listing.values == drafts_)) setDrafts(listing.values);
               loadIssues_ = listing.issues;
               loadError_.clear();
               emit changed();
               const double now = ContentDrafts::now();
               if (loadIssues_.isEmpty() && now - lastImageMaintenance_ >= 86400) {
                   lastImageMaintenance_ = now;
                   // Image maintenance is silent: its count and its errors are not shown.
                   store_->collectUnusedImages(now - 86400);
               }
           });
}

QFuture<bool> ContentStudioModel::saveCurrent() {
    if (pendingSave_ && !pendingSave_->isFinished()) {
        // One save at a time: look again once the running one is done.
        return (pendingSave_->wait() | core::then(this, [this](QFuture<bool>) { return saveCurrent(); })).unwrap();
    }
    if (!current_ || !hasUnsavedChanges()) return ready(true);
    autosaving_ = true;
    autosaveError_.clear();
    emit changed();
    pendingSave_.emplace(write(*current_));
    return pendingSave_->wait();
}

QFuture<bool> ContentStudioModel::write(const ContentDraft &sent) {
    return store_->save(sent) | core::then(this, [this, sent](QFuture<ContentDraft> done) {
               bool result = false;
               if (auto failure = failureOf(done)) {
                   // A body past the store's limit is the usual cause: it is named, with the count.
                   const qsizetype characters = core::graphemeCount(sent.body);
                   if (characters > ContentDraftStore::maxBody) {
                       const QLocale locale;
                       failure = L10n::count(K::studio_bodyTooLong, characters,
                                             {locale.toString(qlonglong(characters)),
                                              locale.toString(qlonglong(ContentDraftStore::maxBody))});
                   }
                   autosaveError_ = *failure;
                   status_ = L10n::knowledge(K::studio_unsavedPrefix) + *failure;
               } else {
                   const ContentDraft stored = done.result();
                   if (current_ == sent) {
                       current_ = stored;
                       emit currentChanged();
                   } else if (current_ && current_->id == stored.id) {
                       // Edited while saving: keep the edits on the stored revision.
                       current_->revision = stored.revision;
                   }
                   saved_ = stored;
                   if (status_.startsWith(L10n::knowledge(K::studio_unsavedPrefix)))
                       status_ = L10n::knowledge(K::studio_saved);
                   QList<ContentDraft> list = drafts_;
                   list.removeIf([&](const ContentDraft &d) { return d.id == stored.id; });
                   setDrafts(list);
                   list.append(stored);
                   setDrafts(list);
                   std::stable_sort(list.begin(), list.end(), [](const ContentDraft &a, const ContentDraft &b) {
                       return a.updatedAt > b.updatedAt;
                   });
                   setDrafts(list);
                   result = !hasUnsavedChanges();
               }
               pendingSave_.reset();
               autosaving_ = false;
               emit changed();
               return result;
           });
}

QFuture<bool> ContentStudioModel::flush() {
    if (busy_) {
        setStatus(L10n::knowledge(K::studio_busySwitch));
        return ready(false);
    }
    autosaveTimer_->stop();
    return saveCurrent();
}

QFuture<void> ContentStudioModel::open(const ContentDraft &draft) {
    return flush() | core::then(this, [this, draft](bool ok) {
               if (!ok) return;
               publicationConflict_ = false;
               ContentDraft shown = draft;
               for (const ContentDraft &d : std::as_const(drafts_))
                   if (d.id == draft.id) {
                       shown = d;
                       break;
                   }
               setCurrent(shown);
               saved_ = current_;
               autosaveTimer_->stop();
               includeSources_ = false;
               setStatus(L10n::knowledge(isViewingOldVersion() ? K::studio_readOnlyVersion : K::studio_continueLocal));
           });
}

void ContentStudioModel::closeCurrent() {
    current_.reset();
    saved_.reset();
    autosaveTimer_->stop();
    status_.clear();
    autosaveError_.clear();
    emit currentChanged();
    emit changed();
}

QFuture<void> ContentStudioModel::deleteCurrent() {
    if (busy_) return readyVoid();
    autosaveTimer_->stop();
    QFuture<bool> waited = pendingSave_ ? pendingSave_->wait() : ready(true);
    return (waited | core::then(this,
                                [this](QFuture<bool>) -> QFuture<void> {
                                    if (!current_) return readyVoid();
                                    setBusy(true);
                                    return (store_->remove(*current_) |
                                            core::then(this,
                                                       [this](QFuture<void> removed) -> QFuture<void> {
                                                           if (const auto failure = failureOf(removed)) {
                                                               status_ = *failure;
                                                               setBusy(false);
                                                               return readyVoid();
                                                           }
                                                           closeCurrent();
                                                           return reload() | core::then(this, [this] {
                                                                      status_ = L10n::knowledge(K::studio_deleted);
                                                                      setBusy(false);
                                                                  });
                                                       }))
                                        .unwrap();
                                }))
        .unwrap();
}

QString ContentStudioModel::studioSourceSection(qsizetype index, const ContentSource &source,
                                                const QList<ContentAttachment> &attachments) {
    const QList<QUuid> ids = source.imageIDs.value_or(QList<QUuid>{});
    QStringList tokens;
    QSet<QUuid> used;
    for (const ContentAttachment &a : attachments)
        if (ids.contains(a.id) && !used.contains(a.id)) {
            used.insert(a.id);
            tokens.append(a.token());
        }
    return QStringLiteral("## [") + QString::number(index + 1) + QStringLiteral("] ") + source.title +
           QStringLiteral("\n\n") + tokens.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") +
           ContentParagraphs::format(source.text);
}

QFuture<bool> ContentStudioModel::insertDraft(NoteTemplate noteTemplate, const QList<ContentSource> &sources,
                                              const QList<ContentAttachment> &attachments) {
    return (flush() | core::then(this,
                                 [this, noteTemplate, sources, attachments](bool ok) -> QFuture<bool> {
                                     if (!ok) return ready(false);
                                     ContentDraft draft =
                                         ContentDrafts::make(noteTemplate, sources, ContentDrafts::now());
                                     if (sources.isEmpty()) {
                                         draft.title = L10n::knowledge(K::studio_newTitle);
                                         draft.body.clear();
                                     }
                                     if (!attachments.isEmpty()) {
                                         draft.attachments = attachments;
                                         QStringList sections;
                                         for (qsizetype i = 0; i < sources.size(); ++i)
                                             sections.append(studioSourceSection(i, sources[i], attachments));
                                         draft.body = sections.join(QStringLiteral("\n\n"));
                                     }
                                     setBusy(true);
                                     return store_->save(draft) | core::then(this, [this](QFuture<ContentDraft> done) {
                                                if (const auto failure = failureOf(done)) {
                                                    status_ = *failure;
                                                    setBusy(false);
                                                    return false;
                                                }
                                                const ContentDraft stored = done.result();
                                                setCurrent(stored);
                                                saved_ = stored;
                                                autosaveTimer_->stop();
                                                includeSources_ = false;
                                                reload();
                                                status_ = L10n::knowledge(K::studio_created);
                                                setBusy(false);
                                                return true;
                                            });
                                 }))
        .unwrap();
}

QFuture<bool> ContentStudioModel::insertDraftFromMaterial(NoteTemplate noteTemplate,
                                                          const QList<ContentSource> &sources,
                                                          KnowledgeWorkspaceModel &workspace) {
    if (busy_) {
        setStatus(L10n::knowledge(K::studio_busySwitch));
        return ready(false);
    }
    setBusy(true);
    setStatus(L10n::knowledge(K::studio_loadingMaterial));
    return (loadStudioMaterial(sources, workspace) |
            core::then(this,
                       [this, noteTemplate](QFuture<StudioMaterial> loaded) -> QFuture<bool> {
                           setBusy(false);
                           if (const auto failure = failureOf(loaded)) {
                               setStatus(*failure);
                               return ready(false);
                           }
                           const StudioMaterial material = loaded.result();
                           return insertDraft(noteTemplate, material.sources, material.attachments);
                       }))
        .unwrap();
}

QFuture<bool> ContentStudioModel::continueFromCurrentVersion() {
    return (flush() |
            core::then(this,
                       [this](bool ok) -> QFuture<bool> {
                           if (!ok || !current_) return ready(false);
                           setBusy(true);
                           const ContentDraft open = *current_;
                           return (store_->list() |
                                   core::then(this,
                                              [this, open](QFuture<QList<ContentDraft>> listed) -> QFuture<bool> {
                                                  if (const auto failure = failureOf(listed)) {
                                                      status_ = *failure;
                                                      setBusy(false);
                                                      return ready(false);
                                                  }
                                                  if (!listed.result().contains(open)) {
                                                      status_ = L10n::describe(
                                                          ContentDraftError(ContentDraftError::conflict));
                                                      setBusy(false);
                                                      return ready(false);
                                                  }
                                                  const ContentDraft next =
                                                      ContentDrafts::newVersion(open, ContentDrafts::now());
                                                  return store_->save(next) |
                                                         core::then(this, [this](QFuture<ContentDraft> done) {
                                                             if (const auto failure = failureOf(done)) {
                                                                 status_ = *failure;
                                                                 setBusy(false);
                                                                 return false;
                                                             }
                                                             setCurrent(done.result());
                                                             saved_ = current_;
                                                             autosaveTimer_->stop();
                                                             reload();
                                                             status_ = L10n::knowledge(K::studio_versionCreated);
                                                             setBusy(false);
                                                             return true;
                                                         });
                                              }))
                               .unwrap();
                       }))
        .unwrap();
}

QFuture<bool> ContentStudioModel::saveAsNewVersion() {
    if (busy_ || !current_) return ready(false);
    autosaveTimer_->stop();
    QFuture<bool> waited = pendingSave_ ? pendingSave_->wait() : ready(true);
    return (waited | core::then(this,
                                [this](QFuture<bool>) -> QFuture<bool> {
                                    if (busy_ || !current_) return ready(false);
                                    setBusy(true);
                                    const ContentDraft next =
                                        ContentDrafts::newVersion(*current_, ContentDrafts::now());
                                    return store_->save(next) | core::then(this, [this](QFuture<ContentDraft> done) {
                                               if (const auto failure = failureOf(done)) {
                                                   status_ = *failure;
                                                   setBusy(false);
                                                   return false;
                                               }
                                               setCurrent(done.result());
                                               saved_ = current_;
                                               autosaveTimer_->stop();
                                               autosaveError_.clear();
                                               reload();
                                               status_ = L10n::knowledge(K::studio_versionCreated);
                                               setBusy(false);
                                               return true;
                                           });
                                }))
        .unwrap();
}

QFuture<void> ContentStudioModel::prepareGeneration() {
    return flush() | core::then(this, [this](bool ok) {
               if (!ok || !current_) return;
               try {
                   request_ = makeStudioPrompt(*current_, ai_.settings(), std::nullopt, true, false);
               } catch (const std::exception &error) {
                   status_ = L10n::describe(error);
               }
               emit changed();
           });
}

void ContentStudioModel::clearRequest() {
    request_.reset();
    emit changed();
}

void ContentStudioModel::cancelTask() {
    if (taskCancelled_) taskCancelled_->store(true);
}

void ContentStudioModel::finishGeneration(const QString &status) {
    status_ = status;
    setBusy(false);
}

void ContentStudioModel::generate(const StudioGenerationRequest &request) {
    if (busy_ || !current_ || !(*current_ == request.draft)) {
        request_.reset();
        setStatus(L10n::knowledge(K::studio_changedRequest));
        return;
    }
    request_.reset();
    status_ = L10n::knowledge(K::studio_generating);
    setBusy(true);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    taskCancelled_ = cancelled;
    completion_(request, [cancelled] { return cancelled->load(); }) |
        core::then(this, [this, request, cancelled](QFuture<QString> answered) {
            if (const std::exception_ptr failure = failureIn(answered)) {
                finishGeneration(describeFailure(failure, K::studio_stopped));
                return;
            }
            if (answered.isCanceled() || answered.resultCount() == 0) {
                finishGeneration(L10n::knowledge(K::studio_stopped));
                return;
            }
            const QString text = answered.result();
            if (cancelled->load()) {
                finishGeneration(L10n::knowledge(K::studio_stopped));
                return;
            }
            StudioGenerationRequest::Answer answer;
            try {
                answer = StudioGenerationRequest::parseAnswer(text);
            } catch (const std::exception &error) {
                finishGeneration(L10n::describe(error));
                return;
            }
            if (!current_ || !(*current_ == request.draft)) {
                finishGeneration(L10n::knowledge(K::studio_changedResult));
                return;
            }
            ContentDraft version = ContentDrafts::newVersion(request.draft, ContentDrafts::now());
            version.title = answer.title;
            version.body = answer.body;
            version.generatedBy = request.client.displayName();
            version.writingBrief = request.instructions;
            // Pictures the answer dropped go back at the end, as written before.
            QSet<QUuid> kept;
            for (const NoteImageReference &ref : NoteImageReference::matches(answer.body))
                if (const auto id = ref.assetID()) kept.insert(*id);
            for (const NoteImageReference &ref : NoteImageReference::matches(request.draft.body))
                if (const auto id = ref.assetID(); id && !kept.contains(*id))
                    version.body += QStringLiteral("\n\n") + ref.token;
            store_->save(version) | core::then(this, [this](QFuture<ContentDraft> done) {
                if (const auto failure = failureOf(done)) {
                    finishGeneration(*failure);
                    return;
                }
                setCurrent(done.result());
                saved_ = current_;
                autosaveTimer_->stop();
                reload() | core::then(this, [this] { finishGeneration(L10n::knowledge(K::studio_generated)); });
            });
        });
}

QFuture<bool> ContentStudioModel::publish(const QString &root) {
    return (flush() |
            core::then(this,
                       [this, root](bool ok) -> QFuture<bool> {
                           if (!ok || !current_) return ready(false);
                           const ContentDraft draft = *current_;
                           setBusy(true);
                           if (root.isEmpty()) {
                               status_ = L10n::describe(VaultError(VaultError::unavailable));
                               setBusy(false);
                               return ready(false);
                           }
                           const QList<ContentDraft> versions = currentVersions();
                           return (QtConcurrent::run([draft, versions, root] {
                                       ContentDraft published = draft;
                                       published.publication = ContentPublishing::publish(draft, versions, root);
                                       return published;
                                   }) |
                                   core::then(this,
                                              [this](QFuture<ContentDraft> done) -> QFuture<bool> {
                                                  auto fail = [this](const std::exception &error) {
                                                      status_ = L10n::describe(error);
                                                      if (const auto *note =
                                                              dynamic_cast<const NoteDocumentError *>(&error);
                                                          note && note->errorCase() == NoteDocumentError::conflict)
                                                          publicationConflict_ = true;
                                                      setBusy(false);
                                                      return ready(false);
                                                  };
                                                  // The worker's own error, not Qt's wrapper of it.
                                                  if (const std::exception_ptr failure = failureIn(done)) {
                                                      try {
                                                          std::rethrow_exception(failure);
                                                      } catch (const std::exception &error) {
                                                          return fail(error);
                                                      } catch (...) {
                                                          return fail(std::exception());
                                                      }
                                                  }
                                                  return store_->save(done.result()) |
                                                         core::then(this, [this](QFuture<ContentDraft> saved) {
                                                             if (const auto failure = failureOf(saved)) {
                                                                 status_ = *failure;
                                                                 setBusy(false);
                                                                 return false;
                                                             }
                                                             setCurrent(saved.result());
                                                             saved_ = current_;
                                                             autosaveTimer_->stop();
                                                             publicationConflict_ = false;
                                                             reload();
                                                             status_ = L10n::knowledge(K::studio_published);
                                                             setBusy(false);
                                                             return true;
                                                         });
                                              }))
                               .unwrap();
                       }))
        .unwrap();
}

void ContentStudioModel::dismissReview() {
    if (!publicationReview_) return;
    publicationReview_.reset();
    emit changed();
}

QFuture<void> ContentStudioModel::compareWithNote(const QString &root) {
    return (flush() |
            core::then(
                this,
                [this, root](bool ok) -> QFuture<void> {
                    if (!ok || !current_) return readyVoid();
                    if (root.isEmpty()) {
                        setStatus(L10n::describe(VaultError(VaultError::unavailable)));
                        return readyVoid();
                    }
                    const ContentDraft draft = *current_;
                    const QList<ContentDraft> versions = currentVersions();
                    return QtConcurrent::run([draft, versions, root] {
                               const QString path = ContentPublishing::notePath(draft, versions, root);
                               return NoteFileStore(QDir::cleanPath(QDir(root).absolutePath())).read(path);
                           }) |
                           core::then(this, [this, draft, root](QFuture<NoteDocument> read) {
                               if (const std::exception_ptr failure = failureIn(read)) {
                                   setStatus(describeFailure(failure));
                                   return;
                               }
                               publicationReview_ = PublicationReview{QUuid::createUuid(), draft, read.result(), root};
                               emit changed();
                           });
                }))
        .unwrap();
}

QFuture<bool> ContentStudioModel::publish(const PublicationReview &review, const QString &root) {
    if (busy_ || !current_ || !(*current_ == review.draft)) {
        publicationReview_.reset();
        setStatus(L10n::knowledge(K::studio_changedReview));
        return ready(false);
    }
    publicationReview_.reset();
    setBusy(true);
    auto standard = [](const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); };
    if (root.isEmpty() || standard(root) != standard(review.root)) {
        status_ = L10n::describe(NoteDocumentError(NoteDocumentError::outsideLibrary));
        publicationConflict_ = true;
        setBusy(false);
        return ready(false);
    }
    ContentDraft draft = review.draft;
    // The note the user looked at is adopted: it is replaced only while it
    // still holds what the review showed (or already the text to publish).
    draft.publication = ContentPublication{standard(root), review.original.url, review.original.fingerprint};
    return (QtConcurrent::run([draft, root] {
                ContentDraft published = draft;
                published.publication = ContentPublishing::publish(draft, {}, root);
                return published;
            }) |
            core::then(this,
                       [this](QFuture<ContentDraft> done) -> QFuture<bool> {
                           if (const std::exception_ptr failure = failureIn(done)) {
                               status_ = describeFailure(failure);
                               publicationConflict_ = true;
                               setBusy(false);
                               return ready(false);
                           }
                           return store_->save(done.result()) | core::then(this, [this](QFuture<ContentDraft> saved) {
                                      if (const auto failure = failureOf(saved)) {
                                          status_ = *failure;
                                          publicationConflict_ = true;
                                          setBusy(false);
                                          return false;
                                      }
                                      setCurrent(saved.result());
                                      saved_ = current_;
                                      autosaveTimer_->stop();
                                      publicationConflict_ = false;
                                      reload();
                                      status_ = L10n::knowledge(K::studio_updated);
                                      setBusy(false);
                                      return true;
                                  });
                       }))
        .unwrap();
}

void ContentStudioModel::copyMarkdown() {
    if (!current_ || busy_) return;
    const QString text = ContentExport::markdown(*current_, includeSources_);
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setData(QStringLiteral("text/markdown"), text.toUtf8());
    QApplication::clipboard()->setMimeData(mime);
    setStatus(L10n::knowledge(K::md_copied));
}

void ContentStudioModel::copyText() {
    if (!current_ || busy_) return;
    QApplication::clipboard()->setText(ContentExport::plainText(*current_, includeSources_));
    setStatus(L10n::knowledge(K::studio_textCopied));
}

QFuture<bool> ContentStudioModel::copyFormatted() {
    if (!current_ || busy_) return ready(false);
    const ContentDraft draft = *current_;
    const bool sources = includeSources_;
    status_ = L10n::knowledge(K::studio_preparingLayout);
    setBusy(true);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    taskCancelled_ = cancelled;
    return StudioHTMLExport::render(renderers_, draft, sources) |
           core::then(this, [this, draft, sources, cancelled](QFuture<StudioHTMLExport::Page> done) {
               if (const std::exception_ptr failure = failureIn(done)) {
                   status_ = describeFailure(failure, K::studio_copyStopped);
                   setBusy(false);
                   return false;
               }
               if (cancelled->load() || done.isCanceled() || done.resultCount() == 0) {
                   status_ = L10n::knowledge(K::studio_copyStopped);
                   setBusy(false);
                   return false;
               }
               const StudioHTMLExport::Page page = done.result();
               auto *mime = new QMimeData;
               mime->setText(ContentExport::plainText(draft, sources));
               mime->setHtml(page.html);
               QApplication::clipboard()->setMimeData(mime);
               status_ = page.omitted ? L10n::knowledge(K::studio_layoutCopiedWithNote,
                                                        {L10n::count(K::export_omitted, page.omitted)})
                                      : L10n::knowledge(K::studio_layoutCopied);
               setBusy(false);
               return true;
           });
}

QString ContentStudioModel::proposedExportName(bool html) const {
    if (!current_) return {};
    return QStringLiteral("Tessaron-") + NoteTemplates::title(current_->noteTemplate) +
           (html ? QStringLiteral(".html") : QStringLiteral(".md"));
}

QFuture<bool> ContentStudioModel::exportFile(bool html, const QString &path) {
    if (!current_ || busy_ || path.isEmpty()) return ready(false);
    const ContentDraft draft = *current_;
    const bool sources = includeSources_;
    status_ = L10n::knowledge(K::studio_preparingExport);
    setBusy(true);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    taskCancelled_ = cancelled;
    const QString note = !html && !draft.media().isEmpty() ? L10n::knowledge(K::export_keepImageFolder) : QString();
    auto omitted = std::make_shared<int>(0);
    // The page the preview shows, diagrams drawn and formulas typeset.
    QFuture<void> written =
        html ? (StudioHTMLExport::render(renderers_, draft, sources) |
                core::then(this,
                           [path, cancelled, omitted](const StudioHTMLExport::Page &page) {
                               *omitted = page.omitted;
                               return QtConcurrent::run([path, cancelled, bytes = page.html.toUtf8()] {
                                   if (cancelled->load()) throw OperationCancelled();
                                   core::writeFileAtomically(path, bytes);
                               });
                           }))
                   .unwrap()
             : QtConcurrent::run([draft, sources, path, cancelled] {
                   MarkdownFileExport::write(draft, sources, QUrl::fromLocalFile(path), cancelled.get());
               });
    return written | core::then(this, [this, note, omitted](QFuture<void> done) {
               if (const std::exception_ptr failure = failureIn(done)) {
                   status_ = describeFailure(failure, K::studio_exportStopped);
                   setBusy(false);
                   return false;
               }
               // The hint follows as a sentence of its own, punctuated as the language does.
               const QString hint = *omitted ? L10n::count(K::export_omitted, *omitted) : note;
               status_ = hint.isEmpty() ? L10n::knowledge(K::studio_exported)
                                        : L10n::knowledge(K::studio_exportedWithNote, {hint});
               setBusy(false);
               return true;
           });
}

} // namespace tessaron

namespace tessaron {

void ContentStudioModel::insert(const QString &text) {
    if (busy_ || !current_) return;
    insertion_ = StudioTextInsertion{QUuid::createUuid(), current_->id, text};
    emit changed();
}

void ContentStudioModel::attach(const ContentAttachment &attachment) {
    if (busy_ || isViewingOldVersion() || !current_) throw StudioMediaError(StudioMediaError::unavailable);
    if (!attachment.valid()) throw StudioMediaError(StudioMediaError::capacity);
    const QList<ContentAttachment> media = current_->media();
    if (media.size() >= mediaLimit) throw StudioMediaError(StudioMediaError::capacity);
    qint64 bytes = attachment.png.size();
    for (const ContentAttachment &a : media) bytes += a.png.size();
    if (bytes > mediaBytesLimit) throw StudioMediaError(StudioMediaError::capacity);
    ContentDraft draft = *current_;
    draft.attachments = media + QList<ContentAttachment>{attachment};
    setCurrent(draft);
}

std::pair<QString, QByteArray> ContentStudioModel::insertPastedImage(const QByteArray &data) {
    const ContentAttachment attachment = makeImageAttachment(data, L10n::knowledge(KnowledgeUIKey::media_pastedName));
    attach(attachment);
    setStatus(L10n::knowledge(KnowledgeUIKey::media_inserted));
    return {attachment.token(), attachment.png};
}

QFuture<void> ContentStudioModel::insertImageFile(const QString &path) {
    if (busy_ || !current_) return QtFuture::makeReadyFuture();
    const QUuid draft = current_->id;
    QPointer<ContentStudioModel> self(this);
    // Through the promise, so the error keeps its type on the way back.
    return QtConcurrent::run([path](QPromise<ContentAttachment> &promise) {
               try {
                   const QFileInfo info(path);
                   if (!info.isFile() || info.size() > imageFileLimit)
                       throw StudioMediaError(StudioMediaError::invalid);
                   QFile file(path);
                   if (!file.open(QIODevice::ReadOnly)) throw StudioMediaError(StudioMediaError::invalid);
                   // The size read is capped, whatever the file claimed.
                   const QByteArray data = file.read(imageFileLimit + 1);
                   if (data.size() > imageFileLimit) throw StudioMediaError(StudioMediaError::invalid);
                   promise.addResult(makeImageAttachment(data, info.completeBaseName()));
               } catch (...) {
                   promise.setException(std::current_exception());
               }
           }) |
           core::then(this, [self, draft](QFuture<ContentAttachment> done) {
               if (!self) return;
               try {
                   const ContentAttachment attachment = done.result();
                   if (!self->current_ || self->current_->id != draft || self->busy_) return;
                   self->attach(attachment);
                   self->insert(QStringLiteral("\n\n") + attachment.token() + QStringLiteral("\n\n"));
               } catch (const std::exception &error) {
                   self->setStatus(L10n::describe(error));
               }
           });
}

void ContentStudioModel::insertSticker(const QString &title, const QByteArray &png) {
    const ContentAttachment sticker = ContentAttachment::make(title, ContentAttachment::Kind::sticker, png);
    attach(sticker);
    insert(QStringLiteral("\n\n") + sizedImageMarkdown(sticker, sticker.token()) + QStringLiteral("\n\n"));
}

void ContentStudioModel::removeAttachment(const QUuid &id) {
    if (busy_ || !current_) return;
    ContentDraft draft = *current_;
    draft.body =
        NoteImageReference::replacing(draft.body, [&](const NoteImageReference &ref) -> std::optional<QString> {
            if (ref.assetID() == id) return QString();
            return std::nullopt;
        });
    QList<ContentAttachment> kept;
    for (const ContentAttachment &a : draft.media())
        if (a.id != id) kept.append(a);
    if (draft.attachments) draft.attachments = kept;
    setCurrent(draft);
}

QFuture<bool> ContentStudioModel::formatMarkdown(const QString &root, ApplyFormatted apply,
                                                 std::shared_ptr<std::atomic_bool> cancelled) {
    if (formattingMarkdown_ || busy_ || isViewingOldVersion() || !current_ || !reflowMarkdown) return ready(false);
    if (!cancelled) cancelled = std::make_shared<std::atomic_bool>(false);
    const ContentDraft snapshot = *current_;
    const QString original = snapshot.body;
    std::shared_ptr<AnalyticsOperation> operation =
        analytics_ ? analytics_->begin(AnalyticsAction::markdownFormat, AnalyticsEntryPoint::knowledge) : nullptr;
    if (operation) operation->advance(AnalyticsStage::conversion);
    formattingMarkdown_ = true;
    setStatus(L10n::knowledge(K::md_processing));

    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<ContentStudioModel> self(this);
    // Every path ends here once: the flag goes down, the outcome is recorded.
    auto end = [self, promise, operation](bool result, AnalyticsResult outcome, AnalyticsError error) {
        if (operation) operation->finish(outcome, error);
        if (self) {
            self->formattingMarkdown_ = false;
            emit self->changed();
        }
        promise->addResult(result);
        promise->finish();
    };
    auto progress = [self](int step, int total) {
        if (self) self->setStatus(L10n::knowledge(K::md_progress, {QString::number(step), QString::number(total)}));
    };
    reflowMarkdown(original, progress, cancelled) |
        core::then(this, [self, snapshot, original, root, apply, cancelled, end, operation](QFuture<QString> done) {
            if (!self) return end(false, AnalyticsResult::cancelled, AnalyticsError::none);
            ContentStudioModel &model = *self;
            if (const std::exception_ptr failure = failureIn(done)) {
                bool cancelledRun = cancelled->load();
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception &error) {
                    cancelledRun = cancelledRun || isCancellation(error);
                } catch (...) {
                    // Not one of ours: told as a failure below, never as a cancellation.
                    cancelledRun = cancelledRun || false;
                }
                if (cancelledRun) {
                    model.setStatus(L10n::knowledge(K::md_cancelled));
                    return end(false, AnalyticsResult::cancelled, AnalyticsError::none);
                }
                // The lead and the reason joined as the language punctuates them.
                model.setStatus(LocalizedFailure::joined(L10n::knowledge(K::md_failed), describeFailure(failure)));
                auto [outcome, error] = classifyAnalyticsFailure(failure);
                if (error == AnalyticsError::unknown) error = AnalyticsError::conversionFailed;
                return end(false, outcome, error);
            }
            const QString result = done.result();
            const auto sameDraft = [&model, &snapshot] { return model.current_ && model.current_->id == snapshot.id; };
            bool applies = !cancelled->load() && sameDraft() && model.current_->body == original && !model.busy_ &&
                           !model.isViewingOldVersion();
            if (applies && result != original)
                applies = !result.isEmpty() && apply && apply(result, original) && model.current_ &&
                          model.current_->body == result;
            if (!applies) {
                model.setStatus(L10n::knowledge(K::md_conflict));
                return cancelled->load() ? end(false, AnalyticsResult::cancelled, AnalyticsError::none)
                                         : end(false, AnalyticsResult::failure, AnalyticsError::conflict);
            }
            if (operation) operation->advance(AnalyticsStage::writing);
            QPointer<ContentStudioModel> again(&model);
            model.flush() | core::then(&model, [again, snapshot, original, result, root, end](bool flushed) {
                if (!again) return end(false, AnalyticsResult::failure, AnalyticsError::outputFailed);
                ContentStudioModel &m = *again;
                if (!flushed || !m.current_ || m.current_->id != snapshot.id || m.current_->body != result)
                    return end(false, AnalyticsResult::failure, AnalyticsError::outputFailed);
                const auto succeed = [again, original, result, end] {
                    if (again) again->setStatus(L10n::knowledge(result == original ? K::md_unchanged : K::md_saved));
                    end(true, AnalyticsResult::success, AnalyticsError::none);
                };
                if (!snapshot.publication) return succeed();
                // A published draft is published again, so its note follows.
                m.publish(root) | core::then(&m, [succeed, end](bool published) {
                    if (!published) return end(false, AnalyticsResult::failure, AnalyticsError::outputFailed);
                    succeed();
                });
            });
        });
    return promise->future();
}

} // namespace tessaron
