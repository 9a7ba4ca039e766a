#pragma once

namespace tessaron {

// Connects the knowledge model to the workspace window at launch: the
// knowledge trash behind the library page's deletion, undo and trash window,
// and the library page shown when the formatting queue opens a note.
void installKnowledgeServices();

} // namespace tessaron
