#pragma once

// The step guide's AI captions: the text of every step image is recognised,
// sent with the existing titles and captions and the user's requirements to
// the configured AI service (text only, never images), and the strictly
// checked reply offers one suggestion per step.

#include "ai/ai_client.h"
#include "image/document/image_document.h"

#include <QHash>
#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tessaron {

class ImageEditorModel;
class ScheduledOcrProvider;

struct StepGuideSuggestion {
    QUuid id;
    QString title;
    QString caption;
    friend bool operator==(const StepGuideSuggestion &, const StepGuideSuggestion &) = default;
};

class StepGuideSession : public QObject {
    Q_OBJECT
  public:
    static constexpr int requirementLimit = 2000;
    static constexpr int ocrLimit = 3000;
    static constexpr int replyByteLimit = 160'000;

    // `ocr` reads each step's text for the assistant.
    StepGuideSession(ImageDocument baseline, QHash<QUuid, QImage> images, AIClientSnapshot client,
                     ScheduledOcrProvider &ocr, QObject *parent = nullptr);
    ~StepGuideSession() override;

    const QUuid &id() const { return id_; }
    const AIClientSnapshot &client() const { return client_; }
    const QString &instructions() const { return instructions_; }
    void setInstructions(const QString &text);
    const std::vector<StepGuideSuggestion> &suggestions() const { return suggestions_; }
    const std::set<QUuid> &applied() const { return applied_; }
    bool busy() const { return busy_; }
    const QString &message() const { return message_; }

    void generate();
    void cancel();
    // Writes the suggestions' titles and captions as one undo step, unless
    // the document changed since the session's baseline.
    void apply(ImageEditorModel &editor, const std::vector<StepGuideSuggestion> &suggestions);

    // Throws AIError(badResponse) for any reply that is not exactly one valid
    // suggestion per piece.
    static std::vector<StepGuideSuggestion> parseSuggestions(const QString &reply, const std::vector<QUuid> &pieceIDs);
    static QString systemText();
    static QString userText(const QString &requirements, const std::vector<QHash<QString, QString>> &references);

    // The completion and the recogniser, blocking, off the main thread;
    // replaceable for tests.
    std::function<QString(const AIClientSnapshot &, const QString &system, const QString &user,
                          const std::function<bool()> &cancelled)>
        complete;
    std::function<QString(const QImage &)> recognize;

  signals:
    void changed();

  private:
    QUuid id_;
    ImageDocument baseline_;
    QHash<QUuid, QImage> images_;
    AIClientSnapshot client_;
    QString instructions_;
    std::vector<StepGuideSuggestion> suggestions_;
    std::set<QUuid> applied_;
    bool busy_ = false;
    QString message_;
    QUuid generation_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

} // namespace tessaron
