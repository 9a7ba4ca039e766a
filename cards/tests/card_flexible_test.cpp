// The flexible design and the classic knowledge card: page metrics, pieces,
// the layout pass and its search, drawing, and the knowledge routing.

#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/capture_flexible_renderer.h"
#include "cards/layout/capture_manuscript_renderer.h"
#include "cards/layout/card_editorial.h"
#include "cards/layout/card_fonts.h"

#include <gtest/gtest.h>

#include <QBuffer>

using namespace tessaron;
namespace flex = tessaron::CaptureFlexibleRenderer;

namespace {

const bool kBundledResources = qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");

template <typename F> CaptureCardError::Kind errorOf(F &&f) {
    try {
        f();
    } catch (const CaptureCardError &error) {
        return error.kind();
    }
    return CaptureCardError::Kind(0);
}

CaptureCardDocument knowledgeCard(std::optional<CaptureCardSeries> series, int points, const QString &pointText,
                                  const QString &summary = QStringLiteral("A short overview of the capture.")) {
    CaptureCardDocument d;
    d.mode = CaptureCardMode::knowledge;
    d.series = series;
    d.title = QStringLiteral("Knowledge at a glance");
    CaptureCardKnowledge k;
    k.summary = summary;
    for (int i = 0; i < points; ++i) k.points.push_back({pointText.arg(i + 1), QStringLiteral("evidence")});
    k.tags = QStringList{QStringLiteral("cards"), QStringLiteral("notes")};
    k.excerpt = QStringLiteral("The quoted source line.");
    d.knowledge = k;
    return d;
}

void snapshot(const QImage &image, const QString &name) {
    if (qEnvironmentVariableIsSet("TESSARON_CARD_SNAPSHOTS"))
        image.save(qEnvironmentVariable("TESSARON_CARD_SNAPSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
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

TEST(CardFlexibleMetrics, LayoutSpaceAndColumnsFollowTheCanvas) {
    const struct {
        QSizeF canvas;
        CaptureCardMode mode;
        std::optional<CaptureCardFormat> format;
        double width, height;
        int columns;
    } cases[] = {
        {{1200, 675}, CaptureCardMode::text, CaptureCardFormat::xWide, 800, 450, 2},
        {{1200, 675}, CaptureCardMode::image, CaptureCardFormat::xWide, 800, 450, 1},
        {{1920, 1080}, CaptureCardMode::knowledge, CaptureCardFormat::slide, 800, 450, 2},
        {{1300, 1000}, CaptureCardMode::text, std::nullopt, 800, 800 / 1.3, 2},
        {{1290, 1000}, CaptureCardMode::text, std::nullopt, 540, 540 / 1.29, 1},
        {{1080, 8000}, CaptureCardMode::text, CaptureCardFormat::long_, 540, 4000, 1},
        {{2000, 1000}, CaptureCardMode::text, CaptureCardFormat::long_, 540, 270, 1},
        {{1200, 1200}, CaptureCardMode::text, CaptureCardFormat::square, 540, 540, 1},
    };
    for (const auto &c : cases) {
        CaptureCardDocument d;
        d.mode = c.mode;
        d.format = c.format;
        const auto m = flex::metrics(d, c.canvas);
        EXPECT_EQ(m.width, c.width);
        EXPECT_NEAR(m.height, c.height, 1e-9);
        EXPECT_EQ(m.columns, c.columns);
    }
}

TEST(CardFlexibleMetrics, FooterBandAndBulletGroups) {
    ASSERT_TRUE(kBundledResources);
    CaptureCardDocument d;
    EXPECT_EQ(flex::footerMetrics(d, 540).height, 78);
    // A long footer and tags: the band holds the tag line, the 7-point gap,
    // the whole footer text and the word mark's 32 points.
    d.knowledge = CaptureCardKnowledge{};
    for (int i = 0; i < 30; ++i) d.knowledge->tags << QStringLiteral("tag%1").arg(i);
    d.footer = QString(300, QChar(0x5B57));
    const auto footer = flex::footerMetrics(d, 540);
    const double tags = measuredHeight(flex::styled(d, QStringLiteral("#tag0"), 10, 4), 452);
    EXPECT_GT(footer.textHeight, 40);
    EXPECT_GE(footer.height - 56 - tags, footer.textHeight - 1e-9);

    auto block = [](double x, double y, CardContentKind kind) {
        CaptureCardBlock b;
        b.frame = QRectF(x, y, 100, 20);
        b.kind = kind;
        return b;
    };
    using K = CardContentKind;
    const std::vector<CaptureCardBlock> blocks = {block(42, 100, K::bullet), block(42, 130, K::bullet),
                                                  block(411, 100, K::bullet), block(411, 130, K::heading),
                                                  block(411, 160, K::bullet)};
    const auto groups = flex::bulletGroups(blocks);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], QRectF(42, 100, 100, 50));
    EXPECT_EQ(groups[1], QRectF(411, 100, 100, 20));
    EXPECT_EQ(groups[2], QRectF(411, 160, 100, 20));
}

TEST(CardFlexiblePieces, FromKnowledgeAndFromText) {
    auto describe = [](const std::vector<flex::Piece> &pieces) {
        QStringList out;
        for (const auto &p : pieces)
            out << QStringLiteral("%1%2%3").arg(rawValue(p.kind)).arg(p.number).arg(p.startsPage ? "!" : "");
        return out.join(QLatin1Char(' '));
    };
    auto quote = knowledgeCard(CaptureCardSeries::quote, 3, QStringLiteral("Point %1"));
    EXPECT_EQ(describe(flex::pieces(quote)), QStringLiteral("quote-1 bullet1 bullet2 bullet3 paragraph0"));
    quote.series = CaptureCardSeries::sky;
    EXPECT_EQ(describe(flex::pieces(quote)), QStringLiteral("bullet1 bullet2 bullet3 paragraph0"));
    quote.series = CaptureCardSeries::brief;
    quote.annotation = QStringLiteral(" \n ");
    EXPECT_EQ(describe(flex::pieces(quote)), QStringLiteral("paragraph0 bullet1 bullet2 bullet3"));
    quote.annotation = QStringLiteral(" mine ");
    const auto withNote = flex::pieces(quote);
    EXPECT_EQ(withNote.back().kind, CardContentKind::heading);
    EXPECT_EQ(withNote.back().text, QStringLiteral(" mine "));
    quote.knowledge.reset();
    EXPECT_TRUE(flex::pieces(quote).empty());

    CaptureCardDocument text;
    text.body = QStringLiteral("First part is one sentence.\r\n---\r\n- a bullet point\nThen **bold** words.");
    const auto pieces = flex::pieces(text);
    EXPECT_EQ(describe(pieces), QStringLiteral("paragraph1 bullet1! paragraph2"));
    EXPECT_EQ(pieces[1].text, QStringLiteral("a bullet point\n"));
    EXPECT_EQ(pieces[1].source->text, pieces[1].text);
    EXPECT_EQ(pieces[2].text, QStringLiteral("Then bold words."));
    text.literalText = true;
    for (const auto &piece : flex::pieces(text)) EXPECT_FALSE(piece.startsPage);

    // Sentences cut from one line each start at their first word.
    text.literalText = false;
    text.body = QStringLiteral("This first sentence is long enough. And the second one is long too.  Third short.");
    QStringList sentences;
    for (const auto &piece : flex::pieces(text)) sentences << piece.text;
    EXPECT_EQ(sentences,
              (QStringList{"This first sentence is long enough.", "And the second one is long too.", "Third short."}));
}

TEST(CardFlexibleLayout, TitleColumnsPagesAndLongCanvas) {
    ASSERT_TRUE(kBundledResources);
    CaptureCardDocument d;
    d.palette = CaptureCardPalette::paper;
    d.format = CaptureCardFormat::redNote;
    d.title = QString(60, QChar(0x5B57));
    const auto shrunk = flex::makeLayout(d, false, std::nullopt, 19, 0);
    EXPECT_LT(shrunk.titleSize, 42);
    EXPECT_LE(shrunk.titleHeight, 150);
    EXPECT_GE(shrunk.titleSize, 22);
    d.title = QString(600, QChar(0x5B57));
    EXPECT_EQ(errorOf([&] { flex::makeLayout(d, false, std::nullopt, 19, 0); }), CaptureCardError::invalid);
    d.title = QString(60, QChar(0x5B57));
    d.titleFontSize = 42;
    EXPECT_EQ(errorOf([&] { flex::makeLayout(d, false, std::nullopt, 19, 0); }), CaptureCardError::typographyOverflow);
    d.titleFontSize.reset();
    d.title.clear();
    EXPECT_FALSE(flex::makeLayout(d, false, std::nullopt, 19, 0).title.isEmpty());

    // Two columns on a slide; a paragraph too tall for the column's rest
    // moves whole, one too tall for a whole column is split and continued.
    CaptureCardDocument wide =
        knowledgeCard(std::nullopt, 5, QStringLiteral("Point %1 ") + QString(140, QChar(0x5B57)));
    wide.format = CaptureCardFormat::slide;
    const auto two = flex::makeLayout(wide, false, std::nullopt, 19, 0);
    bool secondColumn = false;
    for (const auto &page : two.pages)
        for (const auto &block : page.blocks) {
            EXPECT_TRUE(block.frame.x() == 42 || block.frame.x() == 411);
            EXPECT_DOUBLE_EQ(block.frame.width(), 347);
            secondColumn |= block.frame.x() == 411;
        }
    EXPECT_TRUE(secondColumn);
    CaptureCardDocument split;
    split.palette = CaptureCardPalette::paper;
    split.body = QString(3000, QChar(0x5B57));
    const auto splitLayout = flex::makeLayout(split, false, std::nullopt, 19, 0);
    ASSERT_GE(splitLayout.pages.size(), 2u);
    EXPECT_TRUE(splitLayout.pages[1].blocks[0].continued);
    EXPECT_EQ(splitLayout.pages[1].blocks[0].sourceStart, splitLayout.pages[0].blocks[0].sourceLength);

    // Sections past the twentieth page fail; a section break on an empty page adds none.
    CaptureCardDocument sections;
    sections.palette = CaptureCardPalette::paper;
    QStringList parts;
    for (int i = 0; i < 20; ++i) parts << QStringLiteral("Section %1 holds one sentence.").arg(i);
    sections.body = parts.join(QStringLiteral("\n---\n"));
    EXPECT_EQ(flex::makeLayout(sections, false, std::nullopt, 19, 0).pages.size(), 20u);
    sections.body += QStringLiteral("\n---\nOne more.");
    EXPECT_EQ(errorOf([&] { flex::makeLayout(sections, false, std::nullopt, 19, 0); }), CaptureCardError::pageLimit);

    // The long format sizes its canvas to the content.
    CaptureCardDocument longCard;
    longCard.format = CaptureCardFormat::long_;
    longCard.body = QStringLiteral("A short body.");
    const auto shortLong = flex::makeLayout(longCard, false, std::nullopt, 19, 0);
    ASSERT_TRUE(shortLong.canvasSize);
    EXPECT_EQ(shortLong.canvasSize->width(), 1080);
    EXPECT_LT(shortLong.canvasSize->height(), 1400);
    longCard.body = QString(20000, QChar(0x5B57));
    EXPECT_EQ(flex::makeLayout(longCard, false, std::nullopt, 19, 0).canvasSize->height(), 8000);

    CaptureCardDocument empty = knowledgeCard(CaptureCardSeries::sky, 0, QString());
    empty.knowledge.reset();
    const auto emptyLayout = flex::makeLayout(empty, false, std::nullopt, 19, 0);
    ASSERT_EQ(emptyLayout.pages.size(), 1u);
    EXPECT_TRUE(emptyLayout.pages[0].blocks.empty());
    CaptureCardDocument image;
    image.mode = CaptureCardMode::image;
    image.palette = CaptureCardPalette::sky;
    EXPECT_EQ(errorOf([&] { flex::makeLayout(image, false, std::nullopt, 19, 0); }), CaptureCardError::image);
    image.sourcePNG = png(30, 10, Qt::blue);
    EXPECT_NO_THROW(flex::makeLayout(image, false, std::nullopt, 19, 0));
}

TEST(CardFlexibleLayout, SearchSpreadAndPinnedSummary) {
    ASSERT_TRUE(kBundledResources);
    // One page: the blocks are spread over the free height.
    const auto sky = knowledgeCard(CaptureCardSeries::sky, 3, QStringLiteral("Point %1 is short."));
    const auto packed = flex::makeLayout(sky, false, std::nullopt, 19, 0);
    const auto spread = flex::layout(sky);
    ASSERT_EQ(spread.pages.size(), 1u);
    EXPECT_GT(spread.pages[0].blocks.back().frame.top(), packed.pages[0].blocks.back().frame.top());
    EXPECT_EQ(spread.pages[0].bodyTop, spread.pages[0].blocks[0].frame.top());

    // Summary first (no points): not spread.
    const auto summaryOnly = knowledgeCard(CaptureCardSeries::illustrated, 0, QString());
    EXPECT_EQ(flex::layout(summaryOnly).pages[0].blocks[0].frame,
              flex::makeLayout(summaryOnly, false, std::nullopt, 19, 0).pages[0].blocks[0].frame);

    // Too long for one page even compact: the summary is pinned to page 1's foot.
    auto crowded = knowledgeCard(CaptureCardSeries::sky, 5, QStringLiteral("Point %1 ") + QString(110, QChar(0x5B57)));
    const auto pinned = flex::layout(crowded);
    ASSERT_GE(pinned.pages.size(), 2u);
    const auto &first = pinned.pages[0].blocks;
    EXPECT_EQ(first.front().kind, CardContentKind::bullet);
    EXPECT_EQ(first.back().kind, CardContentKind::paragraph);
    const auto m = flex::metrics(crowded);
    EXPECT_NEAR(first.back().frame.bottom(), m.height - flex::footerMetrics(crowded, m.width).height, 1e-6);
    for (std::size_t p = 1; p < pinned.pages.size(); ++p)
        for (const auto &block : pinned.pages[p].blocks) EXPECT_NE(block.kind, CardContentKind::paragraph);
    // Not on a slide.
    crowded.format = CaptureCardFormat::slide;
    const auto unpinned = flex::layout(crowded);
    EXPECT_EQ(unpinned.pages.back().blocks.back().kind, CardContentKind::paragraph);
    if (unpinned.pages.size() > 1) {
        EXPECT_NE(unpinned.pages[0].blocks.back().kind, CardContentKind::paragraph);
    }

    // A size of its own is laid out once at that size.
    auto own = knowledgeCard(CaptureCardSeries::sky, 5, QStringLiteral("Point %1 ") + QString(110, QChar(0x5B57)));
    own.bodyFontSize = 15;
    const auto once = flex::layout(own);
    EXPECT_EQ(once.pages[0].blocks[0].text->attributes[0].font, flex::font(own, false, 15));
}

TEST(CardFlexiblePage, DrawsHeaderBlocksAndFooter) {
    ASSERT_TRUE(kBundledResources);
    const struct {
        QString name;
        CaptureCardDocument document;
    } cases[] = {
        {QStringLiteral("flexible-sky"),
         knowledgeCard(CaptureCardSeries::sky, 3, QStringLiteral("Point %1: a grounded fact."))},
        {QStringLiteral("flexible-illustrated"),
         knowledgeCard(CaptureCardSeries::illustrated, 4, QStringLiteral("要点 %1：一条有依据的事实。"))},
        {QStringLiteral("flexible-brief"),
         knowledgeCard(CaptureCardSeries::brief, 3, QStringLiteral("Point %1 in brief."))},
        {QStringLiteral("flexible-text-letter"),
         [] {
             CaptureCardDocument d;
             d.title = QStringLiteral("A letter");
             d.body = QStringLiteral("# Heading\nLabel: a paragraph of text.\n- one\n- two\n> quoted");
             d.palette = CaptureCardPalette::letter;
             return d;
         }()},
        {QStringLiteral("flexible-slide-ink"),
         [] {
             auto d = knowledgeCard(std::nullopt, 5, QStringLiteral("Point %1 ") + QString(50, QChar(0x5B57)));
             d.format = CaptureCardFormat::slide;
             d.palette = CaptureCardPalette::ink;
             return d;
         }()},
    };
    for (const auto &c : cases) {
        const CaptureCardLayout layout(c.document);
        const QImage page = layout.renderPage(0);
        const QSizeF canvas = layout.canvasSize ? *layout.canvasSize : QSizeF(c.document.canvasSize());
        EXPECT_EQ(page.size(), canvas.toSize()) << c.name.toStdString();
        const auto colors = flex::palette(resolvedPalette(c.document));
        EXPECT_EQ(page.pixelColor(4, 4), colors.page) << c.name.toStdString();
        EXPECT_EQ(page.pixelColor(page.width() / 2, page.height() - 40), colors.card) << c.name.toStdString();
        snapshot(page, c.name);
        if (layout.pages.size() > 1) snapshot(layout.renderPage(1), c.name + QStringLiteral("-2"));
    }
    // The paper pill of an illustrated-family card is dark; a text card's is the accent.
    auto illustrated = knowledgeCard(CaptureCardSeries::illustrated, 1, QStringLiteral("One %1."));
    illustrated.palette = CaptureCardPalette::paper;
    EXPECT_EQ(CaptureCardLayout(illustrated).renderPage(0).pixelColor(2 * 47, 2 * 51), QColor(64, 65, 61));
    CaptureCardDocument text;
    text.palette = CaptureCardPalette::paper;
    text.body = QStringLiteral("Body.");
    const CaptureCardLayout textLayout(text);
    EXPECT_EQ(textLayout.renderPage(0).pixelColor(2 * 47, 2 * 51), QColor(0x4C, 0x89, 0xCB));
    EXPECT_EQ(textLayout.renderPage(0, 480).size(), QSize(360, 480));
    EXPECT_EQ(errorOf([&] { textLayout.renderPage(1); }), CaptureCardError::image);
    EXPECT_EQ(errorOf([&] { textLayout.renderPage(-1); }), CaptureCardError::image);
}

TEST(CardKnowledgeClassic, LayoutAndDrawing) {
    ASSERT_TRUE(kBundledResources);
    auto d = knowledgeCard(std::nullopt, 3, QStringLiteral("Label %1: the rest of the point."));
    d.style = CaptureCardStyle::linen;
    d.title = QString(24, QChar(0x5B57));
    const CaptureCardLayout layout(d);
    EXPECT_FALSE(layout.canvasSize);
    EXPECT_EQ(layout.titleSize, 31);
    ASSERT_EQ(layout.pages.size(), 1u);
    const auto &blocks = layout.pages[0].blocks;
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].kind, CardContentKind::bullet);
    EXPECT_EQ(blocks[2].number, 3);
    EXPECT_EQ(blocks[3].kind, CardContentKind::paragraph);
    EXPECT_EQ(blocks[0].text->attributes[0].font.weight(), QFont::DemiBold);
    EXPECT_EQ(blocks[0].text->attributes.back().font.weight(), QFont::Normal);
    EXPECT_EQ(blocks[0].textFrame.x(), 68);
    EXPECT_EQ(blocks[3].frame.top(), blocks[2].frame.bottom() + 5 + 17);
    EXPECT_EQ(blocks[0].text->attributes[0].font.pointSizeF(), cardfonts::system(17).pointSizeF());
    d.title = QString(25, QChar(0x5B57));
    EXPECT_EQ(CaptureCardLayout(d).titleSize, 25);

