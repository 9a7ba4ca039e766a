#pragma once

#include <QtGlobal>

namespace tessaron {

// At launch: a capture's Ask, Share and Vault actions reach the chat, the
// local share and the private vault.
void installCaptureReceivers();

// The workspace's Capture button orders the window out for the capture it
// starts (the capture session's generation); Collect, which files that
// capture into the workspace, brings the window back.
void noteCaptureFromWorkspace(quint64 generation);
void returnToWorkspaceAfter(quint64 generation);

} // namespace tessaron
