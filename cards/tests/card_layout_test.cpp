// Card titles, body segments, classic pagination with the shipped fonts, and
// page drawing.

#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_content.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/card_fonts.h"
#include "cards/render/manuscript_fibres.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>

#include <cmath>

using namespace tessaron;

namespace {

// The shipped fonts, as the application finds them.
const bool kBundledResources = qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");

CaptureCardError::Kind layoutError(const CaptureCardDocument &document) {
    try {
        CaptureCardLayout layout(document);
    } catch (const CaptureCardError &error) {
        return error.kind();
    }
    return CaptureCardError::Kind(0);
}

CaptureCardError::Kind renderError(const CaptureCardLayout &layout, int index, std::optional<double> max) {
    try {
        layout.renderPage(index, max);
    } catch (const CaptureCardError &error) {
        return error.kind();
    }
    return CaptureCardError::Kind(0);
}

CardStyledText paragraphs(const QString &text) {
    CaptureCardDocument document;
    return CaptureCardLayout::styledBody(text, document);
}

QString segmentTexts(const QString &text) {
    const CardStyledText styled = paragraphs(text);
    QStringList out;
    for (const auto &segment : CaptureCardContent::sentences(styled))
        out << rawValue(segment.kind) + QLatin1Char(':') + styled.text.mid(segment.location, segment.length);
    return out.join(QLatin1Char('|'));
}

QByteArray png(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

} // namespace

TEST(CardTitle, DerivedFromTheFirstLine) {
    ASSERT_TRUE(kBundledResources);
    const struct {
        QString text, title;
    } cases[] = {
        {QStringLiteral("## Weekly review"), QStringLiteral("Weekly review")},
        {QStringLiteral("#### Four marks"), QStringLiteral("#### Four marks")},
        {QStringLiteral("A **bold** word"), QStringLiteral("A bold word")},
        {QStringLiteral("\n  \n\t"), QString()},
        {QString(), QString()},
        {QStringLiteral("今天，天气很好"), QStringLiteral("今天，天气很好")},
        {QStringLiteral("Today, fine weather"), QStringLiteral("Today")},
        {QStringLiteral("Note: buy milk"), QStringLiteral("Note")},
        {QStringLiteral("：开头的行"), QStringLiteral("：开头的行")},
        {QStringLiteral("他说「开始行动」然后离开了这里去做别的事情很久很久"), QStringLiteral("开始行动")},
        {QString(40, QChar(0x5B57)), QString(28, QChar(0x5B57)) + QChar(0x2026)},
        {QString(20, 'a') + ' ' + QString(19, 'b'), QString(20, 'a') + QChar(0x2026)},
        {QStringLiteral("abc ") + QString(36, 'b'), QStringLiteral("abc ") + QString(24, 'b') + QChar(0x2026)},
        {QStringLiteral("First line\nSecond: line"), QStringLiteral("First line")},
    };
    for (const auto &c : cases) EXPECT_EQ(captureCardTitle(c.text), c.title) << c.text.toStdString();
}

TEST(CardSegments, TileTheTextByKindAndSentenceGroups) {
    const struct {
        QString text, segments;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("This line is long enough\nand continues here.\n"),
         QStringLiteral("paragraph:This line is long enough\nand continues here.\n")},
        {QStringLiteral("This line is long enough.\nand continues here.\n"),
         QStringLiteral("paragraph:This line is long enough.\n|paragraph:and continues here.\n")},
        {QStringLiteral("This line is long enough\n\nand continues here."),
         QStringLiteral("paragraph:This line is long enough\n\n|paragraph:and continues here.")},
        {QStringLiteral("Short. Also short. This sentence is clearly long enough. End.\n"),
         QStringLiteral("paragraph:Short. Also short. This sentence is clearly long enough.|paragraph: End.\n")},
        {QStringLiteral("# Head\nA paragraph line here"),
         QStringLiteral("heading:Head\n|paragraph:A paragraph line here")},
        {QStringLiteral("- one\n- two"), QStringLiteral("bullet:\u2022  one\n|bullet:\u2022  two")},
        {QStringLiteral("> quoted\n```\ncode\n```"), QStringLiteral("quote:quoted\n|code:```\n|code:code\n|code:```")},
    };
    for (const auto &c : cases) EXPECT_EQ(segmentTexts(c.text), c.segments) << c.text.toStdString();
}

