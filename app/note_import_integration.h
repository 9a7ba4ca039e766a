#pragma once

#include <QStringList>

#include <memory>

class QWidget;

namespace tessaron {

class KnowledgeWorkspaceModel;
class WorkspaceNavigation;
struct KnowledgeDraft;
struct NoteImportHost;

// What an import sheet over the workspace window needs of the knowledge
// workspace and the navigation.
NoteImportHost makeNoteImportHost(KnowledgeWorkspaceModel &workspace, WorkspaceNavigation &navigation);

// The hook the home and knowledge library pages call: the file panel, then
// the import sheet over `parent` for the workspace window's knowledge folder;
// its runs report to the application's analytics.
void openNoteImportSheet(QWidget *parent);
// The same for files dropped on a page.
void openNoteImportSheet(QWidget *parent, const QStringList &paths);

// At launch: documents an earlier run of the program did not finish
// importing (it was ended by a log-out, killed or crashed) are imported
// again in a sheet that says why it opened. Copies of documents that ended
// runs left in the runtime folder go.
void resumeInterruptedImports();

// The share sheet over the workspace window for a knowledge item.
void openNoteShareSheet(const KnowledgeDraft &item);

// A note file in the Obsidian application, connected to the knowledge folder (or why not).
void openNoteInObsidian(const QString &notePath, QWidget *parent);

} // namespace tessaron
