#include "ai/agent_output.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace tessaron {

namespace {

constexpr qint64 kOutputLimit = 2'000'000;

QList<QJsonObject> jsonLines(const QByteArray &output) {
    QList<QJsonObject> objects;
    const QString text = QString::fromUtf8(output);
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (document.isObject()) objects << document.object();
    }
    return objects;
}

bool containsAny(const QString &text, std::initializer_list<const char *> phrases) {
    for (const char *p : phrases)
        if (text.contains(QLatin1String(p))) return true;
    return false;
}

} // namespace

LocalCLIError::Case classifyAgentFailure(const QByteArray &output, LocalCLITool tool) {
    if (tool != LocalCLITool::codex || output.size() > kOutputLimit) return LocalCLIError::failed;
    for (const QJsonObject &line : jsonLines(output)) {
        const QString type = line.value(QStringLiteral("type")).toString();
        if (type != QLatin1String("error") && type != QLatin1String("turn.failed")) continue;
        QString message;
        if (line.value(QStringLiteral("message")).isString())
            message = line.value(QStringLiteral("message")).toString();
        else if (line.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).isString())
            message = line.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        message = message.toLower();
        if (containsAny(message, {"image", "vision"}) &&
            containsAny(message, {"not support", "doesn't support", "cannot accept", "unsupported"}))
            return LocalCLIError::imageUnsupported;
        if (message.contains(QLatin1String("model_not_found"))) return LocalCLIError::modelUnavailable;
        if (message.contains(QLatin1String("model")) &&
            containsAny(message, {"not supported", "does not exist", "unknown model"}))
            return LocalCLIError::modelUnavailable;
    }
    return LocalCLIError::failed;
}

QString parseAgentAnswer(const QByteArray &output, LocalCLITool tool) {
    if (output.size() > kOutputLimit) throw LocalCLIError(LocalCLIError::outputLimit);
    if (tool == LocalCLITool::codex) {
        bool completed = false;
        std::optional<QString> candidate;
        for (const QJsonObject &line : jsonLines(output)) {
            const QJsonValue type = line.value(QStringLiteral("type"));
            if (!type.isString()) continue;
            if (type == QJsonValue(QStringLiteral("turn.failed")))
                throw LocalCLIError(classifyAgentFailure(output, tool));
            if (type == QJsonValue(QStringLiteral("turn.completed"))) completed = true;
            if (type == QJsonValue(QStringLiteral("item.completed"))) {
                const QJsonObject item = line.value(QStringLiteral("item")).toObject();
                if (item.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("agent_message"))) {
                    const QJsonValue text = item.value(QStringLiteral("text"));
                    candidate = text.isString() ? std::optional<QString>(text.toString()) : std::nullopt;
                }
            }
        }
        if (!completed) throw LocalCLIError(classifyAgentFailure(output, tool));
        if (!candidate || candidate->trimmed().isEmpty()) throw LocalCLIError(LocalCLIError::empty);
        return *candidate;
    }
    std::optional<QJsonObject> object;
    const QJsonDocument whole = QJsonDocument::fromJson(output);
    if (whole.isObject()) object = whole.object();
    if (!object && tool == LocalCLITool::claude) {
        const QList<QJsonObject> lines = jsonLines(output);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->value(QStringLiteral("type")) == QJsonValue(QStringLiteral("result"))) {
                object = *it;
                break;
            }
    }
    if (!object) throw LocalCLIError(LocalCLIError::failed);
    if (object->contains(QStringLiteral("error")) || object->value(QStringLiteral("is_error")) == QJsonValue(true))
        throw LocalCLIError(LocalCLIError::failed);
    QJsonValue answer;
    if (tool == LocalCLITool::claude) {
        if (object->value(QStringLiteral("type")) != QJsonValue(QStringLiteral("result")) ||
            object->value(QStringLiteral("subtype")) != QJsonValue(QStringLiteral("success")))
            throw LocalCLIError(LocalCLIError::failed);
        answer = object->value(QStringLiteral("result"));
    } else {
        answer = object->value(QStringLiteral("response"));
    }
    if (!answer.isString() || answer.toString().trimmed().isEmpty()) throw LocalCLIError(LocalCLIError::empty);
    return answer.toString();
}

} // namespace tessaron