TEST(CardBody, MarkupBecomesRolesAndEmphasis) {
    const CardStyledText styled = paragraphs(QStringLiteral("## # Title\n-text\n**bold** and ****\n#### four"));
    EXPECT_EQ(styled.text, QStringLiteral("Title\n-text\nbold and ****\n#### four"));
    EXPECT_EQ(styled.roleAt(0), CardContentKind::heading);
    EXPECT_EQ(styled.roleAt(6), CardContentKind::paragraph);
    const qsizetype bold = styled.text.indexOf(QStringLiteral("bold"));
    EXPECT_EQ(styled.attributes[std::size_t(bold)].font.weight(), QFont::DemiBold);
    EXPECT_EQ(styled.attributes[std::size_t(bold + 5)].font.weight(), QFont::Normal);

    CaptureCardDocument literal;
    literal.literalText = true;
    const CardStyledText plain = CaptureCardLayout::styledBody(QStringLiteral("# **x**"), literal);
    EXPECT_EQ(plain.text, QStringLiteral("# **x**"));
    EXPECT_FALSE(plain.roleAt(0));

    CaptureCardDocument jade;
    const CardStyledText block =
        CaptureCardLayout::styledBlockText(paragraphs(QStringLiteral("Label: the rest\n\n")), jade, false, false);
    EXPECT_EQ(block.attributes[0].color, cardfonts::accent(CaptureCardStyle::jade));
    EXPECT_EQ(block.attributes[8].color, cardfonts::ink(CaptureCardStyle::jade));
    EXPECT_TRUE(block.attributes.back().collapsed);
    const CardStyledText lead =
        CaptureCardLayout::styledBlockText(paragraphs(QStringLiteral("Label: the rest")), jade, true, false);
    EXPECT_EQ(lead.attributes[0].color, QColor(Qt::white));
    // Trailing line breaks add no height.
    EXPECT_EQ(measuredHeight(block, 398),
              measuredHeight(
                  CaptureCardLayout::styledBlockText(paragraphs(QStringLiteral("Label: the rest")), jade, false, false),
                  398));
}

TEST(CardClassicLayout, Pagination) {
    CaptureCardDocument document;
    {
        const CaptureCardLayout empty(document);
        ASSERT_EQ(empty.pages.size(), 1u);
        EXPECT_TRUE(empty.pages[0].blocks.empty());
        EXPECT_EQ(empty.pages[0].rangeLength, 0);
        EXPECT_GE(empty.pages[0].bodyTop, 152);
    }
    document.title = QStringLiteral("Cards");
    document.body = QStringLiteral("# Heading first\nFirst paragraph is long enough to stand.\r\n---\r\n"
                                   "Second section paragraph, long enough too.\n> A quoted line\nPlain again here.");
    const CaptureCardLayout layout(document);
    ASSERT_EQ(layout.pages.size(), 2u);
    EXPECT_EQ(layout.pages[1].bodyTop, 146);
    const auto &first = layout.pages[0].blocks;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].kind, CardContentKind::heading);
    EXPECT_EQ(first[0].number, 0);
    EXPECT_FALSE(first[0].highlighted);
    EXPECT_EQ(first[0].textFrame.x(), 38);
    EXPECT_TRUE(first[1].highlighted);
    EXPECT_EQ(first[1].number, 1);
    const auto &second = layout.pages[1].blocks;
    ASSERT_EQ(second.size(), 3u);
    EXPECT_FALSE(second[0].highlighted);
    EXPECT_TRUE(second[1].highlighted); // quotes always are
    EXPECT_EQ(second[2].number, 4);
    EXPECT_EQ(second[0].frame.top(), 146);

    // A lone short sentence stands centred in a tall block.
    CaptureCardDocument lone;
    lone.body = QStringLiteral("One short sentence.");
    const CaptureCardLayout short_(lone);
    ASSERT_EQ(short_.pages[0].blocks.size(), 1u);
    EXPECT_GE(short_.pages[0].blocks[0].frame.height(), 184);
    EXPECT_GT(short_.pages[0].blocks[0].textFrame.top(), short_.pages[0].blocks[0].frame.top() + 17);
    lone.body = QStringLiteral("## One short heading");
    const double headingHeight = CaptureCardLayout(lone).pages[0].blocks[0].frame.height();
    EXPECT_GE(headingHeight, 34);
    EXPECT_LT(headingHeight, 184);
}

