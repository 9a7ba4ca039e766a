#pragma once

#include "ai/ai_client.h"
#include "ai/vision_question.h"

#include <QImage>
#include <QObject>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tessaron {

class CancellationSource;

// The AI proofreading of OCR text against its image: one request to a model
// that accepts images, a Markdown draft the user may edit and adopt.
// Main thread; the request runs on a worker thread.
class StructuredOCRReviewModel : public QObject {
    Q_OBJECT
  public:
    // Blocking model call: snapshot, system prompt, user prompt, attachments,
    // allow-unverified flag, cancellation check; returns the reply or throws.
    using Completion = std::function<QString(const AIClientSnapshot &, const QString &, const QString &,
                                             const std::vector<ContentAttachment> &, bool, const AICancelCheck &)>;

    StructuredOCRReviewModel(QImage image, QString text, AIClientSnapshot client, QObject *parent = nullptr);
    ~StructuredOCRReviewModel() override;

    const QString &output() const { return output_; }
    void setOutput(const QString &output);
    bool busy() const { return busy_; }
    const QString &error() const { return error_; }
    bool allowUnverifiedVision() const { return allowUnverifiedVision_; }
    void setAllowUnverifiedVision(bool allow);

    const AIClientSnapshot &client() const { return client_; }
    const QImage &image() const { return image_; }
    const QString &text() const { return text_; }
    QUuid generation() const { return generation_; }
    Completion completion = [](const AIClientSnapshot &client, const QString &system, const QString &user,
                               const std::vector<ContentAttachment> &images, bool allow, const AICancelCheck &cancel) {
        return askWithAttachments(client, system, user, images, allow, cancel);
    };

    VisionSupport imageSupport() const;
    bool gatePasses() const;

    void start();
    void cancel();

    static QString systemPrompt();
    QString userPrompt() const;

  signals:
    void changed();

  private:
    void fail(const QUuid &token, std::exception_ptr error);

    QString output_;
    bool busy_ = false;
    QString error_;
    bool allowUnverifiedVision_ = false;
    AIClientSnapshot client_;
    QImage image_;
    QString text_;
    std::shared_ptr<CancellationSource> request_;
    QUuid generation_ = QUuid::createUuid();
};

// The sheet: image beside the editable draft, notices, start and adopt.
class StructuredOCRReview : public QWidget {
    Q_OBJECT
  public:
    StructuredOCRReview(StructuredOCRReviewModel *model, std::function<void(const QString &)> adopt,
                        std::function<void()> close, QWidget *parent = nullptr);

    StructuredOCRReviewModel *model() const { return model_; }

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    void refresh();

    StructuredOCRReviewModel *model_;
    std::function<void(const QString &)> adopt_;
    std::function<void()> close_;
    QPlainTextEdit *editor_ = nullptr;
    QLabel *supportNotice_ = nullptr;
    QCheckBox *tryImages_ = nullptr;
    QLabel *error_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *adoptButton_ = nullptr;
};

} // namespace tessaron
