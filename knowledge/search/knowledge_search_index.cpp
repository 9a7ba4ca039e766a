#include "knowledge/search/knowledge_search_index.h"

#include "core/text.h"

#include "core/leaf_pool.h"
#include "knowledge/search/text_folding.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/east_asian_breaks.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentMap>

#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaron {

struct KnowledgeSearchIndex::Entry {
    KnowledgeDraft draft;
    // The text as it reads: a line wrapped between two Chinese characters
    // joins them, so a word split there is found and quoted whole.
    QString body;
    std::array<QString, 6> fields;
    std::array<bool, 6> unitCharacters{}; // raw and folded field share offsets, one unit per character
    // Worked out on first use by related(): most launches never ask, and
    // the words of every note cost most of the index's build.
    mutable std::once_flag relationsOnce;
    mutable std::atomic<bool> relationsReady{false};
    // The item's words ordered by (key, text), so two items' shared words come
    // from one merge of the two key lists instead of a hash lookup per word.
    struct Word {
        int characters; // user characters, for ordering the reasons
        QString text;
    };
    mutable std::vector<size_t> wordKeys;
    mutable std::vector<Word> words;
    mutable QSet<QString> links;
    QString idString;
    // Which characters and character pairs occur in the folded fields: a term
    // with one absent cannot occur, so most entries are passed over unread.
    std::array<quint64, 64> presence{};
};

namespace {

constexpr int weights[6] = {12, 8, 7, 5, 2, 1};

inline unsigned presenceBit(char16_t a, char16_t b) {
    return (unsigned(a) * 0x9E3779B1u ^ (unsigned(b) + 0x7F4A7C15u) * 0x85EBCA77u) >> 20; // 12 bits
}

template <typename F> void forEachPresenceBit(QStringView text, F &&f) {
    const char16_t *u = reinterpret_cast<const char16_t *>(text.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        f(presenceBit(u[i], 0xFFFF));
        if (i) f(presenceBit(u[i - 1], u[i]));
    }
}

struct PresenceTest {
    std::vector<unsigned> bits;
    explicit PresenceTest(const QString &term) {
        forEachPresenceBit(term, [&](unsigned b) { bits.push_back(b); });
        std::sort(bits.begin(), bits.end());
        bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    }
    bool mayOccur(const std::array<quint64, 64> &presence) const {
        for (const unsigned b : bits)
            if (!(presence[b >> 6] & (quint64(1) << (b & 63)))) return false;
        return true;
    }
};

// Index of the first occurrence of `needle` in `haystack` (UTF-16 units), or
// -1. Eight or sixteen places are tested at once on their first and last
// unit; only those that pass are compared in full.
struct UnitScan {
    const char16_t *hay;
    const char16_t *pat;
    qsizetype n;
    qsizetype lastStart;
    size_t middle;
    bool matchesAt(qsizetype at) const { return middle == 0 || std::memcmp(hay + at + 1, pat + 1, middle) == 0; }
    qsizetype rest(qsizetype i) const {
        for (; i <= lastStart; ++i)
            if (hay[i] == pat[0] && hay[i + n - 1] == pat[n - 1] && matchesAt(i)) return i;
        return -1;
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) qsizetype scanWide(const UnitScan &s) {
    const __m256i first = _mm256_set1_epi16(short(s.pat[0]));
    const __m256i last = _mm256_set1_epi16(short(s.pat[s.n - 1]));
    qsizetype i = 0;
    for (; i + 15 <= s.lastStart; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.hay + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.hay + i + s.n - 1));
        unsigned mask =
            unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask); // two mask bits per unit
            if (s.matchesAt(i + bit / 2)) return i + bit / 2;
            mask &= ~(3u << bit);
        }
    }
    return s.rest(i);
}

const bool wideScan = __builtin_cpu_supports("avx2");
#endif

