#include "knowledge_pages/browser/knowledge_match_text.h"

#include "knowledge/search/knowledge_search_index.h"
#include "knowledge/search/text_folding.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessaron {

namespace {
// The folded text, built one character (grapheme cluster) at a time, with
// the folded offset at which each character starts and ends. A match maps
// back to the text only when it starts and ends on those offsets.
struct FoldedText {
    QString folded;
    QVector<int> foldedStart; // per character: start in `folded`
    QVector<int> textStart;   // per character: start in the text; one extra entry for the end
};

FoldedText foldByCharacter(const QString &text) {
    FoldedText out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int at = 0;
    for (int next = int(finder.toNextBoundary()); next > 0; next = int(finder.toNextBoundary())) {
        out.foldedStart.append(int(out.folded.size()));
        out.textStart.append(at);
        out.folded += foldForSearch(text.mid(at, next - at));
        at = next;
    }
    out.foldedStart.append(int(out.folded.size()));
    out.textStart.append(int(text.size()));
    return out;
}
} // namespace

QVector<std::pair<int, int>> KnowledgeMatchText::ranges(const QString &text, const QString &query) {
    QVector<std::pair<int, int>> marks;
    const QStringList terms = KnowledgeSearchIndex::highlightedTerms(query);
    if (terms.isEmpty() || text.isEmpty()) return marks;
    const FoldedText f = foldByCharacter(text);
    for (const QString &term : terms) {
        if (term.isEmpty()) continue;
        int from = 0;
        while (from < f.folded.size()) {
            const int hit = int(f.folded.indexOf(term, from));
            if (hit < 0) break;
            const int end = hit + int(term.size());
            // Bounds inside one character (a folded letter of a composed one) leave the match unmarked.
            const auto first = std::lower_bound(f.foldedStart.begin(), f.foldedStart.end(), hit);
            const auto last = std::lower_bound(f.foldedStart.begin(), f.foldedStart.end(), end);
            if (first != f.foldedStart.end() && *first == hit && last != f.foldedStart.end() && *last == end) {
                const int startText = f.textStart[int(first - f.foldedStart.begin())];
                const int endText = f.textStart[int(last - f.foldedStart.begin())];
                if (endText > startText) marks.append({startText, endText - startText});
            }
            if (end <= from) break;
            from = end;
        }
    }
    return marks;
}

QString KnowledgeMatchText::html(const QString &text, const QString &query, const QColor &mark) {
    const auto found = ranges(text, query);
    QVector<bool> marked(text.size(), false);
    for (const auto &[start, length] : found)
        for (int i = start; i < start + length; ++i) marked[i] = true;
    const QString open = QStringLiteral("<span style=\"background-color:rgba(%1,%2,%3,0.16)\">")
                             .arg(mark.red())
                             .arg(mark.green())
                             .arg(mark.blue());
    QString out;
    int i = 0;
    while (i < text.size()) {
        int j = i;
        while (j < text.size() && marked[j] == marked[i]) ++j;
        const QString piece = text.mid(i, j - i).toHtmlEscaped();
        out += marked[i] ? open + piece + QStringLiteral("</span>") : piece;
        i = j;
    }
    return out;
}

} // namespace tessaron
