#include "markdown_editor/fence_highlighter.h"

#include "markdown_editor/note_style_commands.h"
#include "markdown_editor/studio_markdown.h"
#include "markdown/markdown_code_fence.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QWidget>

namespace tessaron {

namespace {

struct Fence : QTextBlockUserData {
    explicit Fence(MarkdownCodeFence f) : fence(std::move(f)) {}
    MarkdownCodeFence fence;
};

bool isDark(const QWidget *w) {
    return w->palette().color(QPalette::Base).lightness() < 128;
}

} // namespace

FenceHighlighter::FenceHighlighter(QTextDocument *document, const QWidget *owner)
    : QSyntaxHighlighter(document), owner_(owner) {}

void FenceHighlighter::highlightBlock(const QString &line) {
    const QTextBlock previous = currentBlock().previous();
    const bool dark = isDark(owner_);
    const Fence *open =
        previousBlockState() == 1 && previous.isValid() ? static_cast<const Fence *>(previous.userData()) : nullptr;
    // Code keeps a monospaced face whatever the text's typeface.
    static const QStringList mono{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()};
    QTextCharFormat fenceFormat;
    fenceFormat.setFontFamilies(mono);
    fenceFormat.setForeground(dark ? QColor(152, 152, 157) : QColor(110, 110, 115));
    // A part of a longer line is no line of its own: it keeps the state of the line's start.
    const bool part = StudioText::continuesLine(currentBlock());
    if (part && !open) {
        setCurrentBlockState(previousBlockState() == 1 ? 1 : 0);
        return;
    }
    if (!open) {
        const auto fence = MarkdownCodeFence::parse(line.trimmed());
        if (!fence) {
            setCurrentBlockState(0);
            return;
        }
        setFormat(0, int(line.size()), fenceFormat);
        setCurrentBlockState(1);
        setCurrentBlockUserData(new Fence(*fence));
        return;
    }
    if (!part && open->fence.closes(line.trimmed())) {
        setFormat(0, int(line.size()), fenceFormat);
        setCurrentBlockState(0);
        return;
    }
    setCurrentBlockState(1);
    setCurrentBlockUserData(new Fence(open->fence));
    QTextCharFormat code;
    code.setFontFamilies(mono);
    setFormat(0, int(line.size()), code);
    for (const auto &range : CodeHighlighter::formats(line, open->fence.language, dark)) {
        QTextCharFormat format = range.format;
        format.setFontFamilies(mono);
        setFormat(range.start, range.length, format);
    }
}

} // namespace tessaron
