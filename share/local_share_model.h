#pragma once

// Placeholder of the local share model: no share runs until the local share
// issue builds the server.

#include <QString>

#include <optional>

namespace tessaron {

class LocalShareModel {
  public:
    static LocalShareModel &shared();
    std::optional<QString> menuStatusText() const { return std::nullopt; }
    bool isActive() const { return false; }
    // Stops the share and posts "Tessaron.LocalShareChanged".
    void stop(const QString &reason);
};

} // namespace tessaron
