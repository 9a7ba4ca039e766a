#pragma once

// The model of one screenshot action window: the text sent to the AI, the
// detected kind of text, the running action, the reviewed result and its
// provenance, and saving the result as a note. Main thread only; results of
// a stopped or replaced run are dropped.

#include "ai/actions/screenshot_action.h"
#include "ai/ai_client.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

// The note a result is saved as: Markdown and its images as PNG data.
struct ScreenshotNoteDocument {
    QUuid id;
    QString markdown;
    QMap<QUuid, QByteArray> attachments;
};

class ScreenshotActionModel : public QObject {
    Q_OBJECT
  public:
    // One AI request; blocking, run off the main thread, polling `cancel`.
    using Completion = std::function<QString(const AIClientSnapshot &snapshot, const QString &system,
                                             const QString &user, const AICancelCheck &cancel)>;
    // Writes the note into the knowledge folder through the workspace
    // (installed at launch); calls back with an error text on failure.
    using NoteImporter = std::function<void(const ScreenshotNoteDocument &document,
                                            std::function<void(std::optional<QString> error)> done)>;
    static NoteImporter &noteImporter();

    ScreenshotActionModel(const QString &text, const std::optional<QString> &original, QImage image, QString title,
                          AIClientSnapshot client, QObject *parent = nullptr);
    ~ScreenshotActionModel() override;

    void setCompletion(Completion completion) { completion_ = std::move(completion); }
    // PNG encoding, replaceable for tests; empty data is a failure.
    std::function<QByteArray(const QImage &)> encodePNG;

    const QString &original() const { return original_; }
    const QImage &image() const { return image_; }
    const AIClientSnapshot &client() const { return client_; }
    qint64 providedTextCount() const { return providedTextCount_; }
    const QString &title() const { return title_; }
    const QString &input() const { return input_; }
    ScreenshotScene scene() const { return scene_; }
    TranslationLanguage target() const { return target_; }
    const QString &output() const { return output_; }
    bool busy() const { return busy_; }
    bool saving() const { return saving_; }
    bool saved() const { return saved_; }
    const QString &status() const { return status_; }
    const std::optional<QString> &resultInput() const { return resultInput_; }
    std::optional<ScreenshotAction> lastAction() const { return lastAction_; }
    bool importFrozen() const { return importFrozen_; }
    const std::optional<ScreenshotAnalysisRecord> &analysis() const { return analysis_; }
    const std::optional<ScreenshotNoteDocument> &importer() const { return importer_; }

    void setTitle(const QString &title);
    void setInput(const QString &input);
    void setScene(ScreenshotScene scene);
    void setTarget(TranslationLanguage target);
    void setOutput(const QString &output);

    bool canRun() const;
    bool hasUnsavedWork() const;
    void run(ScreenshotAction action);
    void stop();

    QString noteMarkdown() const;
    // Calls back with true when the note was written.
    void saveNote(std::function<void(bool saved)> done = {});

  signals:
    void changed();

  private:
    struct Run;
    void requestNext(std::shared_ptr<Run> run);
    void accept(const std::shared_ptr<Run> &run, const QString &output);
    void fail(const std::shared_ptr<Run> &run, std::exception_ptr error);

    QString original_;
    QImage image_;
    AIClientSnapshot client_;
    qint64 providedTextCount_ = 0;
    QString initialInput_;
    QString initialTitle_;
    bool saved_ = false;
    QString title_;
    QString input_;
    ScreenshotScene scene_ = ScreenshotScene::general;
    TranslationLanguage target_ = TranslationLanguage::english;
    QString output_;
    bool busy_ = false;
    bool saving_ = false;
    QString status_;
    std::optional<QString> resultInput_;
    std::optional<ScreenshotAction> lastAction_;
    bool importFrozen_ = false;
    QUuid generation_;
    std::shared_ptr<std::atomic_bool> cancelled_;
    std::optional<ScreenshotNoteDocument> importer_;
    std::optional<ScreenshotAnalysisRecord> analysis_;
    Completion completion_;
};

} // namespace tessaron
