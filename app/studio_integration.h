#pragma once

#include <functional>

namespace tessaron {

struct WorkspaceLeaveHooks;

// The content studio in the knowledge library page, its drafts in the
// library's list, and the openers that start a draft from knowledge items.
void installStudio();
// What leaving a workspace page asks of the studio.
void addStudioLeaveHooks(WorkspaceLeaveHooks &hooks);

} // namespace tessaron
