#pragma once

#include <QList>
#include <QString>

namespace tessaron {

// TeX mathematics in Markdown text: display and inline formulas and fenced
// TeX blocks, never inside code. Ranges are UTF-16 offsets into the text.
namespace MathContent {

struct Expression {
    qsizetype location = 0;
    qsizetype length = 0;
    QString source;
    bool display = false;

    QString key() const { return (display ? QStringLiteral("block:") : QStringLiteral("inline:")) + source; }
    bool operator==(const Expression &) const = default;
};

// Ordered by location; empty for texts over 2,000,000 UTF-8 bytes.
QList<Expression> expressions(const QString &text);
bool isMathFence(const QString &language, const QString &source);

} // namespace MathContent

} // namespace tessaron
