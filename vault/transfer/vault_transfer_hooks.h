#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace tessaron::vault {

// What a transfer between the library and the vault reaches in later parts
// of the application, handed over by the application.
struct VaultTransferHooks {
    // Stops a local share serving this file.
    std::function<void(const QString &filePath)> stopSharing;
    // Whether an image project was made from the library entry.
    std::function<bool(const QUuid &entryID)> hasLinkedProject;
    // Shows the vault page of the workspace window.
    std::function<void()> showVaultPage;
    // Closes the library's preview when it shows the entry that moved.
    std::function<void(const QUuid &entryID)> closePreview;
};

} // namespace tessaron::vault
