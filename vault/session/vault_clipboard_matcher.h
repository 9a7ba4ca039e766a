#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <stop_token>

namespace tessaron::vault {

class VaultStore;

// After an item moved into the vault: clears the clipboard if, and only if,
// it still holds exactly that item (its text, or a picture with the same
// pixels), and the user has not changed it meanwhile.
namespace VaultClipboardMatcher {

// SHA-256 over the size, the pixel format and the RGBA rows of the decoded
// picture; throws VaultError::invalid when it cannot be decoded.
QByteArray fingerprint(const QByteArray &imageData, std::stop_token stop = {});

// Call on the GUI thread; `done` runs there with whether the clipboard was cleared.
void clearIfHolding(const QUuid &record, const QString &text, std::shared_ptr<VaultStore> store, const QUuid &session,
                    std::function<void(bool)> done = {});

} // namespace VaultClipboardMatcher
} // namespace tessaron::vault