TEST(CardClassicLayout, LongSegmentsSplitAndThePageLimitHolds) {
    CaptureCardDocument document;
    document.body = QString(1200, QChar(0x5B57)); // one paragraph without sentence ends
    const CaptureCardLayout split(document);
    ASSERT_GE(split.pages.size(), 2u);
    EXPECT_FALSE(split.pages[0].blocks[0].continued);
    EXPECT_TRUE(split.pages[1].blocks[0].continued);
    EXPECT_EQ(split.pages[1].blocks[0].number, split.pages[0].blocks[0].number);
    EXPECT_GT(split.pages[0].blocks[0].frame.bottom(), 600); // filled to the last whole line

    QStringList sections;
    for (int i = 0; i < 20; ++i) sections << QStringLiteral("Section %1 holds one sentence.").arg(i);
    document.body = sections.join(QStringLiteral("\n---\n"));
    EXPECT_EQ(CaptureCardLayout(document).pages.size(), 20u);
    document.body += QStringLiteral("\n---\nOne more.");
    EXPECT_EQ(layoutError(document), CaptureCardError::pageLimit);
}

TEST(CardClassicLayout, RefusalsComeInTheirOrder) {
    CaptureCardDocument document;
    document.format = CaptureCardFormat::custom;
    document.customWidth = 10;
    document.schema = 2;
    EXPECT_EQ(layoutError(document), CaptureCardError::invalidSize);
    document = CaptureCardDocument();
    document.schema = 2;
    EXPECT_EQ(layoutError(document), CaptureCardError::invalid);
    document = CaptureCardDocument();
    document.mode = CaptureCardMode::image;
    EXPECT_EQ(layoutError(document), CaptureCardError::image);
    document.sourcePNG = png(40, 20, Qt::red);
    const CaptureCardLayout image(document);
    ASSERT_EQ(image.pages.size(), 1u);
    EXPECT_TRUE(image.pages[0].blocks.empty());
}

