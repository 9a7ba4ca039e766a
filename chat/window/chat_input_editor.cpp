#include "chat/window/chat_input_editor.h"

#include "core/text.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>

namespace tessaron {

ChatInputEditor::ChatInputEditor(int characterLimit, QWidget *parent)
    : QPlainTextEdit(parent), characterLimit_(characterLimit) {
    setObjectName(QStringLiteral("chat.input"));
    setAcceptDrops(true);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
}

void ChatInputEditor::setDraftText(const QString &text) {
    if (composing_ && toPlainText() == text) return;
    const QSignalBlocker blocker(this);
    setPlainText(text); // also starts a new undo history
    moveCursor(QTextCursor::End);
}

void ChatInputEditor::inputMethodEvent(QInputMethodEvent *event) {
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void ChatInputEditor::keyPressEvent(QKeyEvent *event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QPlainTextEdit::keyPressEvent(event);
    if (composing_) return QPlainTextEdit::keyPressEvent(event);
    if (isReadOnly()) return event->accept();
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::NoModifier || mods == Qt::ControlModifier) {
        event->accept();
        if (!event->isAutoRepeat() && canSubmit()) onSubmit();
        return;
    }
    if (mods == Qt::ShiftModifier) {
        textCursor().insertText(QStringLiteral("\n"));
        return event->accept();
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool ChatInputEditor::acceptsImages(const QMimeData *mime) const {
    return !isReadOnly() && !composing_ && onImages && offersChatImages(mime);
}

bool ChatInputEditor::takeImages(const QMimeData *mime) {
    if (!acceptsImages(mime)) return false;
    try {
        onImages(readChatPasteboard(mime));
    } catch (const std::exception &e) {
        onAttachmentError(e);
    }
    return true;
}

bool ChatInputEditor::canInsertFromMimeData(const QMimeData *source) const {
    return acceptsImages(source) || QPlainTextEdit::canInsertFromMimeData(source);
}

std::optional<qint64> ChatInputEditor::lengthOverLimit(const QString &text) const {
    if (characterLimit_ <= 0) return std::nullopt;
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart(), removed = cursor.selectionEnd() - start;
    // A character is at least one UTF-16 unit: within the limit in units, it
    // is within it in characters, and nothing need be counted.
    const qint64 units = qint64(document()->characterCount() - 1) - removed + text.size();
    if (units <= characterLimit_) return std::nullopt;
    QString whole = toPlainText();
    whole.replace(start, removed, text);
    const qint64 characters = core::graphemeCount(whole);
    return characters > characterLimit_ ? std::optional(characters) : std::nullopt;
}

void ChatInputEditor::insertFromMimeData(const QMimeData *source) {
    if (takeImages(source)) return;
    if (!source->hasText()) return;
    const QString text = source->text();
    if (const std::optional<qint64> length = lengthOverLimit(text)) {
        emit pasteRefused(*length);
        return;
    }
    textCursor().insertText(text);
}

void ChatInputEditor::dragEnterEvent(QDragEnterEvent *event) {
    if (acceptsImages(event->mimeData())) {
        onImageHover(true);
        event->setDropAction(Qt::CopyAction);
        return event->accept();
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ChatInputEditor::dragMoveEvent(QDragMoveEvent *event) {
    if (acceptsImages(event->mimeData())) {
        onImageHover(true);
        event->setDropAction(Qt::CopyAction);
        return event->accept();
    }
    onImageHover(false);
    QPlainTextEdit::dragMoveEvent(event);
}

void ChatInputEditor::dragLeaveEvent(QDragLeaveEvent *event) {
    onImageHover(false);
    QPlainTextEdit::dragLeaveEvent(event);
}

void ChatInputEditor::dropEvent(QDropEvent *event) {
    onImageHover(false);
    if (takeImages(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        return event->accept();
    }
    QPlainTextEdit::dropEvent(event);
}

} // namespace tessaron
