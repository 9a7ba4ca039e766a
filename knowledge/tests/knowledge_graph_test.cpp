#include "knowledge/graph/knowledge_graph.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaron;

namespace {

QUuid uuid(int n) {
    return QUuid::fromString(
        QStringLiteral("%1-0000-0000-0000-000000000000").arg(n, 8, 16, QLatin1Char('0')).toUpper());
}

KnowledgeDraft item(int n, const QString &title, const QString &text, const QString &project = {}) {
    KnowledgeDraft d(uuid(n), 1000 + n, title, QString());
    d.text = text;
    d.project = project;
    return d;
}

// Thirty items in three projects, some linking to others by title.
QList<KnowledgeDraft> workspace() {
    QList<KnowledgeDraft> drafts;
    for (int i = 1; i <= 30; ++i) {
        QString text = QStringLiteral("topic %1 about graphs").arg(i);
        if (i % 5 == 0) text += QStringLiteral(" see [[Item %1]]").arg(i - 1);
        drafts.append(item(i, QStringLiteral("Item %1").arg(i), text, QStringLiteral("P%1").arg(i % 3)));
    }
    drafts[3].state = KnowledgeDraft::State::skipped;
    drafts[7].noteReadError = QStringLiteral("unreadable");
    return drafts;
}

KnowledgeGraph::Edge edge(int a, int b, bool isExplicit) {
    KnowledgeGraph::Edge e;
    e.source = uuid(a);
    e.target = uuid(b);
    e.id = canonicalString(e.source) + canonicalString(e.target);
    e.isExplicit = isExplicit;
    return e;
}

KnowledgeGraph graphOf(int nodes, const QList<KnowledgeGraph::Edge> &edges) {
    KnowledgeGraph g;
    for (int i = 1; i <= nodes; ++i) g.nodes.append({item(i, {}, {}), 0.5, 0.5, 0, false});
    g.edges = edges;
    return g;
}

} // namespace

TEST(KnowledgeGraphBuild, DeterministicBoundedLayout) {
    const auto drafts = workspace();
    const KnowledgeGraph a = KnowledgeGraph::build(drafts, QString(), 40);
    const KnowledgeGraph b = KnowledgeGraph::build(drafts, QString(), 40);
    EXPECT_EQ(a.total, 28);
    EXPECT_EQ(a.matches, 28);
    ASSERT_EQ(a.nodes.size(), 28);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (qsizetype i = 0; i < a.nodes.size(); ++i) {
        EXPECT_EQ(a.nodes[i].id(), b.nodes[i].id());
        EXPECT_EQ(a.nodes[i].x, b.nodes[i].x); // bit for bit
        EXPECT_EQ(a.nodes[i].y, b.nodes[i].y);
        EXPECT_FALSE(a.nodes[i].matched);
        EXPECT_GE(a.nodes[i].x, 0.09);
        EXPECT_LE(a.nodes[i].x, 0.91);
        EXPECT_GE(a.nodes[i].y, 0.12);
        EXPECT_LE(a.nodes[i].y, 0.88);
        EXPECT_NE(a.nodes[i].draft.state, KnowledgeDraft::State::skipped);
        EXPECT_FALSE(a.nodes[i].draft.noteReadError);
        if (i) {
            EXPECT_LT(canonicalString(a.nodes[i - 1].id()), canonicalString(a.nodes[i].id()));
        }
    }
    ASSERT_EQ(a.edges.size(), b.edges.size());
    QHash<QUuid, int> degree;
    QSet<QString> pairs;
    for (qsizetype i = 0; i < a.edges.size(); ++i) {
        EXPECT_EQ(a.edges[i].id, b.edges[i].id);
        EXPECT_LT(canonicalString(a.edges[i].source), canonicalString(a.edges[i].target));
        EXPECT_FALSE(pairs.contains(a.edges[i].id));
        pairs.insert(a.edges[i].id);
        ++degree[a.edges[i].source];
        ++degree[a.edges[i].target];
    }
    for (const auto &n : a.nodes) EXPECT_EQ(n.degree, degree.value(n.id()));
    // Item 10 links to item 9: one explicit edge.
    const QString linked = canonicalString(uuid(9)) + canonicalString(uuid(10));
    const auto it = std::find_if(a.edges.begin(), a.edges.end(), [&](const auto &e) { return e.id == linked; });
    ASSERT_NE(it, a.edges.end());
    EXPECT_TRUE(it->isExplicit);
}

