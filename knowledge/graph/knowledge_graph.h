#pragma once

#include "knowledge/search/knowledge_search_index.h"

#include <QHash>

namespace tessaron {

// A bounded neighbourhood of captured items around a query, laid out in the
// unit square. Deterministic: the same input gives the same value.
struct KnowledgeGraph {
    struct Node {
        KnowledgeDraft draft;
        double x = 0.5;
        double y = 0.5;
        int degree = 0;
        bool matched = false;
        QUuid id() const { return draft.id; }
    };
    struct Edge {
        QUuid source;
        QUuid target;
        QStringList reasons;
        bool isExplicit = false;
        QString id; // canonical source string followed by the target's
    };
    struct Exploration {
        QUuid root;
        QHash<QUuid, int> distances;
        QHash<QUuid, Edge> parents;

        int maximumDepth() const;
        QSet<QUuid> visibleIDs(int depth) const;
        QList<Edge> path(const QUuid &target) const;
    };

    QList<Node> nodes;
    QList<Edge> edges;
    int total = 0;
    int matches = 0;

    static KnowledgeGraph build(const QList<KnowledgeDraft> &drafts, const QString &query, int limit,
                                const KnowledgeSearchIndex *index = nullptr, const CancellationCheck &cancelled = {});
    Exploration explore(const QUuid &root) const;
};

// The turning orbit the graph page draws the graph on.
namespace KnowledgeGraphOrbit {
struct Point {
    double x = 0;
    double y = 0;
};
Point project(double x, double y, double angle, double width, double height);
Point unproject(double x, double y, double angle, double width, double height);
Point clamped(Point point);
} // namespace KnowledgeGraphOrbit

} // namespace tessaron
