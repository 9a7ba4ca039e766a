#pragma once

// What a local agent is doing while it answers, read from the JSON event
// lines it prints: the start of its turn, and the start and end of the web
// searches it runs.

#include "chat/transport/chat_request.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tessaron {

// One agent run's parser state.
struct ChatCLIEventState {
    QByteArray pendingLine;
    QSet<QString> activeSearches;
    ChatReplyPhase lastPhase = ChatReplyPhase::connecting;
};

namespace ChatReplyPhases {
// Feeds output bytes; each completed line that changes the phase is reported
// once, on the calling thread, in output order. An unterminated line waits.
void parseCLIEvents(const QByteArray &chunk, const std::function<void(ChatReplyPhase)> &onPhase,
                    ChatCLIEventState &state);
// The phase one line (the state's pending line) stands for, if any.
std::optional<ChatReplyPhase> parseCLIEventLine(ChatCLIEventState &state);
} // namespace ChatReplyPhases

} // namespace tessaron