    const QImage page = layout.renderPage(0);
    EXPECT_EQ(page.size(), QSize(1080, 1440));
    snapshot(page, QStringLiteral("knowledge-classic-linen"));
    EXPECT_EQ(errorOf([&] { layout.renderPage(1); }), CaptureCardError::image);
    d.style = CaptureCardStyle::graphite;
    snapshot(CaptureCardLayout(d).renderPage(0), QStringLiteral("knowledge-classic-graphite"));
    EXPECT_EQ(CaptureCardLayout(d).renderPage(0).pixelColor(2 * 270, 2 * 30), QColor(48, 54, 56));

    // Too much for the page at 13 points; a small size of its own starts there.
    auto crowded = knowledgeCard(std::nullopt, 5, QStringLiteral("Point %1 ") + QString(140, QChar(0x5B57)));
    EXPECT_EQ(errorOf([&] { CaptureCardLayout{crowded}; }), CaptureCardError::knowledgeTooLong);
    auto small = knowledgeCard(std::nullopt, 1, QStringLiteral("One point %1."));
    small.fontSize = 12;
    EXPECT_EQ(CaptureCardLayout::knowledgeLayout(small).pages[0].blocks[0].text->attributes[0].font.pointSizeF(),
              cardfonts::system(12).pointSizeF());

