// Annotation items: raw values, defaults, geometry, hit tests, snapshots,
// history and handle resizing.
#include "capture/annotations/annotation_arrow.h"
#include "capture/annotations/annotation_editor.h"
#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/doodle_sticker.h"
#include "capture/annotations/edit_history.h"
#include "capture/annotations/handwritten_ink.h"
#include "capture/annotations/note_ink.h"
#include "capture/annotations/text_resize_gesture.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <limits>

using namespace tessaron;

namespace {
PaintItemRef makeItem(PaintKind kind, QPointF a, std::optional<QPointF> b = std::nullopt, double width = 2) {
    auto item = std::make_shared<PaintItem>(kind, QColor(Qt::red), a, width);
    if (b) item->points.push_back(*b);
    return item;
}
} // namespace

TEST(AnnotationRawValues, RoundTripAndRejectNearMisses) {
    for (auto k : PaintKinds::allCases()) EXPECT_EQ(PaintKinds::fromRawValue(PaintKinds::rawValue(k)), k);
    for (auto s : ArrowStyles::allCases()) EXPECT_EQ(ArrowStyles::fromRawValue(ArrowStyles::rawValue(s)), s);
    for (auto s : DoodleStickers::allCases()) EXPECT_EQ(DoodleStickers::fromRawValue(DoodleStickers::rawValue(s)), s);
    for (auto b : TextBackdrops::allCases()) EXPECT_EQ(TextBackdrops::fromRawValue(TextBackdrops::rawValue(b)), b);
    for (auto w : TextOutlineWeights::allCases())
        EXPECT_EQ(TextOutlineWeights::fromRawValue(TextOutlineWeights::rawValue(w)), w);
    for (auto m : PixelRulerModes::allCases())
        EXPECT_EQ(PixelRulerModes::fromRawValue(PixelRulerModes::rawValue(m)), m);

    EXPECT_EQ(PaintKinds::allCases().size(), 16u);
    EXPECT_EQ(DoodleStickers::allCases().size(), 25u);
    EXPECT_EQ(PaintKinds::fromRawValue("magnifier"), PaintKind::magnifier);
    EXPECT_FALSE(PaintKinds::fromRawValue("Magnifier"));
    EXPECT_FALSE(PaintKinds::fromRawValue(""));
    // The stored curve names are swapped on purpose.
    EXPECT_EQ(ArrowStyles::fromRawValue(QStringLiteral("右弯")), ArrowStyle::curveLeft);
    EXPECT_EQ(ArrowStyles::fromRawValue(QStringLiteral("左弯")), ArrowStyle::curveRight);
    EXPECT_EQ(ArrowStyles::rawValue(ArrowStyle::filled), QStringLiteral("实心"));
    EXPECT_FALSE(ArrowStyles::fromRawValue("Triangle"));
    EXPECT_FALSE(DoodleStickers::fromRawValue("Smile"));
    EXPECT_EQ(PixelRulerModes::rawValue(PixelRulerMode::area), QStringLiteral("框选"));
    EXPECT_EQ(TextFaces::fromRawValue(2), TextFace::mono);
    EXPECT_FALSE(TextFaces::fromRawValue(3));
    // Symbols are distinct, so every tool has its own icon.
    QSet<QString> symbols;
    for (auto k : PaintKinds::allCases()) symbols.insert(PaintKinds::symbolName(k));
    EXPECT_EQ(symbols.size(), 16);
    QSet<QString> inkIDs;
    for (const auto &ink : HandwrittenInk::palette()) inkIDs.insert(ink.id);
    EXPECT_EQ(inkIDs.size(), 6);
    EXPECT_EQ(colorPresetName(QStringLiteral("unknown")), QStringLiteral("unknown"));
}

TEST(PaintItemDefaults, TextItemsGetTheSerifFontOthersNone) {
    const auto text = makeItem(PaintKind::text, {0, 0});
    EXPECT_EQ(text->fontName, QStringLiteral("NotoSerifCJKsc-Regular"));
    EXPECT_EQ(text->fontSize, 18);
    EXPECT_EQ(text->textWidth, 300);
    EXPECT_EQ(text->outlineWeight, TextOutlineWeight::medium);
    EXPECT_FALSE(text->outlineColor);
    EXPECT_FALSE(text->textBackground);
    const auto rect = makeItem(PaintKind::rect, {0, 0});
    EXPECT_FALSE(rect->fontName);
    EXPECT_TRUE(rect->rectangularEffect);
    EXPECT_EQ(rect->effectOpacity, 1);
    EXPECT_EQ(rect->effectStrength, 5);
    EXPECT_EQ(rect->cornerRadius, 8);
    EXPECT_EQ(rect->stickerSize, 64);
    EXPECT_EQ(rect->arrowStyle, ArrowStyle::open);
}

