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

// The task log of a chat whose store is in `storeDirectory`, kept beside its
// conversations: for a chat whose runs were not made with a log of their own
// (the application makes its chat's runs with its task log).
std::shared_ptr<ExperienceTasks> chatTaskLog(const QString &storeDirectory);

// Inserts a running entry of `kind` in phase preparing (its source the
// conversation, when given) with its cancel and open actions, and saves.
QUuid beginChatTask(ExperienceTasks &log, const QString &kind, const std::optional<QUuid> &conversation,
                    std::function<void()> cancel, std::function<void()> open);

} // namespace tessaron