    // Routing by series: the illustrated family goes to the flexible design.
    auto routed = knowledgeCard(CaptureCardSeries::peach, 2, QStringLiteral("Point %1."));
    EXPECT_TRUE(CaptureCardLayout::knowledgeLayout(routed).canvasSize);
    auto empty = knowledgeCard(std::nullopt, 0, QString());
    empty.knowledge.reset();
    const CaptureCardLayout emptyLayout(empty);
    EXPECT_TRUE(emptyLayout.pages[0].blocks.empty());
    snapshot(emptyLayout.renderPage(0), QStringLiteral("knowledge-classic-empty"));
}

TEST(CardEditorial, ColoursAndTitleWrapping) {
    ASSERT_TRUE(kBundledResources);
    for (auto series : {CaptureCardSeries::reading, CaptureCardSeries::illustrated, CaptureCardSeries::brief}) {
        EXPECT_EQ(editorial::paper(series), QColor(241, 238, 229));
        EXPECT_EQ(editorial::ink(series), QColor(41, 45, 41));
        EXPECT_EQ(editorial::accent(series), QColor(52, 92, 74));
    }
    EXPECT_EQ(editorial::paper(CaptureCardSeries::quote), QColor(22, 61, 53));
    const QFont font = editorial::titleFont(30);
    EXPECT_EQ(editorial::wrapTitle(QStringLiteral("  Supercalifragilisticexpialidocious  "), font, 50),
              QStringLiteral("Supercalifragilisticexpialidocious"));
    EXPECT_EQ(editorial::wrapTitle(QStringLiteral(" Two words\t"), font, 1000), QStringLiteral("Two words"));
    EXPECT_EQ(editorial::wrapTitle(QStringLiteral(" ... "), font, 10), QStringLiteral(" ... "));
    const QString wrapped = editorial::wrapTitle(QStringLiteral("Small tools kept close at hand"), font, 200);
    EXPECT_GE(wrapped.count(QLatin1Char('\n')), 1);
    EXPECT_EQ(QString(wrapped).replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QStringLiteral("Small tools kept close at hand"));
}

