#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

// An opening code fence: any indentation, three or more backticks or tildes,
// the rest of the line as its language. Closed by a line of at least as many
// of the same marker and nothing else.
struct MarkdownCodeFence {
    QChar marker;
    int length = 0;
    QString language;

    static std::optional<MarkdownCodeFence> parse(const QString &line);
    bool closes(const QString &line) const;
    bool isMermaid() const;
    // Distinct Mermaid diagram sources of a text, in order of first closing.
    static QStringList mermaidSources(const QString &text);
};

} // namespace tessaron
