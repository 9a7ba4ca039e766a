#include "chat/answer/chat_markdown.h"

#include "core/text.h"

#include "markdown/markdown_code_fence.h"
#include "knowledge/markdown/markdown_table.h"
#include "markdown/markdown_text.h"
#include "knowledge/markdown/math_content.h"

#include <QRegularExpression>
#include <QUuid>

#include <limits>
#include <vector>

namespace tessaron::ChatMarkdown {

// ---- scanning --------------------------------------------------------------

struct ScanIndex {
    QString text;
    std::vector<qsizetype> starts; // grapheme starts, plus the end
    std::vector<qsizetype> closingBracket;
    QHash<qsizetype, qsizetype> codeSpanEnd;

    qsizetype size() const { return qsizetype(starts.size()) - 1; }
    bool is(qsizetype i, char16_t c) const {
        return i >= 0 && i < size() && starts[i + 1] - starts[i] == 1 && text.at(starts[i]) == c;
    }
    bool isSpace(qsizetype i) const { return i < size() && text.at(starts[i]).isSpace(); }
    QString slice(qsizetype from, qsizetype to) const { return text.mid(starts[from], starts[to] - starts[from]); }
};

std::shared_ptr<ScanBudget> ScanBudget::forText(qsizetype characters) {
    auto budget = std::make_shared<ScanBudget>();
    budget->remaining = std::max<qint64>(64, 12 * qint64(characters));
    return budget;
}

bool ScanBudget::charge(qint64 steps) {
    if (remaining < steps) {
        remaining = 0;
        return false;
    }
    remaining -= steps;
    return true;
}

std::shared_ptr<ScanIndex> scanIndex(const QString &text) {
    auto index = std::make_shared<ScanIndex>();
    index->text = text;
    index->starts = core::graphemeBoundaries(text);
    const qsizetype n = index->size();
    index->closingBracket.assign(size_t(n), -1);
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < n; ++i) {
        if (index->is(i, u'\\')) {
            ++i;
        } else if (index->is(i, u'[')) {
            open.push_back(i);
        } else if (index->is(i, u']') && !open.empty()) {
            index->closingBracket[size_t(open.back())] = i + 1;
            open.pop_back();
        }
    }
    std::vector<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype i = 0; i < n;) {
        if (!index->is(i, u'`')) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (index->is(j, u'`')) ++j;
        runs.emplace_back(i, j - i);
        i = j;
    }
    QHash<qsizetype, qsizetype> nearest; // run length -> start of the nearest later run
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const auto [s, length] = *it;
        index->codeSpanEnd[s] = nearest.contains(length) ? nearest[length] + length : s + length;
        if (length > 1)
            index->codeSpanEnd[s + 1] = nearest.contains(length - 1) ? nearest[length - 1] + length - 1 : s + length;
        nearest[length] = s;
    }
    return index;
}

