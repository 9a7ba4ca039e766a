#pragma once

// The kinds of Mermaid diagram we recognise by their first meaningful line,
// with their display titles, and the sample templates the diagram composer
// offers. A template's raw value names it to the AI in every language.

#include <QList>
#include <QString>

#include <optional>

namespace tessaron {

enum class MermaidKind { mindmap, sequence, flowchart, er, state, classDiagram, chart, pie, gantt, timeline, journey };

// The kind of a source, none for the generic kind (no known keyword, or no
// meaningful line at all).
std::optional<MermaidKind> mermaidKind(const QString &source);
// The display title of the source's kind; the generic title when none.
QString mermaidDiagramTitle(const QString &source);

enum class MermaidTemplate { flow, data, sequence, relation, state, mindmap, chart, line, pie, gantt, timeline };

QString rawValue(MermaidTemplate t);
// The template whose raw value is exactly `raw`.
std::optional<MermaidTemplate> mermaidTemplate(const QString &raw);

namespace MermaidTemplates {
// The eleven templates in the order they are listed.
QList<MermaidTemplate> allCases();
QString title(MermaidTemplate t);
QString source(MermaidTemplate t);
} // namespace MermaidTemplates

} // namespace tessaron