TEST(PaintItemGeometry, BoundsAndContentRects) {
    // Number badge: radius never below 6.
    auto badge = makeItem(PaintKind::number, {100, 100});
    badge->fontSize = 4;
    EXPECT_EQ(badge->badgeRect(), QRectF(94, 100 - 15.6, 12, 15.6));
    badge->fontSize = 18;
    badge->text = "3";
    EXPECT_EQ(badge->bounds(), badge->badgeRect().adjusted(-2, -2, 2, 2));

    // An empty text item measures one line; its bounds fall back to the points.
    auto text = makeItem(PaintKind::text, {10, 10}, std::nullopt, 3);
    const QRectF box = text->contentRect();
    EXPECT_EQ(box.topLeft(), QPointF(10, 10));
    EXPECT_EQ(box.width(), 300);
    EXPECT_GE(box.height(), 18);
    EXPECT_LT(box.height(), 30); // font points are canvas units, whatever the screen density
    EXPECT_EQ(box.height(), std::ceil(box.height()));
    EXPECT_EQ(text->bounds(), QRectF(7, 7, 6, 6));
    text->text = "one\ntwo";
    EXPECT_GT(text->contentRect().height(), 1.8 * box.height());

    // Regions with one point are empty at the origin.
    EXPECT_EQ(makeItem(PaintKind::spotlight, {5, 5})->bounds(), QRectF());
    EXPECT_EQ(makeItem(PaintKind::magnifier, {30, 40}, QPointF{10, 0})->contentRect(), QRectF(10, 0, 20, 40));

    // A sticker turned 45 degrees has a bounding box sqrt(2) times as wide.
    auto sticker = makeItem(PaintKind::sticker, {0, 0});
    sticker->stickerRotation = 45;
    EXPECT_NEAR(sticker->bounds().width(), 64 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(sticker->bounds().center().x(), 32, 1e-9);
    EXPECT_EQ(sticker->contentRect(), QRectF(0, 0, 64, 64));

    EXPECT_EQ(makeItem(PaintKind::text, {0, 0})->resizeHandles().size(), 6u);
    EXPECT_EQ(makeItem(PaintKind::sticker, {0, 0})->resizeHandles().size(), 4u);
}

class WatermarkStub : public AnnotationWatermark {
  public:
    void draw(QPainter &, const QSizeF &) const override {}
    bool equals(const AnnotationWatermark &other) const override { return dynamic_cast<const WatermarkStub *>(&other); }
};

TEST(PaintItemHitTest, Cases) {
    auto wide = makeItem(PaintKind::line, {0, 0}, QPointF{100, 0}, 20);
    EXPECT_TRUE(wide->hitTest({50, 12}, 4)); // lineWidth / 2 + 2 beats the tolerance
    EXPECT_FALSE(wide->hitTest({50, 12.5}, 4));
    auto dot = makeItem(PaintKind::line, {10, 10}, QPointF{10, 10}, 1);
    EXPECT_TRUE(dot->hitTest({13, 10}, 3));
    EXPECT_FALSE(dot->hitTest({14, 10}, 3));

    // Rectangles and ellipses are hit on their outline only; covers all over.
    auto rect = makeItem(PaintKind::rect, {0, 0}, QPointF{50, 50});
    EXPECT_TRUE(rect->hitTest({0, 25}, 0));
    EXPECT_FALSE(rect->hitTest({25, 25}, 0));
    auto ellipse = makeItem(PaintKind::ellipse, {0, 0}, QPointF{100, 50});
    EXPECT_TRUE(ellipse->hitTest({50, 1}, 2));
    EXPECT_FALSE(ellipse->hitTest({50, 25}, 2));
    EXPECT_FALSE(ellipse->hitTest({2, 2}, 2)); // the bounding box's corner is off the ellipse
    auto cover = makeItem(PaintKind::cover, {0, 0}, QPointF{50, 50});
    EXPECT_TRUE(cover->hitTest({25, 25}, 0));
    rect->watermark = std::make_shared<WatermarkStub>();
    EXPECT_FALSE(rect->hitTest({0, 25}, 0));

    auto arrow = makeItem(PaintKind::arrow, {0, 0}, QPointF{100, 0}, 2);
    EXPECT_TRUE(arrow->hitTest({50, 2}, 1));
    EXPECT_FALSE(arrow->hitTest({50, 20}, 1));

    auto sticker = makeItem(PaintKind::sticker, {0, 0});
    sticker->stickerRotation = 45;
    EXPECT_FALSE(sticker->hitTest({1, 1}, 0)); // the turned square leaves its old corner
    EXPECT_TRUE(sticker->hitTest({32, -10}, 0));
}

TEST(AnnotationArrowGeometry, HeadsBodiesAndCurves) {
    const AnnotationArrow open(ArrowStyle::open, {0, 0}, {10, 0}, 3);
    EXPECT_NEAR(open.head.boundingRect().width(), 4.5, 1e-9); // 0.45 of the length, not 16.5
    const AnnotationArrow right(ArrowStyle::curveRight, {0, 0}, {100, 0}, 2);
    const AnnotationArrow left(ArrowStyle::curveLeft, {0, 0}, {100, 0}, 2);
    EXPECT_GT(right.shaft.boundingRect().bottom(), 10);
    EXPECT_LT(left.shaft.boundingRect().top(), -10);
    const AnnotationArrow tri(ArrowStyle::triangle, {0, 0}, {100, 0}, 2);
    ASSERT_TRUE(tri.body);
    EXPECT_TRUE(tri.bodyFilled);
    EXPECT_TRUE(tri.shaft.isEmpty());
    const AnnotationArrow hollow(ArrowStyle::hollow, {0, 0}, {140, 0}, 4);
    EXPECT_EQ(hollow.outlineStrokeWidth, 4);
    const AnnotationArrow thin(ArrowStyle::taperedOutline, {0, 0}, {14, 0}, 4);
    EXPECT_EQ(thin.outlineStrokeWidth, 1);
    const AnnotationArrow zero(ArrowStyle::filled, {5, 5}, {5, 5}, 2);
    EXPECT_TRUE(zero.shaft.isEmpty());
    EXPECT_FALSE(zero.contains({5, 5}, 10));
    const AnnotationArrow nan(ArrowStyle::filled, {0, 0}, {50, 0}, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(nan.head.isEmpty());
}

TEST(NumberLabels, NormaliseAndNext) {
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {{" 12 ", "12"}, {"0", "1"}, {"12345", "9999"}, {"-3", "1"},
                 {"x1", "F"},    {"", "F"},  {"+7", "7"},       {"99999999999999999999", "F"},
                 {"-", "F"}};
    for (const auto &c : cases) EXPECT_EQ(normalizedNumberLabel(c.text, "F"), QString(c.expected)) << c.text;
    EXPECT_EQ(nextAnnotationNumber({"1", "3", "abc"}), 4);
    EXPECT_EQ(nextAnnotationNumber({}), 1);
    EXPECT_EQ(nextAnnotationNumber({"9999"}), 9999);
    EXPECT_EQ(nextAnnotationNumber({" 5"}), 1);
}

TEST(PaintSnapshotEquality, FieldsColoursAndNaN) {
    auto item = makeItem(PaintKind::text, {1, 2});
    const PaintSnapshot a(*item);
    EXPECT_EQ(a, PaintSnapshot(*item));
    item->textWidth = 200;
    EXPECT_FALSE(a == PaintSnapshot(*item));

    auto c1 = makeItem(PaintKind::rect, {0, 0});
    auto c2 = makeItem(PaintKind::rect, {0, 0});
    c1->color = QColor::fromRgbF(0.2f, 0.4f, 0.6f);
    c2->color = QColor::fromRgbF(0.2f, 0.4f, 0.6f);
    EXPECT_EQ(PaintSnapshot(*c1), PaintSnapshot(*c2));

    c1->effectOpacity = std::numeric_limits<double>::quiet_NaN();
    const PaintSnapshot n(*c1);
    EXPECT_FALSE(n == n);
    EditHistory<EditState> history;
    const auto state = EditState::capture({}, {c1}, 1);
    EXPECT_TRUE(history.record(state, state));
}

TEST(PaintSnapshotRebuild, KeepsEveryFieldNotConstructorDefaults) {
    auto item = makeItem(PaintKind::text, {3, 4});
    item->fontName.reset();
    item->outlineColor = QColor(Qt::white);
    item->textBackdrop = TextBackdrop::tape;
    item->textWidth = 123;
    item->stickerMirrored = true;
    item->alignment = Qt::AlignRight;
    const auto state = EditState::capture(QRectF(1, 2, 3, 4), {item}, 7);
    const auto rebuilt = state.rebuildItems();
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_NE(rebuilt[0].get(), item.get());
    EXPECT_FALSE(rebuilt[0]->fontName);
    EXPECT_EQ(PaintSnapshot(*rebuilt[0]), PaintSnapshot(*item));
}

TEST(EditHistoryStacks, LimitUndoRedo) {
    EditHistory<int> h;
    for (int i = 0; i < 101; ++i) h.record(i, i + 1);
    ASSERT_EQ(h.past.size(), 100u);
    EXPECT_EQ(h.past.front(), 1);
    EXPECT_EQ(h.past.back(), 100);
    EXPECT_FALSE(h.record(5, 5));

    EXPECT_EQ(h.undo(101), 100);
    EXPECT_EQ(h.future.back(), 101);
    EXPECT_EQ(h.redo(100), 101);
    EXPECT_TRUE(h.future.empty());
    h.undo(101);
    h.record(100, 42); // a new change drops the redo stack
    EXPECT_FALSE(h.canRedo());
    EditHistory<int> empty;
    EXPECT_FALSE(empty.undo(1));
    EXPECT_TRUE(empty.future.empty());
}

TEST(TextResizeGestureApply, TextNumberStickerAndRegions) {
    const QRectF bounds(0, 0, 1000, 800);
    auto text = makeItem(PaintKind::text, {100, 100});
    text->text = "Hello";
    auto right = TextResizeGesture::begin(*text, TextResizeHandle::right);
    right.apply(*text, {5000, 100}, bounds);
    EXPECT_EQ(text->textWidth, 900);
    right.apply(*text, {50, 100}, bounds);
    EXPECT_EQ(text->textWidth, 20);

    auto shrink = makeItem(PaintKind::text, {100, 100});
    shrink->text = "Hello";
    TextResizeGesture::begin(*shrink, TextResizeHandle::bottomRight).apply(*shrink, {100, 100}, bounds);
    EXPECT_DOUBLE_EQ(shrink->fontSize, 8);
    EXPECT_GE(shrink->textWidth, 20);

    auto badge = makeItem(PaintKind::number, {960, 400});
    badge->text = "1";
    TextResizeGesture::begin(*badge, TextResizeHandle::topRight).apply(*badge, {5000, -5000}, bounds);
    EXPECT_LE(badge->fontSize, 144);
    EXPECT_LE(badge->badgeRect().right(), bounds.right() + 1e-9);

    auto sticker = makeItem(PaintKind::sticker, {100, 100});
    TextResizeGesture::begin(*sticker, TextResizeHandle::bottomRight).apply(*sticker, {5000, 5000}, bounds);
    EXPECT_DOUBLE_EQ(sticker->stickerSize, 512);
    EXPECT_EQ(sticker->points[0], QPointF(100, 100)); // the anchor corner stays
    TextResizeGesture::begin(*sticker, TextResizeHandle::bottomRight).apply(*sticker, {0, 0}, bounds);
    EXPECT_DOUBLE_EQ(sticker->stickerSize, 16);
    auto tiny = makeItem(PaintKind::sticker, {100, 100});
    tiny->stickerSize = 10;
    TextResizeGesture::begin(*tiny, TextResizeHandle::bottomRight).apply(*tiny, {0, 0}, bounds);
    EXPECT_DOUBLE_EQ(tiny->stickerSize, 10);
    auto turned = makeItem(PaintKind::sticker, {700, 500});
    turned->stickerRotation = 30;
    TextResizeGesture::begin(*turned, TextResizeHandle::bottomRight).apply(*turned, {5000, 5000}, bounds);
    const QRectF turnedBounds = turned->bounds();
    EXPECT_LE(turnedBounds.right(), bounds.right() + 1e-6);
    EXPECT_LE(turnedBounds.bottom(), bounds.bottom() + 1e-6);

    auto spot = makeItem(PaintKind::spotlight, {100, 100}, QPointF{200, 200});
    TextResizeGesture::begin(*spot, TextResizeHandle::topLeft).apply(*spot, {500, 500}, bounds);
    EXPECT_EQ(spot->points, (std::vector<QPointF>{{188, 188}, {200, 200}}));
}

TEST(NoteInkColours, CodesMatchingAndDarkVariants) {
    EXPECT_EQ(NoteInks::matching(QColor(0x3d, 0x3d, 0x3d)), NoteInk::charcoal);
    QColor translucent(0x3d, 0x3d, 0x3d);
    translucent.setAlphaF(0.99f);
    EXPECT_FALSE(NoteInks::matching(translucent));
    EXPECT_FALSE(NoteInks::matching(QColor::fromRgbF(0x3d / 255.0f + 0.0039f, 0x3d / 255.0f, 0x3d / 255.0f)));
    EXPECT_FALSE(NoteInks::matching(NoteInks::colorFromCode("#292e30"))); // automatic is skipped
    EXPECT_EQ(NoteInks::codeColor(NoteInk::black, true), QColor::fromRgbF(1, 1, 1));
    EXPECT_EQ(NoteInks::codeColor(NoteInk::black, false), QColor::fromRgbF(0, 0, 0));
    struct Case {
        const char *code;
        QRgb rgb;
    } cases[] = {{"#6b6b6b", 0xff6b6b6b}, {"#6B6B6B", 0xff6b6b6b},  {"#", 0xff000000},
                 {"#zz0000", 0xff000000}, {"#1ff0000", 0xffff0000}, {"#123456789", 0xff000000}};
    for (const auto &c : cases) EXPECT_EQ(NoteInks::colorFromCode(c.code).rgba(), c.rgb) << c.code;
}

// Keys are read from the symbol the keymap in use gives: a virtual keyboard
// with a keymap of its own (wtype, on-screen keyboards) puts its first key
// at Escape's place (X key code 9), and that key is not Escape. Letters of
// other scripts keep their place, so Ctrl and the key of "a" on a Cyrillic
// layout still selects everything.
TEST(AnnotationKeys, SymbolsOfTheKeymapInUseAndPlacesForOtherScripts) {
    constexpr quint32 escapePlace = 9, aPlace = 38, qPlace = 24, returnPlace = 36;
    const struct {
        const char *name;
        int key;
        quint32 place;
        QString text;
        std::optional<quint16> expected;
    } cases[] = {
        {"Escape at its place", Qt::Key_Escape, escapePlace, QStringLiteral("\x1b"), keyEscape},
        {"Escape made without a place", Qt::Key_Escape, 0, QString(), keyEscape},
        {"x at Escape's place", Qt::Key_X, escapePlace, QStringLiteral("x"), std::nullopt},
        {"Shift at Escape's place", Qt::Key_Shift, escapePlace, QString(), std::nullopt},
        {"a at Escape's place", Qt::Key_A, escapePlace, QStringLiteral("a"), keyA},
        {"Return at Escape's place", Qt::Key_Return, escapePlace, QStringLiteral("\r"), keyReturn},
        {"a 1 at Escape's place", Qt::Key_1, escapePlace, QStringLiteral("1"), std::nullopt},
        {"a on a French layout, at q's place", Qt::Key_A, qPlace, QStringLiteral("a"), keyA},
        {"Cyrillic ef at a's place", 0x0444, aPlace, QStringLiteral("\u0444"), keyA},
        {"Greek alpha at a's place", 0x03b1, aPlace, QStringLiteral("\u03b1"), keyA},
        {"Cyrillic ef made without a place", 0x0444, 0, QStringLiteral("\u0444"), std::nullopt},
        {"Escape at Return's place", Qt::Key_Escape, returnPlace, QString(), keyEscape},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier, c.place, 0, 0, c.text);
        EXPECT_EQ(annotationKeyCode(&event), c.expected);
    }
}
