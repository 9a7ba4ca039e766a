#pragma once

// The quick search panel: one frameless 720 x 460 window, called up by the
// global shortcut or the tray menu. Every showing starts a new search; the
// panel hides when it loses the focus.

#include "quicksearch/quick_search_hit.h"

#include <QPointer>

#include <memory>
#include <vector>

class QWidget;

namespace tessaron {

class CaptureCardController;
class LibraryStore;
class QuickSearchImageCache;
class WorkspaceWindowController;
class QuickSearchView;

class QuickSearchController {
  public:
    // Pictures come from `library`, which outlives the controller; their
    // index is kept between showings.
    explicit QuickSearchController(LibraryStore &library);
    // Closes the panel: nothing is left asking a controller that is gone.
    ~QuickSearchController();
    QuickSearchController(const QuickSearchController &) = delete;
    QuickSearchController &operator=(const QuickSearchController &) = delete;
    static bool available() { return true; }

    // A fresh view with a fresh model, centred, in front, with the field
    // focused; its card actions open windows of `cards`, its hits open in
    // `workspace`.
    void show(CaptureCardController &cards, WorkspaceWindowController &workspace);
    // Orders the panel out without closing it.
    void hide();
    void close();

    QWidget *panel();
    QuickSearchView *view() const;

  private:
    LibraryStore &library_;
    std::shared_ptr<QuickSearchImageCache> images_;
    QPointer<QWidget> panel_;
    QPointer<QuickSearchView> view_;
    // What the last showing opened with, shown by the next until its own hits arrive.
    std::vector<QuickSearchHit> opening_;
};

} // namespace tessaron
