#include "workspace/knowledge/library_merge.h"

#include "knowledge/notes/note_library_scan.h"
#include "knowledge/notes/note_presentation.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QHash>
#include <QSet>

namespace tessaron {

QString standardizedNotePath(const QString &path) {
    return QDir::cleanPath(path);
}

ReferenceDate referenceDate(const QDateTime &date) {
    return double(date.toMSecsSinceEpoch()) / 1000.0 - 978'307'200.0;
}

namespace {

void fillFromDocument(KnowledgeDraft &item, const NoteDocument &document) {
    item.text = NotePresentation::readingBody(document);
    item.notePath = document.url;
    item.noteFingerprint = document.fingerprint;
    item.noteReadError.reset();
    item.noteModifiedAt = referenceDate(document.modifiedAt);
    if (std::optional<QString> source = NotePresentation::capturedSource(document)) item.source = *source;
    item.confirmedSummary.clear();
    item.review.reset();
}

} // namespace

LibraryMergeNotice mergeNoteLibrary(const NoteLibraryScan &scan, WorkspaceSnapshot &snapshot) {
    QHash<QString, const NoteDocument *> byPath;
    byPath.reserve(scan.documents.size());
    for (const NoteDocument &document : scan.documents) byPath.insert(document.url, &document);

    QSet<QString> known;
    for (const KnowledgeDraft &item : snapshot.drafts)
        if (item.notePath) known.insert(standardizedNotePath(*item.notePath));
    QSet<QString> hidden;
    for (const QString &path : snapshot.hiddenNotePaths.value_or(QStringList()))
        hidden.insert(standardizedNotePath(path));

    const bool wholeFolderSeen = !scan.limited && scan.enumerationComplete;
    const QString unavailable = L10n::shell(ShellUIKey::workspace_originalUnavailable);
    bool anyReadError = false;
    for (KnowledgeDraft &item : snapshot.drafts) {
        if (item.state != KnowledgeDraft::State::archived) {
            anyReadError = anyReadError || item.noteReadError.has_value();
            continue;
        }
        const QString path = item.notePath ? standardizedNotePath(*item.notePath) : QString();
        const auto found = item.notePath ? byPath.constFind(path) : byPath.constEnd();
        if (found != byPath.constEnd()) {
            item.title = (*found)->title();
            fillFromDocument(item, **found);
        } else if ((item.notePath && scan.unreadablePaths.contains(path)) || wholeFolderSeen) {
            item.noteReadError = unavailable;
        } else {
            item.noteReadError.reset(); // a partial scan proves nothing
        }
        anyReadError = anyReadError || item.noteReadError.has_value();
    }

    const QString fileSource = L10n::shell(ShellUIKey::workspace_file);
    for (const NoteDocument &document : scan.documents) {
        if (known.contains(document.url) || hidden.contains(document.url)) continue;
        const ReferenceDate modified = referenceDate(document.modifiedAt);
        KnowledgeDraft item(NoteDocument::stableID(document.url), modified, document.title(), fileSource);
        item.textOnly = true;
        item.state = KnowledgeDraft::State::archived;
        item.recognition = KnowledgeDraft::Recognition::ready;
        fillFromDocument(item, document);
        snapshot.drafts.append(std::move(item));
    }

    if (scan.limited) return {true, L10n::shell(ShellUIKey::workspace_indexLimit)};
    const QString notice = scan.warnings.isEmpty() ? L10n::shell(ShellUIKey::workspace_refreshed)
                                                   : L10n::shell(ShellUIKey::workspace_warningCount,
                                                                 {QString::number(scan.warnings.size())});
    return {!scan.warnings.isEmpty() || anyReadError, notice};
}

void markLibraryFailure(const QString &description, WorkspaceSnapshot &snapshot) {
    for (KnowledgeDraft &item : snapshot.drafts)
        if (item.state == KnowledgeDraft::State::archived) item.noteReadError = description;
}

} // namespace tessaron
