#pragma once

#include <QWebEnginePage>

namespace tessaron {

// A web page that loads only the one page it is given: every other
// navigation, new windows and the page's console output are refused.
class LockedWebPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;
    bool allowNextLoad = false; // set before each load of our own

  protected:
    bool acceptNavigationRequest(const QUrl &, NavigationType, bool isMainFrame) override {
        if (!isMainFrame || !allowNextLoad) return false;
        allowNextLoad = false;
        return true;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
};

} // namespace tessaron
