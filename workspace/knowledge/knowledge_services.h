#pragma once

namespace tessaron {

class AnalyticsClient;
struct CaptureNoteViewHooks;

// Connects the knowledge model to the workspace window at launch: the
// knowledge trash behind the library page's deletion, undo and trash window,
// the library page shown when the formatting queue opens a note, and the
// capture-note editor, whose saves report to `analytics` and whose actions
// lead where `noteHooks` say.
void installKnowledgeServices(AnalyticsClient &analytics, CaptureNoteViewHooks noteHooks);

} // namespace tessaron
