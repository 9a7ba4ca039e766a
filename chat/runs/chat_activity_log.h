#pragma once

// Where the chat lists its long work (file imports, image imports, text
// recognition, summaries) for the task center: entries of the task log.
// Main thread only.

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

class ExperienceTasks;

// The task log of a chat whose store is in `storeDirectory`: the
// application's own for the default folder; any other folder keeps its own
// task history beside its conversations.
std::shared_ptr<ExperienceTasks> chatTaskLog(const QString &storeDirectory);

// Inserts a running entry of `kind` in phase preparing (its source the
// conversation, when given) with its cancel and open actions, and saves.
QUuid beginChatTask(ExperienceTasks &log, const QString &kind, const std::optional<QUuid> &conversation,
                    std::function<void()> cancel, std::function<void()> open);

} // namespace tessaron
