#include "chat/chat_model.h"

namespace tessaron {

ChatModel &ChatModel::shared() {
    static ChatModel *instance = new ChatModel();
    return *instance;
}

} // namespace tessaron
