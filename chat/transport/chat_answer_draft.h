#pragma once

// A finished chat turn as a captured knowledge item: the answer, then the
// question it answered and the titles of the references it carried.

#include "chat/store/chat_records.h"
#include "knowledge/store/knowledge_draft.h"

namespace tessaron {

KnowledgeDraft knowledgeDraft(const ChatTurn &turn);

} // namespace tessaron