namespace {

struct Label {
    QString inner;
    qsizetype end;
};

std::optional<Label> label(const ScanIndex &index, qsizetype p, ScanBudget &budget) {
    if (p < 0 || p >= index.size() || !index.is(p, u'[')) return std::nullopt;
    const qsizetype c = index.closingBracket[size_t(p)];
    if (c == -1) return std::nullopt;
    if (!budget.charge(c - p)) return std::nullopt;
    return Label{index.slice(p + 1, c - 1), c};
}

std::optional<Destination> destination(const ScanIndex &index, qsizetype p, bool insideParentheses,
                                       ScanBudget &budget) {
    const qsizetype n = index.size();
    qsizetype i = p;
    while (i < n && index.isSpace(i)) {
        if (!budget.charge(1)) return std::nullopt;
        ++i;
    }
    if (i >= n) return std::nullopt;
    QString raw;
    if (index.is(i, u'<')) {
        ++i;
        for (;;) {
            if (i >= n || !budget.charge(1)) return std::nullopt;
            if (index.is(i, u'\\') && i + 1 < n) {
                raw += index.slice(i, i + 2);
                i += 2;
                continue;
            }
            if (index.is(i, u'>')) {
                ++i;
                break;
            }
            raw += index.slice(i, i + 1);
            ++i;
        }
    } else {
        int depth = 0;
        while (i < n) {
            if (!budget.charge(1)) return std::nullopt;
            if (index.is(i, u'\\') && i + 1 < n) {
                raw += index.slice(i, i + 2);
                i += 2;
                continue;
            }
            if (index.isSpace(i)) break;
            if (index.is(i, u'(')) {
                ++depth;
            } else if (index.is(i, u')')) {
                if (depth == 0) {
                    if (insideParentheses) break;
                    return std::nullopt;
                }
                --depth;
            }
            raw += index.slice(i, i + 1);
            ++i;
        }
        if (depth != 0) return std::nullopt;
    }
    if (raw.isEmpty()) return std::nullopt;
    std::optional<QString> title;
    qsizetype j = i;
    if (j < n && index.isSpace(j)) {
        while (j < n && index.isSpace(j)) {
            if (!budget.charge(1)) return std::nullopt;
            ++j;
        }
        if (j < n && (index.is(j, u'"') || index.is(j, u'\'') || index.is(j, u'('))) {
            const char16_t closer = index.is(j, u'(') ? u')' : index.text.at(index.starts[j]).unicode();
            ++j;
            QString rawTitle;
            for (;;) {
                if (j >= n) return std::nullopt;
                if (!budget.charge(1)) return std::nullopt;
                if (index.is(j, u'\\') && j + 1 < n) {
                    rawTitle += index.slice(j, j + 2);
                    j += 2;
                    continue;
                }
                if (index.is(j, closer)) {
                    ++j;
                    break;
                }
                rawTitle += index.slice(j, j + 1);
                ++j;
            }
            title = unescape(rawTitle);
            while (j < n && index.isSpace(j)) {
                if (!budget.charge(1)) return std::nullopt;
                ++j;
            }
        }
    }
    if (insideParentheses) {
        if (!index.is(j, u')')) return std::nullopt;
        return Destination{unescape(raw), title, j + 1};
    }
    if (j != n) return std::nullopt;
    return Destination{unescape(raw), title, n};
}

} // namespace

QString unescape(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size()) {
            const char16_t next = text.at(i + 1).unicode();
            if (next < 0x80 && std::ispunct(int(next))) {
                out += QChar(next);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString normalizedLabel(const QString &label) {
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return unescape(label).split(space, Qt::SkipEmptyParts).join(QLatin1Char(' ')).toLower();
}

std::pair<QString, Definitions> extractDefinitions(const QString &text) {
    Definitions definitions;
    if (!text.contains(QLatin1String("]:"))) return {text, definitions};
    const auto budget = ScanBudget::forText(scanIndex(text)->size());
    QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto fence = MarkdownCodeFence::parse(lines[i])) {
            for (++i; i < lines.size() && !fence->closes(lines[i]); ++i) {
            }
            continue;
        }
        const QString trimmed = markdown::trimmedBlanks(lines[i]);
        if (!trimmed.startsWith(QLatin1Char('['))) continue;
        const auto index = scanIndex(trimmed);
        const auto l = label(*index, 0, *budget);
        if (!l || !index->is(l->end, u':')) continue;
        const auto d = destination(*index, l->end + 1, false, *budget);
        const QString key = l ? normalizedLabel(l->inner) : QString();
        if (!d || key.isEmpty()) continue;
        lines[i].clear();
        if (!definitions.contains(key)) definitions.insert(key, *d);
    }
    return {lines.join(QLatin1Char('\n')), definitions};
}

