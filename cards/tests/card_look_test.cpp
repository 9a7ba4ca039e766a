// A card's look as its document decides it: typefaces, illustrations and
// their suggestion, formats, palettes, the layout choice and the date line.

#include "cards/document/capture_card_look.h"
#include "cards/layout/card_fonts.h"
#include "cards/render/card_illustration.h"
#include "core/json_coding.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTimeZone>

using namespace tessaron;

namespace {

const bool kBundledResources = qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");

using I = CaptureCardIllustration;

CaptureCardDocument titled(const QString &title) {
    CaptureCardDocument document;
    document.title = title;
    return document;
}

} // namespace

TEST(CardTypefaces, FontsForTypefacesAndDocuments) {
    ASSERT_TRUE(kBundledResources);
    EXPECT_FALSE(cardfonts::typeface(CaptureCardTypeface::templateFace, 20, false));
    const QFont kai = *cardfonts::typeface(CaptureCardTypeface::wenkai, 20, true);
    EXPECT_EQ(kai, *cardfonts::typeface(CaptureCardTypeface::vanite, 20, false));
    EXPECT_EQ(QFontInfo(kai).family(), QStringLiteral("LXGW WenKai"));
    EXPECT_EQ(kai.weight(), QFont::Normal); // no bold face exists
    EXPECT_EQ(cardfonts::typeface(CaptureCardTypeface::song, 20, true)->weight(), QFont::Bold);
    EXPECT_EQ(cardfonts::typeface(CaptureCardTypeface::sans, 20, true)->weight(), QFont::Bold);

    CaptureCardDocument document;
    document.systemFontFamily = QStringLiteral("No Such Family Anywhere");
    EXPECT_FALSE(cardfonts::documentFont(document, 20, false));
    document.typeface = CaptureCardTypeface::song;
    EXPECT_EQ(cardfonts::documentFont(document, 20, false), cardfonts::typeface(CaptureCardTypeface::song, 20, false));
    document.systemFontFamily = QStringLiteral("LXGW WenKai");
    EXPECT_EQ(QFontInfo(*cardfonts::documentFont(document, 20, true)).family(), QStringLiteral("LXGW WenKai"));

    const struct {
        std::function<void(CaptureCardDocument &)> set;
        bool custom;
    } cases[] = {
        {[](CaptureCardDocument &) {}, false},
        {[](CaptureCardDocument &d) { d.typeface = CaptureCardTypeface::templateFace; }, false},
        {[](CaptureCardDocument &d) { d.typeface = CaptureCardTypeface::sans; }, true},
        {[](CaptureCardDocument &d) { d.bodyFontSize = 15; }, true},
        {[](CaptureCardDocument &d) { d.titleFontSize = 30; }, true},
        {[](CaptureCardDocument &d) { d.systemFontFamily = QStringLiteral("Any"); }, true},
    };
    for (const auto &c : cases) {
        CaptureCardDocument d;
        c.set(d);
        EXPECT_EQ(hasCustomTypography(d), c.custom);
    }
    EXPECT_EQ(offeredTypefaces().size(), 4u);
}

