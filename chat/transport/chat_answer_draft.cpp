#include "chat/transport/chat_answer_draft.h"

#include "knowledge/notes/note_presentation.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

KnowledgeDraft knowledgeDraft(const ChatTurn &turn) {
    KnowledgeDraft draft(QUuid::createUuid(), referenceNow(), NotePresentation::answerTitle(turn.answer),
                         L10n::ai(AIUIKey::chat_sourcePrefix) + turn.service);
    QString text = turn.answer + L10n::ai(AIUIKey::chat_sourceQuestion) + turn.question;
    if (!turn.context.isEmpty()) {
        QStringList lines;
        for (const ChatContext &item : turn.context) lines << QStringLiteral("- ") + item.title;
        text += L10n::ai(AIUIKey::chat_sourceReferences) + lines.join(QLatin1Char('\n'));
    }
    draft.text = text;
    draft.recognition = KnowledgeDraft::Recognition::ready;
    draft.textOnly = true;
    draft.authoredMarkdown = true;
    return draft;
}

} // namespace tessaron
