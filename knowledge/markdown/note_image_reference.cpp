#include "knowledge/markdown/note_image_reference.h"

#include "markdown/icu_pattern.h"
#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_text.h"
#include "core/text.h"

#include <QStringConverter>

#include <clocale>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tessaron {

namespace {

constexpr char16_t scanPattern[] = uR"((?<!\\)!\[([^\]\n]*)\]\(([^)\n]+)\)|(?<!\\)!\[\[([^\]\n]+)\]\])";
constexpr char16_t titlePattern[] = uR"(\s+["'].*["']$)";
constexpr char16_t numericReference[] = uR"(&#(\d{1,7});)";
constexpr char16_t localPattern[] = uR"(!\[[^\]]*\]\(([^\n)]+)\)|!\[\[([^\]\n]+)\]\])";

// The whole segment must be a number in C syntax (no blanks around it).
std::optional<double> parseNumber(const QString &segment) {
    if (segment.isEmpty() || segment.front().isSpace() || segment.back().isSpace()) return std::nullopt;
    const QByteArray bytes = segment.toUtf8();
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, c);
    if (end != bytes.constData() + bytes.size() || end == bytes.constData()) return std::nullopt;
    return value;
}

QString decodeCaption(QString caption) {
    const QList<markdown::PatternMatch> refs = markdown::allMatches(numericReference, caption);
    for (qsizetype i = refs.size() - 1; i >= 0; --i) {
        const QString digits = refs[i].group(caption, 1);
        bool ascii = true;
        for (QChar d : digits) ascii = ascii && d >= u'0' && d <= u'9';
        if (!ascii) continue;
        const uint value = digits.toUInt();
        if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) continue;
        const char32_t code = value;
        caption.replace(refs[i].start, refs[i].end - refs[i].start, QString::fromUcs4(&code, 1));
    }
    caption.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return caption;
}

} // namespace

bool NoteImageReference::isDefaultCaption(const QString &caption) {
    return caption == u"配图" || caption == u"图片" || caption == u"粘贴的截图";
}

