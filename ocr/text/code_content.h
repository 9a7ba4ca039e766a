#pragma once

#include <QString>

#include <optional>

namespace tessaron {

// Placeholder of the note files' code helpers until that subsystem lands:
// a small source-code heuristic and the fenced-block writer.
struct CodeContent {
    static bool isLikelyCode(const QString &text);
    // A fence of three backticks, or one more than the longest run inside.
    static QString fenced(const QString &code, const std::optional<QString> &language = std::nullopt);
};

} // namespace tessaron
