#include "markdown_editor/studio_markdown.h"

#include "knowledge/markdown/note_image_reference.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <optional>

namespace tessaron::StudioText {

namespace {

// Characters a text block cannot keep as they are.
bool kept(QChar c) {
    return c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1) ||
           c == QChar::ObjectReplacementCharacter || c == QChar::Null;
}

void appendText(QList<Segment> &out, const QString &text, qsizetype from, qsizetype to) {
    qsizetype start = from;
    for (qsizetype i = from; i < to; ++i) {
        if (!kept(text[i])) continue;
        if (i > start) out.append({Segment::Kind::text, text.mid(start, i - start)});
        out.append({Segment::Kind::kept, QString(text[i])});
        start = i + 1;
    }
    if (to > start) out.append({Segment::Kind::text, text.mid(start, to - start)});
}

bool emojiLike(char32_t cp) {
    return cp == 0x200D || cp == 0xFE0F || cp == 0x20E3 || (cp >= 0x2600 && cp <= 0x27BF) ||
           (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0xE0020 && cp <= 0xE007F);
}

bool rightToLeft(char32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

// Inserts one text segment: its line feeds as blocks that start a line, its
// long lines as parts that go on with the line.
void insertLines(QTextCursor &cursor, const QString &text, const QTextCharFormat &base, qint64 &spent, qint64 &growing,
                 QList<std::pair<int, qsizetype>> *objects) {
    qsizetype start = 0;
    for (;;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).mid(start, end - start);
        qsizetype from = 0;
        for (const qsizetype cut : lineCuts(line, spent, lineBudget, &growing)) {
            cursor.insertText(line.mid(from, cut - from).toString(), base);
            if (objects) objects->append({cursor.position(), 0});
            cursor.insertBlock(lineContinuation(cursor.blockFormat()), base);
            from = cut;
        }
        if (from < line.size()) cursor.insertText(line.mid(from).toString(), base);
        if (end == text.size()) return;
        cursor.insertBlock(lineStart(cursor.blockFormat()), base);
        spent = 0;
        start = end + 1;
    }
}

// Characters that are graphemes of their own beside one another: neither
// marks, joiners, prepended signs, controls, Hangul jamo nor regional
// indicators (letters, digits and signs of Latin, Hebrew, Arabic, CJK, kana,
// Hangul syllables, full-width forms). Between two of them there is always
// a grapheme boundary.
bool standsAlone(char16_t c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0x2FF && c != 0xAD) || (c >= 0x5D0 && c <= 0x5EA) ||
           (c >= 0x620 && c <= 0x64A) || (c >= 0x660 && c <= 0x66F) || (c >= 0x671 && c <= 0x6D3) ||
           (c >= 0x2010 && c <= 0x2027) || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3041 && c <= 0x3096) ||
           (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF9D);
}

// The grapheme boundaries of a line (no line feeds), as QTextBoundaryFinder
// finds them over the whole line, with long runs of characters that stand
// alone walked one at a time: the finder costs far more a character (it
// works out every boundary kind and script of all it is given). The rest
// is read by the finder from a little before it to one character into the
// next such run, which is all the rules look at there (a mark joins the
// character before it; only a prepended sign joins the one after).
class Graphemes {
  public:
    explicit Graphemes(QStringView line) : line_(line) {}
    // The next boundary after the last one returned; -1 after the end.
    qsizetype next() {
        if (at_ >= line_.size()) return -1;
        if (at_ < plainEnd_) return ++at_;
        if (finder_ && at_ < runEnd_) {
            at_ = offset_ + finder_->toNextBoundary();
            return at_;
        }
        finder_.reset();
        // A run long enough to be worth walking alone.
        if (const qsizetype plain = plainRun(at_); plain >= plainStretch || at_ + plain == line_.size()) {
            // Its last character may carry a mark: it goes to the finder.
            plainEnd_ = at_ + plain - (at_ + plain == line_.size() ? 0 : 1);
            if (at_ < plainEnd_) return ++at_;
        }
        // Up to the next long run, and its first character.
        qsizetype end = at_ + 1;
        while (end < line_.size()) {
            const qsizetype plain = plainRun(end);
            if (plain >= plainStretch || end + plain == line_.size()) break;
            end += std::max<qsizetype>(plain, 1);
        }
        // The finder gives marks and spaces the script of the letters before
        // them, and some scripts their own rules: it starts a few characters
        // back, at a boundary between two that stand alone.
        qsizetype from = at_;
        while (from > 1 && at_ - from < plainStretch && standsAlone(line_[from - 1].unicode()) &&
               standsAlone(line_[from - 2].unicode()))
            --from;
        const qsizetype windowEnd = std::min(line_.size(), end + 1);
        finder_.emplace(QTextBoundaryFinder::Grapheme, line_.data() + from, windowEnd - from);
        offset_ = from;
        runEnd_ = end;
        qsizetype next = offset_;
        while (next <= at_ && next >= offset_) next = offset_ + finder_->toNextBoundary();
        at_ = next;
        return at_;
    }

