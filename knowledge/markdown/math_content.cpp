#include "knowledge/markdown/math_content.h"

#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaron::MathContent {

namespace {

struct Span {
    qsizetype start;
    qsizetype end;
    qsizetype groupStart;
    qsizetype groupEnd;
};

icu::UnicodeString alias(const QString &text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

// The compiled form of one of this file's patterns, made once: a compiled
// pattern is immutable and safe to share between threads (each use makes its
// own matcher). Null when it does not compile.
const icu::RegexPattern *compiledPattern(const char16_t *pattern) {
    static std::mutex lock;
    static std::map<const char16_t *, std::unique_ptr<icu::RegexPattern>> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status));
        if (U_FAILURE(status)) made.reset();
        it = cache.emplace(pattern, std::move(made)).first;
    }
    return it->second.get();
}

// Every match of an ICU pattern; a pattern that does not compile finds nothing.
QList<Span> matches(const char16_t *pattern, const QString &text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::RegexPattern *compiled = compiledPattern(pattern);
    QList<Span> result;
    if (!compiled) return result;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) return result;
    while (matcher->find(status) && U_SUCCESS(status)) {
        Span s{matcher->start(status), matcher->end(status), -1, -1};
        if (matcher->groupCount() >= 1) {
            s.groupStart = matcher->start(1, status);
            s.groupEnd = matcher->end(1, status);
        }
        if (U_FAILURE(status)) break;
        result.append(s);
    }
    return result;
}

bool intersects(qsizetype aStart, qsizetype aEnd, qsizetype bStart, qsizetype bEnd) {
    return std::max(aStart, bStart) < std::min(aEnd, bEnd);
}

} // namespace

bool isMathFence(const QString &language, const QString &source) {
    const QString name = markdown::codeLanguage(language);
    if (name == u"latex" || name == u"tex" || name == u"math" || name == u"katex") return true;
    if (!language.isEmpty()) return false;
    return !matches(u"\\\\(?:int|frac|sqrt|sum|quad|theta|pi|begin|lim)\\b", source).isEmpty() &&
           !source.contains(QStringLiteral("let ")) && !source.contains(QStringLiteral("print("));
}

QList<Expression> expressions(const QString &text) {
    QList<Expression> found;
    if (text.toUtf8().size() > 2'000'000) return found;
    QList<std::pair<qsizetype, qsizetype>> code;

    // Lines split at LF; a CR before it belongs to the line break, so that
    // fences of CR LF notes open and close as in LF notes.
    std::optional<MarkdownCodeFence> fence;
    qsizetype fenceStart = 0, contentStart = 0, lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0) lineEnd = text.size();
        qsizetype contentEnd = lineEnd;
        if (contentEnd > lineStart && text.at(contentEnd - 1) == u'\r') --contentEnd;
        const QString line = text.mid(lineStart, contentEnd - lineStart);
        if (!fence) {
            if ((fence = MarkdownCodeFence::parse(line))) {
                fenceStart = lineStart;
                contentStart = lineEnd + 1;
            }
        } else if (fence->closes(line)) {
            code.append({fenceStart, contentEnd});
            QString content = lineStart > contentStart ? text.mid(contentStart, lineStart - contentStart) : QString();
            content = markdown::trimmedLineBreaks(content);
            content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            if (isMathFence(fence->language, content))
                found.append({fenceStart, contentEnd - fenceStart, content, true});
            fence.reset();
        }
        lineStart = lineEnd + 1;
    }
    if (fence) code.append({fenceStart, text.size()});
    // A pattern runs only over a text holding what it must start with: most
    // texts hold no formula, and a long answer is scanned whole.
    if (text.contains(u'`'))
        for (const Span &s : matches(u"(`+)[^\\n]*?\\1", text)) code.append({s.start, s.end});

    static const struct {
        const char16_t *pattern;
        const char16_t *opening;
        bool display;
    } patterns[] = {
        {u"(?s)(?<!\\\\)\\$\\$(.+?)\\$\\$", u"$$", true},
        {u"(?s)\\\\\\[(.+?)\\\\\\]", u"\\[", true},
        {u"\\\\\\(([^\\n]+?)\\\\\\)", u"\\(", false},
        {u"(?<![\\\\$])\\$(?![\\s$])([^\\n$]+?)(?<!\\s)\\$(?![$0-9])", u"$", false},
    };
    for (const auto &p : patterns) {
        if (!text.contains(QStringView(p.opening))) continue;
        for (const Span &s : matches(p.pattern, text)) {
            const bool clash =
                std::any_of(code.begin(), code.end(),
                            [&](const auto &c) { return intersects(s.start, s.end, c.first, c.second); }) ||
                std::any_of(found.begin(), found.end(), [&](const Expression &e) {
                    return intersects(s.start, s.end, e.location, e.location + e.length);
                });
            if (!clash)
                found.append({s.start, s.end - s.start, text.mid(s.groupStart, s.groupEnd - s.groupStart), p.display});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Expression &a, const Expression &b) { return a.location < b.location; });
    return found;
}

} // namespace tessaron::MathContent
