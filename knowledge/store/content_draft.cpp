#include "knowledge/store/content_draft.h"

#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/store/knowledge_image_blobs.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

namespace ContentExport {

QString markdown(const ContentDraft &draft, bool includeSources, const QHash<QUuid, QString> &imagePaths) {
    QHash<QUuid, const ContentAttachment *> attachments;
    if (draft.attachments)
        for (const ContentAttachment &a : *draft.attachments)
            if (a.valid() && !attachments.contains(a.id)) attachments.insert(a.id, &a);

    const QString body =
        NoteImageReference::replacing(draft.body, [&](const NoteImageReference &ref) -> std::optional<QString> {
            const std::optional<QUuid> id = ref.assetID();
            if (!id || !attachments.contains(*id)) return std::nullopt;
            const auto path = imagePaths.constFind(*id);
            return ref.replacingPath(path != imagePaths.cend()
                                         ? *path
                                         : QStringLiteral("data:image/png;base64,") +
                                               QString::fromLatin1(attachments[*id]->png.toBase64()));
        });

    QString text = QStringLiteral("# ") + draft.title + QStringLiteral("\n\n") + body;
    if (includeSources && !draft.sources.isEmpty()) {
        while (text.endsWith(u'\n')) text.chop(1);
        text += QStringLiteral("\n\n## ") + L10n::knowledge(KnowledgeUIKey::export_sourcesHeading) + u'\n';
        for (const ContentSource &source : draft.sources) {
            const QString title = source.title.simplified();
            const QString origin = source.origin.simplified();
            text += QStringLiteral("\n- ") + (title.isEmpty() ? origin : title);
            if (!title.isEmpty() && !origin.isEmpty() && origin != title) text += QStringLiteral(" (") + origin + u')';
        }
        text += u'\n';
    }
    return text;
}

} // namespace ContentExport

} // namespace tessaron
