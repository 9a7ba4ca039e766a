#include "chat/runs/chat_activity_log.h"

#include "chat/store/chat_store.h"
#include "tasks/task_log.h"

#include <QDir>

namespace tessaron {

std::shared_ptr<ExperienceTasks> chatTaskLog(const QString &storeDirectory) {
    return std::make_shared<ExperienceTasks>(QDir(storeDirectory).filePath(QStringLiteral("task-history.json")));
}

QUuid beginChatTask(ExperienceTasks &log, const QString &kind, const std::optional<QUuid> &conversation,
                    std::function<void()> cancel, std::function<void()> open) {
    std::optional<ExperienceTasks::Source> source;
    if (conversation) source = ExperienceTasks::Source{ExperienceTasks::Source::Kind::chat, *conversation};
    return log.begin(kind, source, std::move(cancel), std::move(open));
}

} // namespace tessaron
