#pragma once

// The assistant's quick compose: the open draft's pictures, its writing
// requirements, and one button that has the AI rewrite the draft (a stop
// button while the studio is busy). It owns no draft data: the requirements
// go into the draft through the model, and the request, built by the
// studio's prompt builder, goes to the model's generation.

#include "imaging/material_image_source.h"
#include "ai/ai_client.h"
#include "core/content_attachment.h"
#include "studio/workspace/studio_generation_request.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace tessaron {

class ContentStudioModel;
class WorkspaceInputSurface;

class StudioQuickCompose : public QWidget {
    Q_OBJECT
  public:
    // The user's wish to send the pictures, kept by whoever presents the
    // panel so that it outlives it.
    struct ImageChoice {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    // Without `clientOverride` every use reads the saved AI settings afresh.
    // `preview`: the large preview a picture's thumbnail opens.
    StudioQuickCompose(ContentStudioModel &model, std::function<void()> configure,
                       std::optional<AIClientSnapshot> clientOverride, ImageChoice includeImages,
                       MaterialImagePreviewOpener preview, QWidget *parent = nullptr);

    AIClientSnapshot client() const;
    // Cloud services and Ollama take pictures; local agents, the on-device
    // model and no service at all do not.
    static bool canSendImages(const AIClientSnapshot &client);
    // Source text was cut, or more of the body exists than the request carries.
    static bool exceedsLimits(const ContentDraft &draft);
    // The request the generate button hands on: the draft's requirements (the
    // default request when it has none), pictures only when wished for and
    // taken. Throws what the prompt builder throws.
    static StudioGenerationRequest makeRequest(const ContentDraft &draft, const AIClientSnapshot &client,
                                               bool includeImages);
    // Where the preview of `id` starts among the draft's pictures (stickers
    // are not among them); the first one when none matches.
    static int previewIndex(const QList<ContentAttachment> &pictures, const QUuid &id);

    // Saves the draft, then builds the request and starts the generation;
    // returns at once.
    void compose();
    void inspect(const ContentAttachment &attachment);

    QWidget *content() const { return content_; }
    QScrollArea *thumbnailStrip() const { return strip_; }
    QList<QAbstractButton *> thumbnails() const;
    QPlainTextEdit *intentField() const { return intent_; }
    QPushButton *generateButton() const { return generate_; }
    QPushButton *stopButton() const { return stop_; }
    QCheckBox *sendImagesBox() const { return sendImages_; }
    QLabel *sendNotice() const { return notice_; }
    QLabel *limitsNotice() const { return limits_; }
    QLabel *serviceLabel() const { return service_; }
    QPushButton *settingsButton() const { return settings_; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void refresh();
    void rebuildThumbnails();
    void fitStrip();
    void fitIntentHeight();

    ContentStudioModel &model_;
    std::function<void()> configure_;
    std::optional<AIClientSnapshot> clientOverride_;
    ImageChoice includeImages_;
    MaterialImagePreviewOpener preview_;

    QWidget *content_ = nullptr;
    QScrollArea *strip_ = nullptr;
    QWidget *stripRow_ = nullptr;
    QHBoxLayout *stripLayout_ = nullptr;
    std::optional<QList<ContentAttachment>> stripShown_; // the pictures the strip shows
    QLabel *caption_ = nullptr;
    WorkspaceInputSurface *surface_ = nullptr;
    QPlainTextEdit *intent_ = nullptr;
    QPushButton *generate_ = nullptr;
    QPushButton *stop_ = nullptr;
    QCheckBox *sendImages_ = nullptr;
    QLabel *notice_ = nullptr;
    QLabel *limits_ = nullptr;
    QPushButton *settings_ = nullptr;
    QLabel *service_ = nullptr;
    bool syncing_ = false;
};

} // namespace tessaron
