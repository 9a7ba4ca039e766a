#pragma once

#include "cards/document/capture_card_document.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaron {

class ScheduledOcrProvider;

namespace platform {
class UserDefaults;
}

// How far the user ever got with the first-run practice, kept under
// `Settings::practiceStatus`.
class FirstRunPracticeProgress : public QObject {
    Q_OBJECT
  public:
    enum class Status { unoffered, available, dismissed, completed };
    explicit FirstRunPracticeProgress(platform::UserDefaults &defaults, QObject *parent = nullptr);

    Status status() const { return status_; }
    void offer();
    void complete(bool recognized);

    static QString rawValue(Status status);
    static Status fromRawValue(const QString &raw);

  signals:
    void statusChanged();

  private:
    void set(Status status);
    platform::UserDefaults &defaults_;
    Status status_ = Status::unoffered;
};

// The state of one open practice window: step, capture, recognised text and
// the work that recognises and saves it. Main thread only; results of
// superseded work are dropped by a generation token.
class FirstRunPracticeModel : public QObject {
    Q_OBJECT
  public:
    enum class Step { capture = 0, extract = 1, reuse = 2, sample = 3, done = 4 };
    // Recognised text of an image; fails with the recogniser's error.
    using Recognize = std::function<QFuture<QString>(const QImage &)>;
    // Writes the Markdown as a knowledge note; the saved note's identifier.
    using Persist = std::function<QFuture<std::optional<QString>>(const QUuid &importID, const QString &markdown)>;

    FirstRunPracticeModel(Recognize recognize, Persist persist, QObject *parent = nullptr);
    ~FirstRunPracticeModel() override;

    // The shared OCR provider's tracked run (listed in the task log).
    // A tracked run of `ocr`, its lines as the OCR document's text.
    static Recognize defaultRecognize(ScheduledOcrProvider &ocr);
    // The ready-made card of the sample step: fixed texts, no AI.
    static CaptureCardDocument sampleDocument();

    Step step() const { return step_; }
    const QImage &image() const { return image_; }
    const QString &text() const { return text_; }
    bool recognizing() const { return recognizing_; }
    bool capturing() const { return capturing_; }
    const QString &message() const { return message_; }
    bool copied() const { return copied_; }
    bool recognized() const { return recognized_; }
    std::optional<QString> savedNoteID() const { return savedNoteID_; }
    bool openedCard() const { return openedCard_; }
    bool canSave() const { return bool(persist_); }
    bool hasText() const { return !text_.trimmed().isEmpty(); }

    void setStep(Step step);
    void setText(const QString &text);
    void setMessage(const QString &message);
    void setCapturing(bool capturing);
    void setOpenedCard(bool opened);

    void accept(const QImage &image, bool recognize);
    void startRecognition();
    void copyText();
    void saveNote();
    void cancelWork();

    // Read by the quit check while a note save runs.
    bool saving = false;

  signals:
    void changed();

  private:
    Recognize recognize_;
    Persist persist_;
    Step step_ = Step::capture;
    QImage image_;
    QString text_;
    bool recognizing_ = false;
    bool capturing_ = false;
    QString message_;
    bool copied_ = false;
    bool recognized_ = false;
    std::optional<QString> savedNoteID_;
    bool openedCard_ = false;
    QUuid generation_ = QUuid::createUuid();
    std::function<void()> cancelTask_;
    std::optional<QUuid> importID_;
    std::optional<QString> importedText_;
};

} // namespace tessaron
