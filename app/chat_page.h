#pragma once

namespace tessaron {

// Puts the chat page on the workspace window and lets leaving a page save the chat first.
void installChatPage();

} // namespace tessaron
