#pragma once

// The text field that floats over the canvas while a text or number item is
// typed: previews the item's backdrop and outline, grows with its content,
// and turns Escape, Ctrl+Return and Ctrl+B/I/U into callbacks.

#include "capture/annotations/paint_kind.h"
#include "capture/annotations/text_backdrop.h"

#include <QColor>
#include <QTextEdit>

#include <functional>
#include <optional>

namespace tessaron {

class AnnotationTextView : public QTextEdit {
    Q_OBJECT
  public:
    explicit AnnotationTextView(QWidget *parent = nullptr);

    std::function<void()> onCommit;                       // Ctrl+Return
    std::function<void()> onCancel;                       // Escape
    std::function<void(const QString &)> onStyleShortcut; // "b", "i" or "u"
    PaintKind annotationKind = PaintKind::text;
    std::optional<QColor> outlineColor;
    TextOutlineWeight outlineWeight = TextOutlineWeight::medium;
    TextBackdrop annotationBackdrop = TextBackdrop::plain;
    std::optional<QColor> annotationBackground;
    double maximumEditorHeight = 400;
    double maximumEditorWidth = 360;
    bool automaticallyFitsWidth = false;

    // Resizes to the text: width (when fitting) 80...maximumEditorWidth,
    // height 30...maximumEditorHeight.
    void fitToText();
    // Height of the typed text (a space when empty) at the view's width.
    double measuredHeight() const;

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tessaron
