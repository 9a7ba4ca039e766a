#pragma once

namespace tessaron {

// Puts the private vault on the workspace window's vault page.
void installVaultPage();

} // namespace tessaron