TEST(CardEditorial, LayoutAndDrawing) {
    ASSERT_TRUE(kBundledResources);
    for (auto series : {CaptureCardSeries::journal, CaptureCardSeries::quote, CaptureCardSeries::reading}) {
        auto d = knowledgeCard(series, 3, QStringLiteral("要点%1：一条有依据的事实，写得稍长一些。"));
        d.annotation = QStringLiteral("  My own note.  ");
        const CaptureCardLayout layout(d);
        EXPECT_FALSE(layout.canvasSize);
        ASSERT_EQ(layout.pages.size(), 1u);
        const auto &blocks = layout.pages[0].blocks;
        const bool quote = series == CaptureCardSeries::quote;
        // The quote series leads with its highlighted excerpt; the others end with it before the note.
        EXPECT_EQ(blocks.front().kind, quote ? CardContentKind::quote : CardContentKind::paragraph);
        EXPECT_EQ(blocks.front().highlighted, quote);
        EXPECT_EQ(blocks.back().kind, CardContentKind::heading);
        EXPECT_EQ(blocks.back().text->text, QStringLiteral("My own note."));
        for (const auto &block : blocks) {
            EXPECT_EQ(block.frame.x(), 38);
            EXPECT_EQ(block.frame.width(), 464);
        }
        EXPECT_GE(layout.pages[0].bodyTop, quote ? 155 : series == CaptureCardSeries::journal ? 186 : 198);
        const QImage page = layout.renderPage(0);
        EXPECT_EQ(page.size(), QSize(1080, 1620));
        EXPECT_EQ(page.pixelColor(2, 2), editorial::paper(series));
        EXPECT_EQ(layout.renderPage(0, 810).size(), QSize(540, 810));
        EXPECT_EQ(errorOf([&] { layout.renderPage(1); }), CaptureCardError::image);
        snapshot(page, QStringLiteral("editorial-") + rawValue(series));
    }
    // Without an excerpt the quote series sets its summary large.
    auto large = knowledgeCard(CaptureCardSeries::quote, 1, QStringLiteral("One %1."));
    large.knowledge->excerpt.reset();
    const auto layout = CaptureCardLayout(large);
    EXPECT_EQ(layout.pages[0].blocks[0].kind, CardContentKind::paragraph);
    EXPECT_TRUE(layout.pages[0].blocks[0].highlighted);
    EXPECT_EQ(layout.pages[0].blocks[0].text->attributes[0].font, editorial::titleFont(33));

    auto crowded =
        knowledgeCard(CaptureCardSeries::journal, 5, QStringLiteral("Point %1 ") + QString(140, QChar(0x5B57)));
    crowded.knowledge->summary = QString(175, QChar(0x5B57));
    crowded.annotation = QString(190, QChar(0x5B57));
    EXPECT_EQ(errorOf([&] { CaptureCardLayout{crowded}; }), CaptureCardError::knowledgeTooLong);
}