qsizetype findUnits(QStringView haystack, QStringView needle) {
    const qsizetype n = needle.size();
    const qsizetype h = haystack.size();
    if (n == 0) return 0;
    if (n > h) return -1;
    const UnitScan s{haystack.utf16(), needle.utf16(), n, h - n, n > 2 ? size_t(n - 2) * sizeof(char16_t) : 0};
#if defined(__x86_64__) && defined(__GNUC__)
    if (wideScan && s.lastStart >= 15) return scanWide(s);
#endif
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi16(short(s.pat[0]));
    const __m128i last = _mm_set1_epi16(short(s.pat[n - 1]));
    for (; i + 7 <= s.lastStart; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.hay + i + n - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (s.matchesAt(i + bit / 2)) return i + bit / 2;
            mask &= ~(3u << bit);
        }
    }
#endif
    return s.rest(i);
}

const QString &rawField(const KnowledgeDraft &d, int index) {
    switch (index) {
    case 0:
        return d.title;
    case 1:
        return d.confirmedSummary;
    case 2:
        return d.project;
    case 3:
        return d.intent;
    case 4:
        return d.text;
    default:
        return d.source;
    }
}

const QStringList &fieldLabels() {
    static const QStringList labels = {
        L10n::knowledge(KnowledgeUIKey::search_fieldTitle),
        L10n::knowledge(KnowledgeUIKey::search_fieldSummary),
        L10n::knowledge(KnowledgeUIKey::shared_shell_page_projects),
        L10n::knowledge(KnowledgeUIKey::search_fieldIntent),
        L10n::knowledge(KnowledgeUIKey::search_fieldBody),
        L10n::knowledge(KnowledgeUIKey::search_fieldOrigin),
    };
    return labels;
}

// The labels of the fields in a mask of matched fields, one list per mask.
const QStringList &matchedFieldLabels(unsigned mask) {
    static const std::array<QStringList, 64> lists = [] {
        std::array<QStringList, 64> result;
        for (unsigned m = 0; m < 64; ++m)
            for (int i = 0; i < 6; ++i)
                if (m & (1u << i)) result[m].append(fieldLabels()[i]);
        return result;
    }();
    return lists[mask & 63];
}

const QSet<QString> &stopWords() {
    static const QSet<QString> words = {
        QStringLiteral("这个"), QStringLiteral("一个"), QStringLiteral("可以"), QStringLiteral("我们"),
        QStringLiteral("需要"), QStringLiteral("进行"), QStringLiteral("内容"), QStringLiteral("资料"),
        QStringLiteral("截图"), QStringLiteral("笔记"), QStringLiteral("什么"), QStringLiteral("如何"),
        QStringLiteral("the"),  QStringLiteral("and"),  QStringLiteral("with"), QStringLiteral("this"),
        QStringLiteral("that"), QStringLiteral("from"), QStringLiteral("for"),  QStringLiteral("into"),
        QStringLiteral("are"),  QStringLiteral("was"),  QStringLiteral("you"),  QStringLiteral("your"),
    };
    return words;
}

bool unitCharacters(const QString &raw) {
    return foldKeepsOffsets(raw) && !raw.contains(QLatin1Char('\r'));
}

struct ParsedQuery {
    QStringList included;
    QStringList excluded;
};

