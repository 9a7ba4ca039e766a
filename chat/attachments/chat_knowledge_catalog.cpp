#include "chat/attachments/chat_knowledge_catalog.h"

#include "chat/attachments/chat_text_context.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <algorithm>

namespace tessaron {

namespace {

QString oneLine(const QString &text, qsizetype from, int length) {
    QString out = text.mid(std::max<qsizetype>(0, from), length).simplified();
    if (from > 0) out.prepend(QStringLiteral("\u2026"));
    return out;
}

} // namespace

QString KnowledgeReferenceSource::id() const {
    return QStringLiteral("note:") + note.id.toString(QUuid::WithoutBraces).toUpper();
}

QString KnowledgeReferenceSource::kindLabel() const {
    return L10n::ai(note.state == KnowledgeDraft::State::archived ? AIUIKey::attachment_archived
                                                                  : AIUIKey::attachment_inbox);
}

bool KnowledgeReferenceSource::isTruncated() const {
    return characterCount(note.text) > kChatContextCharacters;
}

ChatContext KnowledgeReferenceSource::chatContext() const {
    if (trimmedText(note.text).isEmpty()) throw ChatError(ChatError::noText);
    ChatContext item = makeChatTextContext(note.text, note.title);
    item.knowledgeID = note.id;
    return item;
}

KnowledgeReferenceCatalog::KnowledgeReferenceCatalog(const QList<KnowledgeDraft> &drafts) {
    QList<KnowledgeDraft> notes;
    for (const KnowledgeDraft &d : drafts)
        if (d.state != KnowledgeDraft::State::skipped) notes.append(d);
    std::stable_sort(notes.begin(), notes.end(),
                     [](const KnowledgeDraft &a, const KnowledgeDraft &b) { return a.recentDate() > b.recentDate(); });
    for (const KnowledgeDraft &d : notes) sources_.append({d});
}

QList<KnowledgeReferenceCatalog::Hit> KnowledgeReferenceCatalog::search(const QString &query) const {
    const QStringList words = query.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<Hit> titleHits, textHits;
    for (const KnowledgeReferenceSource &s : sources_) {
        bool all = true, inTitle = true;
        qsizetype first = -1;
        for (const QString &w : words) {
            const bool t = s.note.title.contains(w, Qt::CaseInsensitive);
            const qsizetype at = s.note.text.indexOf(w, 0, Qt::CaseInsensitive);
            if (!t && at < 0) {
                all = false;
                break;
            }
            inTitle = inTitle && t;
            if (at >= 0 && (first < 0 || at < first)) first = at;
        }
        if (!all) continue;
        const Hit hit{s, oneLine(s.note.text, first > 40 ? first - 40 : 0, 160)};
        (words.isEmpty() || inTitle ? titleHits : textHits).append(hit);
    }
    return titleHits + textHits;
}

} // namespace tessaron
