#include "workspace/home/yesterday_review_model.h"

namespace tessaron {

YesterdayReviewModel &YesterdayReviewModel::shared() {
    static YesterdayReviewModel *instance = new YesterdayReviewModel();
    return *instance;
}

void YesterdayReviewModel::start(KnowledgeWorkspaceModel &) {}

} // namespace tessaron
