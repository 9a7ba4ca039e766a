#include "studio/workspace/studio_material_loading.h"

#include "ai/vision_question.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/vault_connection.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/content_draft_model.h"

#include <QDir>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {
StudioMaterial gather(const QList<ContentSource> &sources, const QList<KnowledgeDraft> &items,
                      const std::optional<QString> &root, KnowledgeWorkspaceModel &workspace);
} // namespace

QList<QByteArray> readNoteImages(const QString &root, const QString &notePath, const KnowledgeDraft &draft) {
    const NoteFileStore files(QDir(root).absolutePath());
    const NoteDocument note = files.read(notePath);
    if (!draft.noteFingerprint || *draft.noteFingerprint != note.fingerprint)
        throw NoteDocumentError(NoteDocumentError::conflict);
    const QStringList paths = NoteImagePaths::local(note.markdown);
    if (paths.size() > StudioMaterialLimits::noteImages) throw StudioMediaError(StudioMediaError::capacity);
    QList<QByteArray> images;
    for (const QString &path : paths) images.append(files.attachment(path, note.url));
    return images;
}

QFuture<StudioMaterial> loadStudioMaterial(const QList<ContentSource> &sources, KnowledgeWorkspaceModel &workspace) {
    // Everything below works on this copy of the items.
    const QList<KnowledgeDraft> items = workspace.snapshot().drafts;
    std::optional<QString> root;
    const bool needsFolder = std::any_of(items.cbegin(), items.cend(), [&](const KnowledgeDraft &item) {
        return item.notePath &&
               std::any_of(sources.cbegin(), sources.cend(), [&](const ContentSource &s) { return s.id == item.id; });
    });
    if (needsFolder && workspace.connection()) {
        try {
            root = workspace.connection()->accessibleRoot();
        } catch (...) {
            QPromise<StudioMaterial> failed;
            failed.start();
            failed.setException(std::current_exception());
            failed.finish();
            return failed.future();
        }
    }
    KnowledgeWorkspaceModel *model = &workspace;
    return QtConcurrent::run([sources, items, root, model](QPromise<StudioMaterial> &promise) {
        try {
            promise.addResult(gather(sources, items, root, *model));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

namespace {
StudioMaterial gather(const QList<ContentSource> &sources, const QList<KnowledgeDraft> &items,
                      const std::optional<QString> &root, KnowledgeWorkspaceModel &workspace) {
    StudioMaterial result;
    qint64 bytes = 0;
    for (const ContentSource &picked : sources) {
        const auto found = std::find_if(items.cbegin(), items.cend(),
                                        [&](const KnowledgeDraft &item) { return item.id == picked.id; });
        if (found == items.cend()) {
            result.sources.append(picked);
            continue;
        }
        const KnowledgeDraft &item = *found;
        // A note over the size limit is there, just too large: say that.
        if (item.noteReadError)
            throw NoteDocumentError(*item.noteReadError ==
                                            L10n::describe(NoteDocumentError(NoteDocumentError::tooLarge))
                                        ? NoteDocumentError::tooLarge
                                        : NoteDocumentError::unavailable);
        ContentSource refreshed = ContentDrafts::source(item);

        QList<QByteArray> images;
        if (item.notePath) {
            if (!root) throw NoteDocumentError(NoteDocumentError::unavailable);
            images = readNoteImages(*root, *item.notePath, item);
        } else if (!item.isTextOnly()) {
            const int count = std::clamp<qint64>(item.imageCount.value_or(1), 1, 16);
            for (int i = 0; i < count; ++i) {
                const QUuid id = item.id;
                images.append(
                    workspace.withStore([id, i](KnowledgeWorkspaceStore &store) { return store.image(id, i); })
                        .result());
            }
        }
        // Checked before any conversion, so an overflowing item costs none.
        if (result.attachments.size() + images.size() > StudioMaterialLimits::attachments)
            throw StudioMediaError(StudioMediaError::capacity);
        for (qsizetype n = 0; n < images.size(); ++n) {
            const QString title =
                L10n::knowledge(KnowledgeUIKey::source_imageTitle, {picked.title, QString::number(n + 1)});
            ContentAttachment attachment = makeImageAttachment(images[n], title);
            bytes += attachment.png.size();
            if (bytes > StudioMaterialLimits::pngBytes) throw StudioMediaError(StudioMediaError::capacity);
            attachment.sourceID = item.id;
            result.attachments.append(attachment);
        }
        QList<QUuid> ids;
        for (const ContentAttachment &a : result.attachments)
            if (a.sourceID == item.id) ids.append(a.id);
        refreshed.imageIDs = ids;
        result.sources.append(refreshed);
    }
    return result;
}
} // namespace

} // namespace tessaron
