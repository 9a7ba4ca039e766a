#pragma once

// The panel that shows yesterday's review: the material with its counts, the
// AI overview with its highlights, and the controls of the analysis. An
// analysis starts only after the user has read and confirmed its request.

#include "workspace/home/yesterday_review.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tessaron {

class AIRequestPreview;
class YesterdayReviewModel;

class YesterdayReviewCard : public QWidget {
    Q_OBJECT
  public:
    YesterdayReviewCard(YesterdayReviewModel &model, std::function<void(const YesterdayReview::Material &)> open,
                        std::function<void(const QDateTime &)> timeline, QWidget *parent = nullptr);

    // Shows the request; the model sends it when the user confirms.
    void analyze();
    void stop();
    // Where the card leads when no AI service is set up.
    void setOpenAISettings(std::function<void()> open);
    AIRequestPreview *preview() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void rebuild();

    YesterdayReviewModel &model_;
    std::function<void(const YesterdayReview::Material &)> open_;
    std::function<void(const QDateTime &)> timeline_;
    std::function<void()> openAISettings_;
    bool expanded_ = true;
    bool hadAnswer_ = false;
    QVBoxLayout *column_ = nullptr;
    QPointer<AIRequestPreview> preview_;
};

} // namespace tessaron
