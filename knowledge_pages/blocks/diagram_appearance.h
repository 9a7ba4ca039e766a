#pragma once

// The look of a Mermaid diagram kept inside its own source as one comment
// line Mermaid ignores: "%% tessaron-appearance: <style> <layout>".

#include <QString>

#include <optional>

namespace tessaron {

enum class DiagramStyle { clarity, pastel, ink };
enum class MindmapLayout { balanced, right, down };

QString rawValue(DiagramStyle style);
QString rawValue(MindmapLayout layout);
std::optional<DiagramStyle> diagramStyle(const QString &raw);
std::optional<MindmapLayout> mindmapLayout(const QString &raw);

struct DiagramAppearance {
    DiagramStyle style = DiagramStyle::clarity;
    MindmapLayout layout = MindmapLayout::balanced;

    static inline const QString prefix = QStringLiteral("%% tessaron-appearance: ");

    bool isDefault() const { return style == DiagramStyle::clarity && layout == MindmapLayout::balanced; }
    bool operator==(const DiagramAppearance &) const = default;

    // The first line starting with the prefix; the default without one.
    static DiagramAppearance parse(const QString &source);
    // Every appearance line removed, then one at the top unless the default.
    static QString apply(const DiagramAppearance &appearance, const QString &source);
};

namespace MermaidSource {
// The first line that is neither blank nor a "%%" comment reads "mindmap".
bool isMindmap(const QString &source);
} // namespace MermaidSource

} // namespace tessaron