ParsedQuery parseQuery(const QString &query) {
    static const QRegularExpression pattern(QStringLiteral(R"re((-?)"([^"]+)"|(\S+))re"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    ParsedQuery parsed;
    auto it = pattern.globalMatch(query);
    while (it.hasNext()) {
        const auto m = it.next();
        QString term;
        bool excluded = false;
        if (m.capturedStart(2) >= 0) {
            term = m.captured(2);
            excluded = m.captured(1) == QLatin1String("-");
        } else {
            const QString token = m.captured(3);
            if (token.startsWith(QLatin1Char('-')) && token.size() >= 2) {
                term = token.mid(1);
                excluded = true;
            } else {
                term = token;
            }
        }
        const QString folded = foldForSearch(term);
        if (folded.isEmpty() || onlyCombiningMarks(folded)) continue;
        (excluded ? parsed.excluded : parsed.included).append(folded);
    }
    return parsed;
}

QString cleaned(QString text) {
    static const QRegularExpression heading(QStringLiteral(R"((?m)^\s{0,3}#{1,6}\s+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (text.contains(QLatin1Char('#'))) text.remove(heading);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.remove(QStringLiteral("**"));
    text.remove(QLatin1Char('`'));
    text.remove(QStringLiteral("[["));
    text.remove(QStringLiteral("]]"));
    return text;
}

// Excerpt of one candidate around a match at character `match` (or the start).
QString window(const QString &candidate, bool unitChars, std::optional<qsizetype> match) {
    qsizetype count, startChar, endChar;
    std::vector<qsizetype> starts;
    if (unitChars) {
        count = candidate.size();
    } else {
        starts = core::graphemeBoundaries(candidate);
        count = qsizetype(starts.size()) - 1;
    }
    startChar = match ? std::max<qsizetype>(0, *match - 12) : 0;
    const auto offset = [&](qsizetype c) { return unitChars ? c : starts[c]; };
    // The excerpt starts at a word: the first of those 12 characters that
    // follows white space, else (no space there, as in Chinese) where it was.
    if (match && startChar > 0) {
        for (qsizetype c = startChar; c <= *match; ++c) {
            if (candidate[offset(c) - 1].isSpace()) {
                startChar = c;
                break;
            }
        }
    }
    endChar = std::min(count, startChar + 170);
    const QString text = cleaned(candidate.mid(offset(startChar), offset(endChar) - offset(startChar)));
    if (!match) return text;
    return (startChar > 0 ? QStringLiteral("\u2026") : QString()) + text +
           (endChar < count ? QStringLiteral("\u2026") : QString());
}

// Character index of the first folded match of `term` in a candidate.
std::optional<qsizetype> findFolded(const QString &candidate, const QString &folded, bool unitChars,
                                    const QString &term) {
    if (unitChars) {
        const qsizetype at = folded.indexOf(term);
        if (at < 0) return std::nullopt;
        return at;
    }
    // Fold character by character and map folded offsets back to characters.
    const std::vector<qsizetype> starts = core::graphemeBoundaries(candidate);
    QString joined;
    QList<qsizetype> owner;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const QString piece = foldForSearch(candidate.mid(starts[k], starts[k + 1] - starts[k]));
        joined += piece;
        for (qsizetype u = 0; u < piece.size(); ++u) owner.append(k);
    }
    const qsizetype at = joined.indexOf(term);
    if (at < 0) return std::nullopt;
    return owner[at];
}

const QString &shownField(const KnowledgeSearchIndex::Entry &e, int index) {
    return index == 4 ? e.body : rawField(e.draft, index);
}

QString excerptOf(const KnowledgeSearchIndex::Entry &e, const QStringList &terms) {
    static constexpr int order[6] = {1, 4, 3, 2, 5, 0};
    for (int index : order) {
        const QString &candidate = shownField(e, index);
        if (candidate.isEmpty()) continue;
        for (qsizetype t = 0; t < terms.size(); ++t) {
            // A term absent from the folded field cannot match the candidate;
            // where the offsets agree the folded match is the match.
            const qsizetype at = findUnits(e.fields[index], terms[t]);
            if (at < 0) continue;
            if (e.unitCharacters[index]) return window(candidate, true, at);
            if (const auto match = findFolded(candidate, e.fields[index], false, terms[t]))
                return window(candidate, false, match);
        }
    }
    for (int index : order) {
        const QString &candidate = shownField(e, index);
        if (!candidate.isEmpty()) return window(candidate, e.unitCharacters[index], std::nullopt);
    }
    return {};
}

QSet<QString> wordsOf(const KnowledgeDraft &d, const QString &body, const std::array<QString, 6> *folded);

std::shared_ptr<const KnowledgeSearchIndex::Entry> makeEntry(const KnowledgeDraft &draft) {
    auto e = std::make_shared<KnowledgeSearchIndex::Entry>();
    e->draft = draft;
    e->body = markdown::withEastAsianSoftBreaksJoined(draft.text);
    for (int i = 0; i < 6; ++i) {
        const QString &raw = shownField(*e, i);
        e->fields[i] = foldForSearch(raw);
        e->unitCharacters[i] = unitCharacters(raw);
    }
    e->idString = canonicalString(draft.id);
    for (const QString &field : e->fields)
        forEachPresenceBit(field, [&](unsigned b) { e->presence[b >> 6] |= quint64(1) << (b & 63); });
    return e;
}

void ensureRelations(const KnowledgeSearchIndex::Entry &e) {
    std::call_once(e.relationsOnce, [&e] {
        const QSet<QString> terms = wordsOf(e.draft, e.body, &e.fields);
        std::vector<std::pair<size_t, QString>> keyed;
        keyed.reserve(size_t(terms.size()));
        for (const QString &term : terms) keyed.emplace_back(qHash(term, size_t(0)), term);
        std::sort(keyed.begin(), keyed.end());
        e.wordKeys.reserve(keyed.size());
        e.words.reserve(keyed.size());
        for (auto &[key, text] : keyed) {
            e.wordKeys.push_back(key);
            e.words.push_back({userCharacterCount(text), std::move(text)});
        }
        e.links = knowledgeWikiLinksOf(e.draft.text);
        e.relationsReady.store(true, std::memory_order_release);
    });
}

// Calls `f` with each word two items both hold, merging their lists in order.
template <typename F>
void forEachSharedWord(const KnowledgeSearchIndex::Entry &a, const KnowledgeSearchIndex::Entry &b, F &&f) {
    const size_t *ka = a.wordKeys.data(), *kb = b.wordKeys.data();
    const size_t na = a.wordKeys.size(), nb = b.wordKeys.size();
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (ka[i] != kb[j]) {
            ka[i] < kb[j] ? ++i : ++j;
            continue;
        }
        // Equal keys are nearly always the same word; a collision is ordered by text.
        const QString &x = a.words[i].text, &y = b.words[j].text;
        if (x == y) {
            f(a.words[i]);
            ++i;
            ++j;
        } else {
            x < y ? ++i : ++j;
        }
    }
}

} // namespace

namespace {

// Chinese and Japanese run a list together with the ideographic comma.
QString listSeparator() {
    const QString language = L10n::languageID();
    return language.startsWith(QLatin1String("zh")) || language.startsWith(QLatin1String("ja"))
               ? QStringLiteral("\u3001")
               : QStringLiteral(", ");
}

bool isStopWord(QStringView word) {
    if (word.size() > 4) return false;
    for (const QString &stop : stopWords())
        if (word == stop) return true;
    return false;
}

// Words of an already folded text.
QSet<QString> wordsOfFolded(const QString &joined) {
    QSet<QStringView> seen;
    QSet<QString> terms;
    forEachWord(joined, [&](QStringView word) {
        if (word.size() < 2 || seen.contains(word)) return;
        seen.insert(word);
        if (isStopWord(word)) return;
        const QString text = word.toString();
        if (userCharacterCount(text) < 2 || !hasLetter(text)) return;
        terms.insert(text);
    });
    return terms;
}

QSet<QString> wordsOf(const KnowledgeDraft &d, const QString &body, const std::array<QString, 6> *folded) {
    const bool shortText = body.size() <= 8000 && unitCharacters(body);
    const QString text = shortText ? body : leadingCharacters(body, 8000);
    // Folding works unit by unit on offset-keeping text, so the folded fields
    // joined are the folded joined text.
    if (folded && shortText && (*folded)[0].size() == d.title.size() && foldKeepsOffsets(d.title) &&
        foldKeepsOffsets(d.intent) && foldKeepsOffsets(d.confirmedSummary)) {
        const QString space(QLatin1Char(' '));
        return wordsOfFolded((*folded)[0] + space + (*folded)[3] + space + (*folded)[1] + space + (*folded)[4]);
    }
    return wordsOfFolded(foldForSearch(d.title + QLatin1Char(' ') + d.intent + QLatin1Char(' ') + d.confirmedSummary +
                                       QLatin1Char(' ') + text));
}

} // namespace

QSet<QString> knowledgeWordsOf(const KnowledgeDraft &d) {
    return wordsOf(d, markdown::withEastAsianSoftBreaksJoined(d.text), nullptr);
}

QSet<QString> knowledgeWikiLinksOf(const QString &markdown) {
    QSet<QString> links;
    if (!markdown.contains(QLatin1String("[["))) return links;
    const QByteArray utf8 = markdown.toUtf8();
    cmark_node *document = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
    if (!document) return links;
    QStringList texts;
    cmark_iter *iter = cmark_iter_new(document);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_TEXT)
            texts.append(QString::fromUtf8(cmark_node_get_literal(node)));
    }
    cmark_iter_free(iter);
    cmark_node_free(document);
    static const QRegularExpression pattern(QStringLiteral(R"(\[\[([^\]\n|#]+)(?:[^\]\n]*)\]\])"));
    auto it = pattern.globalMatch(texts.join(QLatin1Char('\n')));
    while (it.hasNext()) links.insert(foldForSearch(it.next().captured(1).trimmed()));
    return links;
}

