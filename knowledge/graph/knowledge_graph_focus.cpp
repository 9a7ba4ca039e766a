#include "knowledge/graph/knowledge_graph_focus.h"

#include <QCollator>

#include <algorithm>

namespace tessaron::KnowledgeGraphFocus {

namespace {
QString titleOf(const KnowledgeGraph &graph, const QUuid &id) {
    for (const auto &n : graph.nodes)
        if (n.id() == id) return n.draft.title;
    return {};
}
} // namespace

std::optional<KnowledgeGraph::Node> selectedNode(const KnowledgeGraph &graph, const std::optional<QUuid> &selected) {
    if (!selected) return std::nullopt;
    for (const auto &n : graph.nodes)
        if (n.id() == *selected) return n;
    return std::nullopt;
}

std::optional<Exploration> exploration(const KnowledgeGraph &graph, const std::optional<QUuid> &selected) {
    if (!selected) return std::nullopt;
    return graph.explore(*selected);
}

QStringList topics(const KnowledgeGraph &graph) {
    QSet<QString> seen;
    for (const auto &n : graph.nodes)
        if (!n.draft.project.isEmpty()) seen.insert(n.draft.project);
    QStringList list(seen.begin(), seen.end());
    std::sort(list.begin(), list.end());
    return list;
}

int topicCount(const KnowledgeGraph &graph, const QString &topic) {
    return int(
        std::count_if(graph.nodes.begin(), graph.nodes.end(), [&](const auto &n) { return n.draft.project == topic; }));
}

std::optional<QSet<QUuid>> focusedIDs(const KnowledgeGraph &graph, const std::optional<Exploration> &walk, int depth,
                                      const std::optional<QString> &topic) {
    if (walk) return walk->visibleIDs(depth);
    if (!topic) return std::nullopt;
    QSet<QUuid> ids;
    for (const auto &n : graph.nodes)
        if (n.draft.project == *topic) ids.insert(n.id());
    return ids;
}

QList<KnowledgeGraph::Node> focusedNodes(const KnowledgeGraph &graph, const std::optional<Exploration> &walk,
                                         int depth) {
    if (!walk) return {};
    QList<KnowledgeGraph::Node> nodes;
    for (const auto &n : graph.nodes) {
        if (n.id() == walk->root) continue;
        const auto d = walk->distances.constFind(n.id());
        if (d != walk->distances.constEnd() && *d <= depth) nodes << n;
    }
    // The order file browsers use: runs of digits by value, the rest without case.
    QCollator collator(QLocale() == QLocale::c() ? QLocale(QLocale::English) : QLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto natural = [&collator](const QString &a, const QString &b) {
        qsizetype i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            if (a[i].isDigit() && b[j].isDigit()) {
                qsizetype ei = i, ej = j;
                while (ei < a.size() && a[ei].isDigit()) ++ei;
                while (ej < b.size() && b[ej].isDigit()) ++ej;
                const QString x = a.mid(i, ei - i), y = b.mid(j, ej - j);
                const double vx = x.toDouble(), vy = y.toDouble();
                if (vx != vy) return vx < vy ? -1 : 1;
                i = ei;
                j = ej;
                continue;
            }
            qsizetype ei = i, ej = j;
            while (ei < a.size() && !a[ei].isDigit()) ++ei;
            while (ej < b.size() && !b[ej].isDigit()) ++ej;
            const int c = collator.compare(a.mid(i, ei - i), b.mid(j, ej - j));
            if (c != 0) return c;
            i = ei;
            j = ej;
        }
        return (a.size() - i > 0) - (b.size() - j > 0);
    };
    std::stable_sort(nodes.begin(), nodes.end(), [&](const auto &a, const auto &b) {
        const int da = walk->distances.value(a.id()), db = walk->distances.value(b.id());
        if (da != db) return da < db;
        return natural(a.draft.title, b.draft.title) < 0;
    });
    return nodes;
}

QString pathText(const KnowledgeGraph &graph, const std::optional<Exploration> &walk, const QUuid &to) {
    if (!walk) return {};
    QStringList titles{titleOf(graph, walk->root)};
    QUuid current = walk->root;
    for (const KnowledgeGraph::Edge &e : walk->path(to)) {
        current = e.source == current ? e.target : e.source;
        titles << titleOf(graph, current);
    }
    return titles.join(QStringLiteral(" \u2192 "));
}

QString reasonsText(const std::optional<Exploration> &walk, const QUuid &to) {
    if (!walk) return {};
    const QList<KnowledgeGraph::Edge> path = walk->path(to);
    if (path.isEmpty()) return {};
    return path.last().reasons.mid(0, 2).join(QStringLiteral(" \u00B7 "));
}

QString summary(const KnowledgeDraft &draft) {
    return draft.confirmedSummary.isEmpty() ? leadingCharacters(draft.text, 180) : draft.confirmedSummary;
}

} // namespace tessaron::KnowledgeGraphFocus
