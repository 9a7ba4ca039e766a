#pragma once

namespace tessaron {

// At launch: the note editor's and the capture note's share commands open the
// share sheet for the text being edited, and formatting a note imported from a
// document first converts its kept source again.
void installNoteEditorIntegration();

} // namespace tessaron
