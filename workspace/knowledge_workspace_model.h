#pragma once

// Placeholder of the knowledge workspace model: the start step and the
// busy states the quit gate reads.

namespace tessaron {

class NoteEditorModel {
  public:
    bool saving = false;
    bool recoveryFailed = false;
};

class KnowledgeWorkspaceModel {
  public:
    static KnowledgeWorkspaceModel &shared();
    void start();
    bool started() const { return started_; }

    bool managingCaptures = false;
    int collecting = 0;
    NoteEditorModel *noteEditor = nullptr;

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
