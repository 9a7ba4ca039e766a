#pragma once

#include "chat/attachments/chat_attachment_import.h"

namespace tessaron {

// What an attached document goes through: the document converter, with
// recognition of the pages that need it.
ChatDocumentPreparer chatDocumentPreparer();

// Puts the chat page on the workspace window and lets leaving a page save the chat first.
void installChatPage();

} // namespace tessaron
