#include "core/text.h"

#include <QTextBoundaryFinder>

namespace tessaron::core {

QStringList graphemes(const QString &text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

qsizetype graphemeCount(const QString &text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString leadingGraphemes(const QString &text, qsizetype count, bool *cut) {
    // No character is shorter than one code unit.
    if (text.size() <= count) {
        if (cut) *cut = false;
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0, end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) {
            end = text.size();
            break;
        }
        end = next;
        ++seen;
    }
    if (cut) *cut = end < text.size();
    return text.left(end);
}

} // namespace tessaron::core