    // Where the run of characters that stand alone being walked ends: up to
    // there each character is a grapheme, and skipTo() may pass them.
    qsizetype plainEnd() const { return plainEnd_; }
    void skipTo(qsizetype at) {
        if (at_ < plainEnd_) at_ = std::min(at, plainEnd_);
    }

  private:
    static constexpr qsizetype plainStretch = 32;
    // Characters that stand alone from `from` on.
    qsizetype plainRun(qsizetype from) const {
        qsizetype i = from;
        while (i < line_.size() && standsAlone(line_[i].unicode())) ++i;
        return i - from;
    }
    QStringView line_;
    qsizetype at_ = 0, plainEnd_ = 0, offset_ = 0, runEnd_ = 0;
    std::optional<QTextBoundaryFinder> finder_;
};

} // namespace

int graphemeCost(QStringView grapheme) {
    int points = 0;
    char32_t first = 0;
    bool emoji = false;
    for (qsizetype i = 0; i < grapheme.size(); ++i) {
        char32_t cp = grapheme[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < grapheme.size() && grapheme[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(grapheme[i].unicode(), grapheme[i + 1].unicode());
            ++i;
        }
        if (points++ == 0) first = cp;
        emoji = emoji || emojiLike(cp);
    }
    if (emoji) return 300;
    if (points > 1) return 6;
    if (first < 0x80) return 1;
    if (rightToLeft(first)) return 2;
    if (first >= 0x2E80) return 3;
    return 1;
}

bool continuesLine(const QTextBlock &block) {
    return block.isValid() && block.blockFormat().boolProperty(continuationProperty);
}

QTextBlockFormat lineStart(QTextBlockFormat format) {
    format.clearProperty(continuationProperty);
    return format;
}

QTextBlockFormat lineContinuation(QTextBlockFormat format) {
    format.setProperty(continuationProperty, true);
    return format;
}

QList<qsizetype> lineCuts(QStringView line, qint64 &spent, qint64 budget, qint64 *growing) {
    QList<qsizetype> cuts;
    qint64 limit = growing ? std::min(*growing, budget) : budget;
    // No grapheme costs more than the dearest kind: a short line needs no look.
    if (spent + qint64(line.size()) * 300 <= limit) {
        for (const QChar c : line) spent += c.unicode() < 0x80 ? 1 : 3;
        return cuts;
    }
    Graphemes graphemes(line);
    qsizetype partStart = 0, at = 0, afterSpace = -1;
    qint64 sinceSpace = 0;
    // The grapheme [at, next) of `cost`.
    const auto take = [&](qsizetype next, int cost, bool space) {
        if (spent + cost > limit && at > partStart) {
            // After the last space when it lies in the part's second half.
            const bool afterIt = afterSpace > partStart && (afterSpace - partStart) * 2 >= at - partStart;
            const qsizetype cut = afterIt ? afterSpace : at;
            cuts.append(cut);
            partStart = cut;
            spent = afterIt ? sinceSpace : 0;
            afterSpace = -1;
            if (growing) limit = *growing = std::min(budget, limit * 2);
        }
        spent += cost;
        sinceSpace += cost;
        if (space) {
            afterSpace = next;
            sinceSpace = 0;
        }
        at = next;
    };
    for (qsizetype next = graphemes.next(); next > 0; next = graphemes.next()) {
        const QStringView cluster = line.mid(at, next - at);
        take(next, graphemeCost(cluster), cluster.size() == 1 && cluster[0].isSpace());
        // A run of characters that stand alone costs what graphemeCost() gives
        // each of them, read here without cutting the text into graphemes.
        const qsizetype plainEnd = graphemes.plainEnd();
        while (at < plainEnd) {
            const QChar c = line[at];
            const char16_t u = c.unicode();
            take(at + 1, u < 0x80 ? 1 : rightToLeft(u) ? 2 : u >= 0x2E80 ? 3 : 1, c.isSpace());
        }
        graphemes.skipTo(at);
    }
    return cuts;
}

QByteArray pictureData(const QString &token, const Pictures &pictures, bool *sticker) {
    if (sticker) *sticker = false;
    const QList<NoteImageReference> refs = NoteImageReference::matches(token);
    if (refs.isEmpty()) return {};
    const NoteImageReference &ref = refs.front();
    if (const std::optional<QUuid> asset = ref.assetID()) {
        for (const ContentAttachment &a : pictures.media) {
            if (a.id != *asset || !a.valid()) continue;
            if (sticker) *sticker = a.kind == ContentAttachment::Kind::sticker;
            return a.png;
        }
    }
    if (const auto found = pictures.images.find(token); found != pictures.images.end()) return *found;
    if (const auto found = pictures.images.find(ref.path); found != pictures.images.end()) return *found;
    return {};
}

QList<Segment> segments(const QString &markdown, const Pictures &pictures) {
    QList<Segment> out;
    qsizetype cursor = 0;
    // Every reference starts so: a text without one needs no reading for them.
    const bool references = markdown.contains(QStringView(u"!["));
    for (const NoteImageReference &ref :
         references ? NoteImageReference::matches(markdown) : QList<NoteImageReference>()) {
        // A reference to no known picture that is not a studio asset stays text.
        if (!ref.assetID() && pictureData(ref.token, pictures).isEmpty()) continue;
        appendText(out, markdown, cursor, ref.location);
        out.append({Segment::Kind::picture, markdown.mid(ref.location, ref.length)});
        cursor = ref.location + ref.length;
    }
    appendText(out, markdown, cursor, markdown.size());
    return out;
}

QTextCharFormat objectFormat(const QString &token, bool picture) {
    QTextCharFormat format;
    format.setObjectType(objectType);
    format.setProperty(tokenProperty, token);
    format.setProperty(pictureProperty, picture);
    return format;
}

void insert(QTextCursor &cursor, const QList<Segment> &segments, const QTextCharFormat &base,
            QList<std::pair<int, qsizetype>> *objects) {
    qint64 spent = 0, growing = openingBudget;
    for (const Segment &s : segments) {
        if (s.kind == Segment::Kind::text) {
            insertLines(cursor, s.text, base, spent, growing, objects);
        } else {
            spent += 300;
            QTextCharFormat format = base;
            format.merge(objectFormat(s.text, s.kind == Segment::Kind::picture));
            if (objects) objects->append({cursor.position(), s.text.size()});
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        }
    }
}

void insert(QTextCursor &cursor, const QString &markdown, const Pictures &pictures, const QTextCharFormat &base) {
    insert(cursor, segments(markdown, pictures), base);
}

namespace {

// Visits the document's runs in order: text, objects of ours, other objects
// and block breaks, within [from, to).
template <typename Text, typename Object, typename Foreign>
void visit(const QTextDocument &document, int from, int to, Text &&text, Object &&object, Foreign &&foreign) {
    for (QTextBlock block = document.findBlock(from); block.isValid(); block = block.next()) {
        const int blockStart = block.position();
        if (blockStart > to) break;
        // The break before this block lies in range; a part of a longer line has none.
        if (blockStart > from && !continuesLine(block)) text(QStringLiteral("\n"));
        if (blockStart == to) break;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(fragment.position(), from);
            const int end = std::min(fragment.position() + fragment.length(), to);
            if (start >= end) continue;
            const QString part = fragment.text().mid(start - fragment.position(), end - start);
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == objectType) {
                const QString token = format.stringProperty(tokenProperty);
                const bool picture = format.boolProperty(pictureProperty);
                for (QChar c : part) {
                    if (c == QChar::ObjectReplacementCharacter)
                        object(token, picture);
                    else
                        text(QString(c));
                }
            } else if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject) {
                for (QChar c : part) {
                    if (c == QChar::ObjectReplacementCharacter)
                        foreign();
                    else
                        text(QString(c));
                }
            } else {
                text(part);
            }
        }
    }
}

} // namespace

