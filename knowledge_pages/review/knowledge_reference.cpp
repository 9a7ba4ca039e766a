#include "knowledge_pages/review/knowledge_reference.h"

#include "core/hashing.h"
#include "core/json_coding.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <QSet>

#include <algorithm>

namespace tessaron {

KnowledgeReferenceError::KnowledgeReferenceError(Case c)
    : Error(QStringLiteral("knowledgeReference"), c, QStringLiteral("knowledge reference refused")) {}

std::optional<QString> KnowledgeReferenceError::errorDescription() const {
    return kind() == noText ? L10n::ai(AIUIKey::chat_ocrRequired) : L10n::ai(AIUIKey::content_sourceLimit);
}

bool KnowledgeReferencePlan::isEligible(const KnowledgeDraft &draft) {
    return !draft.noteReadError && draft.state != KnowledgeDraft::State::skipped &&
           draft.recognition != KnowledgeDraft::Recognition::pending && !draft.text.trimmed().isEmpty();
}

QString KnowledgeReferencePlan::referenceText(const KnowledgeDraft &draft) {
    const auto shell = [](ShellUIKey key) { return L10n::shell(key); };
    QStringList parts;
    parts << shell(ShellUIKey::reference_materialPrefix) + draft.title;
    if (!draft.source.isEmpty()) parts << shell(ShellUIKey::shared_knowledge_capture_sourcePrefix) + draft.source;
    if (!draft.project.isEmpty()) parts << shell(ShellUIKey::reference_projectPrefix) + draft.project;
    parts << shell(ShellUIKey::reference_collectedPrefix) +
                 L10n::interfaceFormatted(core::fromReferenceSeconds(draft.capturedAt), DateStyle::shortStyle,
                                          DateStyle::shortStyle);
    if (draft.state != KnowledgeDraft::State::archived)
        parts << shell(ShellUIKey::reference_inbox);
    else
        parts << (draft.noteFingerprint ? shell(ShellUIKey::reference_original)
                                        : shell(ShellUIKey::reference_snapshot));
    if (!draft.confirmedSummary.isEmpty()) parts << shell(ShellUIKey::reference_summaryPrefix) + draft.confirmedSummary;
    if (draft.recognition == KnowledgeDraft::Recognition::failed) parts << shell(ShellUIKey::recognition_partial);
    parts << shell(ShellUIKey::reference_bodyPrefix) + draft.text;
    return parts.join(QStringLiteral("\n\n"));
}

KnowledgeReferenceContext KnowledgeReferencePlan::context(const QString &title, const QString &text,
                                                          std::optional<QUuid> knowledgeID,
                                                          std::optional<QUuid> workID) {
    // Bytes first: cheap, and it bounds the character count that follows.
    if (text.toUtf8().size() > byteLimit) throw KnowledgeReferenceError(KnowledgeReferenceError::tooLarge);
    const int characters = userCharacterCount(text);
    if (characters > characterLimit) throw KnowledgeReferenceError(KnowledgeReferenceError::tooLarge);
    KnowledgeReferenceContext context;
    context.title = title;
    context.knowledgeID = knowledgeID;
    context.workID = workID;
    context.sourceTruncated = characters > sendLimit;
    context.text = context.sourceTruncated ? leadingCharacters(text, sendLimit) : text;
    if (context.sourceTruncated) {
        context.retainedDigest = core::sha256Hex(text.toUtf8());
        context.retainedText = text;
    }
    return context;
}

KnowledgeReferencePlan KnowledgeReferencePlan::make(const QList<KnowledgeDraft> &drafts) {
    KnowledgeReferencePlan plan;
    plan.id = QUuid::createUuid();
    if (drafts.isEmpty() || drafts.size() > draftLimit) throw KnowledgeReferenceError(KnowledgeReferenceError::noText);
    QSet<QUuid> ids;
    for (const auto &draft : drafts) ids.insert(draft.id);
    if (ids.size() != drafts.size()) throw KnowledgeReferenceError(KnowledgeReferenceError::noText);
    for (const auto &draft : drafts)
        if (!isEligible(draft)) throw KnowledgeReferenceError(KnowledgeReferenceError::noText);
    plan.drafts = drafts;
    QStringList blocks;
    for (const auto &draft : drafts) blocks << referenceText(draft);
    for (const QString &block : blocks) plan.truncated = plan.truncated || userCharacterCount(block) > sendLimit;
    for (qsizetype i = 0; i < drafts.size(); ++i)
        plan.references << context(drafts[i].title, blocks[i], drafts[i].id, std::nullopt);
    return plan;
}

bool KnowledgeReferencePlan::isCurrent(const WorkspaceSnapshot &snapshot) const {
    if (snapshot.drafts.isEmpty()) return false;
    for (const auto &draft : drafts) {
        const bool found = std::any_of(snapshot.drafts.begin(), snapshot.drafts.end(), [&](const KnowledgeDraft &d) {
            return d.id == draft.id && d.revision == draft.revision && d == draft;
        });
        if (!found) return false;
    }
    return true;
}

namespace {

QString workText(const KnowledgeReferenceWork &work) {
    return L10n::ai(AIUIKey::knowledge_draft) + QStringLiteral(" \u00B7 ") + work.title + QStringLiteral("\n\n") +
           work.body;
}

} // namespace

QString KnowledgeReferenceSource::id() const {
    return isNote() ? QStringLiteral("note:") + core::uuidString(note().id)
                    : QStringLiteral("work:") + core::uuidString(work().identity());
}

QString KnowledgeReferenceSource::title() const {
    return isNote() ? note().title : work().title;
}

QString KnowledgeReferenceSource::body() const {
    return isNote() ? note().text : work().body;
}

ReferenceDate KnowledgeReferenceSource::date() const {
    return isNote() ? note().capturedAt : work().updatedAt;
}

QString KnowledgeReferenceSource::kindLabel() const {
    if (!isNote()) return L10n::ai(AIUIKey::knowledge_draft);
    return note().state == KnowledgeDraft::State::archived ? L10n::ai(AIUIKey::attachment_archived)
                                                           : L10n::ai(AIUIKey::attachment_inbox);
}

KnowledgeDraft KnowledgeReferenceSource::searchDraft() const {
    if (isNote()) return note();
    const KnowledgeReferenceWork &w = work();
    KnowledgeDraft draft(w.versionID, w.updatedAt, w.title, QString());
    draft.text = w.body;
    draft.textOnly = true;
    draft.recognition = KnowledgeDraft::Recognition::ready;
    return draft;
}

bool KnowledgeReferenceSource::isTruncated() const {
    if (!isNote()) return userCharacterCount(workText(work())) > KnowledgeReferencePlan::sendLimit;
    try {
        return KnowledgeReferencePlan::make({note()}).truncated;
    } catch (const KnowledgeReferenceError &) {
        return false;
    }
}

KnowledgeReferenceContext KnowledgeReferenceSource::chatContext() const {
    if (isNote()) return KnowledgeReferencePlan::make({note()}).references.first();
    const KnowledgeReferenceWork &w = work();
    if (w.body.trimmed().isEmpty()) throw KnowledgeReferenceError(KnowledgeReferenceError::noText);
    return KnowledgeReferencePlan::context(w.title, workText(w), std::nullopt, w.identity());
}

bool KnowledgeReferenceSource::operator==(const KnowledgeReferenceSource &other) const {
    if (isNote() != other.isNote()) return false;
    return isNote() ? note() == other.note() : work() == other.work();
}

KnowledgeReferenceCatalog::KnowledgeReferenceCatalog(const QList<KnowledgeDraft> &drafts,
                                                     const QList<KnowledgeReferenceWork> &works) {
    QList<KnowledgeDraft> eligible;
    QHash<QUuid, qsizetype> archived;
    for (const auto &draft : drafts) {
        if (!KnowledgeReferencePlan::isEligible(draft)) continue;
        if (draft.state == KnowledgeDraft::State::archived) archived.insert(draft.id, eligible.size());
        eligible << draft;
    }
    QList<KnowledgeReferenceSource> listed;
    QSet<QUuid> claimed;
    for (const auto &work : works) {
        const bool hasNote = work.noteID && archived.contains(*work.noteID);
        if (!work.body.trimmed().isEmpty() && (!hasNote || work.differsFromNote))
            listed << KnowledgeReferenceSource{work};
        if (hasNote) {
            listed << KnowledgeReferenceSource{eligible[archived.value(*work.noteID)]};
            claimed.insert(*work.noteID);
        }
    }
    // Archived notes no work claims, then the inbox.
    for (const auto &draft : eligible)
        if (draft.state == KnowledgeDraft::State::archived && !claimed.contains(draft.id))
            listed << KnowledgeReferenceSource{draft};
    for (const auto &draft : eligible)
        if (draft.state != KnowledgeDraft::State::archived) listed << KnowledgeReferenceSource{draft};

    QSet<QString> seen;
    QList<std::pair<QString, KnowledgeReferenceSource>> unique;
    for (const auto &source : listed) {
        const QString id = source.id();
        if (seen.contains(id)) continue;
        seen.insert(id);
        unique.append({id, source});
    }
    std::sort(unique.begin(), unique.end(), [](const auto &a, const auto &b) {
        if (a.second.date() != b.second.date()) return a.second.date() > b.second.date();
        return a.first < b.first;
    });
    QList<KnowledgeDraft> noteDrafts, workDrafts;
    for (const auto &[id, source] : unique) {
        if (source.isNote()) {
            noteSources_.insert(source.note().id, sources_.size());
            noteDrafts << source.searchDraft();
        } else {
            workSources_.insert(source.work().versionID, sources_.size());
            workDrafts << source.searchDraft();
        }
        sources_ << source;
    }
    noteIndex_ = KnowledgeSearchIndex(noteDrafts, true);
    workIndex_ = KnowledgeSearchIndex(workDrafts, true);
}

QList<KnowledgeReferenceCatalog::Hit> KnowledgeReferenceCatalog::search(const QString &query) const {
    struct Scored {
        Hit hit;
        int score;
        qsizetype order;
    };
    QList<Scored> scored;
    auto collect = [&](const KnowledgeSearchIndex &index, const QHash<QUuid, qsizetype> &map) {
        for (const auto &hit : index.search(query, std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
                                            KnowledgeSearchIndex::Order::relevance)) {
            const auto at = map.constFind(hit.draft.id);
            if (at == map.constEnd()) continue;
            scored.append({Hit{sources_[*at], hit.excerpt}, hit.score, *at});
        }
    };
    collect(noteIndex_, noteSources_);
    collect(workIndex_, workSources_);
    // Score first; ties keep the catalog order (newest, then identifier).
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        if (a.score != b.score) return a.score > b.score;
        return a.order < b.order;
    });
    QList<Hit> hits;
    for (const auto &s : scored) hits << s.hit;
    return hits;
}

} // namespace tessaron
