#pragma once

namespace tessaron {

class KnowledgeWorkspaceModel;

// Placeholder of the daily review: started once at launch.
class YesterdayReviewModel {
  public:
    static YesterdayReviewModel &shared();
    void start(KnowledgeWorkspaceModel &workspace);
};

} // namespace tessaron