QString markdown(const QTextDocument &document, int from, int to, QList<std::pair<int, qsizetype>> *objects) {
    const int end = document.characterCount() - 1; // the last block's break is not text
    if (to < 0 || to > end) to = end;
    from = std::clamp(from, 0, end);
    QString out;
    if (from >= to) return out;
    // The raw text of the range has one character per position: block breaks
    // as paragraph separators, inline objects as object marks. Only the marks
    // need a look at their format; a short range reads only its own text.
    QTextCursor range(const_cast<QTextDocument *>(&document));
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    const QString raw = range.selectedText();
    out.reserve(raw.size() + 64);
    QTextCursor probe(const_cast<QTextDocument *>(&document));
    const QString placeholder = L10n::knowledge(KnowledgeUIKey::shared_knowledge_export_imagePlaceholder);
    qsizetype start = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != QChar::ParagraphSeparator && c != QChar::ObjectReplacementCharacter) continue;
        out.append(QStringView(raw).mid(start, i - start));
        start = i + 1;
        if (c == QChar::ParagraphSeparator) {
            if (!continuesLine(document.findBlock(from + int(i) + 1))) {
                out.append(u'\n');
            } else if (objects) {
                objects->append({from + int(i), 0});
            }
            continue;
        }
        probe.setPosition(from + int(i) + 1);
        const QTextCharFormat format = probe.charFormat();
        const qsizetype before = out.size();
        if (format.objectType() == objectType)
            out.append(format.stringProperty(tokenProperty));
        else
            out.append(placeholder);
        if (objects) objects->append({from + int(i), out.size() - before});
    }
    out.append(QStringView(raw).mid(start));
    return out;
}

