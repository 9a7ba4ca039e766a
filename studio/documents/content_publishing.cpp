#include "studio/documents/content_publishing.h"

#include "core/hashing.h"
#include "core/json_coding.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/notes/vault_writer.h"
#include "knowledge/search/knowledge_paths.h"
#include "knowledge/store/content_draft_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>

namespace tessaron {

namespace {

QString standardized(const QString &root) {
    return QDir::cleanPath(QDir(root).absolutePath());
}

QString imageName(const QUuid &id) {
    return QStringLiteral("图片-") + core::uuidString(id) + QStringLiteral(".png");
}

QString folderName(const QUuid &id) {
    return QStringLiteral("摘录-") + core::uuidString(id);
}

} // namespace

namespace ContentPublications {

ContentPublication make(const QString &root, const NoteDocument &document) {
    return {standardized(root), document.url, document.fingerprint};
}

bool belongs(const ContentPublication &publication, const QString &root) {
    return publication.rootPath == standardized(root);
}

} // namespace ContentPublications

namespace ContentPublishing {

QString markdown(const ContentDraft &draft) {
    QSet<QUuid> present;
    for (const ContentAttachment &a : draft.media()) present.insert(a.id);
    const QString body =
        NoteImageReference::replacing(draft.body, [&](const NoteImageReference &ref) -> std::optional<QString> {
            const std::optional<QUuid> id = ref.assetID();
            if (!id || !present.contains(*id)) return std::nullopt;
            return ref.replacingPath(imageName(*id));
        });
    QStringList lines;
    for (qsizetype i = 0; i < draft.sources.size(); ++i)
        lines.append(u'[' + QString::number(i + 1) + QStringLiteral("] ") + draft.sources[i].title);
    const QString sources = draft.sources.isEmpty() ? QString()
                                                    : L10n::knowledge(KnowledgeUIKey::publication_sources) +
                                                          lines.join(QStringLiteral("\n\n"));
    QString title = draft.title;
    title.remove(u'#');
    return QStringLiteral("# ") + title + QStringLiteral("\n\n") + body + sources;
}

QString fingerprint(const ContentDraft &draft) {
    return core::sha256Hex(markdown(draft).toUtf8());
}

bool isCurrent(const ContentDraft &draft) {
    return draft.publication && draft.publication->fingerprint == fingerprint(draft);
}

std::optional<ContentPublication> association(const ContentDraft &draft, const QList<ContentDraft> &versions,
                                              const QString &root) {
    const QString rootPath = standardized(root);
    if (draft.publication && draft.publication->rootPath == rootPath) return draft.publication;
    const NoteFileStore store(rootPath);
    auto found = [&](const QUuid &id, const ContentDraft &fingerprintOf) -> std::optional<ContentPublication> {
        const std::optional<QString> note = KnowledgePaths::existingNote(rootPath, folderName(id));
        if (!note) return std::nullopt;
        const NoteDocument document = store.read(*note);
        return ContentPublication{rootPath, document.url, fingerprint(fingerprintOf)};
    };
    for (qsizetype i = versions.size() - 1; i >= 0; --i)
        if (auto a = found(versions[i].id, versions[i])) return a;
    return found(draft.resolvedWorkID(), draft);
}

QString notePath(const ContentDraft &draft, const QList<ContentDraft> &versions, const QString &root) {
    if (const std::optional<ContentPublication> found = association(draft, versions, root)) return found->notePath;
    return KnowledgePaths::noteURL(standardized(root), KnowledgePaths::namespaceName,
                                   folderName(draft.resolvedWorkID()));
}

ContentPublication publish(const ContentDraft &draft, const QList<ContentDraft> &versions, const QString &root) {
    const QString rootPath = standardized(root);
    const NoteFileStore store(rootPath);
    const QString text = markdown(draft);
    const QString print = core::sha256Hex(text.toUtf8());

    const QList<ContentAttachment> media = draft.media();
    if (media.size() > 16) throw ContentDraftError(ContentDraftError::invalid);
    QMap<QUuid, QByteArray> images;
    for (const ContentAttachment &a : media) {
        if (!a.valid() || images.contains(a.id)) throw ContentDraftError(ContentDraftError::invalid);
        images.insert(a.id, a.png);
    }
    if (text.toUtf8().size() > VaultWriter::maxMarkdownBytes) throw ContentDraftError(ContentDraftError::invalid);

    const std::optional<ContentPublication> existing = association(draft, versions, rootPath);
    NoteDocument document;
    if (existing) {
        document = store.read(existing->notePath);
        if (document.fingerprint != existing->fingerprint && document.fingerprint != print)
            throw NoteDocumentError(NoteDocumentError::conflict);
        const QString folder = QFileInfo(document.url).path();
        for (auto it = images.cbegin(); it != images.cend(); ++it) {
            const QString name = imageName(it.key());
            const QString path = folder + u'/' + name;
            const std::optional<Directory> noteFolder = store.openFolder(document.url, false);
            if (noteFolder && noteFolder->exists(name)) {
                if (store.attachment(path) != it.value()) throw VaultError(VaultError::conflict);
            } else {
                store.addAttachment(it.value(), name, document.url);
            }
        }
        if (document.fingerprint != print) document = store.save(text, document);
    } else {
        const VaultSaveResult saved = VaultWriter().saveDocument(draft.resolvedWorkID(), text, images, rootPath);
        document = store.read(saved.noteURL);
        if (document.fingerprint != print) throw NoteDocumentError(NoteDocumentError::conflict);
    }
    return ContentPublications::make(rootPath, document);
}

} // namespace ContentPublishing

} // namespace tessaron
