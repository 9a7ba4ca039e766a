#include "markdown/code_content.h"

#include "markdown/icu_pattern.h"
#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_text.h"

#include <QJsonDocument>

namespace tessaron::markdown::CodeContent {

namespace {

constexpr char16_t codeLine[] =
    uR"(^\s*(?:(?:let|var|const|func|def|class|import|from|return|if|else|for|while|function|public|private|struct|enum|fn|use|package)\b.*[=():;{}]|(?:let|var|const|import|from|return)\s+\S+|[{}\[\]();]+\s*;?$|[\w.$]+\s*(?:=|:=|\().*|["'][^"']+["']\s*:))";

struct Detector {
    const char *name;
    const char16_t *pattern;
};

const Detector detectors[] = {
    {"swift", uR"((?m)^\s*(?:func \w+|import (?:SwiftUI|Foundation|AppKit)|(?:let|var) \w+\s*:))"},
    {"python", uR"((?m)^\s*(?:def \w+\(|from \w+ import |(?:async )?def |if .+:\s*$))"},
    {"typescript", uR"((?m)^\s*(?:interface \w+|type \w+\s*=|(?:const|let) \w+\s*:))"},
    {"javascript", uR"((?m)(?:\b(?:const|let|var) \w+\s*=|\bfunction \w*\(|=>))"},
    {"html", uR"((?i)<(?:!doctype|html|div|span|body|script)\b)"},
    {"sql", uR"((?i)\b(?:SELECT .+ FROM|CREATE TABLE|INSERT INTO|UPDATE .+ SET)\b)"},
    {"go", uR"((?m)^\s*(?:package \w+|func \w+\(.*\)\s*\{|\w+\s*:=))"},
    {"rust", uR"((?m)^\s*(?:pub fn |fn \w+\(|use \w+::))"},
    {"java", uR"((?m)^\s*(?:public (?:class|static)|package [\w.]+;))"},
    {"cpp", uR"((?m)^\s*(?:#include\s*[<"]|int main\(|std::))"},
    {"bash", uR"((?m)^\s*(?:#!/.*(?:bash|sh)|(?:export \w+=|sudo |curl |echo )))"},
};

} // namespace

const QStringList &languages() {
    static const QStringList names{"text", "swift", "python", "javascript", "typescript", "json", "html", "css",
                                   "sql",  "bash",  "go",     "rust",       "java",       "cpp",  "yaml"};
    return names;
}

QString language(const QString &info) {
    return codeLanguage(info);
}

QString detect(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray()))
            return QStringLiteral("json");
    }
    for (const Detector &d : detectors)
        if (firstMatch(d.pattern, text).start >= 0) return QString::fromLatin1(d.name);
    return QStringLiteral("text");
}

bool isLikelyCode(const QString &text) {
    if (text.toUtf8().size() > 200'000) return false;
    int lines = 0, code = 0;
    for (const QString &line : splitAtLineBreaks(text)) {
        if (trimmedBlanks(line).isEmpty()) continue;
        ++lines;
        if (firstMatch(codeLine, line).start >= 0) ++code;
    }
    if (lines == 0) return false;
    if (lines == 1) return code == 1 && detect(text) != u"text";
    if (code >= 2 && double(code) / double(lines) >= 0.65) return true;
    return detect(text) == u"json";
}

QString fenced(const QString &text, const std::optional<QString> &given) {
    qsizetype longest = 0, run = 0;
    for (QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(std::max<qsizetype>(3, longest + 1), u'`');
    QString name = language(given ? *given : detect(text));
    if (!languages().contains(name)) name = QStringLiteral("text");
    return fence + name + u'\n' + text + u'\n' + fence;
}

std::optional<QString> safeStandaloneBlock(const QString &text) {
    const QStringList lines = trimmedLineBreaks(text).split(u'\n');
    if (lines.size() < 2) return std::nullopt;
    const std::optional<MarkdownCodeFence> fence = MarkdownCodeFence::parse(lines.first());
    if (!fence || !fence->closes(lines.last())) return std::nullopt;
    if (!languages().contains(language(fence->language))) return std::nullopt;
    const QStringList inner = lines.mid(1, lines.size() - 2);
    for (const QString &line : inner)
        if (fence->closes(line)) return std::nullopt;
    return fenced(inner.join(u'\n'), fence->language);
}

} // namespace tessaron::markdown::CodeContent
