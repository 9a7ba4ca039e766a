#include "cards/layout/capture_card_layout.h"

#include "ai/ai_errors.h"
#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_content.h"
#include "cards/layout/capture_flexible_renderer.h"
#include "cards/layout/card_fonts.h"

#include <QRegularExpression>

#include <cmath>

namespace tessaron {

namespace {

// Classic page geometry, in points.
constexpr double kColumnX = 34, kColumnWidth = 472;
constexpr double kLaterTop = 146, kBodyBottom = 642;
constexpr double kKeepWithNext = 72, kSmallestTextFrame = 22;

double firstPageTop(double titleHeight) {
    return std::max(85 + titleHeight + 45, 152.0);
}

struct Geometry {
    double inset, textX, textWidth, minimumHeight;
    bool centered = false;
};

Geometry geometryFor(CardContentKind kind, bool highlighted, bool loneShort, CaptureCardStyle style) {
    if (kind == CardContentKind::heading) return {5, 38, 464, 34};
    Geometry g{17, 86, 398, 68};
    if (highlighted) {
        g.textX = style == CaptureCardStyle::graphite ? 70 : 54;
        g.textWidth = 484 - g.textX;
    }
    if (loneShort) {
        g.minimumHeight = 184;
        g.centered = true;
    }
    return g;
}

void check(const std::function<bool()> &cancelled) {
    if (cancelled && cancelled()) throw AICancelledError();
}

CardTextAttributes bodyAttributes(const CaptureCardDocument &document, std::optional<CardContentKind> role) {
    CardTextAttributes a;
    a.font = cardfonts::system(document.fontSize);
    a.role = role;
    return a;
}

} // namespace

CaptureCardLayout::TitleBlock CaptureCardLayout::titleBlock(const CaptureCardDocument &document) {
    const QString title = document.title.trimmed().isEmpty() ? captureCardTitle(document.body) : document.title;
    for (double size = document.style == CaptureCardStyle::graphite ? 34 : 31; size >= 23; size -= 1) {
        CardTextAttributes a;
        a.font = cardfonts::title(document.style, size);
        const double height = measuredHeight(CardStyledText(title, a), 462);
        if (height <= 140) return {title, size, height};
    }
    throw CaptureCardError(CaptureCardError::invalid);
}

namespace {

// The cells of a Markdown table row ("| a | b |" or "a | b"); empty when the
// line is no row. A backslash keeps a pipe inside a cell.
QStringList tableCells(const QString &line) {
    if (!line.contains(QLatin1Char('|'))) return {};
    QStringList cells;
    QString cell;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'\\' && i + 1 < line.size() && line[i + 1] == u'|') {
            cell += u'|';
            ++i;
        } else if (line[i] == u'|') {
            cells << cell.trimmed();
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    cells << cell.trimmed();
    if (line.trimmed().startsWith(u'|')) cells.removeFirst();
    if (line.trimmed().endsWith(u'|') && !line.trimmed().endsWith(QLatin1String("\\|")) && !cells.isEmpty())
        cells.removeLast();
    return cells;
}

bool isTableDelimiter(const QString &line) {
    static const QRegularExpression delimiter(QStringLiteral("^\\s*\\|?\\s*:?-+:?\\s*(\\|\\s*:?-+:?\\s*)*\\|?\\s*$"));
    return line.contains(u'-') && delimiter.match(line).hasMatch();
}

// Markdown tables become one line per row, cells apart by a middle dot and
// the header row in bold, instead of raw pipes and dashes.
QStringList withTablesAsRows(const QStringList &lines) {
    QStringList out;
    bool fenced = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.startsWith(QLatin1String("```"))) fenced = !fenced;
        const QStringList header = fenced ? QStringList() : tableCells(line);
        if (header.isEmpty() || i + 1 >= lines.size() || !isTableDelimiter(lines[i + 1]) ||
            tableCells(lines[i + 1]).size() != header.size()) {
            out << line;
            continue;
        }
        const QString separator = QStringLiteral("  \u00B7  ");
        QStringList bold;
        for (const QString &cell : header)
            if (!cell.isEmpty()) bold << QStringLiteral("**") + cell + QStringLiteral("**");
        out << bold.join(separator);
        i += 1;
        while (i + 1 < lines.size()) {
            const QStringList cells = tableCells(lines[i + 1]);
            if (cells.isEmpty()) break;
            out << cells.join(separator);
            ++i;
        }
    }
    return out;
}

} // namespace

