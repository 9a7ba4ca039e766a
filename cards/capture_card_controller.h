#pragma once

// The card windows: at most one is open. Opening a card first makes sure the
// card on screen can be left (no sheet, not busy, saved), then closes it and
// opens a window for the new card. The application makes one and hands it to
// every area that opens cards; its quit gate and active-work check ask here too.

#include "cards/document/capture_card_store.h"
#include "cards/document/capture_card_text_input.h"
#include "cards/window/capture_card_model_services.h"
#include "cards/window/capture_card_view.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <vector>

class QWidget;

namespace tessaron {

class CaptureCardModel;

class CaptureCardController : public QObject {
    Q_OBJECT
  public:
    // `services`: what every card's model reaches; `hooks`: the later areas
    // each card editor offers.
    CaptureCardController(CaptureCardModelServices services, CaptureCardViewHooks hooks);
    // Its windows go with it, their work stopped and nothing more asked.
    ~CaptureCardController() override;
    const CaptureCardModelServices &modelServices() const { return services_; }
    const CaptureCardViewHooks &viewHooks() const { return hooks_; }

    // Throws CaptureCardError::editorBusy when the card on screen cannot be left.
    CaptureCardModel &open(const CaptureCardDocument &document);
    // A stored card; throws its load error or what open() throws.
    CaptureCardModel &open(const QUuid &id);
    void openBlank();
    // A new knowledge card whose text is read from the image; does nothing
    // more when the card on screen cannot be left.
    void open(const QImage &image);
    // Throws the input error or what open() throws.
    void open(const CaptureCardTextInput &input, bool summarize);
    // open(input, false); a failure is shown in an alert over `parent`.
    void presentCard(const CaptureCardTextInput &input, QWidget *parent = nullptr);
    // Replaces the card of an open window and starts its summary; throws
    // CaptureCardError::editorBusy for a model of no open window.
    void replaceCard(CaptureCardModel &model, const CaptureCardTextInput &input);

    bool hasUnsavedWork() const;
    // Saves every open card; false (and the window comes forward) when one
    // cannot be left.
    bool shouldTerminate();
    bool canReplaceCurrentCard();

    // The open card window and its model, if any.
    QWidget *window() const;
    CaptureCardModel *model() const;

    // Asked by the window when the user closes it.
    bool windowShouldClose(QWidget *window);
    void windowWillClose(QWidget *window);

    CaptureCardStore store{CaptureCardStore::defaultDirectory()};

  private:
    const CaptureCardModelServices services_;
    const CaptureCardViewHooks hooks_;
    struct Entry {
        QPointer<QWidget> window;
        CaptureCardModel *model = nullptr;
    };
    static void stopWork(CaptureCardModel &model);
    static void bringForward(QWidget *window);
    static bool hasSheet(QWidget *window);
    std::vector<Entry> windows_;
};

} // namespace tessaron