QString knowledgeExcerpt(const KnowledgeDraft &draft, const QStringList &includedTerms) {
    return excerptOf(*makeEntry(draft), includedTerms);
}

KnowledgeSearchIndex::KnowledgeSearchIndex(const QList<KnowledgeDraft> &drafts, bool indexRelationships)
    : relationships_(indexRelationships) {
    // Entries are independent: built on the pool's threads, kept in order.
    entries_ = QtConcurrent::blockingMapped<std::vector<std::shared_ptr<const Entry>>>(
        &core::leafPool(), drafts, [](const KnowledgeDraft &d) { return makeEntry(d); });
    for (const auto &e : entries_) ++titleCounts_[e->fields[0]];
}

KnowledgeSearchIndex::KnowledgeSearchIndex(const QList<KnowledgeDraft> &drafts, bool indexRelationships,
                                           const KnowledgeSearchIndex &previous)
    : relationships_(indexRelationships) {
    QHash<QUuid, const std::shared_ptr<const Entry> *> known;
    if (previous.relationships_ == indexRelationships) {
        known.reserve(qsizetype(previous.entries_.size()));
        for (const auto &e : previous.entries_) known.insert(e->draft.id, &e);
    }
    entries_.resize(size_t(drafts.size()));
    std::vector<qsizetype> changed;
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        const KnowledgeDraft &d = drafts[i];
        const auto it = known.constFind(d.id);
        // The whole item must be equal: every field feeds the entry.
        if (it != known.cend() && (*it.value())->draft == d)
            entries_[size_t(i)] = *it.value();
        else
            changed.push_back(i);
    }
    if (changed.size() > 64) {
        QtConcurrent::blockingMap(&core::leafPool(), changed,
                                  [&](qsizetype i) { entries_[size_t(i)] = makeEntry(drafts[i]); });
    } else {
        for (qsizetype i : changed) entries_[size_t(i)] = makeEntry(drafts[i]);
    }
    for (const auto &e : entries_) ++titleCounts_[e->fields[0]];
}