CardStyledText CaptureCardLayout::styledBody(const QString &section, const CaptureCardDocument &document) {
    if (document.literalText.value_or(false)) return CardStyledText(section, bodyAttributes(document, std::nullopt));
    CardStyledText out;
    const QStringList lines = withTablesAsRows(section.split(QLatin1Char('\n')));
    static const QRegularExpression strong(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    bool fenced = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        CardContentKind role = CardContentKind::paragraph;
        bool code = false;
        if (line.startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            code = true;
        } else if (fenced) {
            code = true;
        } else if (line.startsWith(QLatin1String("# ")) || line.startsWith(QLatin1String("## ")) ||
                   line.startsWith(QLatin1String("### "))) {
            role = CardContentKind::heading;
            qsizetype k = 0;
            while (k < line.size() && (line[k] == u'#' || line[k] == u' ')) ++k;
            line = line.mid(k);
        } else if (line.startsWith(QLatin1String("- "))) {
            role = CardContentKind::bullet;
            line = QStringLiteral("\u2022  ") + line.mid(2);
        } else if (line.startsWith(QLatin1String("> "))) {
            role = CardContentKind::quote;
            line = line.mid(2);
        }
        if (code) role = CardContentKind::code;
        if (i + 1 < lines.size()) line += QLatin1Char('\n');
        const CardTextAttributes plain = bodyAttributes(document, role);
        CardStyledText styled(line, plain);
        if (!code) {
            std::vector<QRegularExpressionMatch> matches;
            auto it = strong.globalMatch(styled.text);
            while (it.hasNext()) matches.push_back(it.next());
            CardTextAttributes bold = plain;
            bold.font = cardfonts::system(document.fontSize, QFont::DemiBold);
            for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
                const qsizetype start = m->capturedStart(), length = m->capturedLength();
                const QString inner = m->captured(1);
                CardStyledText replaced = styled.mid(0, start);
                replaced.append(inner, bold);
                const CardStyledText tail = styled.mid(start + length, styled.size());
                replaced.text += tail.text;
                replaced.attributes.insert(replaced.attributes.end(), tail.attributes.begin(), tail.attributes.end());
                styled = replaced;
            }
        }
        out.text += styled.text;
        out.attributes.insert(out.attributes.end(), styled.attributes.begin(), styled.attributes.end());
    }
    return out;
}

CardStyledText CaptureCardLayout::styledBlockText(const CardStyledText &block, const CaptureCardDocument &document,
                                                  bool highlighted, bool centered) {
    CardStyledText out = block;
    const CaptureCardStyle style = document.style;
    const double size = document.fontSize;
    out.lineSpacing = 5;
    const QColor color = highlighted && style == CaptureCardStyle::jade ? QColor(Qt::white) : cardfonts::ink(style);
    for (auto &a : out.attributes) {
        a.color = color;
        if (a.role == CardContentKind::heading) {
            a.font = cardfonts::system(size + 2, QFont::DemiBold);
            a.color = cardfonts::accent(style);
        } else if (a.role == CardContentKind::code) {
            a.font = cardfonts::monospaced(size - 1);
        } else if (highlighted) {
            a.font = cardfonts::system(centered ? std::max(size + 5, 24.0) : size + 1, QFont::Medium);
        }
    }
    if (!highlighted && out.roleAt(0) != CardContentKind::code) {
        static const QRegularExpression emphasis(QStringLiteral(
            "[\u201C\u300C\u300E][^\u201D\u300D\u300F\\n]{2,48}[\u201D\u300D\u300F]|^[^\uFF1A:\\n]{1,12}["
            "\uFF1A:]"));
        auto it = emphasis.globalMatch(out.text);
        while (it.hasNext()) {
            const auto m = it.next();
            for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i) {
                out.attributes[std::size_t(i)].font = cardfonts::system(size, QFont::DemiBold);
                out.attributes[std::size_t(i)].color = cardfonts::accent(style);
            }
        }
    }
    qsizetype contentEnd = out.size();
    while (contentEnd > 0 && out.text[contentEnd - 1].isSpace()) --contentEnd;
    for (qsizetype i = contentEnd; i < out.size(); ++i) out.attributes[std::size_t(i)].collapsed = true;
    // A sentence cut from the middle of a line starts at its first word: the
    // space after the sentence before takes no room.
    if (out.roleAt(0) != CardContentKind::code)
        for (qsizetype i = 0; i < contentEnd && (out.text[i] == u' ' || out.text[i] == u'\t'); ++i)
            out.attributes[std::size_t(i)].collapsed = true;
    return out;
}

CaptureCardLayout::CaptureCardLayout(const CaptureCardDocument &source, const std::function<bool()> &cancelled) {
    if (!source.hasValidCustomSize()) throw CaptureCardError(CaptureCardError::invalidSize);
    if (!source.isValid()) throw CaptureCardError(CaptureCardError::invalid);
    if (usesFlexibleLayout(source)) {
        *this = CaptureFlexibleRenderer::layout(source, cancelled);
    } else if (source.mode == CaptureCardMode::knowledge) {
        *this = knowledgeLayout(source, cancelled);
    } else {
        document = source;
        layOutClassic(cancelled);
    }
}

