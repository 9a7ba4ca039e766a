#pragma once

#include <QEvent>
#include <QKeySequence>

#include <array>

class QWidget;

namespace tessaron {

// The Edit menu's commands. Each goes to the view with the keyboard focus,
// then to its parents in turn up to its window, until one answers it.
enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

// Sent to a view to perform a command, or only to ask whether it would
// (`validating`). A view that answers the command accepts the event; when
// validating it also says whether the command can act now.
class EditCommandEvent : public QEvent {
  public:
    EditCommandEvent(EditCommand command, bool validating);
    static QEvent::Type eventType();

    EditCommand command() const { return command_; }
    bool validating() const { return validating_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

  private:
    EditCommand command_;
    bool validating_;
    bool enabled_ = true;
};

namespace EditCommands {

inline constexpr std::array<EditCommand, 6> all = {EditCommand::undo, EditCommand::redo,  EditCommand::cut,
                                                   EditCommand::copy, EditCommand::paste, EditCommand::selectAll};

// Ctrl+Z, Ctrl+Shift+Z, Ctrl+X, Ctrl+C, Ctrl+V, Ctrl+A.
QKeySequence keySequence(EditCommand command);
// The view that answers the command: a focused text field for every command,
// else the nearest of `focus` and its parents (up to its window) that accepts
// the event. Null when none does.
QWidget *responder(EditCommand command, QWidget *focus);
// Whether the responder can act now; false without one.
bool canPerform(EditCommand command, QWidget *focus);
// Performs the command on its responder; false when there is none.
bool perform(EditCommand command, QWidget *focus);

} // namespace EditCommands

} // namespace tessaron
