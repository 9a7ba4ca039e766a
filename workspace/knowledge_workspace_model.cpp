#include "workspace/knowledge_workspace_model.h"

namespace tessaron {

KnowledgeWorkspaceModel &KnowledgeWorkspaceModel::shared() {
    static KnowledgeWorkspaceModel *instance = new KnowledgeWorkspaceModel();
    return *instance;
}

void KnowledgeWorkspaceModel::start() {
    started_ = true;
}

} // namespace tessaron
