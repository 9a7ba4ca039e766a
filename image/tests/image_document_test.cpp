// Image documents: validation rules, the stored JSON form against golden
// files, and the conversions to and from the capture editor's items.

#include "core/json_coding.h"
#include "image/document/image_annotation.h"
#include "image/document/image_document.h"
#include "image/document/image_project_coding.h"
#include "watermark/brand_stamp.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include <cmath>
#include <functional>
#include <limits>

using namespace tessaron;

namespace {

QByteArray golden(const char *name) {
    QFile f(QStringLiteral(TESSARON_SOURCE_DIR "/image/tests/data/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

ImageDocument validDocument() {
    ImagePiece piece = makeImagePiece(QSizeF(100, 80), QStringLiteral("test"));
    return ImageDocument::make({piece}, QStringLiteral("Doc"));
}

ImageAnnotation rectAnnotation() {
    ImageAnnotation a;
    a.kind = QStringLiteral("rect");
    a.points = {{1, 1}, {20, 20}};
    return a;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(ImageDocument, GoldenFilesReadAndWriteBackByteForByte) {
    for (const char *name : {"full_project.json", "minimal_project.json"}) {
        const QByteArray bytes = golden(name);
        const ImageDocument d = ImageProjectCoding::decode(bytes);
        EXPECT_TRUE(d.isValid()) << name;
        EXPECT_EQ(ImageProjectCoding::encode(d), bytes) << name;
    }
    const ImageDocument full = ImageProjectCoding::decode(golden("full_project.json"));
    EXPECT_EQ(full.arrangement, ImageArrangement::freeform);
    EXPECT_EQ(full.appearance.look, ImageLook::card);
    EXPECT_EQ(full.collageMode, CollageMode::poster);
    EXPECT_EQ(full.collageTemplate, CollageTemplate::leading);
    EXPECT_EQ(full.posterStyle, PosterStyle::editorial);
    EXPECT_EQ(full.stepLayout, StepGuideLayout::side);
    EXPECT_EQ(full.updatedAt, 787654321.125);
    ASSERT_EQ(full.pieces.size(), 2u);
    EXPECT_EQ(full.pieces[0].crop, QRectF(10, 20, 400, 300));
    EXPECT_EQ(full.pieces[0].annotations[2].watermark->stamp, BrandStamp::label);
    EXPECT_EQ(full.pieces[0].annotations[2].watermark->logo, QByteArray::fromBase64("iVBORw0KGgo="));
    EXPECT_FALSE(full.pieces[1].crop.has_value());
}

// Every stored text of every enumeration, swapped into the golden file, reads
// as its case and writes back unchanged; the English case names of the
// Chinese texts fail to read.
TEST(ImageDocument, EveryEnumerationTextRoundTrips) {
    const QByteArray base = golden("full_project.json");
    struct Slot {
        QByteArray stored;
        std::vector<QString> texts;
    };
    auto texts = [](const auto &cases) {
        std::vector<QString> out;
        for (auto c : cases) out.push_back(ImageEnums::rawValue(c));
        return out;
    };
    auto watermarkTexts = [](const auto &cases, auto rawValue) {
        std::vector<QString> out;
        for (auto c : cases) out.push_back(rawValue(c));
        return out;
    };
    const Slot slotTable[] = {
        {"\"look\":\"知识卡片\"", texts(ImageEnums::allCases<ImageLook>())},
        {"\"arrangement\":\"自由摆放\"", texts(ImageEnums::allCases<ImageArrangement>())},
        {"\"collageMode\":\"海报\"", texts(ImageEnums::allCases<CollageMode>())},
        {"\"collageTemplate\":\"左侧主图\"", texts(ImageEnums::allCases<CollageTemplate>())},
        {"\"posterStyle\":\"留白叙事\"", texts(ImageEnums::allCases<PosterStyle>())},
        {"\"stepLayout\":\"side\"", texts(ImageEnums::allCases<StepGuideLayout>())},
        {"\"stamp\":\"label\"", watermarkTexts(BrandStamps::allCases(), BrandStamps::rawValue)},
        {"\"content\":\"brandStamp\"", watermarkTexts(WatermarkContents::allCases(), WatermarkContents::rawValue)},
    };
    for (const Slot &slot : slotTable) {
        ASSERT_TRUE(base.contains(slot.stored)) << slot.stored.constData();
        const QByteArray key = slot.stored.left(slot.stored.indexOf(':') + 1);
        for (const QString &text : slot.texts) {
            QByteArray bytes = base;
            bytes.replace(slot.stored, key + '"' + text.toUtf8() + '"');
            // Arrangements other than freeform keep the pieces' placements valid.
            EXPECT_EQ(ImageProjectCoding::encode(ImageProjectCoding::decode(bytes)), bytes) << text.toStdString();
        }
    }
    EXPECT_EQ(texts(ImageEnums::allCases<ImageLook>()),
              (std::vector<QString>{"原图", "清晰汇报", "产品展示", "知识卡片", "背景扩充"}));
    EXPECT_EQ(texts(ImageEnums::allCases<ImageArrangement>()),
              (std::vector<QString>{"竖排", "横排", "网格", "自由摆放"}));
    EXPECT_EQ(texts(ImageEnums::allCases<CollageMode>()),
              (std::vector<QString>{"布局", "拼接", "海报", "自由", "steps"}));
    EXPECT_EQ(texts(ImageEnums::allCases<CollageTemplate>()),
              (std::vector<QString>{"上下", "左右", "网格", "左侧主图", "上方主图", "twoColumns", "threeColumns",
                                    "trailing", "bottom"}));
    EXPECT_EQ(texts(ImageEnums::allCases<PosterStyle>()),
              (std::vector<QString>{"留白叙事", "图文手记", "主图特写", "gallery", "contact", "compare", "briefing",
                                    "filmstrip", "magazine", "travel", "artbook", "minimal"}));
    for (const char *english : {"\"look\":\"card\"", "\"arrangement\":\"freeform\"", "\"collageMode\":\"poster\"",
                                "\"collageTemplate\":\"leading\"", "\"posterStyle\":\"editorial\""}) {
        QByteArray bytes = base;
        const QByteArray e(english);
        const QByteArray key = e.left(e.indexOf(':') + 1);
        for (const Slot &slot : slotTable)
            if (slot.stored.startsWith(key)) bytes.replace(slot.stored, e);
        EXPECT_THROW(ImageProjectCoding::decode(bytes), core::JsonError) << english;
    }
}

TEST(ImageDocument, ReadingIsStrict) {
    const QByteArray mini = golden("minimal_project.json");
    struct Case {
        const char *name;
        QByteArray from, to;
        bool reads;
    };
    const Case cases[] = {
        {"gap missing", "\"gap\":20,", "", false},
        {"source missing", ",\"source\":\"capture\"", "", false},
        {"canvasSize null", "\"gap\":20,", "\"canvasSize\":null,\"gap\":20,", true},
        {"watermark null", "\"gap\":20,", "\"gap\":20,\"watermark\":null,", true},
        {"title null", "\"title\":\"Untitled\"", "\"title\":null", false},
        {"version 1.5", "\"version\":1", "\"version\":1.5", false},
        {"version 2 reads", "\"version\":1", "\"version\":2", true},
        {"rect as object", "\"gap\":20,", "\"canvasTitle\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},\"gap\":20,",
         false},
        {"rect as arrays", "\"gap\":20,", "\"canvasTitle\":[[0,0],[100,50]],\"gap\":20,", true},
        {"lower-case uuid", "E621E1F8-C36C-495A-93FC-0C247A3E6E60", "e621e1f8-c36c-495a-93fc-0c247a3e6e60", true},
        {"not a uuid", "E621E1F8-C36C-495A-93FC-0C247A3E6E60", "project-one", false},
        {"unknown key", "\"gap\":20,", "\"gap\":20,\"laterKey\":[1,2],", true},
        {"point of three", "\"logicalSize\":[640,480]", "\"logicalSize\":[640,480,1]", false},
        {"number as string", "\"gap\":20", "\"gap\":\"20\"", false},
        {"not json", "{", "[", false},
    };
    for (const Case &c : cases) {
        QByteArray bytes = mini;
        ASSERT_TRUE(bytes.contains(c.from)) << c.name;
        bytes.replace(c.from, c.to);
        if (c.reads)
            EXPECT_NO_THROW(ImageProjectCoding::decode(bytes)) << c.name;
        else
            EXPECT_THROW(ImageProjectCoding::decode(bytes), core::JsonError) << c.name;
    }
    // Null reads as absent and is never written; a lower-case id comes back in upper case.
    QByteArray withNull = mini;
    withNull.replace("\"gap\":20,", "\"canvasSize\":null,\"gap\":20,");
    EXPECT_EQ(ImageProjectCoding::encode(ImageProjectCoding::decode(withNull)), mini);
    QByteArray lower = mini;
    lower.replace("E621E1F8-C36C-495A-93FC-0C247A3E6E60", "e621e1f8-c36c-495a-93fc-0c247a3e6e60");
    EXPECT_EQ(ImageProjectCoding::encode(ImageProjectCoding::decode(lower)), mini);
    QByteArray v2 = mini;
    v2.replace("\"version\":1", "\"version\":2");
    EXPECT_FALSE(ImageProjectCoding::decode(v2).isValid());
    // A kind outside the sixteen reads, and the document is then invalid.
    ImageDocument d = ImageProjectCoding::decode(mini);
    ImageAnnotation scribble = rectAnnotation();
    scribble.kind = QStringLiteral("scribble");
    d.pieces[0].annotations.push_back(scribble);
    const ImageDocument back = ImageProjectCoding::decode(ImageProjectCoding::encode(d));
    EXPECT_EQ(back.pieces[0].annotations[0].kind, QStringLiteral("scribble"));
    EXPECT_FALSE(back.isValid());
}

TEST(ImageDocument, ReferenceRoundTrips) {
    const ImageReference r{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    const QJsonObject o = ImageProjectCoding::referenceToJson(r);
    EXPECT_EQ(o.value("projectID").toString(), core::uuidString(r.projectID));
    const ImageReference back = ImageProjectCoding::referenceFromJson(o);
    EXPECT_EQ(back.projectID, r.projectID);
    EXPECT_EQ(back.pieceID, r.pieceID);
    EXPECT_EQ(back.regionID, r.regionID);
    EXPECT_THROW(ImageProjectCoding::referenceFromJson(QJsonObject{{"projectID", "x"}}), core::JsonError);
}

TEST(ImageDocument, ValidationRules) {
    using Edit = std::function<void(ImageDocument &)>;
    auto piece = [](ImageDocument &d) -> ImagePiece & { return d.pieces[0]; };
    struct Case {
        const char *name;
        Edit edit;
        bool valid;
    };
    const Case cases[] = {
        {"as made", [](ImageDocument &) {}, true},
        {"no pieces", [](ImageDocument &d) { d.pieces.clear(); }, false},
        {"16 pieces",
         [](ImageDocument &d) {
             while (d.pieces.size() < 16) d.pieces.push_back(makeImagePiece({10, 10}, {}));
         },
         true},
        {"17 pieces",
         [](ImageDocument &d) {
             while (d.pieces.size() < 17) d.pieces.push_back(makeImagePiece({10, 10}, {}));
         },
         false},
        {"duplicate ids", [](ImageDocument &d) { d.pieces.push_back(d.pieces[0]); }, false},
        {"version 2", [](ImageDocument &d) { d.version = 2; }, false},
        {"version 0", [](ImageDocument &d) { d.version = 0; }, false},
        {"gap 200", [](ImageDocument &d) { d.gap = 200; }, true},
        {"gap 200.5", [](ImageDocument &d) { d.gap = 200.5; }, false},
        {"gap -0", [](ImageDocument &d) { d.gap = -0.0; }, true},
        {"gap negative", [](ImageDocument &d) { d.gap = -1; }, false},
        {"gap NaN", [](ImageDocument &d) { d.gap = kNaN; }, false},
        {"ratio 1:1", [](ImageDocument &d) { d.appearance.ratio = "1:1"; }, true},
        {"ratio 1:2", [](ImageDocument &d) { d.appearance.ratio = "1:2"; }, false},
        {"ratio auto", [](ImageDocument &d) { d.appearance.ratio = "auto"; }, false},
        {"ink of three",
         [](ImageDocument &d) {
             d.appearance.background.rgba = {1, 1, 1};
         },
         false},
        {"ink 1.01",
         [](ImageDocument &d) {
             d.appearance.background.rgba = {1, 1, 1.01, 1};
         },
         false},
        {"padding 160", [](ImageDocument &d) { d.appearance.padding = 160; }, true},
        {"radius 65", [](ImageDocument &d) { d.appearance.radius = 65; }, false},
        {"title 200", [](ImageDocument &d) { d.title = QString(200, 'x'); }, true},
        {"title 201", [](ImageDocument &d) { d.title = QString(201, 'x'); }, false},
        {"freeform without placement", [](ImageDocument &d) { d.arrangement = ImageArrangement::freeform; }, false},
        {"freeform with placement",
         [piece](ImageDocument &d) {
             d.arrangement = ImageArrangement::freeform;
             piece(d).placement = QRectF(-48000, 48000, 4, 4);
         },
         true},
        {"placement 3.9 wide", [piece](ImageDocument &d) { piece(d).placement = QRectF(0, 0, 3.9, 4); }, false},
        {"placement 48000.5", [piece](ImageDocument &d) { piece(d).placement = QRectF(0, 0, 48000.5, 4); }, false},
        {"crop to the edges", [piece](ImageDocument &d) { piece(d).crop = QRectF(50, 40, 50, 40); }, true},
        {"crop past the edge", [piece](ImageDocument &d) { piece(d).crop = QRectF(50, 40, 50.001, 40); }, false},
        {"crop 3 wide", [piece](ImageDocument &d) { piece(d).crop = QRectF(0, 0, 3, 40); }, false},
        {"piece 4x4", [piece](ImageDocument &d) { piece(d).logicalSize = QSizeF(4, 4); }, true},
        {"piece 3x4", [piece](ImageDocument &d) { piece(d).logicalSize = QSizeF(3, 4); }, false},
        {"zoom 5", [piece](ImageDocument &d) { piece(d).imageZoom = 5; }, true},
        {"zoom 0.5", [piece](ImageDocument &d) { piece(d).imageZoom = 0.5; }, false},
        {"position outside", [piece](ImageDocument &d) { piece(d).imagePosition = QPointF(1.1, 0); }, false},
        {"note 4x4",
         [piece](ImageDocument &d) {
             piece(d).notes.push_back({QUuid::createUuid(), QRectF(0, 0, 4, 4), "n"});
         },
         true},
        {"note 2000 chars",
         [piece](ImageDocument &d) {
             piece(d).notes.push_back({QUuid::createUuid(), QRectF(0, 0, 4, 4), QString(2000, 'n')});
         },
         true},
        {"note 2001 chars",
         [piece](ImageDocument &d) {
             piece(d).notes.push_back({QUuid::createUuid(), QRectF(0, 0, 4, 4), QString(2001, 'n')});
         },
         false},
        {"51 notes",
         [piece](ImageDocument &d) {
             for (int i = 0; i < 51; ++i) piece(d).notes.push_back({QUuid::createUuid(), QRectF(0, 0, 4, 4), {}});
         },
         false},
        {"annotation without points",
         [piece](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.points.clear();
             piece(d).annotations.push_back(a);
         },
         false},
        {"annotation of 100000 points",
         [piece](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.points.assign(100000, QPointF(1, 1));
             piece(d).annotations.push_back(a);
         },
         true},
        {"text 100000 bytes",
         [piece](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.text = QString(100000, 'a');
             piece(d).annotations.push_back(a);
         },
         true},
        {"text 50001 two-byte characters",
         [piece](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.text = QString(50001, QChar(0xE9));
             piece(d).annotations.push_back(a);
         },
         false},
        {"kind none",
         [piece](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.kind = "none";
             piece(d).annotations.push_back(a);
         },
         true},
        {"kind scribble",
         [piece](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.kind = "scribble";
             piece(d).annotations.push_back(a);
         },
         false},
        {"width NaN",
         [piece](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.width = kNaN;
             piece(d).annotations.push_back(a);
         },
         false},
        {"measurement of three points",
         [](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.kind = "line";
             a.measurement = ImageRulerMark{QSizeF(2, 2)};
             a.points.push_back({3, 3});
             d.measurements = std::vector<ImageAnnotation>{a};
         },
         false},
        {"measurement without mark",
         [](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             d.measurements = std::vector<ImageAnnotation>{a};
         },
         false},
        {"measurement of two points",
         [](ImageDocument &d) {
             ImageAnnotation a = rectAnnotation();
             a.measurement = ImageRulerMark{QSizeF(2, 2)};
             d.measurements = std::vector<ImageAnnotation>{a};
         },
         true},
        {"canvasTitle width 0", [](ImageDocument &d) { d.canvasTitle = QRectF(0, 0, 0, 10); }, false},
        {"canvasSize 4x48000", [](ImageDocument &d) { d.canvasSize = QSizeF(4, 48000); }, true},
        {"eyebrow 81",
         [](ImageDocument &d) {
             d.posterText = PosterText{QString(81, 'e'), {}, {}};
         },
         false},
        {"tracks of 17",
         [](ImageDocument &d) {
             d.collageTracks = CollageTracks{std::vector<double>(17, 1), {}};
         },
         false},
        {"watermark scale 2",
         [](ImageDocument &d) {
             WatermarkStyle w;
             w.scale = 2;
             d.watermark = w;
         },
         false},
        {"inset 161", [](ImageDocument &d) { d.collageOuterInset = 161; }, false},
    };
    for (const Case &c : cases) {
        ImageDocument d = validDocument();
        c.edit(d);
        EXPECT_EQ(d.isValid(), c.valid) << c.name;
    }
}

TEST(ImageDocument, NewDocumentDefaultsAndLookPresets) {
    const ImageDocument d = validDocument();
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.gap, 20);
    EXPECT_EQ(d.arrangement, ImageArrangement::vertical);
    EXPECT_EQ(d.appearance, ImageAppearance::forLook(ImageLook::original));
    EXPECT_EQ(d.appearance.background.rgba, (std::vector<double>{0.94, 0.95, 0.97, 1}));
    EXPECT_EQ(ImageAppearance::forLook(ImageLook::card).padding, 40);
    EXPECT_EQ(ImageAppearance::forLook(ImageLook::showcase).background.rgba,
              (std::vector<double>{0.83, 0.90, 0.98, 1}));
    EXPECT_EQ(makeImagePiece({10, 10}, QString(2500, 's')).source.size(), 2000);
}

TEST(ImageAnnotations, StoredTextsBecomeItemsAndBack) {
    struct Case {
        const char *name;
        std::function<void(ImageAnnotation &)> edit;
        std::function<void(const PaintItem &, const ImageAnnotation &back)> check;
    };
    const Case cases[] = {
        {"unknown kind", [](ImageAnnotation &a) { a.kind = "scribble"; },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.kind(), PaintKind::none);
             EXPECT_EQ(b.kind, "none");
         }},
        {"arrow style absent", [](ImageAnnotation &a) { a.arrowStyle.reset(); },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.arrowStyle, ArrowStyle::filled);
             EXPECT_EQ(b.arrowStyle, QString("实心"));
         }},
        {"arrow style English", [](ImageAnnotation &a) { a.arrowStyle = "filled"; },
         [](const PaintItem &i, const ImageAnnotation &) { EXPECT_EQ(i.arrowStyle, ArrowStyle::filled); }},
        {"right bend", [](ImageAnnotation &a) { a.arrowStyle = "右弯"; },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.arrowStyle, ArrowStyle::curveLeft);
             EXPECT_EQ(b.arrowStyle, QString("右弯"));
         }},
        {"left bend", [](ImageAnnotation &a) { a.arrowStyle = "左弯"; },
         [](const PaintItem &i, const ImageAnnotation &) { EXPECT_EQ(i.arrowStyle, ArrowStyle::curveRight); }},
        {"outline bold", [](ImageAnnotation &a) { a.outlineWeight = "bold"; },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.outlineWeight, TextOutlineWeight::medium);
             EXPECT_EQ(b.outlineWeight, "medium");
         }},
        {"outline thick", [](ImageAnnotation &a) { a.outlineWeight = "thick"; },
         [](const PaintItem &, const ImageAnnotation &b) { EXPECT_EQ(b.outlineWeight, "thick"); }},
        {"face 7", [](ImageAnnotation &a) { a.face = 7; },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.face, TextFace::sans);
             EXPECT_EQ(b.face, 0);
         }},
        {"face 2", [](ImageAnnotation &a) { a.face = 2; },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.face, TextFace::mono);
             EXPECT_EQ(b.face, 2);
         }},
        {"optionals absent",
         [](ImageAnnotation &a) {
             a.stickerRotation.reset();
             a.stickerMirrored.reset();
             a.cornerRadius.reset();
             a.arrowStyle.reset();
             a.textBackdrop.reset();
         },
         [](const PaintItem &, const ImageAnnotation &b) {
             EXPECT_EQ(b.stickerRotation, 0.0);
             EXPECT_EQ(b.stickerMirrored, false);
             EXPECT_EQ(b.cornerRadius, 0.0);
             EXPECT_EQ(b.arrowStyle, QString("实心"));
             EXPECT_EQ(b.textBackdrop, QString("plain"));
         }},
        {"sticker unknown", [](ImageAnnotation &a) { a.sticker = "unicorn"; },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.sticker, DoodleSticker::smile);
             EXPECT_EQ(b.sticker, "smile");
         }},
        {"alignment centre", [](ImageAnnotation &a) { a.alignment = 2; },
         [](const PaintItem &i, const ImageAnnotation &b) {
             EXPECT_EQ(i.alignment, Qt::AlignHCenter);
             EXPECT_EQ(b.alignment, 2);
         }},
        {"empty points", [](ImageAnnotation &a) { a.points.clear(); },
         [](const PaintItem &i, const ImageAnnotation &) { EXPECT_EQ(i.points.front(), QPointF(0, 0)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageAnnotation a = rectAnnotation();
        a.kind = "text";
        c.edit(a);
        const PaintItemRef item = ImageAnnotations::paintItem(a);
        c.check(*item, ImageAnnotations::fromSnapshot(PaintSnapshot(*item)));
    }
    // Every kind, arrow style, backdrop and sticker text survives the round trip.
    for (PaintKind k : PaintKinds::allCases()) {
        ImageAnnotation a = rectAnnotation();
        a.kind = PaintKinds::rawValue(k);
        EXPECT_EQ(ImageAnnotations::fromSnapshot(PaintSnapshot(*ImageAnnotations::paintItem(a))).kind, a.kind);
    }
    for (ArrowStyle s : ArrowStyles::allCases()) {
        ImageAnnotation a = rectAnnotation();
        a.arrowStyle = ArrowStyles::rawValue(s);
        EXPECT_EQ(ImageAnnotations::fromSnapshot(PaintSnapshot(*ImageAnnotations::paintItem(a))).arrowStyle,
                  a.arrowStyle);
    }
    for (DoodleSticker s : DoodleStickers::allCases()) {
        ImageAnnotation a = rectAnnotation();
        a.sticker = DoodleStickers::rawValue(s);
        EXPECT_EQ(ImageAnnotations::fromSnapshot(PaintSnapshot(*ImageAnnotations::paintItem(a))).sticker, a.sticker);
    }
    // The golden annotations survive item and back: every field exactly but
    // the inks, which pass through the platform colour's 16-bit components.
    const ImageDocument full = ImageProjectCoding::decode(golden("full_project.json"));
    auto nearInk = [](const std::optional<ImageInk> &a, const std::optional<ImageInk> &b) {
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) return;
        ASSERT_EQ(a->rgba.size(), b->rgba.size());
        for (size_t i = 0; i < a->rgba.size(); ++i) EXPECT_NEAR(a->rgba[i], b->rgba[i], 1e-4);
    };
    {
        const ImageAnnotation &a = full.pieces[0].annotations[0]; // every optional field present
        ImageAnnotation back = ImageAnnotations::fromSnapshot(PaintSnapshot(*ImageAnnotations::paintItem(a)));
        ImageAnnotation expected = a;
        nearInk(back.color, expected.color);
        nearInk(back.outline, expected.outline);
        nearInk(back.background, expected.background);
        back.color = expected.color;
        back.outline = expected.outline;
        back.background = expected.background;
        EXPECT_EQ(back, expected);
    }
}

TEST(ImageAnnotations, InkConversions) {
    EXPECT_EQ(ImageInks::color(ImageInk{{1, 0, 0}}), QColor::fromRgbF(0, 0, 0, 1));
    EXPECT_EQ(ImageInks::fromColor(QColor()).rgba, (std::vector<double>{0, 0, 0, 1}));
    const QColor dark = QColor::fromRgbF(0.13f, 0.15f, 0.19f, 1);
    const QColor light = QColor::fromRgbF(0.94f, 0.94f, 0.94f, 1);
    EXPECT_EQ(ImageInks::contrastingTextColor(ImageInk{{0.94, 0.95, 0.97, 1}}), dark);
    EXPECT_EQ(ImageInks::contrastingTextColor(ImageInk{{0.19, 0.20, 0.21, 1}}), light);
    EXPECT_EQ(ImageInks::contrastingTextColor(ImageInk{{1, 1}}), light);
    const ImageInk ink = ImageInks::fromColor(QColor::fromRgbF(0.25f, 0.5f, 0.75f, 1));
    EXPECT_NEAR(ink.rgba[0], 0.25, 1e-4);
    EXPECT_NEAR(ink.rgba[2], 0.75, 1e-4);
}
