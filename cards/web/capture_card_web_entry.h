#pragma once

// Where a web card goes once it is made. Over a card window it replaces that
// window's card and starts its summary; from the home page or the knowledge
// library it opens in a new card window, summarising.

class QWidget;

namespace tessaron {

class CaptureCardController;
class CaptureCardModel;
class CaptureCardWebView;

// Window-modal over `window`; the sheet deletes itself when closed. The card
// goes to the windows of `cards`.
CaptureCardWebView *presentCaptureCardWebSheet(CaptureCardController &cards, CaptureCardModel &model, QWidget *window);
CaptureCardWebView *presentCaptureCardWebSheet(CaptureCardController &cards, QWidget *parent);

} // namespace tessaron