QStringList KnowledgeSearchIndex::highlightedTerms(const QString &query) {
    return parseQuery(query).included;
}

namespace {

// The date rides along so that sorting does not reach into each entry.
struct Scored {
    const KnowledgeSearchIndex::Entry *entry;
    ReferenceDate at;
    int score;
    unsigned matched;
    size_t position; // in the index
};

using Entries = std::vector<std::shared_ptr<const KnowledgeSearchIndex::Entry>>;

// The matching entries, scored and ordered; none when cancelled.
std::optional<std::vector<Scored>> scoredEntries(const Entries &entries, const ParsedQuery &q,
                                                 std::optional<KnowledgeDraft::State> state, const QString &project,
                                                 KnowledgeSearchIndex::Kind kind, KnowledgeSearchIndex::Order order,
                                                 const CancellationCheck &cancelled) {
    using Entry = KnowledgeSearchIndex::Entry;
    using Kind = KnowledgeSearchIndex::Kind;
    using Order = KnowledgeSearchIndex::Order;

    std::vector<PresenceTest> includedPresence, excludedPresence;
    for (const auto &term : q.included) includedPresence.emplace_back(term);
    for (const auto &term : q.excluded) excludedPresence.emplace_back(term);
    // Entries are scored in blocks; a broad query over a large library runs its
    // blocks on the pool and keeps them in order.
    const auto scan = [&](size_t from, size_t to, std::vector<Scored> &scored) {
        for (size_t n = from; n < to; ++n) {
            if (cancelled && cancelled()) return false;
            const Entry &e = *entries[n];
            if (state && e.draft.state != *state) continue;
            if (!project.isEmpty() && e.draft.project != project) continue;
            if (kind == Kind::text && !e.draft.isTextOnly()) continue;
            if (kind == Kind::image && e.draft.isTextOnly()) continue;
            if (!std::all_of(includedPresence.begin(), includedPresence.end(),
                             [&](const PresenceTest &t) { return t.mayOccur(e.presence); }))
                continue;
            bool excluded = false;
            for (qsizetype t = 0; t < q.excluded.size() && !excluded; ++t)
                excluded = excludedPresence[size_t(t)].mayOccur(e.presence) &&
                           std::any_of(e.fields.begin(), e.fields.end(),
                                       [&](const QString &f) { return findUnits(f, q.excluded[t]) >= 0; });
            if (excluded) continue;
            int score = 0;
            unsigned matched = 0;
            bool all = true;
            for (qsizetype t = 0; t < q.included.size(); ++t) {
                const QString &term = q.included[t];
                bool found = false;
                for (int i = 0; i < 6; ++i)
                    if (findUnits(e.fields[i], term) >= 0) {
                        found = true;
                        score += weights[i];
                        matched |= 1u << i;
                    }
                if (!found) {
                    all = false;
                    break;
                }
                if (e.fields[0] == term) score += 12;
            }
            if (all) scored.push_back({&e, e.draft.capturedAt, score, matched, n});
        }
        return true;
    };
    constexpr size_t block = 1024;
    std::vector<Scored> scored;
    if (entries.size() > 2 * block && !q.included.isEmpty()) {
        std::vector<std::vector<Scored>> parts((entries.size() + block - 1) / block);
        std::vector<size_t> blocks(parts.size());
        std::iota(blocks.begin(), blocks.end(), size_t(0));
        std::atomic_bool stopped = false;
        QtConcurrent::blockingMap(&core::leafPool(), blocks, [&](size_t b) {
            if (!scan(b * block, std::min(entries.size(), (b + 1) * block), parts[b])) stopped = true;
        });
        if (stopped) return std::nullopt;
        size_t total = 0;
        for (const auto &part : parts) total += part.size();
        scored.reserve(total);
        for (const auto &part : parts) scored.insert(scored.end(), part.begin(), part.end());
    } else if (!scan(0, entries.size(), scored)) {
        return std::nullopt;
    }
    const auto newer = [](const Scored &a, const Scored &b) {
        if (a.at != b.at) return a.at > b.at;
        return a.entry->idString < b.entry->idString;
    };
    switch (order) {
    case Order::relevance:
        std::stable_sort(scored.begin(), scored.end(), [&](const Scored &a, const Scored &b) {
            return a.score != b.score ? a.score > b.score : newer(a, b);
        });
        break;
    case Order::newest:
        std::stable_sort(scored.begin(), scored.end(), newer);
        break;
    case Order::oldest:
        std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
            if (a.at != b.at) return a.at < b.at;
            return a.entry->idString < b.entry->idString;
        });
        break;
    }
    return scored;
}

} // namespace