TEST(CardIllustrations, SuggestionsResolutionAndShuffle) {
    const struct {
        QString title;
        std::vector<I> suggested;
    } cases[] = {
        {QStringLiteral("REDIS cache"), {I::computer}},
        {QStringLiteral("A goal and an idea"), {I::target, I::bulb}},
        {QStringLiteral("rapid"), {I::computer}}, // "api" inside a word counts
        {QStringLiteral("Nothing matches"), {I::bulb, I::compass, I::book}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(suggestedIllustrations(titled(c.title)), c.suggested) << c.title.toStdString();
    EXPECT_EQ(resolvedIllustration(titled(QStringLiteral("A goal and an idea"))), I::target);

    // The doubled keyword adds twice from each text; the title outweighs the body.
    CaptureCardDocument explore = titled(QStringLiteral("探索"));
    explore.body = QStringLiteral("灵感 观点 方法 创意 idea");
    EXPECT_EQ(suggestedIllustrations(explore), std::vector<I>{I::compass});
    // Knowledge replaces the body as the secondary text; tags join the title.
    CaptureCardDocument knowing = titled(QStringLiteral("Weekly"));
    knowing.body = QStringLiteral("code code");
    knowing.knowledge = CaptureCardKnowledge{};
    knowing.knowledge->tags = QStringList{QStringLiteral("habit")};
    EXPECT_EQ(suggestedIllustrations(knowing), std::vector<I>{I::sprout});

    CaptureCardDocument none = titled(QStringLiteral("code"));
    none.illustration = I::none;
    EXPECT_EQ(resolvedIllustration(none), I::none);
    none.illustration = I::automatic;
    EXPECT_EQ(resolvedIllustration(none), I::computer);

    for (int round = 0; round < 40; ++round) {
        CaptureCardDocument d = titled(round % 2 ? QStringLiteral("code") : QStringLiteral("goal idea"));
        const I before = resolvedIllustration(d);
        shuffleIllustration(d);
        ASSERT_TRUE(d.illustration);
        EXPECT_NE(*d.illustration, before);
        EXPECT_NE(*d.illustration, I::automatic);
        EXPECT_NE(*d.illustration, I::none);
        if (round % 2 == 0) {
            EXPECT_EQ(*d.illustration, I::bulb); // the other suggestion
        }
    }
    EXPECT_EQ(illustrationSymbolName(I::computer), QStringLiteral("laptopcomputer"));
    EXPECT_FALSE(illustrationTitle(I::sprout).isEmpty());
}

TEST(CardIllustrations, DrawnStrokesStayNearTheirBox) {
    for (I illustration : CardEnum<I>::allCases()) {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        drawCardIllustration(p, illustration, Qt::black, QPointF(60, 60));
        p.end();
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) ink |= QRect(x, y, 1, 1);
        if (illustration == I::automatic || illustration == I::none) {
            EXPECT_TRUE(ink.isNull()) << rawValue(illustration).toStdString();
            continue;
        }
        ASSERT_FALSE(ink.isNull()) << rawValue(illustration).toStdString();
        EXPECT_GE(ink.left(), 60 - 10) << rawValue(illustration).toStdString();
        EXPECT_LE(ink.right(), 60 + 74) << rawValue(illustration).toStdString();
        EXPECT_GE(ink.top(), 60 - 8) << rawValue(illustration).toStdString();
        EXPECT_LE(ink.bottom(), 60 + 72) << rawValue(illustration).toStdString();
        if (illustration == I::computer) {
            EXPECT_LE(ink.left(), 60 - 7); // the keyboard reaches 7.65 to the left
            EXPECT_GE(ink.right(), 60 + 60);
        }
    }
}

TEST(CardFormatsAndPalettes, TitlesLabelsAndResolution) {
    EXPECT_EQ(formatSizeLabel(CaptureCardFormat::a4), QStringLiteral("A4 \u00B7 1240 \u00D7 1754"));
    EXPECT_TRUE(formatSizeLabel(CaptureCardFormat::xWide).endsWith(QStringLiteral(" \u00B7 1200 \u00D7 675")));
    EXPECT_TRUE(formatSizeLabel(CaptureCardFormat::long_).endsWith(QStringLiteral(" \u00B7 1080 \u00D7 auto")));
    EXPECT_EQ(formatSizeLabel(CaptureCardFormat::custom), formatTitle(CaptureCardFormat::custom));
    for (auto palette : CardEnum<CaptureCardPalette>::allCases()) EXPECT_FALSE(paletteTitle(palette).isEmpty());

    using P = CaptureCardPalette;
    using S = CaptureCardSeries;
    const struct {
        CaptureCardMode mode;
        std::optional<S> series;
        CaptureCardStyle style;
        std::optional<P> palette;
        P resolved;
    } cases[] = {
        {CaptureCardMode::text, std::nullopt, CaptureCardStyle::graphite, std::nullopt, P::ink},
        {CaptureCardMode::text, std::nullopt, CaptureCardStyle::jade, std::nullopt, P::mint},
        {CaptureCardMode::knowledge, S::brief, CaptureCardStyle::jade, std::nullopt, P::ocean},
        {CaptureCardMode::text, S::brief, CaptureCardStyle::jade, std::nullopt, P::paper},
        {CaptureCardMode::knowledge, S::peach, CaptureCardStyle::jade, std::nullopt, P::rose},
        {CaptureCardMode::knowledge, S::quote, CaptureCardStyle::jade, std::nullopt, P::ink},
        {CaptureCardMode::knowledge, S::quote, CaptureCardStyle::jade, P::lemon, P::lemon},
    };
    for (const auto &c : cases) {
        CaptureCardDocument d;
        d.mode = c.mode;
        d.series = c.series;
        d.style = c.style;
        d.palette = c.palette;
        EXPECT_EQ(resolvedPalette(d), c.resolved);
    }
}

TEST(CardLayoutChoice, FlexibleOrClassic) {
    using S = CaptureCardSeries;
    const struct {
        CaptureCardMode mode;
        std::optional<S> series;
        std::function<void(CaptureCardDocument &)> set;
        bool flexible;
    } cases[] = {
        {CaptureCardMode::knowledge, S::journal, [](CaptureCardDocument &) {}, false},
        {CaptureCardMode::knowledge, S::journal,
         [](CaptureCardDocument &d) { d.illustration = CaptureCardIllustration::automatic; }, true},
        {CaptureCardMode::knowledge, S::journal, [](CaptureCardDocument &d) { d.format = CaptureCardFormat::classic; },
         true},
        {CaptureCardMode::text, std::nullopt, [](CaptureCardDocument &) {}, false},
        {CaptureCardMode::text, std::nullopt, [](CaptureCardDocument &d) { d.palette = CaptureCardPalette::paper; },
         true},
        {CaptureCardMode::text, S::sky, [](CaptureCardDocument &) {}, false},
        {CaptureCardMode::knowledge, S::sky, [](CaptureCardDocument &) {}, true},
        {CaptureCardMode::knowledge, S::brief, [](CaptureCardDocument &) {}, true},
        {CaptureCardMode::knowledge, S::manuscript, [](CaptureCardDocument &) {}, true},
        {CaptureCardMode::knowledge, std::nullopt, [](CaptureCardDocument &) {}, false},
    };
    for (const auto &c : cases) {
        CaptureCardDocument d;
        d.mode = c.mode;
        d.series = c.series;
        c.set(d);
        EXPECT_EQ(usesFlexibleLayout(d), c.flexible);
    }
}

TEST(CardDate, KnowledgeThenCardDateThenSaveDate) {
    const auto seconds = [](int y, int m, int day) {
        return core::toReferenceSeconds(QDateTime(QDate(y, m, day), QTime(12, 0), Qt::LocalTime));
    };
    CaptureCardDocument d;
    d.updatedAt = seconds(2025, 1, 7);
    EXPECT_EQ(cardDateText(d), QStringLiteral("2025.01.07"));
    d.cardDate = seconds(2024, 3, 2);
    EXPECT_EQ(cardDateText(d), QStringLiteral("2024.03.02"));
    d.knowledge = CaptureCardKnowledge{};
    EXPECT_EQ(cardDateText(d), QStringLiteral("2024.03.02"));
    d.knowledge->generatedAt = seconds(2023, 11, 30);
    EXPECT_EQ(cardDateText(d), QStringLiteral("2023.11.30"));
}