QList<ImageMatch> imageMatches(const ScanIndex &index, const Definitions &definitions, ScanBudget &budget) {
    QList<ImageMatch> matches;
    const qsizetype n = index.size();
    qsizetype i = 0;
    while (i < n) {
        if (!budget.charge(1)) return matches;
        if (index.is(i, u'\\')) {
            i += 2;
        } else if (index.is(i, u'`')) {
            i = index.codeSpanEnd.value(i, i + 1);
        } else if (index.is(i, u'!')) {
            const auto l = label(index, i + 1, budget);
            if (!l) {
                ++i;
                continue;
            }
            const qsizetype c = l->end;
            if (index.is(c, u'(')) {
                if (const auto d = destination(index, c + 1, true, budget)) {
                    matches.append({{d->source, unescape(l->inner), d->title}, i, d->end});
                    i = d->end;
                } else {
                    ++i;
                }
                continue;
            }
            const auto m = label(index, c, budget);
            const QString key = normalizedLabel(m && !m->inner.isEmpty() ? m->inner : l->inner);
            const qsizetype end = m ? m->end : c;
            const auto found = key.isEmpty() ? definitions.constEnd() : definitions.constFind(key);
            if (found != definitions.constEnd()) {
                matches.append({{found->source, unescape(l->inner), found->title}, i, end});
                i = end;
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    return matches;
}

QString resolveReferences(const QString &text, const Definitions &definitions, const ScanIndex *givenIndex,
                          ScanBudget *givenBudget) {
    if (definitions.isEmpty()) return text;
    std::shared_ptr<ScanIndex> ownIndex;
    if (!givenIndex) ownIndex = scanIndex(text);
    const ScanIndex &index = givenIndex ? *givenIndex : *ownIndex;
    std::shared_ptr<ScanBudget> ownBudget;
    if (!givenBudget) ownBudget = ScanBudget::forText(index.size());
    ScanBudget &budget = givenBudget ? *givenBudget : *ownBudget;
    const qsizetype n = index.size();
    QString out;
    out.reserve(text.size());
    qsizetype N = 0;
    while (N < n) {
        if (!budget.charge(1)) {
            out += index.slice(N, n);
            return out;
        }
        if (index.is(N, u'\\')) {
            const qsizetype to = std::min(N + 2, n);
            out += index.slice(N, to);
            N = to;
        } else if (index.is(N, u'`')) {
            const qsizetype to = index.codeSpanEnd.value(N, N + 1);
            out += index.slice(N, to);
            N = to;
        } else if (index.is(N, u'!')) {
            qsizetype to = N + 1;
            if (const auto l = label(index, N + 1, budget)) {
                to = l->end;
                if (const auto m = label(index, to, budget)) to = m->end;
            }
            out += index.slice(N, to);
            N = to;
        } else if (const auto l = label(index, N, budget)) {
            const qsizetype c = l->end;
            if (index.is(c, u'(')) {
                if (const auto d = destination(index, c + 1, true, budget)) {
                    out += index.slice(N, d->end);
                    N = d->end;
                } else {
                    out += index.slice(N, c);
                    N = c;
                }
                continue;
            }
            const auto m = label(index, c, budget);
            const QString key = normalizedLabel(m && !m->inner.isEmpty() ? m->inner : l->inner);
            const qsizetype d = m ? m->end : c;
            const auto found = key.isEmpty() ? definitions.constEnd() : definitions.constFind(key);
            if (found == definitions.constEnd()) {
                out += index.slice(N, d);
            } else {
                QString source = found->source;
                source.replace(QLatin1String("\\"), QLatin1String("\\\\"))
                    .replace(QLatin1String("<"), QLatin1String("%3C"))
                    .replace(QLatin1String(">"), QLatin1String("%3E"));
                out += QLatin1Char('[') + l->inner + QStringLiteral("](<") + source + QLatin1Char('>');
                if (found->title) {
                    QString title = *found->title;
                    title.replace(QLatin1String("\\"), QLatin1String("\\\\"))
                        .replace(QLatin1String("\""), QLatin1String("\\\""));
                    out += QStringLiteral(" \"") + title + QLatin1Char('"');
                }
                out += QLatin1Char(')');
            }
            N = d;
        } else {
            out += index.slice(N, N + 1);
            ++N;
        }
    }
    return out;
}

QString codeLanguage(const QString &info) {
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = info.toLower().split(space, Qt::SkipEmptyParts);
    const QString candidate = words.isEmpty() ? QString() : words.first();
    static const QStringList kept{"xml", "svg", "jsx", "tsx", "c"};
    if (kept.contains(candidate)) return candidate;
    return markdown::codeLanguage(candidate);
}

std::optional<QList<TableAlignment>> tableAlignments(const QString &header, const QString &delimiter) {
    if (!header.contains(QLatin1Char('|')) || !MarkdownTable::isRule(delimiter)) return std::nullopt;
    const QStringList cells = MarkdownTable::cells(delimiter);
    if (MarkdownTable::cells(header).size() != cells.size()) return std::nullopt;
    QList<TableAlignment> alignments;
    for (const QString &cell : cells) {
        const QString c = cell.trimmed();
        if (c.endsWith(QLatin1Char(':')))
            alignments.append(c.startsWith(QLatin1Char(':')) ? TableAlignment::center : TableAlignment::right);
        else
            alignments.append(TableAlignment::left);
    }
    return alignments;
}

// ---- blocks ----------------------------------------------------------------

namespace {

QString normalizeLineEndings(QString text) {
    if (!text.contains(QLatin1Char('\r'))) return text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

enum class Kind { paragraph, heading, quote, item };

void emitText(const QString &text, Kind kind, const Block &shape, const Definitions &definitions, QList<Block> &out) {
    auto budget = ScanBudget::forText(0);
    const auto index = scanIndex(text);
    budget = ScanBudget::forText(index->size());
    const QList<ImageMatch> matches = imageMatches(*index, definitions, *budget);
    auto shaped = [&](const QString &t, bool first) -> Block {
        if (!first || kind == Kind::paragraph) return Paragraph{t};
        if (kind == Kind::heading) return Heading{std::get<Heading>(shape).level, t};
        if (kind == Kind::quote) return Quote{t};
        Item item = std::get<Item>(shape);
        item.text = t;
        return item;
    };
    if (matches.isEmpty()) {
        out.append(shaped(resolveReferences(text, definitions, index.get(), budget.get()), true));
        return;
    }
    bool first = true;
    qsizetype previous = 0;
    auto segment = [&](qsizetype from, qsizetype to) {
        const QString part = index->slice(from, to);
        if (part.trimmed().isEmpty()) return;
        out.append(shaped(resolveReferences(part, definitions, nullptr, budget.get()), first));
        first = false;
    };
    for (const ImageMatch &m : matches) {
        segment(previous, m.start);
        out.append(ImageBlock{m.image});
        previous = m.end;
    }
    segment(previous, index->size());
}

struct Checkpoint {
    qsizetype offset; // in the normalised text
    int blocks;
};

struct CoreResult {
    QList<Block> blocks;
    QList<Checkpoint> checkpoints;
    QList<MathContent::Expression> expressions;
    bool usedDefinitions = false;
};

const QRegularExpression &headingPattern() {
    static const QRegularExpression re(QStringLiteral("^#{1,6}\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression &itemPattern() {
    static const QRegularExpression re(QStringLiteral("^(?:[-+*]|[0-9]{1,9}[.)])\\s+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression &taskPattern() {
    static const QRegularExpression re(QStringLiteral("^\\[[ xX]\\](?:[ \\t]+|$)"));
    return re;
}

CoreResult parseNormalized(const QString &normalized, bool wantCheckpoints) {
    CoreResult result;
    auto [text, definitions] = extractDefinitions(normalized);
    result.usedDefinitions = !definitions.isEmpty() || text != normalized;

    // Display math stands on lines of its own behind placeholders.
    result.expressions = MathContent::expressions(text);
    const QString prefix = QStringLiteral("TESSARONMATH") + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    QHash<QString, QString> placeholders;
    struct Replacement {
        qsizetype location, length, replaced;
    };
    QList<Replacement> replacements; // ascending
    for (qsizetype k = result.expressions.size() - 1; k >= 0; --k) {
        const auto &e = result.expressions[k];
        if (!e.display) continue;
        const QString range = text.mid(e.location, e.length);
        if (MarkdownCodeFence::parse(range.section(QLatin1Char('\n'), 0, 0))) continue;
        const QString placeholder = prefix + QString::number(k);
        placeholders.insert(placeholder, range);
        const QString replacement = QLatin1Char('\n') + placeholder + QLatin1Char('\n');
        text.replace(e.location, e.length, replacement);
        replacements.prepend({e.location, e.length, replacement.size()});
    }
    // Protected offset -> normalised offset (nothing when inside a replacement).
    auto original = [&](qsizetype q) -> std::optional<qsizetype> {
        qsizetype delta = 0;
        for (const Replacement &r : replacements) {
            const qsizetype start = r.location + delta;
            if (q <= start) break;
            if (q < start + r.replaced) return std::nullopt;
            delta += r.replaced - r.length;
        }
        return q - delta;
    };

    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList paragraph;
    QList<int> stack;
    QList<Block> &out = result.blocks;
    auto flush = [&] {
        if (paragraph.isEmpty()) return;
        emitText(paragraph.join(QLatin1Char('\n')), Kind::paragraph, Paragraph{}, definitions, out);
        paragraph.clear();
    };
    std::vector<qsizetype> lineStarts(size_t(lines.size()));
    for (qsizetype i = 0, offset = 0; i < lines.size(); ++i) {
        lineStarts[size_t(i)] = offset;
        offset += lines[i].size() + 1;
    }
    bool previousEmpty = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (wantCheckpoints && previousEmpty && paragraph.isEmpty() && stack.isEmpty() && !result.usedDefinitions)
            if (const auto at = original(lineStarts[size_t(i)])) result.checkpoints.append({*at, int(out.size())});
        const QString trimmed = markdown::trimmedBlanks(line);
        previousEmpty = false;
        if (const auto fence = MarkdownCodeFence::parse(trimmed)) {
            flush();
            stack.clear();
            QStringList code;
            bool complete = false;
            for (++i; i < lines.size(); ++i) {
                if (fence->closes(lines[i])) {
                    complete = true;
                    break;
                }
                code.append(lines[i]);
            }
            out.append(Code{codeLanguage(fence->language), code.join(QLatin1Char('\n')), complete});
            continue;
        }
        if (placeholders.contains(trimmed)) {
            flush();
            stack.clear();
            out.append(Math{placeholders.value(trimmed)});
            continue;
        }
        if (trimmed.isEmpty()) {
            previousEmpty = true;
            if (!paragraph.isEmpty()) {
                flush();
                stack.clear();
            }
            continue;
        }
        if (i + 1 < lines.size()) {
            if (const auto alignments = tableAlignments(line, lines[i + 1])) {
                flush();
                stack.clear();
                QList<QStringList> rows{MarkdownTable::cells(line)};
                for (i += 2; i < lines.size(); ++i) {
                    const QString &row = lines[i];
                    if (!row.contains(QLatin1Char('|')) || markdown::trimmedBlanks(row).isEmpty() ||
                        MarkdownCodeFence::parse(row))
                        break;
                    rows.append(MarkdownTable::cells(row));
                }
                --i;
                qsizetype columns = alignments->size();
                for (const auto &row : rows) columns = std::max(columns, row.size());
                Table table{{}, *alignments};
                while (table.alignments.size() < columns) table.alignments.append(TableAlignment::left);
                for (QStringList row : rows) {
                    for (QString &cell : row) cell = resolveReferences(cell, definitions);
                    while (row.size() < columns) row.append(QString());
                    table.rows.append(row);
                }
                out.append(table);
                continue;
            }
        }
        if (trimmed == QLatin1String("---") || trimmed == QLatin1String("***") || trimmed == QLatin1String("___")) {
            flush();
            stack.clear();
            out.append(Divider{});
            continue;
        }
        if (const auto m = headingPattern().match(trimmed); m.hasMatch()) {
            flush();
            stack.clear();
            const int level = int(m.captured(0).count(QLatin1Char('#')));
            emitText(markdown::trimmedBlanks(trimmed.mid(m.capturedLength())), Kind::heading, Heading{level, {}},
                     definitions, out);
            continue;
        }
        if (trimmed == QLatin1String(">") || trimmed.startsWith(QLatin1String("> "))) {
            flush();
            stack.clear();
            emitText(trimmed.size() == 1 ? QString() : trimmed.mid(2), Kind::quote, Quote{}, definitions, out);
            continue;
        }
        if (const auto m = itemPattern().match(trimmed); m.hasMatch()) {
            if (!paragraph.isEmpty()) {
                flush();
                stack.clear();
            }
            int indent = 0;
            for (const QChar c : line) {
                if (c == u' ')
                    ++indent;
                else if (c == u'\t')
                    indent = indent / 4 * 4 + 4;
                else
                    break;
            }
            while (stack.size() >= 2 && indent < stack.last()) stack.removeLast();
            if (stack.isEmpty() || indent > stack.last())
                stack.append(indent);
            else if (indent < stack.last())
                stack.last() = indent;
            QString marker = m.captured(0).trimmed();
            if (marker == QLatin1String("-") || marker == QLatin1String("+") || marker == QLatin1String("*"))
                marker = QStringLiteral("\u2022");
            QString itemText = markdown::trimmedBlanks(trimmed.mid(m.capturedLength()));
            std::optional<bool> checked;
            if (const auto task = taskPattern().match(itemText); task.hasMatch()) {
                checked = itemText.at(1) != u' ';
                itemText = itemText.mid(task.capturedLength());
            }
            emitText(itemText, Kind::item, Item{marker, {}, int(stack.size()) - 1, checked}, definitions, out);
            continue;
        }
        paragraph.append(line);
    }
    flush();
    return result;
}

} // namespace

QList<Block> parse(const QString &text) {
    return parseNormalized(normalizeLineEndings(text), false).blocks;
}

qsizetype tailStart(const QString &text, qsizetype tail) {
    if (text.size() <= tail || text.contains(QLatin1String("]:"))) return -1;
    const qsizetype latest = text.size() - tail;
    qsizetype found = -1;
    std::optional<MarkdownCodeFence> fence;
    bool blankBefore = false;
    for (qsizetype start = 0; start <= latest;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).mid(start, end - start);
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(u'`') || trimmed.startsWith(u'~')) {
            const QString whole = line.toString();
            if (!fence)
                fence = MarkdownCodeFence::parse(whole);
            else if (fence->closes(whole))
                fence.reset();
        } else if (!fence && blankBefore && !line.isEmpty()) {
            // A heading, or a paragraph whose first character no list,
            // quote, table or formula starts with, begins anew.
            const QChar first = line.front();
            if (first == u'#' || first.isLetter()) found = start;
        }
        blankBefore = trimmed.isEmpty();
        start = end + 1;
    }
    if (found < 0 || text.size() - found > 4 * tail) return -1;
    return found;
}

struct IncrementalParser::State {
    QString text;              // normalised text of the last call
    qsizetype checkpoint = 0;  // blocks before it can no longer change
    qsizetype prefixCount = 0; // how many blocks lie before it
    qsizetype bytes = 0;       // UTF-8 size of the text, never less than the real one
};

namespace {

// UTF-8 size of a piece of text; a surrogate without its partner (a pair cut
// between two pieces) counts as the three bytes of a replacement character,
// so the sum of pieces is never less than the size of the whole.
qsizetype utf8Size(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Of `points` (ascending offsets into `text`, each the start of a line), the
// last where the formula scan of the whole text can start over: no code
// fence is open there and no `$$` or `\[` before it waits for its closing
// (formulas of one line cannot reach across a line start). A scan from such
// a point finds exactly the formulas of the whole text after it. -1 when none is.
qsizetype lastSettledPoint(const QString &text, const QList<qsizetype> &points) {
    // Spans a point must not fall inside: from an opening to the end of its
    // closing, or to the end of the text when it has none yet.
    QList<std::pair<qsizetype, qsizetype>> spans;
    std::optional<MarkdownCodeFence> fence;
    qsizetype fenceStart = 0;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).mid(start, end - start);
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(u'`') || trimmed.startsWith(u'~')) {
            const QString whole = line.toString();
            if (!fence) {
                if ((fence = MarkdownCodeFence::parse(whole))) fenceStart = start;
            } else if (fence->closes(whole)) {
                spans.append({fenceStart, end});
                fence.reset();
            }
        }
        start = end + 1;
    }
    if (fence) spans.append({fenceStart, std::numeric_limits<qsizetype>::max()});
    // As the patterns match: from each opening the nearest closing at least
    // one character on; `$$` opens only where no backslash stands before it.
    auto multiLine = [&](QLatin1StringView open, QLatin1StringView close, bool escapable) {
        for (qsizetype from = 0;;) {
            qsizetype p = text.indexOf(open, from);
            while (escapable && p > 0 && text.at(p - 1) == u'\\') p = text.indexOf(open, p + 1);
            if (p < 0) return;
            const qsizetype q = text.indexOf(close, p + open.size() + 1);
            if (q < 0) {
                spans.append({p, std::numeric_limits<qsizetype>::max()});
                return;
            }
            spans.append({p, q + close.size()});
            from = q + close.size();
        }
    };
    multiLine(QLatin1StringView("$$"), QLatin1StringView("$$"), true);
    multiLine(QLatin1StringView("\\["), QLatin1StringView("\\]"), false);
    // From the last point back, against the spans by their starts.
    std::sort(spans.begin(), spans.end());
    qsizetype reach = -1; // the furthest end of the spans starting before the point
    qsizetype next = 0;
    QList<qsizetype> reaches(points.size());
    for (qsizetype k = 0; k < points.size(); ++k) {
        while (next < spans.size() && spans[next].first < points[k]) reach = std::max(reach, spans[next++].second);
        reaches[k] = reach;
    }
    for (qsizetype k = points.size() - 1; k >= 0; --k)
        if (reaches[k] <= points[k]) return k;
    return -1;
}

} // namespace

IncrementalParser::IncrementalParser() = default;
IncrementalParser::~IncrementalParser() = default;

IncrementalParser::Update IncrementalParser::update(const QString &input) {
    const QString text = normalizeLineEndings(input);
    // Blocks before the checkpoint can no longer change; they are kept by
    // count only. The new checkpoint is the last one of this parse where the
    // formula scan can start over as well.
    auto remember = [&](qsizetype keptBlocks, qsizetype base, const QString &parsed, const CoreResult &result,
                        qsizetype bytes) {
        auto state = std::make_unique<State>();
        state->text = text;
        state->checkpoint = base;
        state->prefixCount = keptBlocks;
        state->bytes = bytes;
        if (!result.usedDefinitions && !result.checkpoints.isEmpty()) {
            QList<qsizetype> offsets;
            for (const Checkpoint &point : result.checkpoints) offsets.append(point.offset);
            if (const qsizetype k = lastSettledPoint(parsed, offsets); k >= 0) {
                state->checkpoint = base + result.checkpoints[k].offset;
                state->prefixCount = keptBlocks + result.checkpoints[k].blocks;
            }
        }
        state_ = std::move(state);
    };
    auto full = [&] {
        CoreResult all = parseNormalized(text, true);
        lastParsed_ = text.size();
        remember(0, 0, text, all, utf8Size(text));
        return Update{0, std::move(all.blocks)};
    };
    // Reference definitions reach back to earlier lines: those answers are parsed whole.
    if (!state_ || !text.startsWith(state_->text) || text.contains(QLatin1String("]:"))) return full();
    // Formulas are looked for only in texts of at most 2,000,000 UTF-8 bytes:
    // beyond that the whole text has none, while its last part would.
    const qsizetype bytes = state_->bytes + utf8Size(QStringView(text).mid(state_->text.size()));
    if (bytes > 2'000'000) return full();
    // The checkpoint is one where the formula scan starts over: the formulas
    // of the text after it are those the whole text has there.
    const qsizetype c = state_->checkpoint;
    const QString rest = text.mid(c);
    CoreResult tail = parseNormalized(rest, true);
    lastParsed_ = rest.size();
    const qsizetype kept = state_->prefixCount;
    remember(kept, c, rest, tail, bytes);
    return Update{kept, std::move(tail.blocks)};
}

QList<Block> IncrementalParser::parse(const QString &input) {
    Update change = update(input);
    // Blocks before `kept` are those of the previous full result.
    QList<Block> blocks = last_.mid(0, change.kept);
    blocks += change.tail;
    last_ = blocks;
    return blocks;
}

} // namespace tessaron::ChatMarkdown
