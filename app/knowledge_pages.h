#pragma once

namespace tessaron {

// Puts the knowledge library page on the workspace window.
void installKnowledgePages();

} // namespace tessaron