std::vector<KnowledgeSearchIndex::Ranked> KnowledgeSearchIndex::rank(const QString &query,
                                                                     const CancellationCheck &cancelled) const {
    const std::optional<std::vector<Scored>> scored =
        scoredEntries(entries_, parseQuery(query), std::nullopt, QString(), Kind::all, Order::relevance, cancelled);
    if (!scored) return {};
    std::vector<Ranked> ranked;
    ranked.reserve(scored->size());
    for (const Scored &s : *scored) {
        const std::shared_ptr<const Entry> &owner = entries_[s.position];
        ranked.push_back({std::shared_ptr<const KnowledgeDraft>(owner, &owner->draft), s.score});
    }
    return ranked;
}

QList<KnowledgeSearchIndex::Hit> KnowledgeSearchIndex::search(const QString &query,
                                                              std::optional<KnowledgeDraft::State> state,
                                                              const QString &project, Kind kind, Order order,
                                                              const CancellationCheck &cancelled, bool excerpts) const {
    const ParsedQuery q = parseQuery(query);
    const std::optional<std::vector<Scored>> ranked =
        scoredEntries(entries_, q, state, project, kind, order, cancelled);
    if (!ranked) return {};
    const std::vector<Scored> &scored = *ranked;
    QList<Hit> hits(qsizetype(scored.size()));
    const auto fill = [&](qsizetype i) {
        const Scored &s = scored[size_t(i)];
        hits[i] = Hit{s.entry->draft, excerpts ? excerptOf(*s.entry, q.included) : QString(),
                      matchedFieldLabels(s.matched), s.score};
    };
    // Excerpts are independent and most of a broad query's time: many hits share the pool.
    if (excerpts && scored.size() > 512) {
        std::vector<qsizetype> rows(scored.size());
        std::iota(rows.begin(), rows.end(), qsizetype(0));
        QtConcurrent::blockingMap(&core::leafPool(), rows, fill);
    } else {
        for (qsizetype i = 0; i < hits.size(); ++i) fill(i);
    }
    return hits;
}

