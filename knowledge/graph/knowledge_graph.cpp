#include "knowledge/graph/knowledge_graph.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

KnowledgeGraph KnowledgeGraph::build(const QList<KnowledgeDraft> &drafts, const QString &query, int limit,
                                     const KnowledgeSearchIndex *passedIndex, const CancellationCheck &cancelled) {
    const auto isCancelled = [&] { return cancelled && cancelled(); };
    KnowledgeGraph graph;
    QSet<QUuid> eligibleIds;
    eligibleIds.reserve(drafts.size());
    qsizetype eligibleCount = 0;
    for (const auto &d : drafts)
        if (d.state != KnowledgeDraft::State::skipped && !d.noteReadError) {
            eligibleIds.insert(d.id);
            ++eligibleCount;
        }
    std::optional<KnowledgeSearchIndex> own;
    if (!passedIndex) {
        QList<KnowledgeDraft> eligible;
        for (const auto &d : drafts)
            if (d.state != KnowledgeDraft::State::skipped && !d.noteReadError) eligible.append(d);
        own.emplace(eligible, true);
    }
    const KnowledgeSearchIndex &index = passedIndex ? *passedIndex : *own;

    const bool emptyQuery = query.isEmpty();
    // No excerpts: the graph shows none, and they are most of a broad search's time.
    const auto found = index.search(
        query, std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
        emptyQuery ? KnowledgeSearchIndex::Order::newest : KnowledgeSearchIndex::Order::relevance, cancelled, false);
    if (isCancelled()) return {};
    QList<KnowledgeDraft> hits;
    hits.reserve(found.size());
    for (const auto &hit : found)
        if (eligibleIds.contains(hit.draft.id)) hits.append(hit.draft);

    const int capacity = std::min(std::max(limit, 1), 80);
    const int seedCount = std::min(emptyQuery ? 12 : 20, std::max(limit, 1));
    QList<KnowledgeDraft> chosen;
    QSet<QUuid> chosenIds;
    QList<KnowledgeDraft> seeds;
    for (const auto &hit : hits) {
        if (seeds.size() >= seedCount) break;
        if (chosenIds.contains(hit.id)) continue; // an index that repeats an item gives one seed
        seeds.append(hit);
        chosen.append(hit);
        chosenIds.insert(hit.id);
    }
    for (const auto &seed : seeds) {
        if (isCancelled()) return {};
        for (const auto &r : index.related(seed.id, 4, cancelled)) {
            if (chosen.size() < capacity && eligibleIds.contains(r.draft.id) && !chosenIds.contains(r.draft.id)) {
                chosen.append(r.draft);
                chosenIds.insert(r.draft.id);
            }
        }
    }
    for (const auto &hit : hits)
        if (chosen.size() < capacity && !chosenIds.contains(hit.id)) {
            chosen.append(hit);
            chosenIds.insert(hit.id);
        }

    QList<std::pair<QString, KnowledgeDraft>> ordered;
    for (const auto &d : chosen) ordered.append({canonicalString(d.id), d});
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const KnowledgeSearchIndex restricted = index.restricted(chosenIds);
    QSet<QUuid> hitIds;
    for (const auto &hit : hits) hitIds.insert(hit.id);

    const qsizetype n = ordered.size();
    QHash<QUuid, qsizetype> position;
    for (qsizetype i = 0; i < n; ++i) {
        Node node;
        node.draft = ordered[i].second;
        const double a = double(i) * 2.399963229728653;
        const double r = 0.14 + 0.28 * std::sqrt(double(i + 1) / double(n));
        node.x = 0.5 + r * std::cos(a);
        node.y = 0.5 + r * std::sin(a);
        node.matched = !emptyQuery && hitIds.contains(node.draft.id);
        graph.nodes.append(node);
        position.insert(node.draft.id, i);
    }

    QSet<QString> seen;
    for (qsizetype i = 0; i < n; ++i) {
        if (isCancelled()) return {};
        const QString &own = ordered[i].first;
        for (const auto &r : restricted.related(graph.nodes[i].draft.id, 6, cancelled)) {
            const QString other = canonicalString(r.draft.id);
            Edge edge;
            const bool ownFirst = own < other;
            edge.source = ownFirst ? graph.nodes[i].draft.id : r.draft.id;
            edge.target = ownFirst ? r.draft.id : graph.nodes[i].draft.id;
            edge.id = ownFirst ? own + other : other + own;
            edge.reasons = r.reasons;
            edge.isExplicit = r.kinds.contains(KnowledgeSearchIndex::RelationKind::reference);
            if (seen.contains(edge.id)) continue;
            seen.insert(edge.id);
            graph.edges.append(edge);
        }
    }
    for (const auto &e : graph.edges) {
        ++graph.nodes[position.value(e.source)].degree;
        ++graph.nodes[position.value(e.target)].degree;
    }

    std::vector<double> dx(static_cast<size_t>(n)), dy(static_cast<size_t>(n));
    for (int t = 0; t < 160; ++t) {
        if (isCancelled()) return {};
        std::fill(dx.begin(), dx.end(), 0.0);
        std::fill(dy.begin(), dy.end(), 0.0);
        for (qsizetype j = 0; j < n; ++j)
            for (qsizetype k = j + 1; k < n; ++k) {
                const double ddx = graph.nodes[j].x - graph.nodes[k].x;
                const double ddy = graph.nodes[j].y - graph.nodes[k].y;
                const double f = 0.00013 / std::max(ddx * ddx + ddy * ddy, 0.0001);
                dx[size_t(j)] += ddx * f;
                dy[size_t(j)] += ddy * f;
                dx[size_t(k)] -= ddx * f;
                dy[size_t(k)] -= ddy * f;
            }
        for (const auto &e : graph.edges) {
            const size_t s = size_t(position.value(e.source)), g = size_t(position.value(e.target));
            const double ddx = graph.nodes[qsizetype(g)].x - graph.nodes[qsizetype(s)].x;
            const double ddy = graph.nodes[qsizetype(g)].y - graph.nodes[qsizetype(s)].y;
            const double length = std::max(std::sqrt(ddx * ddx + ddy * ddy), 0.001);
            const double strength = (length - 0.19) * 0.035;
            dx[s] += ddx / length * strength;
            dy[s] += ddy / length * strength;
            dx[g] -= ddx / length * strength;
            dy[g] -= ddy / length * strength;
        }
        const double c = 1.0 - double(t) / 200.0;
        for (qsizetype i = 0; i < n; ++i) {
            Node &node = graph.nodes[i];
            node.x = std::clamp(node.x + ((0.5 - node.x) * 0.007 + dx[size_t(i)]) * c, 0.09, 0.91);
            node.y = std::clamp(node.y + ((0.5 - node.y) * 0.007 + dy[size_t(i)]) * c, 0.12, 0.88);
        }
    }
    graph.total = int(eligibleCount);
    graph.matches = int(hits.size());
    return graph;
}

