#pragma once

namespace tessaron {

// At launch: a capture's Ask, Share and Vault actions reach the chat, the
// local share and the private vault.
void installCaptureReceivers();

} // namespace tessaron