QList<KnowledgeSearchIndex::Related> KnowledgeSearchIndex::related(const QUuid &id, int limit,
                                                                   const CancellationCheck &cancelled) const {
    const auto source =
        std::find_if(entries_.begin(), entries_.end(), [&](const auto &e) { return e->draft.id == id; });
    if (source == entries_.end() || limit <= 0) return {};
    const bool ready = std::all_of(entries_.begin(), entries_.end(),
                                   [](const auto &e) { return e->relationsReady.load(std::memory_order_acquire); });
    if (relationships_ && !ready) {
        if (entries_.size() > 256)
            QtConcurrent::blockingMap(&core::leafPool(), entries_,
                                      [](const std::shared_ptr<const Entry> &e) { ensureRelations(*e); });
        else
            for (const auto &e : entries_) ensureRelations(*e);
    }
    const Entry &s = **source;
    const int sourceTitleCount = titleCounts_.value(s.fields[0]);
    const QString sourceText = s.draft.text.trimmed();
    const bool longText = userCharacterCount(s.fields[4]) >= 20;
    const bool sourceReferable = !s.fields[0].isEmpty() && sourceTitleCount == 1;

    // Scores every candidate, and with `out` also says why: the reasons and the
    // item are made only for the few candidates that are returned.
    const auto relate = [&](const Entry &c, Related *out) {
        int score = 0;
        const bool refers = (!s.links.isEmpty() && !c.fields[0].isEmpty() && s.links.contains(c.fields[0]) &&
                             titleCounts_.value(c.fields[0]) == 1) ||
                            (sourceReferable && !c.links.isEmpty() && c.links.contains(s.fields[0]));
        if (refers) {
            if (out) {
                out->kinds.append(RelationKind::reference);
                out->reasons.append(L10n::knowledge(KnowledgeUIKey::related_wikilink));
            }
            score += 30;
        }
        if (longText && sourceText == c.draft.text.trimmed()) {
            if (out) {
                out->kinds.append(RelationKind::duplicate);
                out->reasons.append(L10n::knowledge(KnowledgeUIKey::related_duplicate));
            }
            score += 25;
        }
        if (!s.fields[2].isEmpty() && s.fields[2] == c.fields[2]) {
            if (out) {
                out->kinds.append(RelationKind::project);
                out->reasons.append(L10n::knowledge(KnowledgeUIKey::related_projectPrefix) + c.draft.project);
            }
            score += 10;
        }
        if (!s.words.empty() && !c.words.empty()) {
            if (!out) {
                int shared = 0;
                forEachSharedWord(s, c, [&](const Entry::Word &) { ++shared; });
                if (shared >= 2) score += std::min(shared, 9);
            } else {
                std::vector<const Entry::Word *> shared;
                forEachSharedWord(s, c, [&](const Entry::Word &w) { shared.push_back(&w); });
                if (shared.size() >= 2) {
                    // The longest words say most about the link; ties in alphabetical order.
                    const size_t shown = std::min<size_t>(shared.size(), 3);
                    std::partial_sort(shared.begin(), shared.begin() + qsizetype(shown), shared.end(),
                                      [](const Entry::Word *a, const Entry::Word *b) {
                                          return a->characters != b->characters ? a->characters > b->characters
                                                                                : a->text < b->text;
                                      });
                    QStringList words;
                    for (size_t i = 0; i < shown; ++i) words.append(shared[i]->text);
                    out->kinds.append(RelationKind::keyword);
                    out->reasons.append(L10n::knowledge(KnowledgeUIKey::related_keywordPrefix) +
                                        words.join(listSeparator()));
                    score += int(std::min<size_t>(shared.size(), 9));
                }
            }
        }
        return score;
    };

    struct Candidate {
        const Entry *entry;
        int score;
        size_t position; // index order breaks the last ties, as a stable sort would
    };
    std::vector<Candidate> kept;
    for (size_t n = 0; n < entries_.size(); ++n) {
        if (cancelled && cancelled()) break;
        const Entry &c = *entries_[n];
        if (c.draft.id == s.draft.id || c.draft.state == KnowledgeDraft::State::skipped) continue;
        if (const int score = relate(c, nullptr); score > 0) kept.push_back({&c, score, n});
    }
    const size_t count = std::min(kept.size(), size_t(limit));
    std::partial_sort(kept.begin(), kept.begin() + qsizetype(count), kept.end(),
                      [](const Candidate &a, const Candidate &b) {
                          if (a.score != b.score) return a.score > b.score;
                          if (a.entry->draft.capturedAt != b.entry->draft.capturedAt)
                              return a.entry->draft.capturedAt > b.entry->draft.capturedAt;
                          if (a.entry->idString != b.entry->idString) return a.entry->idString < b.entry->idString;
                          return a.position < b.position;
                      });
    QList<Related> result;
    result.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        Related r;
        relate(*kept[i].entry, &r);
        r.draft = kept[i].entry->draft;
        result.append(std::move(r));
    }
    return result;
}

