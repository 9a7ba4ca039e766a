#pragma once

// Placeholder of the knowledge workspace model: the start step, the busy
// states the quit gate reads and the note-editor state the workspace window
// checks before a page changes or the window closes.

#include <QString>

namespace tessaron {

class NoteEditorModel {
  public:
    bool saving = false;
    bool recoveryFailed = false;
    QString status;
};

class KnowledgeWorkspaceModel {
  public:
    static KnowledgeWorkspaceModel &shared();
    void start();
    bool started() const { return started_; }

    bool managingCaptures = false;
    int collecting = 0;
    NoteEditorModel *noteEditor = nullptr;
    // Raised by every close of the note editor, so a note still opening is dropped.
    int noteOpenGeneration = 0;
    QString status;

  private:
    bool started_ = false;
};

// Placeholder of the daily review: started once at launch.
class YesterdayReviewModel {
  public:
    static YesterdayReviewModel &shared();
    void start(KnowledgeWorkspaceModel &workspace);
};

// Placeholder of quick search.
class QuickSearchController {
  public:
    static QuickSearchController &shared();
    void show();
};

} // namespace tessaron
