#include "import/note_share_loader.h"

#include "import/share_image.h"

#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QHash>

#include <algorithm>

namespace tessaron::NoteShareLoader {

namespace {

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimmedNewlines(const QString &text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isNewline(text.at(start))) ++start;
    while (end > start && isNewline(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QString assetPath(const ContentAttachment &attachment) {
    return QStringLiteral("tovik-asset:") + attachment.id.toString(QUuid::WithoutBraces).toUpper();
}

// Fails before the attachment that would break a limit is kept.
void checkCapacity(qsizetype count, qint64 total, const ContentAttachment &next) {
    if (count >= attachmentLimit || total + next.png.size() > pngByteLimit) throw ShareError(ShareError::capacity);
}

} // namespace

ShareError::ShareError(Case c) : Error(QStringLiteral("note-share"), int(c), QStringLiteral("share error")) {}

std::optional<QString> ShareError::errorDescription() const {
    return L10n::knowledge(errorCase() == capacity ? KnowledgeUIKey::share_capacity
                                                   : KnowledgeUIKey::share_imageUnavailable);
}

ContentDraft contentDraft(const QString &title, const QString &markdown) {
    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.startsWith(QLatin1String("---\n"))) {
        const qsizetype end = text.indexOf(QLatin1String("\n---\n"), 4);
        if (end >= 0) text = text.mid(end + 5);
    }
    QString body = trimmedNewlines(text);
    ContentDraft draft;
    draft.id = QUuid::createUuid();
    draft.title = title;
    if (body.startsWith(QLatin1String("# "))) {
        const qsizetype lineEnd = body.indexOf(u'\n');
        draft.title = body.mid(2, lineEnd < 0 ? -1 : lineEnd - 2);
        body = lineEnd < 0 ? QString() : trimmedNewlines(body.mid(lineEnd + 1));
    }
    draft.body = body;
    return draft;
}

ContentDraft contentDraft(const QString &title, const QString &markdown, const QString &noteURL,
                          const QString &libraryRoot) {
    const NoteFileStore store(QDir::cleanPath(libraryRoot));
    ContentDraft draft = contentDraft(title, markdown);
    QList<ContentAttachment> attachments;
    QHash<QString, qsizetype> loaded; // path -> index in attachments
    qint64 total = 0;
    for (const NoteImageReference &reference : NoteImageReference::matches(draft.body)) {
        if (loaded.contains(reference.path)) continue;
        QByteArray bytes;
        try {
            bytes = store.attachment(reference.path, noteURL);
        } catch (const std::exception &) {
            throw ShareError(ShareError::imageUnavailable);
        }
        ContentAttachment attachment =
            ContentAttachment::make(reference.caption, ContentAttachment::Kind::image, sharedImagePNG(bytes));
        checkCapacity(attachments.size(), total, attachment);
        total += attachment.png.size();
        loaded.insert(reference.path, attachments.size());
        attachments.append(std::move(attachment));
    }
    draft.body = NoteImageReference::replacing(draft.body, [&](const NoteImageReference &reference) {
        const auto found = loaded.constFind(reference.path);
        if (found == loaded.constEnd()) return std::optional<QString>();
        return std::optional<QString>(reference.replacingPath(assetPath(attachments.at(*found))));
    });
    std::sort(attachments.begin(), attachments.end(), [](const auto &a, const auto &b) {
        return a.id.toString(QUuid::WithoutBraces).toUpper() < b.id.toString(QUuid::WithoutBraces).toUpper();
    });
    draft.attachments = attachments;
    return draft;
}

ContentDraft load(const KnowledgeDraft &item, const CapturedImage &images, const std::optional<QString> &libraryRoot) {
    // A note over the size limit is there, just too large: say that.
    if (item.noteReadError)
        throw NoteDocumentError(*item.noteReadError == L10n::describe(NoteDocumentError(NoteDocumentError::tooLarge))
                                    ? NoteDocumentError::tooLarge
                                    : NoteDocumentError::unavailable);
    if (item.notePath) {
        if (!libraryRoot) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
        const NoteDocument note = NoteFileStore(QDir::cleanPath(*libraryRoot)).read(*item.notePath);
        return contentDraft(note.title(), note.markdown, *item.notePath, *libraryRoot);
    }
    ContentDraft draft = contentDraft(item.title, item.text);
    if (item.isTextOnly()) return draft;
    const int count = int(std::clamp<qint64>(item.imageCount.value_or(1), 1, capturedImageLimit));
    qint64 total = 0;
    QList<ContentAttachment> attachments;
    QStringList tokens;
    for (int index = 0; index < count; ++index) {
        ContentAttachment attachment =
            ContentAttachment::make(QString(), ContentAttachment::Kind::image, sharedImagePNG(images(item.id, index)));
        checkCapacity(attachments.size(), total, attachment);
        total += attachment.png.size();
        tokens << QStringLiteral("![配图](") + assetPath(attachment) + u')';
        attachments.append(std::move(attachment));
    }
    draft.attachments = attachments;
    draft.body = tokens.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + draft.body;
    return draft;
}

} // namespace tessaron::NoteShareLoader