namespace {

CaptureCardDocument manuscriptCard(int points, const QString &pointText) {
    auto d = knowledgeCard(CaptureCardSeries::manuscript, points, pointText);
    d.annotation = QStringLiteral("Check this against the second source.");
    d.manuscriptOriginal = QStringLiteral("always");
    d.manuscriptReplacement = QStringLiteral("usually");
    return d;
}

} // namespace

TEST(CardManuscript, PiecesLayoutAndSpread) {
    ASSERT_TRUE(kBundledResources);
    namespace ms = CaptureManuscriptRenderer;
    auto d = manuscriptCard(3, QStringLiteral("Point %1: a grounded fact."));
    const auto pieces = ms::pieces(d, 19);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[4].kind, CardContentKind::heading);
    EXPECT_EQ(pieces[4].number, 0);
    EXPECT_EQ(pieces[5].number, -2);
    EXPECT_EQ(pieces[5].value.text, QStringLiteral("always  \u2192  usually"));
    EXPECT_TRUE(pieces[5].value.attributes[0].strike);
    EXPECT_FALSE(pieces[5].value.attributes.back().strike);
    EXPECT_EQ(pieces[5].value.attributes.back().color, ms::blue());
    auto half = d;
    half.manuscriptReplacement = QStringLiteral("  ");
    half.annotation = QStringLiteral(" \n");
    EXPECT_EQ(ms::pieces(half, 19).size(), 4u);
    auto empty = d;
    empty.knowledge.reset();
    const auto notice = ms::pieces(empty, 19);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].number, -1);

    EXPECT_EQ(ms::tagsLine(d), QStringLiteral("cards \u00B7 notes"));
    EXPECT_GE(ms::footerMetrics(d, 540).height, 88);

    // Flexible entry hands manuscript cards over; a short card is spread down the sheet.
    const CaptureCardLayout layout(d);
    ASSERT_TRUE(layout.canvasSize);
    ASSERT_EQ(layout.pages.size(), 1u);
    const auto packed = ms::makeLayout(d, 19);
    const auto &spread = layout.pages[0].blocks;
    ASSERT_EQ(spread.size(), packed.pages[0].blocks.size());
    EXPECT_GT(spread[0].frame.top(), packed.pages[0].blocks[0].frame.top());
    EXPECT_LE(spread[0].frame.top() - packed.pages[0].blocks[0].frame.top(), 10 + 1e-9);
    // The summary leaves room for the tags column beside it.
    EXPECT_DOUBLE_EQ(spread[0].textFrame.width(), 456 - 4 - 122);
    EXPECT_EQ(spread[1].textFrame.top() - spread[1].frame.top(), 32); // a bullet opening its run
    EXPECT_EQ(spread[2].textFrame.top() - spread[2].frame.top(), 4);

    auto noDate = d;
    noDate.showsDate = false;
    EXPECT_EQ(ms::makeLayout(noDate, 19).pages[0].bodyTop, 42 + layout.titleHeight + 24);

    // Paper kinds, a second page with its counter, and the notice.
    for (auto paper : CardEnum<CaptureManuscriptPaper>::allCases()) {
        d.manuscriptPaper = paper;
        const QImage page = CaptureCardLayout(d).renderPage(0);
        EXPECT_EQ(page.size(), QSize(1080, 1620));
        EXPECT_EQ(page.pixelColor(4, 4), QColor(238, 233, 223));
        snapshot(page, QStringLiteral("manuscript-") + rawValue(paper));
    }
    auto crowded = manuscriptCard(5, QStringLiteral("Point %1 ") + QString(140, QChar(0x5B57)));
    crowded.format = CaptureCardFormat::slide;
    const CaptureCardLayout wide(crowded);
    snapshot(wide.renderPage(0), QStringLiteral("manuscript-slide"));
    EXPECT_EQ(errorOf([&] { wide.renderPage(int(wide.pages.size())); }), CaptureCardError::image);
    snapshot(CaptureCardLayout(empty).renderPage(0), QStringLiteral("manuscript-empty"));
}

