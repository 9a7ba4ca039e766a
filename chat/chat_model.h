#pragma once

// Placeholder of the chat model: what the quit gate asks of it.

#include <QString>

namespace tessaron {

class ChatModel {
  public:
    static ChatModel &shared();
    // Writes pending changes now; false while unsaved changes remain.
    bool savePendingChanges() { return true; }
    QString status() const { return status_; }
    void cancelAll() {}

  private:
    QString status_;
};

} // namespace tessaron
