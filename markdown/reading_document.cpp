#include "markdown/reading_document.h"

#include "markdown/reading_bounds.h"

#include <QTextCursor>

namespace tessaron::markdown {

void setReadingMarkdown(QTextDocument &document, const QString &markdown, QTextDocument::MarkdownFeatures features) {
    const QString bounded = readableMarkdown(markdown);
    // A reading view has no undo: nothing of the text is kept twice.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor edit(&document);
    edit.beginEditBlock();
    document.setMarkdown(bounded, features);
    edit.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

} // namespace tessaron::markdown
