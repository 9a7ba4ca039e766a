// The stored card record: its JSON form byte for byte, legacy names, strict
// enumerations, the validation limits, sizes and equality.

#include "cards/document/capture_card_document.h"
#include "cards/document/capture_card_error.h"
#include "cards/tests/card_test_support.h"
#include "core/json_coding.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace tessaron;
using tessaron::cardtest::fixture;

namespace {

QJsonObject fullObject() {
    return QJsonDocument::fromJson(fixture(QStringLiteral("full_card.json"))).object();
}

QByteArray withValue(QJsonObject object, const QString &key, const QJsonValue &value) {
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

CaptureCardKnowledge knowledge() {
    CaptureCardKnowledge k;
    k.summary = QStringLiteral("Overview");
    k.points = {{QStringLiteral("Point: meaning"), QStringLiteral("quote")}};
    return k;
}

} // namespace

TEST(CardDocument, TheFullFormReadsAndIsWrittenBackByteForByte) {
    const QByteArray golden = fixture(QStringLiteral("full_card.json"));
    ASSERT_FALSE(golden.isEmpty());
    const CaptureCardDocument document = CaptureCardDocument::decode(golden);
    EXPECT_EQ(document.encode(), golden);
    EXPECT_TRUE(document.isValid());
    EXPECT_EQ(document.style, CaptureCardStyle::graphite);
    EXPECT_EQ(document.typeface, CaptureCardTypeface::templateFace);
    EXPECT_EQ(document.format, CaptureCardFormat::custom);
    ASSERT_TRUE(document.knowledge);
    EXPECT_EQ(document.knowledge->tags, QStringList({QStringLiteral("cards"), QStringLiteral("知识")}));
    EXPECT_EQ(document.sourcePNG, QByteArray::fromHex("89504E470D0A1A0A"));
    EXPECT_EQ(CaptureCardDocument::decode(document.encode()), document);
}

TEST(CardDocument, EveryRawValueOfEveryEnumerationSurvivesTheRoundTrip) {
    CaptureCardDocument document;
    for (auto typeface : CardEnum<CaptureCardTypeface>::allCases()) {
        for (auto format : CardEnum<CaptureCardFormat>::allCases()) {
            document.typeface = typeface;
            document.format = format;
            EXPECT_EQ(CaptureCardDocument::decode(document.encode()), document);
        }
    }
    for (auto illustration : CardEnum<CaptureCardIllustration>::allCases())
        for (auto palette : CardEnum<CaptureCardPalette>::allCases())
            for (auto series : CardEnum<CaptureCardSeries>::allCases()) {
                document.illustration = illustration;
                document.palette = palette;
                document.series = series;
                EXPECT_EQ(CaptureCardDocument::decode(document.encode()), document);
            }
    for (auto mode : CardEnum<CaptureCardMode>::allCases())
        for (auto paper : CardEnum<CaptureManuscriptPaper>::allCases())
            for (auto kind : CardEnum<CaptureCardInputKind>::allCases())
                for (auto style : CardEnum<CaptureCardStyle>::allCases()) {
                    document.mode = mode;
                    document.manuscriptPaper = paper;
                    document.inputKind = kind;
                    document.style = style;
                    EXPECT_EQ(CaptureCardDocument::decode(document.encode()), document);
                }
    EXPECT_EQ(rawValue(CaptureCardFormat::long_), QStringLiteral("long"));
    EXPECT_EQ(rawValue(CaptureCardTypeface::templateFace), QStringLiteral("template"));
    EXPECT_FALSE(parseCardEnum<CaptureCardStyle>(QStringLiteral("notebook")));
}

TEST(CardDocument, LegacyStyleNamesReadAsTheirNewNamesAndOtherSpellingsFail) {
    const struct {
        const char *stored;
        std::optional<CaptureCardStyle> style;
    } cases[] = {
        {"notebook", CaptureCardStyle::jade},
        {"reading", CaptureCardStyle::graphite},
        {"paper", CaptureCardStyle::linen},
        {"jade", CaptureCardStyle::jade},
        {"Notebook", std::nullopt},
        {"JADE", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const QByteArray data = withValue(fullObject(), QStringLiteral("style"), QString::fromLatin1(c.stored));
        if (c.style) {
            const CaptureCardDocument document = CaptureCardDocument::decode(data);
            EXPECT_EQ(document.style, *c.style) << c.stored;
            EXPECT_TRUE(document.encode().contains("\"style\":\"" + rawValue(*c.style).toUtf8() + "\""));
        } else {
            try {
                CaptureCardDocument::decode(data);
                ADD_FAILURE() << c.stored;
            } catch (const core::JsonError &error) {
                EXPECT_EQ(error.message(), QStringLiteral("Unknown card style"));
            }
        }
    }
    const CaptureCardDocument legacy = CaptureCardDocument::decode(fixture(QStringLiteral("legacy_card.json")));
    EXPECT_EQ(legacy.style, CaptureCardStyle::jade);
    EXPECT_FALSE(legacy.knowledge); // null reads as absent
    EXPECT_FALSE(legacy.series);
}

TEST(CardDocument, AnUnknownValueOrAWrongTypeFailsTheWholeDocument) {
    const struct {
        const char *key;
        QJsonValue value;
    } cases[] = {
        {"series", "Journal"},    {"format", "A4"},         {"palette", "blue"},
        {"typeface", "Template"}, {"illustration", "star"}, {"manuscriptPaper", "plain"},
        {"inputKind", "web"},     {"mode", "Text"},         {"fontSize", QJsonValue::Undefined},
        {"fontSize", "18"},       {"id", "not-a-uuid"},     {"title", QJsonValue::Null},
        {"customWidth", 10.5},    {"sourcePNG", "***"},     {"knowledge", "text"},
    };
    for (const auto &c : cases) {
        const QByteArray data = withValue(fullObject(), QString::fromLatin1(c.key), c.value);
        EXPECT_THROW(CaptureCardDocument::decode(data), core::JsonError) << c.key;
    }
    QJsonObject object = fullObject();
    QJsonObject k = object.value(QStringLiteral("knowledge")).toObject();
    k.remove(QStringLiteral("tags"));
    EXPECT_THROW(CaptureCardDocument::decode(withValue(object, QStringLiteral("knowledge"), k)), core::JsonError);
    k = object.value(QStringLiteral("knowledge")).toObject();
    k.insert(QStringLiteral("excerpt"), QJsonValue::Null);
    k.insert(QStringLiteral("unknownKey"), 3);
    const auto document = CaptureCardDocument::decode(withValue(object, QStringLiteral("knowledge"), k));
    EXPECT_FALSE(document.knowledge->excerpt);
    EXPECT_THROW(CaptureCardDocument::decode("[1]"), core::JsonError);
}

TEST(CardDocument, ValidationLimits) {
    const QString emoji = QStringLiteral("👩‍👩‍👧");
    const auto repeat = [](const QString &piece, int n) { return piece.repeated(n); };
    const struct {
        const char *name;
        std::function<void(CaptureCardDocument &)> change;
        bool valid;
    } cases[] = {
        {"new document", [](auto &) {}, true},
        {"schema 2", [](auto &d) { d.schema = 2; }, false},
        {"fontSize 15.9", [](auto &d) { d.fontSize = 15.9; }, false},
        {"fontSize 26.1", [](auto &d) { d.fontSize = 26.1; }, false},
        {"fontSize 16", [](auto &d) { d.fontSize = 16; }, true},
        {"fontSize 26", [](auto &d) { d.fontSize = 26; }, true},
        {"fontSize NaN", [](auto &d) { d.fontSize = std::nan(""); }, false},
        {"bodyFontSize 12", [](auto &d) { d.bodyFontSize = 12; }, true},
        {"bodyFontSize 32", [](auto &d) { d.bodyFontSize = 32; }, true},
        {"bodyFontSize 11.99", [](auto &d) { d.bodyFontSize = 11.99; }, false},
        {"titleFontSize 22", [](auto &d) { d.titleFontSize = 22; }, true},
        {"titleFontSize 56", [](auto &d) { d.titleFontSize = 56; }, true},
        {"titleFontSize 57", [](auto &d) { d.titleFontSize = 57; }, false},
        {"title 100 emoji", [&](auto &d) { d.title = repeat(emoji, 100); }, true},
        {"title 101 emoji", [&](auto &d) { d.title = repeat(emoji, 101); }, false},
        {"footer 81", [](auto &d) { d.footer = QString(81, 'f'); }, false},
        {"body 16000", [](auto &d) { d.body = QString(16000, 'b'); }, true},
        {"body 16001", [](auto &d) { d.body = QString(16001, 'b'); }, false},
        {"annotation 201", [](auto &d) { d.annotation = QString(201, 'a'); }, false},
        {"sourceLabel 600", [](auto &d) { d.sourceLabel = QString(600, 'l'); }, true},
        {"manuscriptOriginal 121", [](auto &d) { d.manuscriptOriginal = QString(121, 'o'); }, false},
        {"manuscriptReplacement 120", [](auto &d) { d.manuscriptReplacement = QString(120, 'r'); }, true},
        {"sourceText 2,000,000 ASCII", [](auto &d) { d.sourceText = QString(2'000'000, 's'); }, true},
        {"sourceText 2,000,001 ASCII", [](auto &d) { d.sourceText = QString(2'000'001, 's'); }, false},
        {"sourceText 2,000,000 CJK", [](auto &d) { d.sourceText = QString(2'000'000, QChar(0x4E2D)); }, true},
        {"summarySource 2,700,000 CJK", [](auto &d) { d.summarySource = QString(2'700'000, QChar(0x4E2D)); }, false},
        {"sourcePNG JPEG", [](auto &d) { d.sourcePNG = QByteArray::fromHex("FFD8FFE000104A4649"); }, false},
        {"sourcePNG empty", [](auto &d) { d.sourcePNG = QByteArray(); }, false},
        {"sourcePNG 24,000,000",
         [](auto &d) {
             QByteArray png = QByteArray::fromHex("89504E470D0A1A0A");
             png.resize(24'000'000, 0);
             d.sourcePNG = png;
         },
         true},
        {"sourcePNG 24,000,001",
         [](auto &d) {
             QByteArray png = QByteArray::fromHex("89504E470D0A1A0A");
             png.resize(24'000'001, 0);
             d.sourcePNG = png;
         },
         false},
        {"sourceURL ftp", [](auto &d) { d.sourceURL = QStringLiteral("ftp://example.com/a"); }, false},
        {"sourceURL space inside", [](auto &d) { d.sourceURL = QStringLiteral("https://example.com/a b"); }, false},
        {"sourceURL blanks around", [](auto &d) { d.sourceURL = QStringLiteral("  https://example.com/a\n"); }, true},
        {"sourceURL upper-case scheme", [](auto &d) { d.sourceURL = QStringLiteral("HTTPS://Example.com"); }, true},
        {"sourceURL user", [](auto &d) { d.sourceURL = QStringLiteral("https://me@example.com/"); }, false},
        {"sourceURL private", [](auto &d) { d.sourceURL = QStringLiteral("http://192.168.1.2/"); }, false},
        {"sourceURL loopback short", [](auto &d) { d.sourceURL = QStringLiteral("http://127.1/"); }, false},
        {"sourceURL octal public", [](auto &d) { d.sourceURL = QStringLiteral("http://010.0.0.1/"); }, true},
        {"sourceURL local name", [](auto &d) { d.sourceURL = QStringLiteral("http://printer.local/"); }, false},
        {"sourceURL single label", [](auto &d) { d.sourceURL = QStringLiteral("http://localhost/"); }, false},
        {"sourceURL IPv6 loopback", [](auto &d) { d.sourceURL = QStringLiteral("http://[::1]/"); }, false},
        {"sourceURL IPv6 public", [](auto &d) { d.sourceURL = QStringLiteral("http://[2606:4700::1]/"); }, true},
        {"sourceURL 8193 bytes",
         [](auto &d) { d.sourceURL = QStringLiteral("https://example.com/") + QString(8193 - 20, 'a'); }, false},
        {"sourceURL 8192 bytes",
         [](auto &d) { d.sourceURL = QStringLiteral("https://example.com/") + QString(8192 - 20, 'a'); }, true},
        {"knowledge valid", [](auto &d) { d.knowledge = knowledge(); }, true},
        {"knowledge invalid",
         [](auto &d) {
             d.knowledge = knowledge();
             d.knowledge->points.clear();
         },
         false},
        {"custom no sizes", [](auto &d) { d.format = CaptureCardFormat::custom; }, true},
        {"custom 319 wide",
         [](auto &d) {
             d.format = CaptureCardFormat::custom;
             d.customWidth = 319;
         },
         false},
        {"custom 4096x1638",
         [](auto &d) {
             d.format = CaptureCardFormat::custom;
             d.customWidth = 4096;
             d.customHeight = 1638;
         },
         false},
        {"custom 4095x1638",
         [](auto &d) {
             d.format = CaptureCardFormat::custom;
             d.customWidth = 4095;
             d.customHeight = 1638;
         },
         true},
        {"custom 4000x3000",
         [](auto &d) {
             d.format = CaptureCardFormat::custom;
             d.customWidth = 4000;
             d.customHeight = 3000;
         },
         true},
        {"custom 4000x3001",
         [](auto &d) {
             d.format = CaptureCardFormat::custom;
             d.customWidth = 4000;
             d.customHeight = 3001;
         },
         false},
        {"custom 1080x320",
         [](auto &d) {
             d.format = CaptureCardFormat::custom;
             d.customWidth = 1080;
             d.customHeight = 320;
         },
         false},
        {"square ignores custom sizes",
         [](auto &d) {
             d.format = CaptureCardFormat::square;
             d.customWidth = 10;
         },
         true},
    };
    for (const auto &c : cases) {
        CaptureCardDocument document;
        c.change(document);
        EXPECT_EQ(document.isValid(), c.valid) << c.name;
    }
}

TEST(CardDocument, ADocumentTooLargeForItsFileIsRefusedWithTheSizeError) {
    const CaptureCardDocument document = cardtest::oversizedDocument();
    EXPECT_FALSE(document.isValid());
    try {
        document.validate();
        FAIL();
    } catch (const CaptureCardError &error) {
        EXPECT_EQ(error.kind(), CaptureCardError::storageLimit);
        EXPECT_EQ(error.errorDescription(), L10n::capture(CaptureUIKey::card_storageLimit));
    }
}

TEST(CardDocument, CanvasSizes) {
    const struct {
        std::optional<CaptureCardFormat> format;
        CaptureCardMode mode;
        std::optional<CaptureCardSeries> series;
        std::optional<qint64> width, height;
        QSize size;
    } cases[] = {
        {CaptureCardFormat::classic, CaptureCardMode::text, {}, {}, {}, {1080, 1620}},
        {CaptureCardFormat::redNote, CaptureCardMode::text, {}, {}, {}, {1080, 1440}},
        {CaptureCardFormat::redFull, CaptureCardMode::text, {}, {}, {}, {1080, 1800}},
        {CaptureCardFormat::xWide, CaptureCardMode::text, {}, {}, {}, {1200, 675}},
        {CaptureCardFormat::square, CaptureCardMode::text, {}, {}, {}, {1200, 1200}},
        {CaptureCardFormat::instagram, CaptureCardMode::text, {}, {}, {}, {1080, 1350}},
        {CaptureCardFormat::story, CaptureCardMode::text, {}, {}, {}, {1080, 1920}},
        {CaptureCardFormat::slide, CaptureCardMode::text, {}, {}, {}, {1920, 1080}},
        {CaptureCardFormat::a4, CaptureCardMode::text, {}, {}, {}, {1240, 1754}},
        {CaptureCardFormat::a5, CaptureCardMode::text, {}, {}, {}, {827, 1170}},
        {CaptureCardFormat::long_, CaptureCardMode::text, {}, {}, {}, {1080, 1620}},
        {CaptureCardFormat::custom, CaptureCardMode::text, {}, {}, {}, {1080, 1440}},
        {CaptureCardFormat::custom, CaptureCardMode::text, {}, 100, {}, {320, 1440}},
        {CaptureCardFormat::custom, CaptureCardMode::text, {}, 5000, 2000, {4096, 2000}},
        {{}, CaptureCardMode::knowledge, CaptureCardSeries::sky, {}, {}, {1080, 1620}},
        {{}, CaptureCardMode::knowledge, {}, {}, {}, {1080, 1440}},
        {{}, CaptureCardMode::text, CaptureCardSeries::sky, {}, {}, {1080, 1440}},
    };
    for (const auto &c : cases) {
        CaptureCardDocument document;
        document.format = c.format;
        document.mode = c.mode;
        document.series = c.series;
        document.customWidth = c.width;
        document.customHeight = c.height;
        EXPECT_EQ(document.canvasSize(), c.size);
    }
}

TEST(CardDocument, EqualityComparesEveryFieldAndTextsByCanonicalEquivalence) {
    CaptureCardDocument a;
    a.title = QStringLiteral("Caf\u00e9");
    CaptureCardDocument b = a;
    b.title = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(a, b);
    b.updatedAt += 1;
    EXPECT_NE(a, b);
    b = a;
    b.bodyFontSize = std::nan("");
    a.bodyFontSize = b.bodyFontSize;
    EXPECT_NE(a, b);
    CaptureCardDocument c, d;
    EXPECT_NE(c.id, d.id);
    EXPECT_TRUE(c.isValid());
    EXPECT_EQ(c.schema, 1);
    EXPECT_EQ(c.fontSize, 18);
    EXPECT_EQ(c.mode, CaptureCardMode::text);
    EXPECT_EQ(c.style, CaptureCardStyle::jade);
}

TEST(CardKnowledge, ValidationLimits) {
    const struct {
        const char *name;
        std::function<void(CaptureCardKnowledge &)> change;
        bool valid;
    } cases[] = {
        {"base", [](auto &) {}, true},
        {"summary 180", [](auto &k) { k.summary = QString(180, 's'); }, true},
        {"summary 181", [](auto &k) { k.summary = QString(181, 's'); }, false},
        {"summary 179 + 2 spaces", [](auto &k) { k.summary = QString(179, 's') + "  "; }, false},
        {"summary blank", [](auto &k) { k.summary = QStringLiteral(" \n "); }, false},
        {"excerpt blank", [](auto &k) { k.excerpt = QStringLiteral("  "); }, false},
        {"excerpt 101", [](auto &k) { k.excerpt = QString(101, 'e'); }, false},
        {"quote without points",
         [](auto &k) {
             k.points.clear();
             k.excerpt = QStringLiteral("words");
             k.recommendedSeries = CaptureCardSeries::quote;
         },
         true},
        {"journal without points",
         [](auto &k) {
             k.points.clear();
             k.excerpt = QStringLiteral("words");
             k.recommendedSeries = CaptureCardSeries::journal;
         },
         false},
        {"quote without points or excerpt",
         [](auto &k) {
             k.points.clear();
             k.recommendedSeries = CaptureCardSeries::quote;
         },
         false},
        {"six points", [](auto &k) { k.points.assign(6, k.points.front()); }, false},
        {"evidence 400", [](auto &k) { k.points[0].evidence = QString(400, 'e'); }, true},
        {"evidence 401", [](auto &k) { k.points[0].evidence = QString(401, 'e'); }, false},
        {"evidence empty", [](auto &k) { k.points[0].evidence.clear(); }, false},
        {"point text 151", [](auto &k) { k.points[0].text = QString(151, 't'); }, false},
        {"takeaway blank", [](auto &k) { k.takeaway = QStringLiteral("  "); }, true},
        {"takeaway 101", [](auto &k) { k.takeaway = QString(101, 't'); }, false},
        {"four tags", [](auto &k) { k.tags = QStringList(4, QStringLiteral("t")); }, false},
        {"tag 24", [](auto &k) { k.tags = {QString(24, 't')}; }, true},
        {"tag 25", [](auto &k) { k.tags = {QString(25, 't')}; }, false},
        {"empty tag", [](auto &k) { k.tags = {QString()}; }, false},
    };
    for (const auto &c : cases) {
        CaptureCardKnowledge k = knowledge();
        c.change(k);
        EXPECT_EQ(k.isValid(), c.valid) << c.name;
    }
    CaptureCardKnowledge a = knowledge(), b = knowledge();
    b.generatedAt = 1;
    EXPECT_NE(a, b);
    b = a;
    b.points[0].evidence += "x";
    EXPECT_NE(a, b);
}

TEST(CardErrors, EachKindShowsItsCatalogueSentenceAndComparesByKind) {
    const std::pair<CaptureCardError::Kind, CaptureUIKey> cases[] = {
        {CaptureCardError::invalidSize, CaptureUIKey::card_invalidSize},
        {CaptureCardError::invalid, CaptureUIKey::card_inputLimit},
        {CaptureCardError::pageLimit, CaptureUIKey::card_pageLimit},
        {CaptureCardError::image, CaptureUIKey::card_imageError},
        {CaptureCardError::storageLimit, CaptureUIKey::card_storageLimit},
        {CaptureCardError::knowledgeTooLong, CaptureUIKey::card_knowledgeTooLong},
        {CaptureCardError::typographyOverflow, CaptureUIKey::card_typographyOverflow},
        {CaptureCardError::finishCurrent, CaptureUIKey::card_finishCurrent},
        {CaptureCardError::editorBusy, CaptureUIKey::card_editorBusy},
    };
    for (const auto &[kind, key] : cases) {
        EXPECT_EQ(CaptureCardError(kind).errorDescription(), L10n::capture(key));
        EXPECT_FALSE(L10n::capture(key).startsWith(QStringLiteral("capture.")));
        EXPECT_EQ(CaptureCardError(kind), CaptureCardError(kind));
    }
    EXPECT_EQ(CaptureCardResponseError(CaptureCardResponseError::evidence).errorDescription(),
              L10n::capture(CaptureUIKey::card_summaryEvidenceError));
    EXPECT_EQ(seriesTitle(CaptureCardSeries::brief), L10n::capture(CaptureUIKey::card_seriesBrief));
}
