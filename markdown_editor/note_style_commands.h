#pragma once

// Editing commands on the Markdown source of a note: paragraph styles (a
// line prefix), bold markers and fenced code blocks, worked out as one
// replacement of a range so the editor applies each as one undo step; the
// colours of code in the editor; the swatch colours of the card series.

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <optional>

namespace tessaron {

enum class NoteParagraphStyle { body, title, heading, bullet, checklist, quote };

namespace NoteStyleCommands {

const QList<NoteParagraphStyle> &allStyles();
QString prefix(NoteParagraphStyle style);
QString label(NoteParagraphStyle style);
// One line (no terminator) with its block marker replaced by the style's;
// a ticked checklist item stays as it is under the checklist style.
QString restyle(NoteParagraphStyle style, const QString &line);

// A change of the text: replace [start, end) by `text`, then select
// [selectionStart, selectionEnd). `refused` asks for the alert sound.
struct Edit {
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
    qsizetype selectionStart = 0;
    qsizetype selectionEnd = 0;
};
struct Outcome {
    std::optional<Edit> edit;
    bool refused = false; // the system alert sound
};

// Selection in UTF-16 offsets of `text`.
Outcome applyParagraphStyle(const QString &text, qsizetype selectionStart, qsizetype selectionEnd,
                            NoteParagraphStyle style);
Outcome toggleBold(const QString &text, qsizetype selectionStart, qsizetype selectionEnd);
// Sets the language of the block the selection lies in, or makes the given
// code (else the selection) a fenced block of that language.
Outcome insertCodeBlock(const QString &text, qsizetype selectionStart, qsizetype selectionEnd,
                        const std::optional<QString> &language, const std::optional<QString> &code);

} // namespace NoteStyleCommands

namespace CodeHighlighter {
// Colours of one piece of code: tokens by kind, or diff lines for "diff".
QList<QTextLayout::FormatRange> formats(const QString &code, const QString &language, bool dark);
} // namespace CodeHighlighter

enum class CaptureCardSeries { illustrated, sky, peach, journal, quote, reading, manuscript, brief };
QColor cardSeriesBackdropColor(CaptureCardSeries series);
QColor cardSeriesSurfaceColor(CaptureCardSeries series);
QColor cardSeriesAccentColor(CaptureCardSeries series);

} // namespace tessaron
