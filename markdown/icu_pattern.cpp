#include "markdown/icu_pattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tessaron::markdown {

namespace {

const icu::RegexPattern *compiled(const char16_t *pattern, int flags) {
    thread_local std::map<std::pair<const char16_t *, int>, std::unique_ptr<icu::RegexPattern>> cache;
    auto key = std::make_pair(pattern, flags);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), uint32_t(flags), status));
    if (U_FAILURE(status)) p.reset();
    return cache.emplace(key, std::move(p)).first->second.get();
}

QList<PatternMatch> runCompiled(const icu::RegexPattern *p, const QString &text, bool firstOnly) {
    QList<PatternMatch> result;
    if (!p) return result;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(p->matcher(input, status));
    if (U_FAILURE(status)) return result;
    while (matcher->find(status) && U_SUCCESS(status)) {
        PatternMatch m;
        m.start = matcher->start(status);
        m.end = matcher->end(status);
        for (int g = 1; g <= matcher->groupCount(); ++g)
            m.groups.append({matcher->start(g, status), matcher->end(g, status)});
        if (U_FAILURE(status)) break;
        result.append(m);
        if (firstOnly) break;
    }
    return result;
}

QList<PatternMatch> run(const char16_t *pattern, const QString &text, int flags, bool firstOnly) {
    return runCompiled(compiled(pattern, flags), text, firstOnly);
}

} // namespace

QList<PatternMatch> allMatches(const char16_t *pattern, const QString &text, int flags) {
    return run(pattern, text, flags, false);
}

QList<PatternMatch> allMatches(const QString &pattern, const QString &text, int flags) {
    // A pattern made at run time is mostly one of a few (a code block's
    // language, line after line): the last ones are kept, so highlighting a
    // long code block compiles its pattern once, not once a line.
    struct Kept {
        QString pattern;
        int flags = 0;
        std::unique_ptr<icu::RegexPattern> compiled;
    };
    thread_local std::vector<Kept> kept;
    constexpr size_t keptPatterns = 16;
    const auto found =
        std::find_if(kept.begin(), kept.end(), [&](const Kept &k) { return k.flags == flags && k.pattern == pattern; });
    if (found != kept.end()) return runCompiled(found->compiled.get(), text, false);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()));
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(source, uint32_t(flags), status));
    if (U_FAILURE(status)) return {};
    if (kept.size() >= keptPatterns) kept.erase(kept.begin());
    kept.push_back({pattern, flags, std::move(p)});
    return runCompiled(kept.back().compiled.get(), text, false);
}

PatternMatch firstMatch(const char16_t *pattern, const QString &text, int flags) {
    const QList<PatternMatch> found = run(pattern, text, flags, true);
    if (found.isEmpty()) {
        PatternMatch none;
        none.start = -1;
        return none;
    }
    return found.first();
}

} // namespace tessaron::markdown
