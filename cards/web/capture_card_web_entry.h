#pragma once

// Where a web card goes once it is made: the card is saved to the card store
// and opened in the card window through the hook the application installs.
// Without a card window its first page is shown in a window of its own.

#include "cards/document/capture_card_store.h"

#include <functional>

class QWidget;

namespace tessaron {

class CaptureCardWebView;

struct CaptureCardWebHooks {
    // Opens a saved card in the card window (and starts its summary there).
    std::function<void(const CaptureCardDocument &)> openCard;

    static CaptureCardWebHooks &shared();
};

// The web card sheet, window-modal over `parent`'s window; deletes itself
// when closed. A made card is saved to `store`.
CaptureCardWebView *presentCaptureCardWebSheet(QWidget *parent, CaptureCardStore store = {});

} // namespace tessaron
