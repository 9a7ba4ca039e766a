#pragma once

// One translation as the windows show it: the source text, the target, the
// running translation with its progress, the (possibly partial) result and
// the last error, and optionally an image whose text is recognised first.
// Main thread only; a result of a run that was since cancelled or replaced
// is dropped.

#include "ai/ai_client.h"
#include "ai/translation_language.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

namespace platform {
class UserDefaults;
}

class TextTranslationModel : public QObject {
    Q_OBJECT
  public:
    // One AI request; blocking, run off the main thread, polling `cancel`.
    using Completion = std::function<QString(const AIClientSnapshot &snapshot, const QString &system,
                                             const QString &user, const AICancelCheck &cancel)>;
    // The text of an image (the OCR engines are installed at launch).
    using Recognizer = std::function<QFuture<QString>(const QImage &image)>;
    static Recognizer &recognizer();
    static QString defaultComplete(const AIClientSnapshot &snapshot, const QString &system, const QString &user,
                                   const AICancelCheck &cancel);

    // `ai` gives the settings a new target is translated with and keeps the remembered target.
    TextTranslationModel(QString original, QString source, QImage image, AIClientSource ai, bool remembersTarget,
                         TranslationLanguage target, QObject *parent = nullptr);
    ~TextTranslationModel() override;
    // The selection panel's model: target from the text and the given preferred languages, nothing remembered.
    static std::unique_ptr<TextTranslationModel> forSelection(const QString &text, const QString &source,
                                                              AIClientSource ai, const QStringList &preferredLanguages);
    // A window's model: the stored target, else the default target of the text.
    static std::unique_ptr<TextTranslationModel> forWindow(const QString &text, const QString &source,
                                                           const QImage &image, AIClientSource ai);

    const QString &original() const { return original_; }
    const QString &translated() const { return translated_; }
    const std::optional<QString> &partialRetry() const { return partialRetry_; }
    bool isIncomplete() const { return isIncomplete_; }
    TranslationLanguage target() const { return target_; }
    bool busy() const { return busy_; }
    bool recognizing() const { return recognizing_; }
    const QString &progress() const { return progress_; }
    const QString &error() const { return error_; }
    // Whether translating the same text again can end otherwise: not after
    // settings that name no provider, nor for a text too long or empty.
    bool retryHelps() const { return retryHelps_; }
    bool didRecognize() const { return didRecognize_; }
    const QImage &image() const { return image_; }
    bool hasImage() const { return !image_.isNull(); }
    const QString &source() const { return source_; }
    const AIClientSource &ai() const { return ai_; }

    void setCompletion(Completion completion) { complete_ = std::move(completion); }

    void cancel();
    void translate(const AIClientSnapshot &snapshot);
    void translateInto(TranslationLanguage language);
    void setTarget(TranslationLanguage language);
    void setOriginal(const QString &text);
    void recognizeImage();
    void copyTranslation();

  signals:
    void changed();

  private:
    struct Run;
    void step(std::shared_ptr<Run> run);
    void fail(const std::shared_ptr<Run> &run, std::exception_ptr error);
    void publishPartial(const QString &text, bool retrying);
    void newGeneration();

    QString original_;
    QString translated_;
    std::optional<QString> partialRetry_;
    bool isIncomplete_ = false;
    TranslationLanguage target_;
    bool busy_ = false;
    bool recognizing_ = false;
    QString progress_;
    QString error_;
    bool retryHelps_ = true;
    bool didRecognize_ = false;
    QImage image_;
    QString source_;
    AIClientSource ai_;
    platform::UserDefaults &defaults_;
    bool remembersTarget_;
    QUuid generation_;
    std::shared_ptr<std::atomic_bool> cancelled_;
    Completion complete_;
};

} // namespace tessaron
