#include "knowledge/notes/markdown_file_export.h"

#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/assets_folder_guard.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"

#include <QDir>
#include <QSet>

namespace tessaron::MarkdownFileExport {

namespace {

QString upperUuid(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

void write(const ContentDraft &draft, bool includeSources, const QUrl &destination, const std::atomic_bool *cancelled) {
    throwIfCancelled(cancelled);
    if (!destination.isLocalFile() || destination.toLocalFile().isEmpty())
        throw ContentDraftError(ContentDraftError::invalid);

    const QList<ContentAttachment> attachments = draft.attachments.value_or(QList<ContentAttachment>{});
    QSet<QUuid> ids;
    for (const ContentAttachment &a : attachments) {
        if (ids.contains(a.id)) throw ContentDraftError(ContentDraftError::invalid);
        ids.insert(a.id);
    }

    QList<const ContentAttachment *> referenced;
    QSet<QUuid> seen;
    qint64 total = 0;
    static const QString prefix = QStringLiteral("tovik-asset:");
    for (const NoteImageReference &ref : NoteImageReference::matches(draft.body)) {
        if (!ref.path.startsWith(prefix)) continue;
        const std::optional<QUuid> id = ref.assetID();
        if (!id) throw ContentDraftError(ContentDraftError::invalid);
        const auto found = std::find_if(attachments.cbegin(), attachments.cend(),
                                        [&](const ContentAttachment &a) { return a.id == *id; });
        if (found == attachments.cend() || !found->valid()) throw ContentDraftError(ContentDraftError::invalid);
        if (seen.contains(*id)) continue;
        seen.insert(*id);
        referenced.append(&*found);
        total += found->png.size();
    }
    if (referenced.size() > maxAttachments || total > maxAttachmentBytes)
        throw ContentDraftError(ContentDraftError::invalid);

    const QString target = QDir::cleanPath(destination.toLocalFile());
    const QString parentPath = target.section(u'/', 0, -2);
    const QString fileName = target.section(u'/', -1);
    const Directory parent(parentPath.isEmpty() ? QStringLiteral("/") : parentPath);
    const QString folder = QStringLiteral("assets-") + upperUuid(QUuid::createUuid());
    AssetsFolderGuard guard(parent, folder);
    QHash<QUuid, QString> paths;
    if (!referenced.isEmpty()) {
        const Directory &assets = guard.create();
        for (const ContentAttachment *a : std::as_const(referenced)) {
            throwIfCancelled(cancelled);
            const QString name = upperUuid(a->id) + QStringLiteral(".png");
            guard.wrote(name);
            assets.writeAtomically(a->png, name, false);
            paths.insert(a->id, folder + u'/' + name);
        }
    }
    const QString markdown = ContentExport::markdown(draft, includeSources, paths);
    throwIfCancelled(cancelled);
    parent.writeAtomically(markdown.toUtf8(), fileName, true);
    guard.finish();
}

} // namespace tessaron::MarkdownFileExport
