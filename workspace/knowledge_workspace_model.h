#pragma once

// Placeholder of the knowledge workspace model: the start step, the busy
// states the quit gate reads and the note editor the workspace window checks
// before a page changes or the window closes.

#include <QString>

namespace tessaron {

class NoteEditorModel;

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

} // namespace tessaron
