#pragma once

// The confirmation sheet of a review request: which service receives it,
// whether the text leaves the machine, the exact user text and, folded, the
// exact system text. It sends nothing itself.

#include "ai/knowledge_review_request.h"

#include <QDialog>

#include <functional>

namespace tessaron {

class AIRequestPreview : public QDialog {
    Q_OBJECT
  public:
    AIRequestPreview(KnowledgeReviewRequest request, std::function<void()> send, std::function<void()> cancel,
                     QWidget *parent = nullptr);

    // Cancel and Escape.
    void reject() override;

  private:
    KnowledgeReviewRequest request_;
    std::function<void()> send_, cancel_;
};

} // namespace tessaron
