#pragma once

// The question field: Return (or Ctrl+Return) submits, Shift+Return breaks
// the line, an input method that is composing keeps its keys; pasted or
// dropped images and files go to the composer instead of into the text;
// pasted or dropped text that would take the question over its limit is
// refused whole, before the field has to lay it out.

#include "chat/attachments/chat_image_input.h"

#include <QPlainTextEdit>

#include <functional>
#include <optional>

namespace tessaron {

class ChatInputEditor : public QPlainTextEdit {
    Q_OBJECT

  public:
    // `characterLimit`: the most user-perceived characters a question holds (none at 0).
    explicit ChatInputEditor(int characterLimit = 0, QWidget *parent = nullptr);

    std::function<bool()> canSubmit = [] { return false; };
    std::function<void()> onSubmit = [] {};
    std::function<void(const QList<ChatImageInput> &)> onImages; // absent: no images or files taken
    std::function<void(const std::exception &)> onAttachmentError = [](const std::exception &) {};
    std::function<void(bool)> onImageHover = [](bool) {};

    // Replaces the text from the model: caret at the end, a fresh undo history.
    void setDraftText(const QString &text);
    bool isComposing() const { return composing_; }
    void insertFromMimeDataForTest(const QMimeData *source) { insertFromMimeData(source); }

  signals:
    // Text was not inserted: with it the question would have had `characters`.
    void pasteRefused(qint64 characters);

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    bool acceptsImages(const QMimeData *mime) const;
    bool takeImages(const QMimeData *mime);
    // The question's length with `text` in place of the selection, when that is over the limit.
    std::optional<qint64> lengthOverLimit(const QString &text) const;
    int characterLimit_ = 0;
    bool composing_ = false;
};

} // namespace tessaron
