#pragma once

// A text that becomes a chat context item keeps its first 8,000 characters
// (user-perceived characters), is marked truncated when longer and then keeps
// the whole text as its retained source. Texts over 8,000,000 UTF-8 bytes or
// 2,000,000 characters are refused.

#include "chat/store/chat_records.h"
#include "knowledge/store/knowledge_draft.h"

namespace tessaron {

inline constexpr int kChatContextCharacters = 8000;

// Throws ChatTextSummaryFailure(tooLarge) for a text over the limits.
void checkChatSourceLimits(const QString &text);

// A new item titled `title` with the excerpt, truncation mark and retained
// source of `text` (used untrimmed). Throws as checkChatSourceLimits.
ChatContext makeChatTextContext(const QString &text, const QString &title);

} // namespace tessaron