QImage CaptureCardLayout::renderPage(int index, std::optional<double> maxPixelSize) const {
    if (usesFlexibleLayout(document)) return CaptureFlexibleRenderer::renderPage(*this, index, maxPixelSize);
    if (document.mode == CaptureCardMode::knowledge) return renderKnowledgePage(*this, index, maxPixelSize);
    return renderClassicPage(index, maxPixelSize);
}

void CaptureCardLayout::layOutClassic(const std::function<bool()> &cancelled) {
    const TitleBlock head = titleBlock(document);
    title = head.title;
    titleSize = head.size;
    titleHeight = head.height;
    const double firstTop = firstPageTop(titleHeight);
    auto emptyPage = [&] {
        CaptureCardPage page;
        page.text = std::make_shared<CardStyledText>();
        page.bodyTop = firstTop;
        return page;
    };

    if (document.mode == CaptureCardMode::image) {
        if (!document.sourcePNG) throw CaptureCardError(CaptureCardError::image);
        pages.push_back(emptyPage());
        return;
    }

    const CaptureCardStyle style = document.style;
    const double gap = style == CaptureCardStyle::linen ? 13 : 11;
    QString body = document.body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList sections = body.split(QStringLiteral("\n---\n"));
    qint64 counter = 0, lastNumber = 0;
    bool firstNumbered = true;

    for (const QString &section : sections) {
        check(cancelled);
        auto styled = std::make_shared<const CardStyledText>(styledBody(section, document));
        if (styled->isEmpty()) continue;
        const auto segments = CaptureCardContent::sentences(*styled);
        const bool loneShortSection = styled->size() < 120 && segments.size() == 1;

        CaptureCardPage page;
        page.text = styled;
        page.rangeStart = 0;
        page.bodyTop = pages.empty() ? firstTop : kLaterTop;
        double y = page.bodyTop;
        qsizetype position = 0;
        auto closePage = [&](qsizetype end) {
            if (int(pages.size()) >= kMaxPages) throw CaptureCardError(CaptureCardError::pageLimit);
            page.rangeLength = end - page.rangeStart;
            pages.push_back(page);
            page = CaptureCardPage();
            page.text = styled;
            page.rangeStart = end;
            page.bodyTop = kLaterTop;
            y = kLaterTop;
        };

        for (std::size_t s = 0; s < segments.size(); ++s) {
            check(cancelled);
            const auto &segment = segments[s];
            qint64 number;
            bool highlighted = false;
            if (segment.kind == CardContentKind::heading) {
                number = lastNumber;
            } else {
                number = ++counter;
                lastNumber = number;
                highlighted = firstNumbered || segment.kind == CardContentKind::quote;
                firstNumbered = false;
            }
            if (segment.length == 0) continue;
            const bool loneShort = loneShortSection && segment.kind != CardContentKind::heading;
            const Geometry g = geometryFor(segment.kind, highlighted, loneShort, style);
            const bool keepWithNext = segment.kind == CardContentKind::heading && s + 1 < segments.size();

            position = segment.location;
            while (position < segment.end()) {
                const CardStyledText remainder =
                    styledBlockText(styled->mid(position, segment.end() - position), document, highlighted, g.centered);
                const double h = measuredHeight(remainder, g.textWidth);
                const double need = std::max(g.minimumHeight, h + 2 * g.inset);
                double available = kBodyBottom - y;
                const bool overflow = keepWithNext ? need + kKeepWithNext > available : need > available;
                if (overflow && !page.blocks.empty()) {
                    closePage(position);
                    continue;
                }
                const double limit = std::min(available, need);
                const double textHeight = limit - 2 * g.inset;
                if (textHeight < kSmallestTextFrame) throw CaptureCardError(CaptureCardError::invalid);
                const qsizetype visible = CardTextMeasure(remainder, g.textWidth).visibleCount(textHeight);
                if (visible < 1) throw CaptureCardError(CaptureCardError::invalid);
                const qsizetype taken = std::min(remainder.size(), visible);

                CaptureCardBlock block;
                block.sourceStart = position;
                block.sourceLength = taken;
                auto text = std::make_shared<CardStyledText>(remainder.mid(0, taken));
                const double blockHeight =
                    std::min(std::max(g.minimumHeight, measuredHeight(*text, g.textWidth) + 2 * g.inset), limit);
                const double offset = g.centered ? std::max(0.0, (blockHeight - 2 * g.inset - h) / 2) : 0;
                block.text = std::move(text);
                block.frame = QRectF(kColumnX, y, kColumnWidth, blockHeight);
                const double textTop = y + g.inset + offset;
                block.textFrame = QRectF(g.textX, textTop, g.textWidth, block.frame.bottom() - textTop - g.inset);
                block.kind = segment.kind;
                block.number = number;
                block.highlighted = highlighted;
                block.continued = position != segment.location;
                page.blocks.push_back(block);

                position += taken;
                y = block.frame.bottom() + gap;
                if (position < segment.end()) closePage(position);
            }
        }
        closePage(styled->size());
    }
    if (pages.empty()) pages.push_back(emptyPage());
}

} // namespace tessaron