KnowledgeGraph::Exploration KnowledgeGraph::explore(const QUuid &root) const {
    Exploration result;
    result.root = root;
    QSet<QUuid> ids;
    for (const auto &node : nodes) ids.insert(node.draft.id);
    if (!ids.contains(root)) return result;
    QHash<QUuid, QList<Edge>> adjacency;
    for (const auto &e : edges) {
        if (!ids.contains(e.source) || !ids.contains(e.target)) continue;
        adjacency[e.source].append(e);
        adjacency[e.target].append(e);
    }
    for (auto &list : adjacency)
        std::stable_sort(list.begin(), list.end(), [](const Edge &a, const Edge &b) {
            if (a.isExplicit != b.isExplicit) return a.isExplicit;
            return a.id < b.id;
        });
    result.distances.insert(root, 0);
    QList<QUuid> queue{root};
    for (qsizetype at = 0; at < queue.size(); ++at) {
        const QUuid current = queue[at];
        const int distance = result.distances.value(current);
        for (const auto &e : adjacency.value(current)) {
            const QUuid other = e.source == current ? e.target : e.source;
            if (result.distances.contains(other)) continue;
            result.distances.insert(other, distance + 1);
            result.parents.insert(other, e);
            queue.append(other);
        }
    }
    return result;
}

int KnowledgeGraph::Exploration::maximumDepth() const {
    int deepest = 0;
    for (const int d : distances) deepest = std::max(deepest, d);
    return deepest;
}

QSet<QUuid> KnowledgeGraph::Exploration::visibleIDs(int depth) const {
    depth = std::max(depth, 0);
    QSet<QUuid> visible;
    for (auto it = distances.begin(); it != distances.end(); ++it)
        if (it.value() <= depth) visible.insert(it.key());
    return visible;
}

QList<KnowledgeGraph::Edge> KnowledgeGraph::Exploration::path(const QUuid &target) const {
    if (distances.isEmpty() || !distances.contains(target) || target == root) return {};
    QList<Edge> chain;
    QUuid current = target;
    for (;;) {
        const auto it = parents.find(current);
        if (it == parents.end()) break;
        chain.append(*it);
        current = it->source == current ? it->target : it->source;
        if (chain.size() > distances.size()) return {};
        if (current == root) break;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

namespace KnowledgeGraphOrbit {

Point project(double x, double y, double angle, double width, double height) {
    const double s = std::sin(angle), c = std::cos(angle);
    const double a = (x - 0.5) * 0.88, b = (y - 0.5) * 0.88;
    return {width * ((a * c + 0.5) - b * s), height * ((a * s + 0.5) + b * c)};
}

Point unproject(double x, double y, double angle, double width, double height) {
    const double s = std::sin(angle), c = std::cos(angle);
    const double u = x / std::max(width, 1.0) - 0.5, v = y / std::max(height, 1.0) - 0.5;
    return {(u * c + v * s) / 0.88 + 0.5, (v * c - u * s) / 0.88 + 0.5};
}

Point clamped(Point p) {
    const double d = std::hypot(p.x - 0.5, p.y - 0.5);
    const double k = d < 0.0001 ? 1.0 : std::min(0.48 / d, 1.0);
    return {k * (p.x - 0.5) + 0.5, k * (p.y - 0.5) + 0.5};
}

} // namespace KnowledgeGraphOrbit

} // namespace tessaron
