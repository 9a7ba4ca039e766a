#include "chat/transport/chat_reply_phase.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tessaron::ChatReplyPhases {

std::optional<ChatReplyPhase> parseCLIEventLine(ChatCLIEventState &state) {
    const QJsonDocument document = QJsonDocument::fromJson(state.pendingLine);
    if (!document.isObject() || document.object().isEmpty()) return std::nullopt;
    const QJsonObject event = document.object();
    const QJsonValue type = event.value(QStringLiteral("type"));
    if (!type.isString()) return std::nullopt;
    if (type.toString() == QLatin1String("turn.started")) return ChatReplyPhase::replying;
    const QJsonValue item = event.value(QStringLiteral("item"));
    if (!item.isObject()) return std::nullopt;
    const QJsonObject object = item.toObject();
    if (object.value(QStringLiteral("type")).toString() != QLatin1String("web_search")) return std::nullopt;
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isString()) return std::nullopt;
    if (type.toString() == QLatin1String("item.started") || type.toString() == QLatin1String("item.updated")) {
        state.activeSearches.insert(id.toString());
        return ChatReplyPhase::searchingWeb;
    }
    if (type.toString() == QLatin1String("item.completed")) {
        state.activeSearches.remove(id.toString());
        return state.activeSearches.isEmpty() ? ChatReplyPhase::organizingSearchResults : ChatReplyPhase::searchingWeb;
    }
    return std::nullopt;
}

void parseCLIEvents(const QByteArray &chunk, const std::function<void(ChatReplyPhase)> &onPhase,
                    ChatCLIEventState &state) {
    qsizetype start = 0;
    for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n', start)) {
        state.pendingLine.append(chunk.constData() + start, end - start);
        if (const std::optional<ChatReplyPhase> phase = parseCLIEventLine(state); phase && *phase != state.lastPhase) {
            state.lastPhase = *phase;
            if (onPhase) onPhase(*phase);
        }
        state.pendingLine.clear();
        start = end + 1;
    }
    state.pendingLine.append(chunk.constData() + start, chunk.size() - start);
}

} // namespace tessaron::ChatReplyPhases
