#include "markdown_editor/note_style_commands.h"

#include "markdown/code_content.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"

#include <QRegularExpression>

namespace tessaron {

namespace NoteStyleCommands {

namespace {

const QRegularExpression &prefixExpression() {
    static const QRegularExpression expression(
        QStringLiteral("^(\\s*)(#{1,6}[ \\t]+|>[ \\t]?|[-+*][ \\t]+(?:\\[[ xX]\\][ \\t]+)?|\\d+[.)][ \\t]+)?"));
    return expression;
}

bool overlapsCode(const QString &text, qsizetype start, qsizetype end) {
    for (const auto &block : markdown::CodeContent::blocks(text)) {
        const qsizetype bStart = block.fullRange.first, bEnd = block.fullRange.first + block.fullRange.second;
        if (end > start ? (start < bEnd && end > bStart) : (start >= bStart && start < bEnd)) return true;
    }
    return false;
}

} // namespace

const QList<NoteParagraphStyle> &allStyles() {
    static const QList<NoteParagraphStyle> styles{NoteParagraphStyle::body,      NoteParagraphStyle::title,
                                                  NoteParagraphStyle::heading,   NoteParagraphStyle::bullet,
                                                  NoteParagraphStyle::checklist, NoteParagraphStyle::quote};
    return styles;
}

QString prefix(NoteParagraphStyle style) {
    switch (style) {
    case NoteParagraphStyle::body:
        return {};
    case NoteParagraphStyle::title:
        return QStringLiteral("# ");
    case NoteParagraphStyle::heading:
        return QStringLiteral("## ");
    case NoteParagraphStyle::bullet:
        return QStringLiteral("- ");
    case NoteParagraphStyle::checklist:
        return QStringLiteral("- [ ] ");
    case NoteParagraphStyle::quote:
        return QStringLiteral("> ");
    }
    return {};
}

QString label(NoteParagraphStyle style) {
    using K = KnowledgeUIKey;
    switch (style) {
    case NoteParagraphStyle::body:
        return L10n::knowledge(K::style_body);
    case NoteParagraphStyle::title:
        return L10n::knowledge(K::style_title);
    case NoteParagraphStyle::heading:
        return L10n::knowledge(K::format_heading2);
    case NoteParagraphStyle::bullet:
        return L10n::knowledge(K::style_bullet);
    case NoteParagraphStyle::checklist:
        return L10n::knowledge(K::editor_checklist);
    case NoteParagraphStyle::quote:
        return L10n::knowledge(K::format_quote);
    }
    return {};
}

QString restyle(NoteParagraphStyle style, const QString &line) {
    const QRegularExpressionMatch match = prefixExpression().match(line);
    static const QRegularExpression ticked(QStringLiteral("\\[[xX]\\]"));
    if (style == NoteParagraphStyle::checklist && match.captured(0).contains(ticked)) return line;
    return match.captured(1) + prefix(style) + line.mid(match.capturedLength(0));
}

Outcome applyParagraphStyle(const QString &text, qsizetype selectionStart, qsizetype selectionEnd,
                            NoteParagraphStyle style) {
    if (selectionStart < 0 || selectionEnd > text.size() || selectionStart > selectionEnd) return {};
    const qsizetype lineStart = selectionStart == 0 ? 0 : text.lastIndexOf(u'\n', selectionStart - 1) + 1;
    qsizetype lineEnd;
    if (selectionEnd > selectionStart && text[selectionEnd - 1] == u'\n') {
        lineEnd = selectionEnd;
    } else {
        const qsizetype next = text.indexOf(u'\n', selectionEnd);
        lineEnd = next < 0 ? text.size() : next + 1;
    }
    if (overlapsCode(text, lineStart, lineEnd)) return {std::nullopt, true};
    qsizetype end = lineEnd;
    while (end > lineStart && (text[end - 1] == u'\n' || text[end - 1] == u'\r')) --end;
    const QString source = text.mid(lineStart, end - lineStart);
    QString result;
    if (source.isEmpty()) {
        result = prefix(style);
    } else {
        qsizetype position = 0;
        while (position <= source.size()) {
            qsizetype newline = source.indexOf(u'\n', position);
            const qsizetype contentEnd = newline < 0 ? source.size() : newline;
            qsizetype lineContentEnd = contentEnd;
            if (lineContentEnd > position && source[lineContentEnd - 1] == u'\r') --lineContentEnd;
            const QString content = source.mid(position, lineContentEnd - position);
            result += content.isEmpty() ? content : restyle(style, content);
            result += source.mid(lineContentEnd, (newline < 0 ? source.size() : newline + 1) - lineContentEnd);
            if (newline < 0) break;
            position = newline + 1;
        }
    }
    if (result == source) return {};
    Edit edit{lineStart, end, result, 0, 0};
    const qsizetype delta = result.size() - source.size();
    if (selectionStart == selectionEnd) {
        qsizetype caret = std::clamp(selectionStart, lineStart, end) + delta;
        caret = std::clamp(caret, lineStart, lineStart + result.size());
        edit.selectionStart = edit.selectionEnd = caret;
    } else {
        edit.selectionStart = lineStart;
        edit.selectionEnd = lineStart + result.size();
    }
    return {edit, false};
}

Outcome toggleBold(const QString &text, qsizetype selectionStart, qsizetype selectionEnd) {
    if (selectionStart < 0 || selectionEnd > text.size() || selectionStart >= selectionEnd) return {};
    if (overlapsCode(text, selectionStart, selectionEnd)) return {};
    const QString selected = text.mid(selectionStart, selectionEnd - selectionStart);
    if (selected.contains(u'\n') || selected.contains(QChar(0xFFFC))) return {std::nullopt, true};
    const qsizetype length = selectionEnd - selectionStart;
    if (selectionStart >= 2 && text.size() - selectionEnd >= 2 &&
        QStringView(text).mid(selectionStart - 2, 2) == u"**" && QStringView(text).mid(selectionEnd, 2) == u"**")
        return {Edit{selectionStart - 2, selectionEnd + 2, selected, selectionStart - 2, selectionStart - 2 + length},
                false};
    return {Edit{selectionStart, selectionEnd, QStringLiteral("**") + selected + QStringLiteral("**"),
                 selectionStart + 2, selectionStart + 2 + length},
            false};
}

Outcome insertCodeBlock(const QString &text, qsizetype selectionStart, qsizetype selectionEnd,
                        const std::optional<QString> &language, const std::optional<QString> &code) {
    for (const auto &block : markdown::CodeContent::blocks(text)) {
        const qsizetype bStart = block.fullRange.first, bEnd = bStart + block.fullRange.second;
        const bool inside = selectionStart >= bStart && selectionEnd <= bEnd;
        const bool overlaps = selectionStart < bEnd && selectionEnd > bStart;
        if (inside) {
            if (code) {
                return {Edit{selectionStart, selectionEnd, *code, selectionStart, selectionStart + code->size()},
                        false};
            }
            const QString opening = text.mid(block.openingLine.first, block.openingLine.second);
            const qsizetype markerEnd = opening.indexOf(QRegularExpression(QStringLiteral("[^`~ \\t]")));
            const QString fence = markerEnd < 0 ? opening : opening.left(markerEnd).trimmed();
            const QString line = fence + language.value_or(QString());
            return {Edit{block.openingLine.first, block.openingLine.first + block.openingLine.second, line,
                         selectionStart + (line.size() - opening.size()),
                         selectionEnd + (line.size() - opening.size())},
                    false};
        }
        if (overlaps) return {std::nullopt, true};
    }
    QString body = code.value_or(text.mid(selectionStart, selectionEnd - selectionStart));
    if (!body.endsWith(u'\n')) body += u'\n';
    QString fence = QStringLiteral("```");
    while (body.contains(fence)) fence += u'`';
    QString block = fence + language.value_or(QString()) + u'\n' + body + fence + u'\n';
    if (selectionStart > 0 && text[selectionStart - 1] != u'\n') block.prepend(u'\n');
    const qsizetype codeStart = selectionStart + block.indexOf(u'\n', block.startsWith(u'\n') ? 1 : 0) + 1;
    return {Edit{selectionStart, selectionEnd, block, codeStart, codeStart + body.size() - 1}, false};
}

} // namespace NoteStyleCommands

namespace CodeHighlighter {

QList<QTextLayout::FormatRange> formats(const QString &code, const QString &language, bool dark) {
    QList<QTextLayout::FormatRange> out;
    auto range = [&](qsizetype start, qsizetype length, QColor colour) {
        QTextCharFormat format;
        format.setForeground(colour);
        out.append({int(start), int(length), format});
    };
    const QColor green = dark ? QColor(48, 209, 88) : QColor(40, 167, 69);
    const QColor red = dark ? QColor(255, 69, 58) : QColor(215, 58, 73);
    const QColor purple = dark ? QColor(191, 90, 242) : QColor(136, 56, 196);
    const QColor orange = dark ? QColor(255, 159, 10) : QColor(201, 110, 0);
    const QColor secondary = dark ? QColor(152, 152, 157) : QColor(110, 110, 115);
    if (language.toLower() == QStringLiteral("diff")) {
        qsizetype offset = 0;
        for (const QString &line : code.split(u'\n')) {
            if (line.startsWith(u'+'))
                range(offset, line.size(), green);
            else if (line.startsWith(u'-'))
                range(offset, line.size(), red);
            else if (line.startsWith(QStringLiteral("@@")))
                range(offset, line.size(), purple);
            offset += line.size() + 1;
        }
        return out;
    }
    using markdown::CodeContent::Kind;
    for (const auto &token : markdown::CodeContent::tokens(code, language)) {
        const QColor colour = token.kind == Kind::keyword   ? purple
                              : token.kind == Kind::string  ? green
                              : token.kind == Kind::comment ? secondary
                                                            : orange;
        range(token.location, token.length, colour);
    }
    return out;
}

} // namespace CodeHighlighter

QColor cardSeriesBackdropColor(CaptureCardSeries series) {
    switch (series) {
    case CaptureCardSeries::sky:
        return QColor(221, 240, 255);
    case CaptureCardSeries::peach:
        return QColor(255, 226, 235);
    default:
        return QColor(244, 240, 235);
    }
}

QColor cardSeriesSurfaceColor(CaptureCardSeries series) {
    switch (series) {
    case CaptureCardSeries::sky:
        return QColor(248, 252, 255);
    case CaptureCardSeries::peach:
        return QColor(255, 249, 251);
    default:
        return QColor(255, 252, 247);
    }
}

QColor cardSeriesAccentColor(CaptureCardSeries series) {
    return series == CaptureCardSeries::peach ? QColor(225, 116, 160) : QColor(102, 165, 241);
}

} // namespace tessaron
