#include "controls/edit_command.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace tessaron {

EditCommandEvent::EditCommandEvent(EditCommand command, bool validating)
    : QEvent(eventType()), command_(command), validating_(validating) {}

QEvent::Type EditCommandEvent::eventType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

namespace EditCommands {

namespace {

const char *textMethod(EditCommand command) {
    switch (command) {
    case EditCommand::undo:
        return "undo";
    case EditCommand::redo:
        return "redo";
    case EditCommand::cut:
        return "cut";
    case EditCommand::copy:
        return "copy";
    case EditCommand::paste:
        return "paste";
    case EditCommand::selectAll:
        return "selectAll";
    }
    return "";
}

bool isTextField(QWidget *w) {
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w);
}

bool textCanPerform(EditCommand command, QWidget *w) {
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        switch (command) {
        case EditCommand::undo:
            return line->isUndoAvailable();
        case EditCommand::redo:
            return line->isRedoAvailable();
        case EditCommand::cut:
            return line->hasSelectedText() && !line->isReadOnly() && line->echoMode() == QLineEdit::Normal;
        case EditCommand::copy:
            return line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        case EditCommand::paste:
            return !line->isReadOnly();
        case EditCommand::selectAll:
            return !line->text().isEmpty();
        }
    }
    bool readOnly = false, selection = false, undo = false, redo = false, empty = false;
    if (auto *text = qobject_cast<QTextEdit *>(w)) {
        readOnly = text->isReadOnly();
        selection = text->textCursor().hasSelection();
        undo = text->document()->isUndoAvailable();
        redo = text->document()->isRedoAvailable();
        empty = text->document()->isEmpty();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
        readOnly = plain->isReadOnly();
        selection = plain->textCursor().hasSelection();
        undo = plain->document()->isUndoAvailable();
        redo = plain->document()->isRedoAvailable();
        empty = plain->document()->isEmpty();
    }
    switch (command) {
    case EditCommand::undo:
        return undo && !readOnly;
    case EditCommand::redo:
        return redo && !readOnly;
    case EditCommand::cut:
        return selection && !readOnly;
    case EditCommand::copy:
        return selection;
    case EditCommand::paste:
        return !readOnly;
    case EditCommand::selectAll:
        return !empty;
    }
    return false;
}

// Asks `focus`, then its parents up to its window; the first that accepts answers.
QWidget *ask(EditCommandEvent &event, QWidget *focus) {
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        event.ignore();
        QCoreApplication::sendEvent(w, &event);
        if (event.isAccepted()) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

} // namespace

QKeySequence keySequence(EditCommand command) {
    switch (command) {
    case EditCommand::undo:
        return QKeySequence(Qt::CTRL | Qt::Key_Z);
    case EditCommand::redo:
        return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    case EditCommand::cut:
        return QKeySequence(Qt::CTRL | Qt::Key_X);
    case EditCommand::copy:
        return QKeySequence(Qt::CTRL | Qt::Key_C);
    case EditCommand::paste:
        return QKeySequence(Qt::CTRL | Qt::Key_V);
    case EditCommand::selectAll:
        return QKeySequence(Qt::CTRL | Qt::Key_A);
    }
    return {};
}

QWidget *responder(EditCommand command, QWidget *focus) {
    if (!focus) return nullptr;
    if (isTextField(focus)) return focus;
    EditCommandEvent event(command, true);
    return ask(event, focus);
}

bool canPerform(EditCommand command, QWidget *focus) {
    if (!focus) return false;
    if (isTextField(focus)) return textCanPerform(command, focus);
    EditCommandEvent event(command, true);
    return ask(event, focus) && event.enabled();
}

bool perform(EditCommand command, QWidget *focus) {
    if (!focus) return false;
    if (isTextField(focus)) return QMetaObject::invokeMethod(focus, textMethod(command));
    EditCommandEvent event(command, false);
    return ask(event, focus) != nullptr;
}

} // namespace EditCommands

} // namespace tessaron
