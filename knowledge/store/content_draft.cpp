#include "knowledge/store/content_draft.h"

#include "knowledge/markdown/note_image_reference.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaron {

namespace {

bool sameSize(const std::optional<double> &a, const std::optional<double> &b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

} // namespace

bool ContentDraft::operator==(const ContentDraft &o) const {
    return id == o.id && createdAt == o.createdAt && updatedAt == o.updatedAt && revision == o.revision &&
           noteTemplate == o.noteTemplate && sources == o.sources && title == o.title && body == o.body &&
           generatedBy == o.generatedBy && workID == o.workID && parentDraftID == o.parentDraftID &&
           attachments == o.attachments && typeface == o.typeface && sameSize(fontSize, o.fontSize) &&
           textInk == o.textInk && publication == o.publication && writingBrief == o.writingBrief;
}

double ContentDraft::resolvedFontSize() const {
    if (!fontSize || !std::isfinite(*fontSize)) return 12;
    return std::clamp(*fontSize, 12.0, 24.0);
}

namespace ContentExport {

QString sourcesSection(const ContentDraft &draft, bool includeSources) {
    if (!includeSources) return {};
    QStringList lines;
    for (const ContentSource &source : draft.sources)
        lines.append(QStringLiteral("- ") + source.title +
                     (source.origin.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + source.origin));
    // The heading text carries its own separation from the body and the list.
    return L10n::knowledge(KnowledgeUIKey::export_sourcesHeading) + lines.join(u'\n');
}

QString markdown(const ContentDraft &draft, bool includeSources, const QHash<QUuid, QString> &imagePaths) {
    // The first valid attachment of an id wins; an invalid one is passed over.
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

    return QStringLiteral("# ") + draft.title + QStringLiteral("\n\n") + body + sourcesSection(draft, includeSources);
}

} // namespace ContentExport

} // namespace tessaron
