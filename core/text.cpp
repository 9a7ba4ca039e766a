#include "core/text.h"

#include <QTextBoundaryFinder>

namespace tessaron::core {

namespace {

// Text without surrogates, combining marks or CR LF pairs has one character
// per code unit, so it needs no boundary walk.
bool oneUnitPerCharacter(const QString &text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x300 || u == u'\r') return false;
    }
    return true;
}

} // namespace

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

std::vector<qsizetype> graphemeBoundaries(const QString &text) {
    std::vector<qsizetype> out;
    out.reserve(size_t(text.size()) + 1);
    out.push_back(0);
    if (oneUnitPerCharacter(text)) {
        for (qsizetype i = 1; i <= text.size(); ++i) out.push_back(i);
        return out;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        if (at > out.back()) out.push_back(at);
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

qsizetype graphemeCount(const QString &text) {
    if (oneUnitPerCharacter(text)) return text.size();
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
    if (oneUnitPerCharacter(text)) {
        if (cut) *cut = true;
        return text.left(count);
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
