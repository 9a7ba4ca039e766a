#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>
#include <variant>

namespace tessaron {

// Where the feedback panel is tied to.
struct FeedbackAnchor {
    enum class Kind { window, view, none };
    Kind kind = Kind::none;
    QPointer<QWidget> target; // the window (may be null) or the view

    static FeedbackAnchor window(QWidget *w) { return {Kind::window, w}; }
    static FeedbackAnchor view(QWidget *v) { return {Kind::view, v}; }
    static FeedbackAnchor none() { return {}; }
};

// The transient message panel: a small dark rounded panel above all windows
// that takes neither focus nor clicks and removes itself after a moment.
// Callable from any thread; presented on the main thread in call order.
namespace FeedbackHUD {

void show(const QString &message, const std::optional<QString> &symbol = std::nullopt,
          FeedbackAnchor anchor = FeedbackAnchor::none(), std::optional<double> duration = std::nullopt);
void showSuccess(const QString &message);

// 1 s for up to 28 user-perceived characters, else 3 s.
double defaultDuration(const QString &message);
// Panel size for a message: width 96...360, height at least 36.
QSize panelSize(const QString &message, bool hasSymbol);

// The panel on screen, if any (for tests and screenshots).
QWidget *currentPanel();
QString currentMessage();

} // namespace FeedbackHUD

// A modal warning alert whose detail is the error's user-facing description.
void presentErrorAlert(const QString &title, const std::exception &error);
void presentErrorAlert(const QString &title, const QString &description);

// While one lives (a capture covers the screen), error alerts step aside:
// open ones are withdrawn and new ones wait, and all are shown again when
// the last hold ends. Main thread only.
class AlertHold {
  public:
    AlertHold();
    ~AlertHold();
    AlertHold(const AlertHold &) = delete;
    AlertHold &operator=(const AlertHold &) = delete;
};

} // namespace tessaron
