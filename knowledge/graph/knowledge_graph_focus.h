#pragma once

// What the graph page derives from a built graph and its state: the picked
// node, the topics, the nodes in focus, the related list and its texts.
// Plain functions of values, so they are tested without a window.

#include "knowledge/graph/knowledge_graph.h"

#include <optional>

namespace tessaron::KnowledgeGraphFocus {

using Exploration = KnowledgeGraph::Exploration;

// The first node with that id.
std::optional<KnowledgeGraph::Node> selectedNode(const KnowledgeGraph &graph, const std::optional<QUuid> &selected);
// None without a pick, else the walk from the pick (whether or not it is in the graph).
std::optional<Exploration> exploration(const KnowledgeGraph &graph, const std::optional<QUuid> &selected);
// Distinct non-empty projects of the graph's nodes, in plain text order.
QStringList topics(const KnowledgeGraph &graph);
int topicCount(const KnowledgeGraph &graph, const QString &topic);
// With a pick: the nodes at most `depth` links away; else with a topic: its
// nodes; else none (everything in focus).
std::optional<QSet<QUuid>> focusedIDs(const KnowledgeGraph &graph, const std::optional<Exploration> &exploration,
                                      int depth, const std::optional<QString> &topic);
// The related list: every reached node but the pick within `depth`, nearest
// first, ties by title in the order file browsers use.
QList<KnowledgeGraph::Node> focusedNodes(const KnowledgeGraph &graph, const std::optional<Exploration> &exploration,
                                         int depth);
// The titles from the pick to `to` joined with " → ".
QString pathText(const KnowledgeGraph &graph, const std::optional<Exploration> &exploration, const QUuid &to);
// The first two reasons of the last link of that path, joined with " · ".
QString reasonsText(const std::optional<Exploration> &exploration, const QUuid &to);
// The confirmed summary, or the first 180 characters of the text.
QString summary(const KnowledgeDraft &draft);

} // namespace tessaron::KnowledgeGraphFocus