TEST(KnowledgeGraphBuild, LimitsSeedsAndMatches) {
    const auto drafts = workspace();
    const KnowledgeGraph one = KnowledgeGraph::build(drafts, QStringLiteral("topic"), 0);
    ASSERT_EQ(one.nodes.size(), 1);
    EXPECT_TRUE(one.nodes[0].matched);
    EXPECT_GE(one.nodes[0].x, 0.09);
    EXPECT_LE(one.nodes[0].y, 0.88);

    const KnowledgeGraph query = KnowledgeGraph::build(drafts, QStringLiteral("\"topic 2\""), 40);
    // "topic 2", "topic 20".."topic 29" minus nothing skipped among them: 11 hits.
    EXPECT_EQ(query.matches, 11);
    int matched = 0;
    for (const auto &n : query.nodes) matched += n.matched;
    EXPECT_EQ(matched, 11);
    EXPECT_GT(query.nodes.size(), 11); // related items joined

    EXPECT_TRUE(KnowledgeGraph::build({}, QString(), 40).nodes.isEmpty());
    const KnowledgeGraph cancelled = KnowledgeGraph::build(drafts, QString(), 40, nullptr, [] { return true; });
    EXPECT_TRUE(cancelled.nodes.isEmpty());
    EXPECT_EQ(cancelled.total, 0);
    // A passed index that holds ineligible items still yields only eligible nodes.
    const KnowledgeSearchIndex full(drafts, true);
    const KnowledgeGraph passed = KnowledgeGraph::build(drafts, QString(), 80, &full);
    EXPECT_EQ(passed.nodes.size(), 28);
}

TEST(KnowledgeGraphExplore, BreadthFirstWithExplicitLinksFirst) {
    // 1-2 (implicit), 2-4, 1-3 (explicit), 3-4, 5 alone.
    const KnowledgeGraph g = graphOf(5, {edge(1, 2, false), edge(2, 4, false), edge(1, 3, true), edge(3, 4, false)});
    const auto e = g.explore(uuid(1));
    EXPECT_EQ(e.distances.value(uuid(4)), 2);
    EXPECT_EQ(e.maximumDepth(), 2);
    const auto path = e.path(uuid(4));
    ASSERT_EQ(path.size(), 2);
    EXPECT_EQ(path[0].target, uuid(3)); // through the explicit link
    EXPECT_EQ(e.visibleIDs(1), (QSet<QUuid>{uuid(1), uuid(2), uuid(3)}));
    EXPECT_FALSE(e.distances.contains(uuid(5)));
    EXPECT_TRUE(e.path(uuid(1)).isEmpty());
    EXPECT_TRUE(e.path(uuid(5)).isEmpty());

    const auto alone = g.explore(uuid(5));
    EXPECT_EQ(alone.visibleIDs(-3), QSet<QUuid>{uuid(5)});
    EXPECT_EQ(alone.maximumDepth(), 0);
    const auto missing = g.explore(uuid(9));
    EXPECT_TRUE(missing.distances.isEmpty());
    EXPECT_TRUE(missing.visibleIDs(4).isEmpty());

    const KnowledgeGraph triangle = graphOf(3, {edge(1, 2, false), edge(2, 3, false), edge(1, 3, false)});
    EXPECT_EQ(triangle.explore(uuid(1)).path(uuid(3)).size(), 1);
}

TEST(KnowledgeGraphOrbit, ProjectionTable) {
    using namespace KnowledgeGraphOrbit;
    struct Case {
        double x, y, angle;
        double px, py;
    };
    const Case cases[] = {
        {0.5, 0.5, 1.234, 100, 50},
        {1.0, 0.5, 0, 188, 50},
        {1.0, 0.5, M_PI / 2, 100, 94},
    };
    for (const auto &c : cases) {
        const Point p = project(c.x, c.y, c.angle, 200, 100);
        EXPECT_NEAR(p.x, c.px, 1e-9);
        EXPECT_NEAR(p.y, c.py, 1e-9);
        const Point back = unproject(p.x, p.y, c.angle, 200, 100);
        EXPECT_NEAR(back.x, c.x, 1e-12);
        EXPECT_NEAR(back.y, c.y, 1e-12);
    }
    const Point zero = unproject(0.25, 0.25, 0, 0, 0);
    EXPECT_NEAR(zero.x, (0.25 - 0.5) / 0.88 + 0.5, 1e-12);
    struct Clamp {
        Point in, out;
    };
    const Clamp clamps[] = {{{0.5, 0.5}, {0.5, 0.5}},
                            {{0.5, 0.50005}, {0.5, 0.50005}},
                            {{1.1, 0.5}, {0.98, 0.5}},
                            {{0.9, 0.5}, {0.9, 0.5}}};
    for (const auto &c : clamps) {
        const Point p = clamped(c.in);
        EXPECT_NEAR(p.x, c.out.x, 1e-12);
        EXPECT_NEAR(p.y, c.out.y, 1e-12);
    }
}