TEST(CardSizeSearch, ASizeOverThePageLimitGivesWayToASmallerOne) {
    ASSERT_TRUE(kBundledResources);
    namespace ms = CaptureManuscriptRenderer;
    for (auto series : {CaptureCardSeries::sky, CaptureCardSeries::manuscript}) {
        const bool manuscript = series == CaptureCardSeries::manuscript;
        auto pass = [&](const CaptureCardDocument &d, double size) {
            return errorOf([&] {
                if (manuscript)
                    ms::makeLayout(d, size);
                else
                    flex::makeLayout(d, false, std::nullopt, size, 0);
            });
        };
        bool found = false;
        // A wide, low page holds a line or two per column: find the point
        // length whose card needs more than twenty pages at 19 points and
        // fits at 16.
        for (int length = 60; length <= 140 && !found; length += 2) {
            auto d = knowledgeCard(series, 5, QStringLiteral("P%1 ") + QString(length, QChar(0x5B57)));
            d.format = CaptureCardFormat::custom;
            d.customWidth = 2500;
            d.customHeight = 1000;
            if (manuscript) {
                d.knowledge->summary = QString(170, QChar(0x5B57));
                d.annotation = QString(190, QChar(0x5B57));
                d.manuscriptOriginal = QString(110, QChar(0x5B57));
                d.manuscriptReplacement = QString(110, QChar(0x5B57));
            }
            if (pass(d, 19) != CaptureCardError::pageLimit || pass(d, 16) != CaptureCardError::Kind(0)) continue;
            found = true;
            const CaptureCardLayout layout(d);
            EXPECT_LE(layout.pages.size(), 20u);
            EXPECT_GE(layout.pages.size(), 2u);
        }
        EXPECT_TRUE(found) << rawValue(series).toStdString();
    }
}

