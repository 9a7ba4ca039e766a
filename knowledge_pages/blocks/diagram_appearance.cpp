#include "knowledge_pages/blocks/diagram_appearance.h"

#include "core/text.h"

#include <QStringList>

namespace tessaron {

namespace {

using core::isLineBreak;

// Every line break character ends a line; "\r\n" counts as one break.
QStringList lines(const QString &source) {
    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (!isLineBreak(source[i])) continue;
        result << source.mid(start, i - start);
        if (source[i] == u'\r' && i + 1 < source.size() && source[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < source.size()) result << source.mid(start);
    return result;
}

} // namespace

QString rawValue(DiagramStyle style) {
    switch (style) {
    case DiagramStyle::clarity:
        return QStringLiteral("clarity");
    case DiagramStyle::pastel:
        return QStringLiteral("pastel");
    case DiagramStyle::ink:
        return QStringLiteral("ink");
    }
    return {};
}

QString rawValue(MindmapLayout layout) {
    switch (layout) {
    case MindmapLayout::balanced:
        return QStringLiteral("balanced");
    case MindmapLayout::right:
        return QStringLiteral("right");
    case MindmapLayout::down:
        return QStringLiteral("down");
    }
    return {};
}

std::optional<DiagramStyle> diagramStyle(const QString &raw) {
    for (auto style : {DiagramStyle::clarity, DiagramStyle::pastel, DiagramStyle::ink})
        if (rawValue(style) == raw) return style;
    return std::nullopt;
}

std::optional<MindmapLayout> mindmapLayout(const QString &raw) {
    for (auto layout : {MindmapLayout::balanced, MindmapLayout::right, MindmapLayout::down})
        if (rawValue(layout) == raw) return layout;
    return std::nullopt;
}

DiagramAppearance DiagramAppearance::parse(const QString &source) {
    DiagramAppearance appearance;
    for (const QString &line : lines(source)) {
        if (!line.startsWith(prefix)) continue;
        const QStringList words = line.mid(prefix.size()).split(u' ', Qt::SkipEmptyParts);
        if (!words.isEmpty()) appearance.style = diagramStyle(words[0]).value_or(DiagramStyle::clarity);
        if (words.size() > 1) appearance.layout = mindmapLayout(words[1]).value_or(MindmapLayout::balanced);
        break;
    }
    return appearance;
}

QString DiagramAppearance::apply(const DiagramAppearance &appearance, const QString &source) {
    QStringList kept;
    for (const QString &line : lines(source))
        if (!line.startsWith(prefix)) kept << line;
    const QString body = kept.join(u'\n');
    if (appearance.isDefault()) return body;
    return prefix + rawValue(appearance.style) + u' ' + rawValue(appearance.layout) + u'\n' + body;
}

bool MermaidSource::isMindmap(const QString &source) {
    for (const QString &line : lines(source)) {
        qsizetype from = 0, to = line.size();
        while (from < to && (line[from] == u' ' || line[from] == u'\t')) ++from;
        while (to > from && (line[to - 1] == u' ' || line[to - 1] == u'\t')) --to;
        const QString trimmed = line.mid(from, to - from);
        if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("%%"))) continue;
        return trimmed.toLower() == QStringLiteral("mindmap");
    }
    return false;
}

} // namespace tessaron
