#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Code in Markdown: detection, fences and highlighting, for the notes and the OCR results alike.
namespace tessaron::markdown::CodeContent {

// The supported language names, "text" first.
const QStringList &languages();
// The lower-cased first word of an info text through the alias table.
QString language(const QString &info);
// Always one of `languages()`.
QString detect(const QString &text);
bool isLikelyCode(const QString &text);
// A backtick fence longer than any run inside; the language is detected
// when none is given and falls back to "text".
QString fenced(const QString &text, const std::optional<QString> &language = std::nullopt);
// The text re-fenced with backticks when it is exactly one fenced block of
// a supported language.
std::optional<QString> safeStandaloneBlock(const QString &text);

enum class Kind { keyword, string, comment, number };
QString kindName(Kind kind); // "keyword", "string", "comment", "number"

struct Token {
    qsizetype location = 0; // UTF-16
    qsizetype length = 0;
    Kind kind = Kind::keyword;
    bool operator==(const Token &) const = default;
};

// A fenced block of a Markdown text; ranges are UTF-16 (location, length).
struct Block {
    std::pair<qsizetype, qsizetype> range;       // the content lines
    QString language;                            // the info text as written
    std::pair<qsizetype, qsizetype> openingLine; // without its terminator
    std::pair<qsizetype, qsizetype> fullRange;   // opening line to closing line
    bool operator==(const Block &) const = default;
};

QList<Block> blocks(const QString &text);
// Keywords, strings, comments and numbers; none for plain text or text
// over 200,000 UTF-8 bytes. An empty language means "detect".
QList<Token> tokens(const QString &text, const QString &language = {});
// The text HTML-escaped with "syntax-<kind>" spans around the tokens.
QString highlightedHTML(const QString &text, const QString &language = {});

} // namespace tessaron::markdown::CodeContent
