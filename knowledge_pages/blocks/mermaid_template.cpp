#include "knowledge_pages/blocks/mermaid_template.h"

#include "core/text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <array>
#include <utility>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

struct KindRow {
    MermaidKind kind;
    const char16_t *prefix;
    K title;
};

// Tested in this order against the lower-cased line; the first match wins.
constexpr std::array<KindRow, 12> kinds{{
    {MermaidKind::mindmap, u"mindmap", K::diagram_mindmap},
    {MermaidKind::sequence, u"sequencediagram", K::diagram_sequence},
    {MermaidKind::flowchart, u"flowchart", K::diagram_flowData},
    {MermaidKind::flowchart, u"graph ", K::diagram_flowData},
    {MermaidKind::er, u"erdiagram", K::diagram_er},
    {MermaidKind::state, u"statediagram", K::diagram_state},
    {MermaidKind::classDiagram, u"classdiagram", K::diagram_class},
    {MermaidKind::chart, u"xychart", K::diagram_chart},
    {MermaidKind::pie, u"pie", K::diagram_pie},
    {MermaidKind::gantt, u"gantt", K::diagram_gantt},
    {MermaidKind::timeline, u"timeline", K::diagram_timeline},
    {MermaidKind::journey, u"journey", K::diagram_journey},
}};

// The first line that is not blank and not a "%%" comment, trimmed of blanks
// and tabs; empty when there is none.
QString firstMeaningfulLine(const QString &source) {
    qsizetype start = 0;
    while (start <= source.size()) {
        qsizetype end = start;
        while (end < source.size() && !core::isLineBreak(source[end])) ++end;
        qsizetype from = start, to = end;
        while (from < to && (source[from] == u' ' || source[from] == u'\t')) ++from;
        while (to > from && (source[to - 1] == u' ' || source[to - 1] == u'\t')) --to;
        const QStringView line = QStringView(source).mid(from, to - from);
        if (!line.isEmpty() && !line.startsWith(u"%%")) return line.toString();
        start = end + 1;
    }
    return {};
}

const KindRow *kindRow(const QString &source) {
    const QString line = firstMeaningfulLine(source).toLower();
    for (const KindRow &row : kinds)
        if (line.startsWith(QStringView(row.prefix))) return &row;
    return nullptr;
}

struct TemplateRow {
    MermaidTemplate t;
    const char16_t *raw;
    K title;
    K source;
};

// `relation` has a fixed sample of its own; its source key is never read.
constexpr std::array<TemplateRow, 11> templates{{
    {MermaidTemplate::flow, u"流程图", K::template_flow, K::templateSource_flow},
    {MermaidTemplate::data, u"数据流", K::template_data, K::templateSource_data},
    {MermaidTemplate::sequence, u"时序图", K::template_sequence, K::templateSource_sequence},
    {MermaidTemplate::relation, u"数据关系", K::template_relation, K::templateSource_flow},
    {MermaidTemplate::state, u"状态图", K::template_state, K::templateSource_state},
    {MermaidTemplate::mindmap, u"思维导图", K::template_mindmap, K::templateSource_mindmap},
    {MermaidTemplate::chart, u"柱状图", K::template_chart, K::templateSource_chart},
    {MermaidTemplate::line, u"折线图", K::template_line, K::templateSource_line},
    {MermaidTemplate::pie, u"饼图", K::template_pie, K::templateSource_pie},
    {MermaidTemplate::gantt, u"甘特图", K::template_gantt, K::templateSource_gantt},
    {MermaidTemplate::timeline, u"时间轴", K::template_timeline, K::templateSource_timeline},
}};

const TemplateRow &row(MermaidTemplate t) {
    return templates[std::size_t(t)];
}

} // namespace

std::optional<MermaidKind> mermaidKind(const QString &source) {
    const KindRow *row = kindRow(source);
    return row ? std::optional(row->kind) : std::nullopt;
}

QString mermaidDiagramTitle(const QString &source) {
    const KindRow *row = kindRow(source);
    return L10n::knowledge(row ? row->title : K::diagram_mermaid);
}

QString rawValue(MermaidTemplate t) {
    return QString::fromUtf16(row(t).raw);
}

std::optional<MermaidTemplate> mermaidTemplate(const QString &raw) {
    for (const TemplateRow &r : templates)
        if (raw == QStringView(r.raw)) return r.t;
    return std::nullopt;
}

namespace MermaidTemplates {

QList<MermaidTemplate> allCases() {
    QList<MermaidTemplate> all;
    for (const TemplateRow &r : templates) all << r.t;
    return all;
}

QString title(MermaidTemplate t) {
    return L10n::knowledge(row(t).title);
}

QString source(MermaidTemplate t) {
    if (t == MermaidTemplate::relation)
        return QStringLiteral("erDiagram\n"
                              "    PROJECT ||--o{ NOTE : contains\n"
                              "    NOTE ||--o{ REFERENCE : cites\n"
                              "    NOTE {\n"
                              "        string title\n"
                              "        string content\n"
                              "    }");
    return L10n::knowledge(row(t).source);
}

} // namespace MermaidTemplates

} // namespace tessaron