namespace {

// Pixels of the page's upper part that change when only the title changes:
// the ink of the title wherever the design sets it.
int titleInk(CaptureCardDocument d) {
    d.title = QStringLiteral("Reading notes on tidal power");
    const QImage first = CaptureCardLayout(d).renderPage(0);
    d.title = QStringLiteral("Tidal power in reading notes");
    const QImage second = CaptureCardLayout(d).renderPage(0);
    if (first.size() != second.size()) return -1;
    int changed = 0;
    for (int y = 0; y < first.height() / 2; ++y)
        for (int x = 0; x < first.width(); ++x) changed += first.pixel(x, y) != second.pixel(x, y);
    return changed;
}

} // namespace

TEST(CardTitle, EveryDesignDrawsItsTitle) {
    ASSERT_TRUE(kBundledResources);
    // Titles are set large (above 64 pixels a glyph at the export scale),
    // where a fault in the glyph cache once left them blank.
    for (auto series : CardEnum<CaptureCardSeries>::allCases()) {
        auto d = knowledgeCard(series, 3, QStringLiteral("Point %1: a grounded fact."));
        EXPECT_GT(titleInk(d), 3000) << rawValue(series).toStdString();
    }
    for (auto style : CardEnum<CaptureCardStyle>::allCases()) {
        auto knowledge = knowledgeCard(std::nullopt, 3, QStringLiteral("Point %1: a grounded fact."));
        knowledge.style = style;
        EXPECT_GT(titleInk(knowledge), 3000) << "knowledge " << rawValue(style).toStdString();
        CaptureCardDocument text;
        text.style = style;
        text.mode = CaptureCardMode::text;
        text.body = QStringLiteral("A paragraph of text under the title.\n- one\n- two");
        EXPECT_GT(titleInk(text), 3000) << "text " << rawValue(style).toStdString();
    }
}

// The classic knowledge card's title curve ends above the points' tab.
TEST(CardKnowledgeClassic, TheTitleCurveStaysAboveThePointsTab) {
    ASSERT_TRUE(kBundledResources);
    for (const QString &title : {QStringLiteral("Short"), QString(40, QChar(0x5B57))})
        for (auto style : CardEnum<CaptureCardStyle>::allCases()) {
            auto d = knowledgeCard(std::nullopt, 2, QStringLiteral("Point %1."));
            d.style = style;
            d.title = title;
            const CaptureCardLayout layout(d);
            ASSERT_FALSE(layout.pages.empty());
            const auto &blocks = layout.pages[0].blocks;
            const auto first = std::find_if(blocks.begin(), blocks.end(), [](const CaptureCardBlock &b) {
                return b.kind == CardContentKind::bullet;
            });
            ASSERT_NE(first, blocks.end());
            // The curve's lowest point is 90 under the title's top plus half its 4-point line.
            EXPECT_GE(first->frame.top() - 28, layout.titleHeight + 92) << rawValue(style).toStdString();
        }
}