KnowledgeSearchIndex KnowledgeSearchIndex::restricted(const QSet<QUuid> &ids) const {
    KnowledgeSearchIndex index;
    for (const auto &e : entries_)
        if (ids.contains(e->draft.id)) index.entries_.push_back(e);
    index.titleCounts_ = titleCounts_;
    index.relationships_ = relationships_;
    return index;
}

QString KnowledgeSearchIndex::rawValue(Kind kind) {
    switch (kind) {
    case Kind::all:
        return QStringLiteral("全部类型");
    case Kind::text:
        return QStringLiteral("文字摘录");
    case Kind::image:
        return QStringLiteral("截图资料");
    }
    return {};
}

QString KnowledgeSearchIndex::rawValue(Order order) {
    switch (order) {
    case Order::relevance:
        return QStringLiteral("相关优先");
    case Order::newest:
        return QStringLiteral("最新收下");
    case Order::oldest:
        return QStringLiteral("最早收下");
    }
    return {};
}

QString KnowledgeSearchIndex::rawValue(RelationKind kind) {
    switch (kind) {
    case RelationKind::reference:
        return QStringLiteral("reference");
    case RelationKind::duplicate:
        return QStringLiteral("duplicate");
    case RelationKind::project:
        return QStringLiteral("project");
    case RelationKind::keyword:
        return QStringLiteral("keyword");
    }
    return {};
}

QString KnowledgeSearchIndex::title(Kind kind) {
    switch (kind) {
    case Kind::all:
        return L10n::knowledge(KnowledgeUIKey::search_kindAll);
    case Kind::text:
        return L10n::knowledge(KnowledgeUIKey::search_kindText);
    case Kind::image:
        return L10n::knowledge(KnowledgeUIKey::search_kindImage);
    }
    return {};
}

QString KnowledgeSearchIndex::title(Order order) {
    switch (order) {
    case Order::relevance:
        return L10n::knowledge(KnowledgeUIKey::search_relevance);
    case Order::newest:
        return L10n::knowledge(KnowledgeUIKey::search_newest);
    case Order::oldest:
        return L10n::knowledge(KnowledgeUIKey::search_oldest);
    }
    return {};
}

} // namespace tessaron
