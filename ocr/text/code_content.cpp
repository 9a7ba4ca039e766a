#include "ocr/text/code_content.h"

#include "ocr/text/unicode_text.h"

#include <QStringList>

namespace tessaron {

bool CodeContent::isLikelyCode(const QString &text) {
    static const unicode::Regex signal(QStringLiteral(
        "(?:[;{}]\\s*$|^\\s*[}\\]]|=>|->|::|\\)\\s*\\{|^\\s*(?:def|class|func|fn|function|return|import|from|#include|"
        "public|private|static|const|let|var|if\\s*\\(|for\\s*\\(|while\\s*\\()\\b|^\\s*(?://|#!|/"
        "\\*)|\\w+\\([^)]*\\)\\s*[:;{]?\\s*$|"
        "^\\s*\\w+(?:\\.\\w+)*\\s*=\\s*\\S)"));
    int lines = 0, hits = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (unicode::trimmed(line).isEmpty()) continue;
        ++lines;
        if (signal.search(line)) ++hits;
    }
    if (lines == 0) return false;
    if (lines == 1) return hits == 1 && text.contains(QLatin1Char(';'));
    return hits >= 2 && hits * 2 >= lines;
}

QString CodeContent::fenced(const QString &code, const std::optional<QString> &language) {
    int longest = 0, run = 0;
    for (QChar c : code) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(std::max(3, longest + 1), QLatin1Char('`'));
    const QString lang = language && !language->isEmpty() ? *language : QStringLiteral("text");
    return fence + lang + QLatin1Char('\n') + code + QLatin1Char('\n') + fence;
}

} // namespace tessaron
