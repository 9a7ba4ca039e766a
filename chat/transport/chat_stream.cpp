#include "chat/transport/chat_stream.h"

#include "ai/ai_errors.h"
#include "chat/transport/chat_request.h"
#include "core/serial_queue.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <future>

namespace tessaron {

namespace {

constexpr qint64 kFlushMilliseconds = 60;

// The answer outgrew what a chat keeps of one answer: the model did not stop.
AIResponseError incomplete(const ChatStreamState &state) {
    return AIResponseError::cutAtOwnLimit(state.text);
}

AIError unavailable(AIUIKey key, const QStringList &arguments = {}) {
    return AIError(AIError::modelUnavailable, L10n::ai(key, arguments));
}

QString textOf(const QJsonValue &value) {
    return value.isString() ? value.toString() : QString();
}

QJsonObject firstObject(const QJsonValue &array) {
    if (!array.isArray() || array.toArray().isEmpty()) return {};
    return array.toArray().first().toObject();
}

// Runs on the GUI thread and waits there, so updates arrive in order.
void deliver(const ChatTextCallback &onText, const QString &text) {
    if (!onText) return;
    if (core::isMainThread()) return onText(text);
    std::promise<void> done;
    core::runOnMainThread([&] {
        onText(text);
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace

namespace ChatStream {

bool parseStreamEvent(const QString &json, ChatStreamState &state) {
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parse);
    // One malformed event costs only itself: the answer goes on with the next.
    if (parse.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject event = document.object();
    if (event.contains(QStringLiteral("error")) ||
        textOf(event.value(QStringLiteral("type"))) == QLatin1String("error"))
        throw AIStreamError(event);
    QString text;
    std::optional<AIUIKey> stop;
    switch (state.format) {
    case ChatStreamFormat::openAICompatible: {
        const QJsonObject choice = firstObject(event.value(QStringLiteral("choices")));
        text = textOf(choice.value(QStringLiteral("delta")).toObject().value(QStringLiteral("content")));
        const QJsonValue reason = choice.value(QStringLiteral("finish_reason"));
        if (reason.isString()) {
            if (reason.toString() == QLatin1String("stop"))
                state.finished = true;
            else
                stop = AIUIKey::chat_incompleteLimit;
        }
        break;
    }
    case ChatStreamFormat::anthropic: {
        const QString type = textOf(event.value(QStringLiteral("type")));
        if (type == QLatin1String("content_block_delta")) {
            const QJsonObject delta = event.value(QStringLiteral("delta")).toObject();
            if (textOf(delta.value(QStringLiteral("type"))) == QLatin1String("text_delta"))
                text = textOf(delta.value(QStringLiteral("text")));
        } else if (type == QLatin1String("content_block_start")) {
            const QJsonObject block = event.value(QStringLiteral("content_block")).toObject();
            if (textOf(block.value(QStringLiteral("type"))) == QLatin1String("text"))
                text = textOf(block.value(QStringLiteral("text")));
        } else if (type == QLatin1String("message_delta")) {
            const QJsonValue reason =
                event.value(QStringLiteral("delta")).toObject().value(QStringLiteral("stop_reason"));
            if (reason.isString() && reason.toString() != QLatin1String("end_turn") &&
                reason.toString() != QLatin1String("stop_sequence"))
                throw unavailable(AIUIKey::chat_incomplete);
        } else if (type == QLatin1String("message_stop")) {
            state.finished = true;
        }
        break;
    }
    case ChatStreamFormat::gemini: {
        const QJsonObject candidate = firstObject(event.value(QStringLiteral("candidates")));
        const QJsonValue parts = candidate.value(QStringLiteral("content")).toObject().value(QStringLiteral("parts"));
        if (parts.isArray())
            for (const QJsonValue &part : parts.toArray()) {
                const QJsonObject p = part.toObject();
                if (p.value(QStringLiteral("thought")) != QJsonValue(true))
                    text += textOf(p.value(QStringLiteral("text")));
            }
        const QJsonValue reason = candidate.value(QStringLiteral("finishReason"));
        if (reason.isString()) {
            if (reason.toString() == QLatin1String("STOP"))
                state.finished = true;
            else
                stop = AIUIKey::chat_modelLimit;
        }
        break;
    }
    case ChatStreamFormat::ollama:
        text = textOf(event.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")));
        if (event.value(QStringLiteral("done")) == QJsonValue(true)) {
            state.finished = true;
            if (textOf(event.value(QStringLiteral("done_reason"))) == QLatin1String("length"))
                stop = AIUIKey::chat_lengthLimit;
        }
        break;
    }
    const qint64 bytes = text.toUtf8().size();
    if (state.maxTextBytes - state.textBytes < bytes) throw incomplete(state);
    state.textBytes += bytes;
    state.text += text;
    if (stop) throw unavailable(*stop);
    return !text.isEmpty();
}

bool dispatchStreamEvent(ChatStreamState &state) {
    if (state.dataLines.isEmpty()) return false;
    const QString joined = state.dataLines.join(QLatin1Char('\n'));
    state.dataLines.clear();
    state.eventBytes = 0;
    if (joined == QLatin1String("[DONE]")) {
        state.finished = true;
        return false;
    }
    return parseStreamEvent(joined, state);
}

bool parseStreamLine(ChatStreamState &state) {
    if (state.line.endsWith('\r')) state.line.chop(1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString line = decoder(state.line);
    state.line.clear();
    // A line that is not UTF-8 is a malformed event of its own, skipped.
    if (decoder.hasError()) return false;
    if (state.format == ChatStreamFormat::ollama) return line.isEmpty() ? false : parseStreamEvent(line, state);
    if (line.isEmpty()) return dispatchStreamEvent(state);
    if (!line.startsWith(QLatin1String("data:"))) return false;
    QString payload = line.mid(5);
    state.eventBytes += payload.toUtf8().size() + 1;
    if (state.eventBytes > state.maxEventBytes) throw incomplete(state);
    if (payload.startsWith(QLatin1Char(' '))) payload.remove(0, 1);
    state.dataLines.append(payload);
    return false;
}

QString finishStream(ChatStreamState &state) {
    // The last event may have broken off with the connection: then it is
    // skipped as malformed, and the stream counts as cut, not misread.
    if (!state.line.isEmpty()) parseStreamLine(state);
    if (!state.dataLines.isEmpty()) dispatchStreamEvent(state);
    if (state.finished) {
        if (state.text.trimmed().isEmpty()) throw AIError(AIError::badResponse);
        return state.text;
    }
    if (state.text.isEmpty()) throw unavailable(AIUIKey::chat_earlyEnd);
    throw AIResponseError::cutInTransit(state.text);
}

bool feed(ChatStreamState &state, const char *data, qsizetype size, const std::function<void()> &onTextAppended) {
    for (qsizetype i = 0; i < size; ++i) {
        if (++state.receivedBytes > state.maxStreamBytes) throw incomplete(state);
        if (state.line.size() >= state.maxEventBytes) throw incomplete(state);
        if (data[i] != '\n') {
            // Copy the run up to the next line feed at once; the limits above hold for each byte of it.
            const char *end = static_cast<const char *>(memchr(data + i, '\n', size_t(size - i)));
            qsizetype run = (end ? end - data : size) - i;
            run = std::min<qsizetype>(run, state.maxEventBytes - state.line.size());
            run = std::min<qsizetype>(run, state.maxStreamBytes - state.receivedBytes + 1);
            state.line.append(data + i, run);
            state.receivedBytes += run - 1;
            i += run - 1;
            continue;
        }
        if (parseStreamLine(state) && onTextAppended) onTextAppended();
        if (state.finished) return false;
    }
    return true;
}

} // namespace ChatStream

ChatStreamingRequest streamingRequest(const ChatRequest &request) {
    const AIClientSnapshot &client = request.client;
    if (client.remote) {
        ChatStreamingRequest prepared{request.remoteRequest(*client.remote), ChatStreamFormat::openAICompatible};
        QJsonObject body = parseAIReplyObject(prepared.request.body);
        switch (client.remote->provider) {
        case AIProviderKind::anthropic:
            body[QStringLiteral("stream")] = true;
            prepared.format = ChatStreamFormat::anthropic;
            break;
        case AIProviderKind::gemini: {
            QUrl url = appendingPath(validateAIEndpoint(client.remote->base),
                                     QStringLiteral("models/") + client.remote->model +
                                         QStringLiteral(":streamGenerateContent"));
            url.setQuery(QStringLiteral("alt=sse"));
            prepared.request.url = url;
            prepared.format = ChatStreamFormat::gemini;
            break;
        }
        default:
            body[QStringLiteral("stream")] = true;
            break;
        }
        prepared.request.setHeader("Accept", "text/event-stream");
        prepared.request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return prepared;
    }
    if (client.provider == AIProviderKind::ollama) {
        ChatStreamingRequest prepared;
        prepared.format = ChatStreamFormat::ollama;
        prepared.request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/chat").arg(client.ollamaPort));
        prepared.request.method = "POST";
        prepared.request.timeoutSeconds = 120;
        prepared.request.setHeader("Content-Type", "application/json");
        prepared.request.body =
            QJsonDocument(
                QJsonObject{{"model", client.model}, {"stream", true}, {"messages", request.ollamaMessages()}})
                .toJson(QJsonDocument::Compact);
        return prepared;
    }
    throw AIError(AIError::notConfigured);
}

QString streamPrepared(const ChatRequest &request, const ChatStreamingRequest &prepared, const ChatTextCallback &onText,
                       const AICancelCheck &cancel) {
    auto cancelled = [&] { return cancel && cancel(); };
    ChatStreamState state;
    state.format = prepared.format;
    bool plainJSON = false;
    QByteArray whole;
    QElapsedTimer clock;
    clock.start();
    qint64 lastFlush = -1000;
    auto flush = [&] {
        if (clock.elapsed() - lastFlush < kFlushMilliseconds) return;
        deliver(onText, state.text);
        lastFlush = clock.elapsed();
    };
    bool streaming = false;
    // A refusal's body is read (bounded) for what the provider says of it.
    int failedStatus = 0;
    QByteArray retryAfter;
    // Refusals name the service and model the request went to; the local
    // Ollama server has no key to speak of.
    auto name = [&](auto &failure) {
        failure.setServiceName(AIProvider::serviceName(request.client.provider));
        failure.setModelName(request.client.remote ? request.client.remote->model : request.client.model);
        failure.setKeyless(!request.client.remote);
    };
    auto refusal = [&] {
        AIHTTPFailure failure(failedStatus, whole, retryAfter);
        name(failure);
        return failure;
    };
    try {
        streamAIHTTP(
            prepared.request,
            [&](const AIHTTPStreamHead &head) {
                if (head.status == -1) throw unavailable(AIUIKey::chat_httpError, {QStringLiteral("-1")});
                if (head.status >= 400) {
                    failedStatus = head.status;
                    retryAfter = head.retryAfter;
                    return true;
                }
                if (head.status < 200 || head.status > 299)
                    throw unavailable(AIUIKey::chat_httpError, {QString::number(head.status)});
                plainJSON = head.mimeType == "application/json" && request.client.remote.has_value();
                streaming = !plainJSON;
                return true;
            },
            [&](const QByteArray &chunk) {
                if (cancelled()) throw AICancelledError();
                if (failedStatus) {
                    whole += chunk.left(AIHTTPFailure::kBodyLimit - whole.size());
                    return whole.size() < AIHTTPFailure::kBodyLimit;
                }
                if (plainJSON) {
                    if (whole.size() + chunk.size() > kAIReplyLimit) throw AIError(AIError::badResponse);
                    whole += chunk;
                    return true;
                }
                return ChatStream::feed(state, chunk.constData(), chunk.size(), flush);
            },
            cancel, prepared.request.timeoutSeconds, 1800);
        if (cancelled()) throw AICancelledError();
        if (failedStatus) throw refusal();
        if (plainJSON) {
            try {
                const QString text = request.client.remote->parseResponse(whole);
                if (cancelled()) throw AICancelledError();
                deliver(onText, text);
                return text;
            } catch (const AIResponseError &e) {
                if (!e.partialText().isEmpty() && !cancelled()) deliver(onText, e.partialText());
                throw;
            }
        }
        const QString text = ChatStream::finishStream(state);
        deliver(onText, text);
        return text;
    } catch (const AINetworkError &) {
        // A refusal whose body never ended is still the refusal.
        if (failedStatus && !cancelled()) throw refusal();
        if (streaming && !cancelled() && !state.text.isEmpty()) deliver(onText, state.text);
        throw;
    } catch (AIStreamError &e) {
        name(e);
        if (streaming && !cancelled() && !state.text.isEmpty()) deliver(onText, state.text);
        throw;
    } catch (...) {
        if (streaming && !cancelled() && !state.text.isEmpty()) deliver(onText, state.text);
        throw;
    }
}

QString streamReply(const ChatRequest &request, const ChatTextCallback &onText, const AICancelCheck &cancel) {
    switch (request.client.provider) {
    case AIProviderKind::localCLI: {
        const QString text = request.complete(cancel);
        if (cancel && cancel()) throw AICancelledError();
        deliver(onText, text);
        return text;
    }
    case AIProviderKind::onDevice:
        if (cancel && cancel()) throw AICancelledError();
        throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::device_requiresHardware));
    default:
        break;
    }
    if (request.client.provider != AIProviderKind::ollama && !request.client.remote)
        throw AIError(AIError::notConfigured);
    return streamPrepared(request, streamingRequest(request), onText, cancel);
}

} // namespace tessaron
