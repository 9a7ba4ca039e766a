#include "markdown/reading_document.h"

#include "markdown/reading_bounds.h"

#include "core/continuation.h"

#include <QTextCursor>
#include <QtConcurrent>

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

void readReadingMarkdownAway(QObject *context, const QString &markdown, QTextDocument::MarkdownFeatures features,
                             std::function<void(std::unique_ptr<QTextDocument>)> done) {
    // (A future's value is copied: the document travels in a shared holder.)
    using Read = std::shared_ptr<std::unique_ptr<QTextDocument>>;
    QtConcurrent::run([markdown, features, gui = context->thread()]() -> Read {
        auto read = std::make_unique<QTextDocument>();
        setReadingMarkdown(*read, markdown, features);
        read->moveToThread(gui);
        return std::make_shared<std::unique_ptr<QTextDocument>>(std::move(read));
    }) | core::then(context, [done = std::move(done)](const Read &read) {
        if (read && *read) done(std::move(*read));
    });
}

} // namespace tessaron::markdown