TEST(CardClassicPage, DrawsEveryStyleAtFullSizeAndAsThumbnail) {
    CaptureCardDocument document;
    document.title = QStringLiteral("Capture cards");
    document.body = QStringLiteral("# What it is\nLabel: a card made from a capture, kept as one file.\n"
                                   "- Three styles\n- Twenty pages at most\n> \u201CSmall tools, kept close.\u201D");
    for (auto style : CardEnum<CaptureCardStyle>::allCases()) {
        document.style = style;
        const CaptureCardLayout layout(document);
        const QImage page = layout.renderPage(0);
        EXPECT_EQ(page.size(), QSize(1080, 1440));
        EXPECT_EQ(page.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(page.colorSpace(), QColorSpace(QColorSpace::SRgb));
        // Paper in the free left margin, the accent in the style mark.
        EXPECT_EQ(page.pixelColor(20, 1430), cardfonts::paper(style));
        if (style == CaptureCardStyle::graphite) {
            EXPECT_EQ(page.pixelColor(4, 700), cardfonts::accent(style));
        }
        EXPECT_EQ(page.pixelColor(1060, 1000), cardfonts::paper(style));
        if (style == CaptureCardStyle::jade) {
            EXPECT_EQ(page.pixelColor(120, 4), cardfonts::accent(style));
        }
        if (qEnvironmentVariableIsSet("TESSARON_CARD_SNAPSHOTS"))
            page.save(qEnvironmentVariable("TESSARON_CARD_SNAPSHOTS") +
                      QStringLiteral("/classic-%1.png").arg(rawValue(style)));
    }
    const CaptureCardLayout layout(document);
    EXPECT_EQ(layout.renderPage(0, 480).size(), QSize(360, 480));
    EXPECT_EQ(layout.renderPage(0, 2000).size(), QSize(1080, 1440));
    for (double bad : {0.5, double(INFINITY), double(NAN)})
        EXPECT_EQ(renderError(layout, 0, bad), CaptureCardError::image);
    EXPECT_EQ(renderError(layout, -1, std::nullopt), CaptureCardError::image);
    EXPECT_EQ(renderError(layout, int(layout.pages.size()), std::nullopt), CaptureCardError::image);

    CaptureCardDocument image;
    image.mode = CaptureCardMode::image;
    image.sourcePNG = png(2000, 400, QColor(200, 30, 30));
    const CaptureCardLayout imageLayout(image);
    const QImage drawn = imageLayout.renderPage(0);
    // The picture fills the panel's width, centred in its height.
    const int middle = int(imageLayout.pages[0].bodyTop + 642);
    EXPECT_EQ(drawn.pixelColor(540, middle), QColor(200, 30, 30));
    EXPECT_EQ(drawn.pixelColor(110, middle), QColor(200, 30, 30));
    if (qEnvironmentVariableIsSet("TESSARON_CARD_SNAPSHOTS"))
        drawn.save(qEnvironmentVariable("TESSARON_CARD_SNAPSHOTS") + QStringLiteral("/classic-image.png"));
}

TEST(CardManuscriptFibres, TheStreamStartsWithItsKnownDraws) {
    ManuscriptFibreGenerator generator;
    EXPECT_EQ(generator.nextRaw(), 47248u);
    EXPECT_EQ(generator.nextRaw(), 18715u);
    EXPECT_EQ(generator.nextRaw(), 52428u);
    EXPECT_EQ(generator.nextRaw(), 19299u);
    const auto fibres = ManuscriptFibreGenerator::fibres(QSizeF(540, 720));
    ASSERT_EQ(fibres.size(), 3534u);
    EXPECT_NEAR(fibres[0].x1(), 379.60, 0.005);
    EXPECT_NEAR(fibres[0].y1(), 215.05, 0.005);
    EXPECT_NEAR(fibres[0].x2(), 381.56, 0.005);
    EXPECT_NEAR(fibres[0].y2(), 215.16, 0.005);
    EXPECT_EQ(ManuscriptFibreGenerator::fibres(QSizeF(800, 800)).size(), 5818u);
}

// A note's Markdown table reads as rows of cells on a card, not raw pipes.
TEST(CardBody, MarkdownTablesBecomeRowsOfCells) {
    const struct {
        QString markdown, text;
    } cases[] = {
        {QStringLiteral("| Name | Age |\n|---|---:|\n| Alice | 30 |\n| Bob | 4 |"),
         QStringLiteral("Name  \u00B7  Age\nAlice  \u00B7  30\nBob  \u00B7  4")},
        {QStringLiteral("Name | Age\n:-- | --\nAlice | 30\n\nAfter"),
         QStringLiteral("Name  \u00B7  Age\nAlice  \u00B7  30\n\nAfter")},
        {QStringLiteral("| 名称 | 说明 |\n| --- | --- |\n| 数据库 | 每周备份 |"),
         QStringLiteral("名称  \u00B7  说明\n数据库  \u00B7  每周备份")},
        {QStringLiteral("| a \\| b | c |\n|-|-|\n| 1 | 2 |"), QStringLiteral("a | b  \u00B7  c\n1  \u00B7  2")},
        // Not tables: a lone pipe, a header without its delimiter row, a
        // delimiter of another width, and pipes inside a code block.
        {QStringLiteral("either | or"), QStringLiteral("either | or")},
        {QStringLiteral("| a | b |\n| 1 | 2 |"), QStringLiteral("| a | b |\n| 1 | 2 |")},
        {QStringLiteral("| a | b |\n|---|\n| 1 | 2 |"), QStringLiteral("| a | b |\n|---|\n| 1 | 2 |")},
        {QStringLiteral("```\n| a | b |\n|---|---|\n```"), QStringLiteral("```\n| a | b |\n|---|---|\n```")},
    };
    for (const auto &c : cases) {
        const CardStyledText styled = paragraphs(c.markdown);
        EXPECT_EQ(styled.text, c.text) << c.markdown.toStdString();
    }
    // The header row is bold, the rows under it are not.
    const CardStyledText styled = paragraphs(cases[0].markdown);
    EXPECT_EQ(styled.attributes[0].font.weight(), QFont::DemiBold);
    EXPECT_EQ(styled.attributes[std::size_t(styled.text.indexOf(QStringLiteral("Alice")))].font.weight(),
              QFont::Normal);
}
