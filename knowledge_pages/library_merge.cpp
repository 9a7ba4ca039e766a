#include "knowledge_pages/library_merge.h"
#include "core/leaf_pool.h"

#include "knowledge/notes/note_library_scan.h"
#include "knowledge/notes/note_presentation.h"
#include "localization/count_text.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <vector>

namespace tessaron {

QString standardizedNotePath(const QString &path) {
    return QDir::cleanPath(path);
}

ReferenceDate referenceDate(const QDateTime &date) {
    return double(date.toMSecsSinceEpoch()) / 1000.0 - 978'307'200.0;
}

namespace {

NoteItemFields fieldsOf(const NoteDocument &document) {
    return {document.fingerprint,
            document.modifiedAt,
            referenceDate(document.modifiedAt),
            NoteDocument::stableID(document.url),
            document.title(),
            NotePresentation::readingBody(document),
            NotePresentation::capturedSource(document)};
}

void fillFromDocument(KnowledgeDraft &item, const NoteDocument &document, const NoteItemFields &fields) {
    item.text = fields.body;
    item.notePath = document.url;
    item.noteFingerprint = document.fingerprint;
    item.noteReadError.reset();
    item.noteModifiedAt = fields.modified;
    if (fields.source) item.source = *fields.source;
    item.confirmedSummary.clear();
    item.review.reset();
}

} // namespace

LibraryMergeNotice mergeNoteLibrary(const NoteLibraryScan &scan, WorkspaceSnapshot &snapshot, NoteItemCache *cache) {
    QHash<QString, const NoteDocument *> byPath;
    byPath.reserve(scan.documents.size());
    for (const NoteDocument &document : scan.documents) byPath.insert(document.url, &document);

    // The fields of each scanned note, parsed only when the note is new or changed.
    NoteItemCache fresh;
    fresh.reserve(scan.documents.size());
    std::vector<const NoteDocument *> parse;
    for (const NoteDocument &document : scan.documents) {
        const auto kept = cache ? cache->constFind(document.url) : NoteItemCache::const_iterator();
        if (cache && kept != cache->constEnd() && kept->fingerprint == document.fingerprint &&
            kept->modifiedAt == document.modifiedAt)
            fresh.insert(document.url, *kept);
        else
            parse.push_back(&document);
    }
    // A launch parses every note: that work spreads over the pool.
    if (parse.size() > 64) {
        const auto parsed = QtConcurrent::blockingMapped<std::vector<NoteItemFields>>(
            &core::leafPool(), parse, [](const NoteDocument *document) { return fieldsOf(*document); });
        for (size_t i = 0; i < parse.size(); ++i) fresh.insert(parse[i]->url, parsed[i]);
    } else {
        for (const NoteDocument *document : parse) fresh.insert(document->url, fieldsOf(*document));
    }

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
            const NoteItemFields &fields = *fresh.constFind((*found)->url);
            item.title = fields.title;
            fillFromDocument(item, **found, fields);
        } else if ((item.notePath && scan.unreadablePaths.contains(path)) || wholeFolderSeen) {
            item.noteReadError = unavailable;
        } else {
            item.noteReadError.reset(); // a partial scan proves nothing
        }
        anyReadError = anyReadError || item.noteReadError.has_value();
    }

    const QString fileSource = L10n::shell(ShellUIKey::workspace_file);
    snapshot.drafts.reserve(snapshot.drafts.size() + scan.documents.size());
    for (const NoteDocument &document : scan.documents) {
        if (known.contains(document.url) || hidden.contains(document.url)) continue;
        const NoteItemFields &fields = *fresh.constFind(document.url);
        KnowledgeDraft item(fields.stableID, fields.modified, fields.title, fileSource);
        item.textOnly = true;
        item.state = KnowledgeDraft::State::archived;
        item.recognition = KnowledgeDraft::Recognition::ready;
        fillFromDocument(item, document, fields);
        snapshot.drafts.append(std::move(item));
    }
    // A note that is there but could not be read is listed with the reason,
    // not left out: the user would otherwise never learn of it. Sorted, so
    // the rows keep their order from one refresh to the next.
    QStringList unreadable(scan.unreadablePaths.cbegin(), scan.unreadablePaths.cend());
    unreadable.sort();
    for (const QString &path : std::as_const(unreadable)) {
        if (known.contains(path) || hidden.contains(path)) continue;
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        const qsizetype dot = name.lastIndexOf(u'.');
        // Dated by the file, so that an unchanged folder gives equal rows.
        const QFileInfo file(path);
        KnowledgeDraft item(NoteDocument::stableID(path), file.exists() ? referenceDate(file.lastModified()) : 0,
                            dot > 0 ? name.left(dot) : name, fileSource);
        item.textOnly = true;
        item.state = KnowledgeDraft::State::archived;
        item.recognition = KnowledgeDraft::Recognition::ready;
        item.notePath = path;
        item.noteReadError = scan.unreadableReasons.value(path, unavailable);
        snapshot.drafts.append(std::move(item));
        anyReadError = true;
    }
    if (cache) *cache = std::move(fresh);

    if (scan.limited)
        return {true, indexLimitNotice(scan.notesLeftOut, scan.listingLimited), true, scan.notesLeftOut,
                scan.listingLimited};
    const QString notice = scan.warnings.isEmpty()
                               ? L10n::shell(ShellUIKey::workspace_refreshed)
                               : L10n::count(ShellUIKey::workspace_warningCount, scan.warnings.size());
    return {!scan.warnings.isEmpty() || anyReadError, notice};
}

QString indexLimitNotice(qsizetype leftOut, bool atLeast) {
    if (leftOut <= 0) return L10n::shell(ShellUIKey::workspace_indexLimit);
    return L10n::count(atLeast ? ShellUIKey::workspace_indexLimitCountAtLeast : ShellUIKey::workspace_indexLimitCount,
                       leftOut, {QString::number(leftOut)});
}

KnowledgeDraft noteItem(const NoteDocument &document) {
    const NoteItemFields fields = fieldsOf(document);
    KnowledgeDraft item(fields.stableID, fields.modified, fields.title, L10n::shell(ShellUIKey::workspace_file));
    item.textOnly = true;
    item.state = KnowledgeDraft::State::archived;
    item.recognition = KnowledgeDraft::Recognition::ready;
    fillFromDocument(item, document, fields);
    return item;
}

void markLibraryFailure(const QString &description, WorkspaceSnapshot &snapshot) {
    for (KnowledgeDraft &item : snapshot.drafts)
        if (item.state == KnowledgeDraft::State::archived) item.noteReadError = description;
}

} // namespace tessaron
