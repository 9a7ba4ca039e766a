#include "chat/attachments/chat_text_context.h"

#include "chat/runs/chat_text_summary.h"

namespace tessaron {

void checkChatSourceLimits(const QString &text) {
    if (text.size() > 8'000'000 || text.toUtf8().size() > 8'000'000 || characterCount(text) > 2'000'000)
        throw ChatTextSummaryFailure(ChatTextSummaryFailure::tooLarge);
}

ChatContext makeChatTextContext(const QString &text, const QString &title) {
    checkChatSourceLimits(text);
    ChatContext item;
    item.title = title;
    item.text = leadingCharacters(text, kChatContextCharacters);
    const bool truncated = item.text.size() < text.size();
    item.sourceTruncated = truncated;
    if (truncated) item.retainedSource = ChatRetainedSource::make(text);
    return item;
}

} // namespace tessaron
