#include "chat/runs/chat_activity_log.h"

#include "core/launch_hooks.h"

#include "core/error.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

namespace {

ChatActivityLogFactory &factory() {
    static ChatActivityLogFactory instance;
    return instance;
}

std::function<void()> &pageOpener() {
    static std::function<void()> instance;
    return instance;
}

bool isCancellation(const std::exception &error) {
    auto *e = dynamic_cast<const Error *>(&error);
    return e && e->domain() == QLatin1String("cancelled");
}

} // namespace

void setChatActivityLogFactory(ChatActivityLogFactory f) {
    factory() = std::move(f);
}
const core::LaunchHook setChatActivityLogFactoryHook{"setChatActivityLogFactory", [] { return bool(factory()); }};

std::shared_ptr<ChatActivityLog> makeChatActivityLog(const QString &storeDirectory) {
    if (factory())
        if (auto log = factory()(storeDirectory)) return log;
    return std::make_shared<MemoryChatActivityLog>();
}

void openChatPage() {
    if (pageOpener()) return pageOpener()();
    WorkspaceWindowController::shared().show(WorkspacePage::chat);
}

QUuid MemoryChatActivityLog::begin(const QString &kind, const std::optional<QUuid> &conversation,
                                   std::function<void()> cancel, std::function<void()> open) {
    Entry e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.conversation = conversation;
    entries_.insert(entries_.begin(), e);
    if (cancel) cancellations_.insert(e.id, std::move(cancel));
    if (open) openers_.insert(e.id, std::move(open));
    return e.id;
}

bool MemoryChatActivityLog::isRunning(const QUuid &id) const {
    return cancellations_.contains(id);
}

void MemoryChatActivityLog::setDetail(const QUuid &id, const QString &text) {
    if (Entry *e = find(id)) e->detail = text;
}

void MemoryChatActivityLog::finish(const QUuid &id, const std::exception *error) {
    Entry *e = find(id);
    if (!e) return;
    ++e->finishCalls;
    if (e->state != QLatin1String("running")) return;
    if (!error) {
        e->state = QStringLiteral("done");
    } else if (isCancellation(*error)) {
        e->state = QStringLiteral("cancelled");
    } else {
        e->state = QStringLiteral("failed");
        auto *component = dynamic_cast<const Error *>(error);
        e->failure = component ? component->domain() + QLatin1Char(':') + QString::number(component->code())
                               : QStringLiteral("unknown");
    }
    e->detail.clear();
    cancellations_.remove(id);
}

void MemoryChatActivityLog::cancel(const QUuid &id) {
    if (const auto action = cancellations_.value(id)) action();
}

void MemoryChatActivityLog::open(const QUuid &id) {
    if (const auto action = openers_.value(id)) action();
}

const MemoryChatActivityLog::Entry *MemoryChatActivityLog::entry(const QUuid &id) const {
    for (const Entry &e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

MemoryChatActivityLog::Entry *MemoryChatActivityLog::find(const QUuid &id) {
    for (Entry &e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

} // namespace tessaron
