#include "markdown/code_content.h"
#include "markdown/icu_pattern.h"
#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_text.h"

#include <unicode/regex.h>

#include <optional>

namespace tessaron::markdown::CodeContent {

QString kindName(Kind kind) {
    switch (kind) {
    case Kind::keyword:
        return QStringLiteral("keyword");
    case Kind::string:
        return QStringLiteral("string");
    case Kind::comment:
        return QStringLiteral("comment");
    case Kind::number:
        return QStringLiteral("number");
    }
    return {};
}

QList<Block> blocks(const QString &text) {
    QList<Block> result;
    std::optional<MarkdownCodeFence> fence;
    Block current;
    qsizetype contentStart = 0, previousContentEnd = 0, start = 0;
    // Lines end at LF, CR, CR LF, NEL, LS or PS.
    auto endsLine = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\n' || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    while (start < text.size()) {
        qsizetype contentEnd = start;
        while (contentEnd < text.size() && !endsLine(text.at(contentEnd))) ++contentEnd;
        qsizetype end = contentEnd;
        if (end < text.size())
            end += (text.at(end) == u'\r' && end + 1 < text.size() && text.at(end + 1) == u'\n') ? 2 : 1;
        const QString line = text.mid(start, contentEnd - start);
        if (!fence) {
            if ((fence = MarkdownCodeFence::parse(line))) {
                current = Block{};
                current.language = fence->language;
                current.openingLine = {start, contentEnd - start};
                contentStart = end;
            }
        } else if (fence->closes(line)) {
            current.range = {contentStart, std::max<qsizetype>(0, previousContentEnd - contentStart)};
            current.fullRange = {current.openingLine.first, contentEnd - current.openingLine.first};
            result.append(current);
            fence.reset();
        }
        previousContentEnd = contentEnd;
        start = end;
    }
    if (fence) {
        current.range = {contentStart, text.size() - contentStart};
        current.fullRange = {current.openingLine.first, text.size() - current.openingLine.first};
        result.append(current);
    }
    return result;
}

QList<Token> tokens(const QString &text, const QString &given) {
    const QString name = language(given.isEmpty() ? detect(text) : given);
    if (!languages().contains(name) || name == u"text" || text.toUtf8().size() > 200'000) return {};
    QString comment;
    if (name == u"json")
        comment = QStringLiteral("(?!)");
    else if (name == u"python" || name == u"bash" || name == u"yaml")
        comment = QStringLiteral(R"(#[^\r\n]*)");
    else if (name == u"sql")
        comment = QStringLiteral(R"(--[^\r\n]*|/\*[\s\S]*?\*/)");
    else if (name == u"html")
        comment = QStringLiteral(R"(<!--[\s\S]*?-->)");
    else
        comment = QStringLiteral(R"(//[^\r\n]*|/\*[\s\S]*?\*/)");
    const QString strings = QStringLiteral(
        R"("""[\s\S]*?"""|'''[\s\S]*?'''|"(?:\\[\s\S]|[^"\\])*"|'(?:\\[\s\S]|[^'\\])*'|`(?:\\[\s\S]|[^`\\])*`)");
    const QString numbers = QStringLiteral(R"(\b(?:0x[0-9a-fA-F]+|\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)\b)");
    const QString keywords = QStringLiteral(
        "let|var|const|func|function|def|class|struct|enum|interface|type|import|from|return|if|else|elif|for|while|in|"
        "of|switch|case|break|continue|guard|throw|throws|try|catch|finally|async|await|public|private|static|new|nil|"
        "null|true|false|True|False|None|self|this|extends|export|default|fn|pub|use|mod|mut|impl|package|select|from|"
        "where|join|on|as|insert|into|values|update|set|delete|create|table|order|by|group|having|limit|and|or|not");
    const QString pattern = u'(' + comment + QStringLiteral(")|(") + strings + QStringLiteral(")|(") + numbers +
                            QStringLiteral(R"()|(\b(?:)") + keywords + QStringLiteral(R"()\b))");
    QList<Token> result;
    for (const PatternMatch &m : allMatches(pattern, text, name == u"sql" ? UREGEX_CASE_INSENSITIVE : 0)) {
        const Kind kind = m.took(1)   ? Kind::comment
                          : m.took(2) ? Kind::string
                          : m.took(3) ? Kind::number
                                      : Kind::keyword;
        result.append(Token{m.start, m.end - m.start, kind});
    }
    return result;
}

QString highlightedHTML(const QString &text, const QString &language) {
    auto escape = [](QString t) {
        return t.replace(u'&', QStringLiteral("&amp;"))
            .replace(u'<', QStringLiteral("&lt;"))
            .replace(u'>', QStringLiteral("&gt;"))
            .replace(u'"', QStringLiteral("&quot;"));
    };
    QString out;
    qsizetype cursor = 0;
    for (const Token &t : tokens(text, language)) {
        out += escape(text.mid(cursor, t.location - cursor));
        out += QStringLiteral("<span class=\"syntax-") + kindName(t.kind) + QStringLiteral("\">") +
               escape(text.mid(t.location, t.length)) + QStringLiteral("</span>");
        cursor = t.location + t.length;
    }
    return out + escape(text.mid(cursor));
}

} // namespace tessaron::markdown::CodeContent
