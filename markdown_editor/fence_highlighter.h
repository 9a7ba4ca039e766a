#pragma once

// Colours fenced code inside Markdown source, line by line, in a monospaced
// face; the block state carries whether a line lies inside a fence and its
// language. Used by the note editor and the studio editor.

#include <QSyntaxHighlighter>

class QWidget;

namespace tessaron {

class FenceHighlighter : public QSyntaxHighlighter {
  public:
    // Colours follow the appearance of `owner`.
    FenceHighlighter(QTextDocument *document, const QWidget *owner);

  protected:
    void highlightBlock(const QString &line) override;

  private:
    const QWidget *owner_;
};

} // namespace tessaron