std::optional<QUuid> NoteImageReference::assetID() const {
    static const QString prefix = QStringLiteral("tovik-asset:");
    if (!path.startsWith(prefix)) return std::nullopt;
    const QString rest = path.mid(prefix.size());
    if (rest.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(rest);
    if (id.isNull() && rest != u"00000000-0000-0000-0000-000000000000") return std::nullopt;
    return id;
}

QList<NoteImageReference> NoteImageReference::matches(const QString &text) {
    QList<NoteImageReference> result;
    qsizetype offset = 0;
    std::optional<MarkdownCodeFence> fence;
    for (const QString &line : text.split(u'\n')) {
        const qsizetype lineStart = offset;
        offset += line.size() + 1;
        const QString trimmed = line.trimmed();
        if (fence) {
            if (fence->closes(trimmed)) fence.reset();
            continue;
        }
        if ((fence = MarkdownCodeFence::parse(trimmed))) continue;
        // Backticks before each match, counted on from the previous one: a
        // line of many references is read once, not once for each.
        qsizetype counted = 0, backticks = 0;
        for (const markdown::PatternMatch &m : markdown::allMatches(scanPattern, line)) {
            if (m.start > counted) backticks += QStringView(line).sliced(counted, m.start - counted).count(u'`');
            counted = std::max(counted, m.start);
            if (backticks % 2 == 1) continue;
            const bool embed = m.took(3);
            QStringList segments = m.group(line, embed ? 3 : 1).split(u'|');
            std::optional<double> width;
            if (segments.size() >= 2) {
                if (const std::optional<double> value = parseNumber(segments.last())) {
                    segments.removeLast();
                    if (std::isfinite(*value) && *value >= 48 && *value <= 1600) width = *value;
                }
            }
            NoteImageReference ref;
            ref.token = line.mid(m.start, m.end - m.start);
            ref.location = lineStart + m.start;
            ref.length = m.end - m.start;
            ref.width = width;
            if (embed) {
                ref.path = segments.first();
            } else {
                const QString caption = segments.join(u'|');
                ref.caption = isDefaultCaption(caption) ? QString() : decodeCaption(caption);
                QString target = markdown::trimmedBlanks(m.group(line, 2));
                const qsizetype close = target.indexOf(u'>');
                if (target.startsWith(u'<') && close > 0) {
                    target = target.mid(1, close - 1);
                } else {
                    const markdown::PatternMatch title = markdown::firstMatch(titlePattern, target);
                    if (title.start >= 0) target = target.left(title.start);
                }
                ref.path = target;
            }
            result.append(ref);
        }
    }
    return result;
}

QString
NoteImageReference::replacing(const QString &text,
                              const std::function<std::optional<QString>(const NoteImageReference &)> &transform) {
    QString out = text;
    const QList<NoteImageReference> refs = matches(text);
    for (qsizetype i = refs.size() - 1; i >= 0; --i) {
        if (const std::optional<QString> replacement = transform(refs[i]))
            out.replace(refs[i].location, refs[i].length, *replacement);
    }
    return out;
}

QString NoteImageReference::markdown(const QString &caption, std::optional<double> width, const QString &path) {
    QString text = core::leadingGraphemes(caption.trimmed(), 160);
    text.replace(u'\n', u' ').replace(u'\r', u' ');
    text.replace(QStringLiteral("&"), QStringLiteral("&amp;"))
        .replace(QStringLiteral("["), QStringLiteral("&#91;"))
        .replace(QStringLiteral("]"), QStringLiteral("&#93;"))
        .replace(QStringLiteral("|"), QStringLiteral("&#124;"))
        .replace(QStringLiteral("\\"), QStringLiteral("&#92;"));
    if (isDefaultCaption(text)) {
        const char32_t first = text.toUcs4().first();
        text = QStringLiteral("&#") + QString::number(uint(first)) + u';' +
               text.mid(QChar::requiresSurrogates(first) ? 2 : 1);
    }
    if (width && std::isfinite(*width)) {
        const double w = *width < 48 ? 48 : std::round(std::min(*width, 1600.0));
        text += u'|' + QString::number(qint64(w));
    }
    return QStringLiteral("![") + text + QStringLiteral("](") + path + u')';
}

QString NoteImageReference::updating(const std::optional<QString> &newCaption,
                                     const std::optional<std::optional<double>> &newWidth) const {
    return markdown(newCaption.value_or(caption), newWidth.value_or(width), path);
}

QString NoteImageReference::replacingPath(const QString &newPath) const {
    if (token.startsWith(QStringLiteral("![["))) return markdown(caption, width, newPath);
    const qsizetype at = token.indexOf(QStringLiteral("]("));
    if (at < 0) return token;
    return token.left(at + 1) + u'(' + newPath + u')';
}

namespace markdown {

std::optional<QString> percentDecoded(const QString &text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(out);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

} // namespace markdown

namespace NoteImagePaths {

QStringList local(const QString &text) {
    static const QStringList extensions{"png", "jpg", "jpeg", "webp", "gif", "heic", "tiff"};
    QStringList result;
    bool fenced = false;
    for (const QString &line : markdown::splitAtLineBreaks(text)) {
        const QString t = markdown::trimmedBlanks(line);
        if (t.startsWith(QStringLiteral("```")) || t.startsWith(QStringLiteral("~~~"))) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        for (const markdown::PatternMatch &m : markdown::allMatches(localPattern, line)) {
            const QString target = m.took(1) ? m.group(line, 1) : m.group(line, 2);
            const QString raw = target.left(target.indexOf(u'|') < 0 ? target.size() : target.indexOf(u'|'));
            const QString decoded = markdown::percentDecoded(raw).value_or(raw);
            if (decoded.contains(u':') || decoded.startsWith(u'/') || decoded.startsWith(u'\\')) continue;
            const QString last = decoded.section(u'/', -1);
            const qsizetype dot = last.lastIndexOf(u'.');
            if (dot <= 0 || !extensions.contains(last.mid(dot + 1).toLower())) continue;
            if (!result.contains(raw)) result.append(raw);
        }
    }
    return result;
}

} // namespace NoteImagePaths

} // namespace tessaron
