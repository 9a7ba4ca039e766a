#pragma once

// The sheet shown before the studio sends a writing request: what will be
// sent (the sources, or the whole user message), the writing instructions
// with quick suggestions and their limit, whether the draft's pictures go
// along, and the AI service that will answer. Start rebuilds the request
// from these choices; the sheet stores nothing.

#include "ai/vision_question.h"
#include "studio/workspace/studio_generation_request.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class StudioAIConfirmation : public QDialog {
    Q_OBJECT
  public:
    static constexpr int instructionsLimit = 2000;

    StudioAIConfirmation(const StudioGenerationRequest &request,
                         std::function<void(const StudioGenerationRequest &)> send, QWidget *parent = nullptr);

    // The request Start would send, built afresh; none when the builder refuses.
    std::optional<StudioGenerationRequest> preparedRequest() const;
    VisionSupport verdict() const { return verdict_; }
    QString instructions() const;
    void setInstructions(const QString &text);
    void appendSuggestion(const QString &text);
    bool includeImages() const;
    void setIncludeImages(bool on);
    void setInspectPayload(bool on);
    void confirm();

    QPushButton *startButton() const { return start_; }
    QLabel *counter() const { return counter_; }
    QCheckBox *imagesToggle() const { return images_; }
    QLabel *payloadText() const { return payloadText_; }

  private:
    void refresh();

    StudioGenerationRequest request_;
    std::function<void(const StudioGenerationRequest &)> send_;
    VisionSupport verdict_ = VisionSupport::noImageInput;
    QPlainTextEdit *instructions_ = nullptr;
    QLabel *placeholder_ = nullptr;
    QLabel *counter_ = nullptr;
    QCheckBox *images_ = nullptr;
    QCheckBox *inspect_ = nullptr;
    QWidget *sourceList_ = nullptr;
    QLabel *payloadText_ = nullptr;
    QLabel *payloadHint_ = nullptr;
    QPushButton *start_ = nullptr;
};

} // namespace tessaron
