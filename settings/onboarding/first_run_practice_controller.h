#pragma once

#include "settings/onboarding/first_run_practice_model.h"

#include <QPointer>
#include <QUuid>

#include <functional>

#include <QWidget>

namespace tessaron {

class CaptureCardController;
class FirstRunPracticeView;
class ScheduledOcrProvider;
class ShortcutStore;

// Where onboarding and the practice lead when they end, handed to the
// controller by the application (the workspace window's openers).
struct FirstRunServices {
    std::function<void()> openWorkspaceHome;
    // The AI settings, where a card's summary is set up first.
    std::function<void()> openAISettings;
    std::function<void(const QString &noteID)> openNote;
    // Starts a real capture session that hands its copy or OCR result back.
    std::function<void(std::function<void(const QImage &, bool recognize)> deliver, std::function<void()> ended)>
        startCapture;
    // Whether a capture session is starting or open.
    std::function<bool()> captureSessionOpen;
    std::function<bool()> screenCaptureAllowed;
    // Writes the practice's text as a knowledge note.
    FirstRunPracticeModel::Persist persist;
    // Whether capture cards can be made. Until they can, the walkthrough and
    // the practice show what exists (copy, notes) and leave the card steps out.
    bool cardsAvailable = false;
};

// Owns the practice window and its model: opens it (adopting the onboarding
// window's place), takes over the capture shortcuts while it waits for the
// practice capture, and closes (finished) or pauses (unfinished) it.
class FirstRunPracticeController {
  public:
    // `cards`: where the practice's card opens; `progress`: where an offer
    // and a finished practice are recorded; `shortcuts`: the chords the
    // practice and the walkthrough name; `ocr`: what reads the practice capture.
    FirstRunPracticeController(FirstRunServices services, CaptureCardController &cards,
                               FirstRunPracticeProgress &progress, const ShortcutStore &shortcuts,
                               ScheduledOcrProvider &ocr);
    ~FirstRunPracticeController();
    FirstRunPracticeController(const FirstRunPracticeController &) = delete;
    FirstRunPracticeController &operator=(const FirstRunPracticeController &) = delete;

    // `adopt`: the onboarding window handing over; it is closed.
    void show(QWidget *adopt = nullptr, bool configureAI = false);
    // The screenshot and OCR shortcuts ask first; true when the practice took the request.
    bool interceptCapture();
    bool isActive() const;
    void close(bool openWorkspace);
    void startCapture();
    void viewNote();
    // The practice text in a card window, summarised; the practice steps aside.
    void makeCard();

    FirstRunPracticeModel *model() { return model_; }
    QWidget *window() const;
    const FirstRunServices &services() const { return services_; }
    FirstRunPracticeProgress &progress() const { return progress_; }
    const ShortcutStore &shortcuts() const { return shortcuts_; }

  private:
    friend class PracticeWindow;
    void windowBecameKey();

    const FirstRunServices services_;
    CaptureCardController &cards_;
    FirstRunPracticeProgress &progress_;
    const ShortcutStore &shortcuts_;
    ScheduledOcrProvider &ocr_;
    QPointer<FirstRunPracticeModel> model_;
    QPointer<QWidget> window_;
    QUuid captureGeneration_ = QUuid::createUuid();
    bool closing_ = false;
};

} // namespace tessaron