QList<Segment> segments(const QTextDocument &document) {
    QList<Segment> out;
    const int end = document.characterCount() - 1;
    auto addText = [&](const QString &text) {
        if (!out.isEmpty() && out.back().kind == Segment::Kind::text)
            out.back().text += text;
        else
            out.append({Segment::Kind::text, text});
    };
    const QString placeholder = L10n::knowledge(KnowledgeUIKey::shared_knowledge_export_imagePlaceholder);
    visit(
        document, 0, end, addText,
        [&](const QString &token, bool picture) {
            out.append({picture ? Segment::Kind::picture : Segment::Kind::kept, token});
        },
        [&] { addText(placeholder); });
    return out;
}

LineText::LineText(const QTextDocument &document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) {
            if (continuesLine(block))
                breaks_.append(text_.size());
            else
                text_ += u'\n';
        }
        text_ += block.text();
    }
}

std::pair<int, int> LineText::range(qsizetype offset, qsizetype length) const {
    // Breaks at or before the start come before it; those before its end lie within.
    const qsizetype before = std::upper_bound(breaks_.begin(), breaks_.end(), offset) - breaks_.begin();
    const qsizetype within =
        length > 0 ? std::lower_bound(breaks_.begin(), breaks_.end(), offset + length) - breaks_.begin() : before;
    return {int(offset + before), int(offset + length + within)};
}

qsizetype LineText::offset(int position) const {
    // The k-th break (from 0) is the document's character at breaks_[k] + k.
    qsizetype low = 0, high = breaks_.size();
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (breaks_[mid] + mid < position)
            low = mid + 1;
        else
            high = mid;
    }
    return position - low;
}

QList<std::pair<int, int>> findAll(const QTextDocument &document, const QString &query) {
    QList<std::pair<int, int>> matches;
    if (query.isEmpty()) return matches;
    const LineText lines(document);
    const QString &text = lines.text();
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
        matches.append(lines.range(at, query.size()));
    return matches;
}

} // namespace tessaron::StudioText
