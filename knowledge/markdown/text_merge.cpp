#include "knowledge/markdown/text_merge.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace tessaron {

namespace {

// Lines with their terminators, so that joining them gives the text back.
QList<QStringView> lines(const QString &text) {
    QList<QStringView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n') {
            out.append(QStringView(text).mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) out.append(QStringView(text).mid(start));
    return out;
}

// Lines compare without their terminator: the last line of a text that does
// not end in a line break is the same line once another follows it.
QStringView content(QStringView line) {
    return line.endsWith(u'\n') ? line.chopped(1) : line;
}

bool same(QStringView a, QStringView b) {
    return content(a) == content(b);
}

// Appends a piece of text, ending an unterminated last line first.
void add(QString &out, QStringView piece) {
    if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
    out += piece;
}

// Beyond this many cells the middle of a comparison counts as one change.
constexpr qint64 kTableLimit = 4'000'000;

// For each line of `a`, the index of the line of `b` it is matched with in a
// longest common subsequence, or -1.
std::vector<qsizetype> matches(const QList<QStringView> &a, const QList<QStringView> &b) {
    std::vector<qsizetype> match(a.size(), -1);
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && same(a[head], b[head])) {
        match[head] = head;
        ++head;
    }
    qsizetype ta = a.size(), tb = b.size();
    while (ta > head && tb > head && same(a[ta - 1], b[tb - 1])) {
        --ta;
        --tb;
        match[ta] = tb;
    }
    const qsizetype n = ta - head, m = tb - head;
    if (n == 0 || m == 0 || n * m > kTableLimit) return match;
    // Suffix table: length[i][j] = LCS of a[head+i..] and b[head+j..].
    std::vector<qint32> length((n + 1) * (m + 1), 0);
    auto at = [&](qsizetype i, qsizetype j) -> qint32 & { return length[i * (m + 1) + j]; };
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            at(i, j) = same(a[head + i], b[head + j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    qsizetype i = 0, j = 0;
    while (i < n && j < m) {
        if (same(a[head + i], b[head + j])) {
            match[head + i] = head + j;
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return match;
}

bool sameLines(const QList<QStringView> &a, qsizetype aFrom, qsizetype aTo, const QList<QStringView> &b,
               qsizetype bFrom, qsizetype bTo) {
    if (aTo - aFrom != bTo - bFrom) return false;
    for (qsizetype i = 0; i < aTo - aFrom; ++i)
        if (!same(a[aFrom + i], b[bFrom + i])) return false;
    return true;
}

void append(QString &out, const QList<QStringView> &from, qsizetype begin, qsizetype end) {
    for (qsizetype i = begin; i < end; ++i) add(out, from[i]);
}

void appendClosed(QString &out, const QList<QStringView> &from, qsizetype begin, qsizetype end) {
    append(out, from, begin, end);
    if (!out.endsWith(u'\n')) out += u'\n';
}

} // namespace

TextMerge mergeTexts(const QString &base, const QString &ours, const QString &theirs, const QString &oursLabel,
                     const QString &theirsLabel) {
    if (ours == theirs || theirs == base) return {ours, 0};
    if (ours == base) return {theirs, 0};
    const QList<QStringView> o = lines(base), a = lines(ours), b = lines(theirs);
    const std::vector<qsizetype> toA = matches(o, a), toB = matches(o, b);
    TextMerge merged;
    qsizetype i = 0, j = 0, k = 0;
    while (true) {
        // The next base line both sides kept.
        qsizetype stable = i;
        while (stable < o.size() && (toA[stable] < 0 || toB[stable] < 0)) ++stable;
        const bool found = stable < o.size();
        if (found && stable == i && toA[stable] == j && toB[stable] == k) {
            // The editor's copy of a kept line, so its line break is the one shown.
            add(merged.text, a[j]);
            ++i;
            ++j;
            ++k;
            continue;
        }
        const qsizetype endO = stable, endA = found ? toA[stable] : a.size(), endB = found ? toB[stable] : b.size();
        if (sameLines(a, j, endA, o, i, endO)) {
            append(merged.text, b, k, endB);
        } else if (sameLines(b, k, endB, o, i, endO) || sameLines(a, j, endA, b, k, endB)) {
            append(merged.text, a, j, endA);
        } else {
            ++merged.conflicts;
            add(merged.text, QString(QStringLiteral("<<<<<<< ") + oursLabel + u'\n'));
            appendClosed(merged.text, a, j, endA);
            merged.text += QStringLiteral("=======\n");
            appendClosed(merged.text, b, k, endB);
            merged.text += QStringLiteral(">>>>>>> ") + theirsLabel + u'\n';
        }
        if (!found) break;
        i = endO;
        j = endA;
        k = endB;
    }
    return merged;
}

} // namespace tessaron
