// Watermark styles: the stored JSON form, limits, presets, the last-style
// store, logo files, the tiling grid, drawing, the brand stamps against
// golden images, the preview canvas's gestures and the editor's verdicts.

#include "image/image_editor/image_editor_watermark.h"
#include "image/tests/test_projects.h"
#include "watermark/brand_stamp.h"
#include "image/watermark/brand_stamp_picker.h"
#include "image/watermark/watermark_canvas.h"
#include "image/watermark/watermark_editor_controller.h"
#include "image/watermark/watermark_editor_model.h"
#include "image/watermark/watermark_editor_view.h"
#include "watermark/watermark_style.h"
#include "image/document/image_document.h"
#include "image/image_editor/image_editor_model.h"
#include "image/render/image_composition.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

QByteArray pngBytes(int w, int h, QColor color = QColor(20, 120, 200)) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage drawn(const std::optional<WatermarkStyle> &style, QSize size = QSize(200, 120)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    WatermarkStyle::draw(style, p, QSizeF(size));
    p.end();
    return image;
}

bool blank(const QImage &image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

struct Store {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST(WatermarkStyle, StoredFormHasTwelveKeysInOrderAndDecodesStrictly) {
    WatermarkStyle style;
    EXPECT_EQ(style.encode(), QByteArray("{\"content\":\"文字\",\"text\":\"Tessaron\",\"opacity\":0.35,\"angle\":0,"
                                         "\"scale\":0.32,\"center\":[0.78,0.9],\"tiled\":false,\"spacing\":0.65,"
                                         "\"light\":false,\"enabled\":true}"));
    style.content = WatermarkContent::stamp;
    style.stamp = BrandStamp::label;
    style.logo = QByteArray("\xfb\xff\xfe", 3); // Base64 "+//+"
    const QByteArray full = style.encode();
    EXPECT_TRUE(full.startsWith("{\"content\":\"brandStamp\",\"text\":\"Tessaron\",\"logo\":\"+\\/\\/+\","
                                "\"stamp\":\"label\",\"opacity\""))
        << full.constData();
    EXPECT_EQ(WatermarkStyle::decode(full), style);
    for (WatermarkContent content : WatermarkContents::allCases()) {
        WatermarkStyle s;
        s.content = content;
        EXPECT_EQ(WatermarkStyle::decode(s.encode()), s);
    }
    EXPECT_EQ(WatermarkContents::rawValue(WatermarkContent::logo), QStringLiteral("Logo 图片"));

    const QByteArray plain = WatermarkStyle().encode();
    struct Case {
        const char *what;
        QByteArray from, to;
        bool decodes;
    };
    const Case cases[] = {
        {"no light", ",\"light\":false", "", false},
        {"no text", "\"text\":\"Tessaron\",", "", false},
        {"content by case name", "\"文字\"", "\"text\"", false},
        {"stamp capitalised", "\"tiled\"", "\"stamp\":\"Round\",\"tiled\"", false},
        {"stamp round", "\"tiled\"", "\"stamp\":\"round\",\"tiled\"", true},
        {"opacity as text", "0.35", "\"0.35\"", false},
        {"centre of three", "[0.78,0.9]", "[0.78,0.9,1]", false},
        {"out of range still decodes", "\"scale\":0.32", "\"scale\":9", true},
    };
    for (const Case &c : cases) {
        QByteArray bytes = plain;
        bytes.replace(c.from, c.to);
        ASSERT_NE(bytes, plain) << c.what;
        EXPECT_EQ(WatermarkStyle::decode(bytes).has_value(), c.decodes) << c.what;
    }
}

TEST(WatermarkStyle, LimitsAndApplicability) {
    struct Case {
        const char *what;
        std::function<void(WatermarkStyle &)> edit;
        bool valid;
    };
    const Case cases[] = {
        {"100 characters", [](WatermarkStyle &s) { s.text = QString(100, 'a'); }, true},
        {"101 characters", [](WatermarkStyle &s) { s.text = QString(101, 'a'); }, false},
        {"100 family emoji", [](WatermarkStyle &s) { s.text = QStringLiteral("👨‍👩‍👧").repeated(100); },
         true},
        {"101 family emoji", [](WatermarkStyle &s) { s.text = QStringLiteral("👨‍👩‍👧").repeated(101); },
         false},
        {"edges",
         [](WatermarkStyle &s) {
             s.opacity = 1;
             s.angle = -180;
             s.scale = 1.4;
             s.spacing = 0.2;
             s.center = {0, 1};
         },
         true},
        {"other edges",
         [](WatermarkStyle &s) {
             s.opacity = 0;
             s.angle = 180;
             s.scale = 0.05;
             s.spacing = 2;
             s.center = {1, 0};
         },
         true},
        {"opacity 1.5", [](WatermarkStyle &s) { s.opacity = 1.5; }, false},
        {"angle NaN", [](WatermarkStyle &s) { s.angle = kNaN; }, false},
        {"scale infinite", [](WatermarkStyle &s) { s.scale = kInf; }, false},
        {"centre NaN",
         [](WatermarkStyle &s) {
             s.center = {kNaN, 0.5};
         },
         false},
        {"spacing 0.1", [](WatermarkStyle &s) { s.spacing = 0.1; }, false},
        {"logo of 1,500,000 bytes", [](WatermarkStyle &s) { s.logo = QByteArray(1'500'000, 'x'); }, true},
        {"logo of 1,500,001 bytes", [](WatermarkStyle &s) { s.logo = QByteArray(1'500'001, 'x'); }, false},
    };
    for (const Case &c : cases) {
        WatermarkStyle s;
        c.edit(s);
        EXPECT_EQ(s.isValid(), c.valid) << c.what;
    }

    WatermarkStyle blankText;
    blankText.text = QStringLiteral(" \n\t ");
    EXPECT_TRUE(blankText.isValid());
    EXPECT_FALSE(blankText.isApplicable());
    WatermarkStyle logo;
    logo.content = WatermarkContent::logo;
    EXPECT_FALSE(logo.isApplicable());
    logo.logo = pngBytes(769, 10);
    EXPECT_FALSE(logo.isApplicable());
    logo.logo = pngBytes(768, 10);
    EXPECT_TRUE(logo.isApplicable());
    EXPECT_TRUE(WatermarkStyle::stampPreset(BrandStamp::round).isApplicable());
}

TEST(WatermarkStyle, PresetsAndTheLastStyleStore) {
    EXPECT_EQ(WatermarkStyle::preset(QStringLiteral("署名")), WatermarkStyle());
    const WatermarkStyle internal = WatermarkStyle::preset(QStringLiteral("内部资料"));
    EXPECT_TRUE(internal.tiled);
    EXPECT_EQ(internal.angle, -30);
    EXPECT_EQ(internal.center, QPointF(0.5, 0.5));
    const WatermarkStyle draft = WatermarkStyle::preset(QStringLiteral("草稿预览"));
    EXPECT_EQ(draft.scale, 0.48);
    EXPECT_FALSE(draft.tiled);
    const WatermarkStyle square = WatermarkStyle::stampPreset(BrandStamp::square);
    EXPECT_EQ(square.angle, -9);
    EXPECT_EQ(square.scale, 0.26);
    EXPECT_EQ(square.opacity, 0.78);
    EXPECT_EQ(square.center, QPointF(0.78, 0.78));
    const WatermarkStyle label = WatermarkStyle::stampPreset(BrandStamp::label);
    EXPECT_EQ(label.angle, -12);
    EXPECT_EQ(label.scale, 0.38);

    Store store;
    EXPECT_FALSE(WatermarkStyle::hasLastStyle(store.defaults));
    WatermarkStyle blank;
    blank.text = QStringLiteral("   ");
    blank.saveAsLast(store.defaults);
    EXPECT_FALSE(WatermarkStyle::hasLastStyle(store.defaults));
    label.saveAsLast(store.defaults);
    EXPECT_EQ(platform::Settings::watermarkLastStyle.stored(store.defaults), label.encode());
    EXPECT_EQ(WatermarkStyle::loadLast(store.defaults), label);

    platform::Settings::watermarkLastStyle.write("{not json", store.defaults);
    EXPECT_TRUE(WatermarkStyle::hasLastStyle(store.defaults));
    EXPECT_EQ(WatermarkStyle::loadLast(store.defaults), WatermarkStyle());
    // Too large to be decoded at all, though it would be a valid style.
    QByteArray padded = label.encode();
    padded.insert(padded.size() - 1, ",\"pad\":\"" + QByteArray(2'100'000, 'x') + "\"");
    ASSERT_TRUE(WatermarkStyle::decode(padded).has_value());
    platform::Settings::watermarkLastStyle.write(padded, store.defaults);
    EXPECT_EQ(WatermarkStyle::loadLast(store.defaults), WatermarkStyle());
}

TEST(WatermarkStyle, LogoFiles) {
    QTemporaryDir dir;
    const auto invalid = [](const QString &path) {
        try {
            WatermarkStyle::logoData(path);
        } catch (const WatermarkLogoError &) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(invalid(dir.path()));
    QFile text(dir.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    EXPECT_TRUE(invalid(text.fileName()));
    QFile huge(dir.filePath("huge.png"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(60'000'000)); // sparse
    huge.close();
    EXPECT_TRUE(invalid(huge.fileName()));
    EXPECT_THROW(WatermarkStyle::logoData(dir.filePath("missing.png")), Error);

    QImage drawing(4000, 3000, QImage::Format_RGB32);
    drawing.fill(Qt::white);
    QPainter(&drawing).fillRect(0, 0, 2000, 1500, Qt::red);
    const QString path = dir.filePath("logo.png");
    ASSERT_TRUE(drawing.save(path));
    const QByteArray bytes = WatermarkStyle::logoData(path);
    const QImage logo = WatermarkStyle::logoImage(bytes);
    EXPECT_EQ(logo.size(), QSize(768, 576));
    EXPECT_EQ(QColor(logo.pixel(10, 10)), QColor(Qt::red));
    EXPECT_TRUE(WatermarkStyle::logoImage(QByteArray("junk")).isNull());

    // The editor model takes a good file as its logo and reports a bad one.
    WatermarkEditorModel model(WatermarkStyle(), QImage(), QSizeF(100, 100));
    model.adoptLogoFile(text.fileName());
    EXPECT_FALSE(model.message().isEmpty());
    EXPECT_EQ(model.style(), WatermarkStyle());
    model.adoptLogoFile(path);
    EXPECT_TRUE(model.message().isEmpty());
    EXPECT_EQ(model.style().content, WatermarkContent::logo);
    EXPECT_EQ(model.style().logo, bytes);
}

TEST(WatermarkDrawing, TilingGridOfTheWorkedExample) {
    WatermarkStyle style = WatermarkStyle::stampPreset(BrandStamp::label);
    style.angle = 0;
    style.center = {0.5, 0.5};
    style.tiled = true;
    const QSizeF canvas(1000, 600);
    const QSizeF mark = style.markSize(canvas);
    EXPECT_NEAR(mark.width(), 228, 1e-9);
    EXPECT_NEAR(mark.height(), 228 / 2.15, 1e-9);
    const auto centres = watermarkTileCentres(style, canvas, mark, QRectF(0, 0, 1000, 600));
    ASSERT_EQ(centres.size(), 25u);
    const double xs[] = {-252.4, 123.8, 500, 876.2, 1252.4};
    const double ys[] = {-262.05, 18.98, 300, 581.02, 862.05};
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 5; ++column) {
            EXPECT_NEAR(centres[size_t(row * 5 + column)].x(), xs[column], 0.01);
            EXPECT_NEAR(centres[size_t(row * 5 + column)].y(), ys[row], 0.01);
        }

    // A quarter of the canvas visible: only the cells near it.
    const auto quarter = watermarkTileCentres(style, canvas, mark, QRectF(0, 0, 500, 300));
    EXPECT_EQ(quarter.size(), 16u); // columns and rows 0 to 3

    // Turned a quarter, the columns are spaced by the mark height plus the spacing of widths.
    style.angle = 90;
    const auto turned = watermarkTileCentres(style, canvas, mark, QRectF(0, 0, 1000, 600));
    ASSERT_GE(turned.size(), 2u);
    EXPECT_NEAR(turned[1].x() - turned[0].x(), mark.height() + 0.65 * mark.width(), 1e-6);

    // On a tiny canvas marks are at least 1 x 1 and the steps stand.
    WatermarkStyle tiny;
    tiny.tiled = true;
    const QSizeF small = tiny.markSize(QSizeF(10, 10));
    EXPECT_GE(small.width(), 1);
    EXPECT_GE(small.height(), 1);
    EXPECT_FALSE(watermarkTileCentres(tiny, QSizeF(10, 10), small, QRectF(0, 0, 10, 10)).empty());
}

TEST(WatermarkDrawing, MarkSizesAndWhatDrawsNothing) {
    WatermarkStyle text;
    text.text = QStringLiteral("Tessaron Watermark");
    text.scale = 1.4;
    const QSizeF wide = text.markSize(QSizeF(1000, 600));
    EXPECT_NEAR(wide.width(), 840, 1e-9); // a long text's aspect is above 1.47
    text.text = QStringLiteral("'");
    const QSizeF narrow = text.markSize(QSizeF(1000, 600));
    EXPECT_NEAR(narrow.width() / narrow.height(), 0.2, 1e-9);
    EXPECT_NEAR(narrow.width(), 570 * 0.2, 1e-9);
    WatermarkStyle logo;
    logo.content = WatermarkContent::logo;
    logo.logo = pngBytes(200, 100);
    EXPECT_NEAR(logo.markSize(QSizeF(1000, 600)).width() / logo.markSize(QSizeF(1000, 600)).height(), 2, 1e-9);

    WatermarkStyle visible;
    visible.opacity = 1;
    visible.center = {0.5, 0.5};
    EXPECT_FALSE(blank(drawn(visible)));
    WatermarkStyle off = visible;
    off.enabled = false;
    WatermarkStyle overOpaque = visible;
    overOpaque.opacity = 1.5;
    WatermarkStyle spaces = visible;
    spaces.text = QStringLiteral("   ");
    for (const WatermarkStyle &s : {off, overOpaque, spaces}) EXPECT_TRUE(blank(drawn(s)));
    EXPECT_TRUE(blank(drawn(std::nullopt)));
    QImage flat(10, 10, QImage::Format_ARGB32_Premultiplied);
    flat.fill(Qt::transparent);
    QPainter p(&flat);
    WatermarkStyle::draw(visible, p, QSizeF(0, 500));
    p.end();
    EXPECT_TRUE(blank(flat));

    // Light turns a text white and leaves a stamp alone.
    WatermarkStyle white = visible;
    white.light = true;
    white.scale = 1.4;
    const QImage whiteText = drawn(white, QSize(600, 400));
    bool sawWhite = false;
    for (int y = 0; y < whiteText.height() && !sawWhite; ++y)
        for (int x = 0; x < whiteText.width(); ++x)
            if (qAlpha(whiteText.pixel(x, y)) > 200 && qRed(whiteText.pixel(x, y)) > 240) {
                sawWhite = true;
                break;
            }
    EXPECT_TRUE(sawWhite);
    WatermarkStyle stamp = WatermarkStyle::stampPreset(BrandStamp::round);
    WatermarkStyle lightStamp = stamp;
    lightStamp.light = true;
    EXPECT_EQ(drawn(stamp), drawn(lightStamp));
    WatermarkStyle absent = stamp;
    absent.stamp.reset();
    EXPECT_EQ(drawn(absent), drawn(stamp));
}

// The stamps at thumbnail size, compared with images made once by this code
// (TESSARON_WRITE_GOLDEN=1 rewrites them).
TEST(BrandStamps, MatchTheirGoldenImages) {
    for (BrandStamp stamp : BrandStamps::allCases()) {
        const QSize size(256, int(std::lround(256 / BrandStamps::aspectRatio(stamp))));
        const auto render = [&] {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            BrandStamps::draw(stamp, p, QRectF(QPointF(0, 0), QSizeF(size)));
            p.end();
            return image;
        };
        const QImage image = render();
        EXPECT_EQ(image, render()) << "the wear differs between two draws";
        const QString golden =
            QStringLiteral(TESSARON_SOURCE_DIR "/image/tests/data/stamp_%1.png").arg(BrandStamps::rawValue(stamp));
        if (qEnvironmentVariableIsSet("TESSARON_WRITE_GOLDEN")) {
            ASSERT_TRUE(image.save(golden));
            continue;
        }
        const QImage expected = QImage(golden).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(expected.size(), image.size()) << golden.toStdString();
        // Anti-aliased edges may differ by a step; the art and its wear may not.
        int differing = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = image.pixel(x, y), b = expected.pixel(x, y);
                if (std::abs(qAlpha(a) - qAlpha(b)) > 24 || std::abs(qRed(a) - qRed(b)) > 24) ++differing;
            }
        EXPECT_LT(differing, size.width() * size.height() / 500) << golden.toStdString();
    }
}

TEST(BrandStamps, WearErasesOnlyTheInkAndTheTextureIsSeeded) {
    const BrandStamps::WearTexture wear = BrandStamps::wearTexture();
    EXPECT_EQ(wear.specks.elementCount() > 14000, true);
    const QRectF bounds = wear.specks.boundingRect() | wear.blots.boundingRect();
    EXPECT_GT(bounds.width(), 480);
    EXPECT_LT(bounds.right(), 530);
    for (const QString raw : {"round", "square", "label"}) EXPECT_TRUE(BrandStamps::fromRawValue(raw));
    EXPECT_FALSE(BrandStamps::fromRawValue(QStringLiteral("Round")));

    // Over a coloured ground the worn specks show the ground, never a hole.
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 160, 60));
    QPainter p(&image);
    BrandStamps::draw(BrandStamp::square, p, QRectF(0, 0, 256, 256));
    p.end();
    int ink = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 255);
            if (qRed(image.pixel(x, y)) > 120) ++ink;
        }
    EXPECT_GT(ink, 2000);
    // A label in a square is stretched, not cut.
    QImage square(100, 100, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter q(&square);
    BrandStamps::draw(BrandStamp::label, q, QRectF(0, 0, 100, 100));
    q.end();
    EXPECT_GT(qAlpha(square.pixel(50, 5)), 0); // the outer frame near the top edge
    EXPECT_EQ(BrandStampThumbnail::stampRect(BrandStamp::round, QSizeF(75, 68)).size(), QSizeF(54, 54));
    EXPECT_NEAR(BrandStampThumbnail::stampRect(BrandStamp::label, QSizeF(75, 68)).width(), 61, 1e-9);
}

TEST(WatermarkCanvas, DragsMoveTurnAndScaleTheMark) {
    WatermarkCanvas canvas;
    canvas.resize(872, 684); // a scale of 1: the canvas 800 x 600 at (36, 42)
    canvas.setImage(QImage(800, 600, QImage::Format_RGB32));
    WatermarkStyle style = WatermarkStyle::stampPreset(BrandStamp::round);
    style.angle = 0;
    style.center = {0.5, 0.5};
    canvas.setStyle(style);
    std::vector<WatermarkStyle> told;
    canvas.changed = [&](const WatermarkStyle &s) { told.push_back(s); };
    EXPECT_DOUBLE_EQ(canvas.canvasLayout().scale, 1);
    const QPoint centre(36 + 400, 42 + 300);

    // Move beyond the edge pins the centre; Escape restores the press state.
    QTest::mousePress(&canvas, Qt::LeftButton, {}, centre);
    QTest::mouseMove(&canvas, centre + QPoint(2000, 0));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().center, QPointF(1, 0.5));
    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_EQ(told.back(), style);
    EXPECT_FALSE(canvas.gesture());
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, centre);

    // Turning from the handle: 43 degrees snaps to 45, 41.9 stays.
    const QPointF handle = canvas.rotationHandle();
    const double r = QLineF(QPointF(centre), handle).length();
    const auto at = [&](double degrees) {
        const double a = (degrees - 90) * M_PI / 180;
        return QPoint(int(std::lround(centre.x() + r * std::cos(a))), int(std::lround(centre.y() + r * std::sin(a))));
    };
    QTest::mousePress(&canvas, Qt::LeftButton, {}, handle.toPoint());
    ASSERT_EQ(canvas.gesture(), WatermarkCanvas::Gesture::rotate);
    QTest::mouseMove(&canvas, at(43));
    EXPECT_EQ(told.back().angle, 45);
    QTest::mouseMove(&canvas, at(30));
    EXPECT_NEAR(told.back().angle, 30, 0.5);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, at(30));
    EXPECT_FALSE(canvas.gesture());

    // Scaling from the corner handle; far away the scale stops at 1.4.
    canvas.setStyle(style);
    const QPoint corner = canvas.scaleHandle().toPoint();
    QTest::mousePress(&canvas, Qt::LeftButton, {}, corner);
    ASSERT_EQ(canvas.gesture(), WatermarkCanvas::Gesture::scale);
    QTest::mouseMove(&canvas, centre + (corner - centre) * 2);
    EXPECT_NEAR(told.back().scale, style.scale * 2, 0.01);
    QTest::mouseMove(&canvas, centre + (corner - centre) * 40);
    EXPECT_EQ(told.back().scale, 1.4);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, corner);

    // Nine points outside the mark starts nothing; a disabled style ignores presses.
    canvas.setStyle(style);
    const double half = style.markSize(QSizeF(800, 600)).width() / 2;
    QTest::mousePress(&canvas, Qt::LeftButton, {}, centre - QPoint(int(half) + 10, 0));
    EXPECT_FALSE(canvas.gesture());
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, centre);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, centre - QPoint(int(half) + 6, 0));
    EXPECT_EQ(canvas.gesture(), WatermarkCanvas::Gesture::move);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, centre);
    WatermarkStyle off = style;
    off.enabled = false;
    canvas.setStyle(off);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(canvas.gesture());
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, centre);

    canvas.resize(20, 20);
    EXPECT_GT(canvas.canvasLayout().scale, 0);
}

TEST(WatermarkEditor, ModelViewRulesAndOneVerdict) {
    EXPECT_EQ(WatermarkEditorView::storedText(QStringLiteral("a\nb")), QStringLiteral("a b"));
    EXPECT_EQ(WatermarkEditorView::storedText(QString(150, 'x')).size(), 100);
    EXPECT_EQ(WatermarkEditorView::transparencyPercent(0.35), 65);
    EXPECT_EQ(WatermarkEditorView::transparencyPercent(0.995), 1);

    platform::Settings::watermarkLastStyle.remove();
    {
        WatermarkEditorModel fresh(std::nullopt, QImage(), QSizeF(10, 10));
        EXPECT_FALSE(fresh.existing());
        EXPECT_EQ(fresh.style(), WatermarkStyle());
        WatermarkStyle off;
        off.enabled = false;
        WatermarkEditorModel given(off, QImage(), QSizeF(10, 10));
        EXPECT_TRUE(given.existing());
        EXPECT_FALSE(given.style().enabled);
    }

    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::lightGray);
    int completions = 0, dismissals = 0;
    std::optional<WatermarkStyle> verdict;
    auto *editor = new WatermarkEditorController(
        std::nullopt, picture, QSizeF(400, 300), nullptr,
        [&](std::optional<WatermarkStyle> s) {
            ++completions;
            verdict = s;
        },
        [&] { ++dismissals; });
    editor->present();
    EXPECT_EQ(WatermarkEditorController::openEditors().size(), 1u);
    auto *removeButton = editor->findChild<QAbstractButton *>(QStringLiteral("watermark.remove"));
    ASSERT_NE(removeButton, nullptr);
    EXPECT_TRUE(removeButton->isHidden()); // no watermark to remove

    // The stamp tab on a style without a stamp takes the round stamp preset.
    auto *stampTab = editor->findChild<QAbstractButton *>(QStringLiteral("watermark.content.brandStamp"));
    ASSERT_NE(stampTab, nullptr);
    stampTab->click();
    EXPECT_EQ(editor->model()->style(), WatermarkStyle::stampPreset(BrandStamp::round));
    editor->findChild<QAbstractButton *>(QStringLiteral("watermark.content.文字"))->click();
    EXPECT_EQ(editor->model()->style().content, WatermarkContent::text);
    EXPECT_EQ(editor->model()->style().angle, -12);
    editor->findChild<QAbstractButton *>(QStringLiteral("watermark.stamp.square"))->click();
    const WatermarkStyle chosen = editor->model()->style();
    EXPECT_EQ(chosen, WatermarkStyle::stampPreset(BrandStamp::square));

    auto *apply = editor->findChild<QAbstractButton *>(QStringLiteral("watermark.apply"));
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    editor->apply(chosen); // a second press before the panel is gone
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(verdict, chosen);
    EXPECT_TRUE(WatermarkEditorController::openEditors().empty());
    EXPECT_EQ(WatermarkStyle::loadLast(), chosen);

    // Remove hands back nothing and keeps the last style; cancel hands back nothing at all.
    completions = dismissals = 0;
    editor = new WatermarkEditorController(
        WatermarkStyle(), picture, QSizeF(400, 300), nullptr,
        [&](std::optional<WatermarkStyle> s) {
            ++completions;
            verdict = s;
        },
        [&] { ++dismissals; });
    editor->present();
    editor->findChild<QAbstractButton *>(QStringLiteral("watermark.remove"))->click();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(verdict.has_value());
    EXPECT_EQ(WatermarkStyle::loadLast(), chosen);
    completions = dismissals = 0;
    editor = new WatermarkEditorController(
        std::nullopt, picture, QSizeF(400, 300), nullptr, [&](std::optional<WatermarkStyle>) { ++completions; },
        [&] { ++dismissals; });
    editor->present();
    // Escape from the text field, which does not take it, cancels the panel.
    QTest::keyClick(editor->findChild<QWidget *>(QStringLiteral("watermark.text")), Qt::Key_Escape);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(WatermarkEditorController::openEditors().empty());

    // A parent window that closes takes the editor with it, without a verdict.
    completions = dismissals = 0;
    auto parent = std::make_unique<QWidget>();
    parent->show();
    editor = new WatermarkEditorController(
        std::nullopt, picture, QSizeF(400, 300), parent.get(), [&](std::optional<WatermarkStyle>) { ++completions; },
        [&] { ++dismissals; });
    editor->present();
    parent->close();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(WatermarkEditorController::openEditors().empty());
    platform::Settings::watermarkLastStyle.remove();
}

// The image editor as an opener: the rendered document goes to the editor,
// the style handed back becomes the document's watermark in one undo step, and
// the panel's dismissal ends the busy state; a document changed meanwhile
// keeps its watermark and says why.
TEST(WatermarkEditor, ImageEditorOpensItForTheWholeDocument) {
    ImagePiece piece = makeImagePiece({40, 30}, "a");
    QImage pixels(40, 30, QImage::Format_ARGB32);
    pixels.fill(Qt::darkCyan);
    ImageEditorModel model(ImageDocument::make({piece}, "T"), {{piece.id, pixels}}, false, nullptr,
                           tessaron::testing::testProjects(), tessaron::testing::testOcr());
    model.setCanvas(
        {[] {}, [](const QImage &, const std::vector<PaintSnapshot> &, const QSizeF &) {}, [](bool, bool) {}});
    QWidget window;
    window.show();
    const auto open = [&] {
        model.watermark().openWatermarkEditor(&window);
        EXPECT_TRUE(model.busy());
        EXPECT_TRUE(QTest::qWaitFor([] { return WatermarkEditorController::openEditors().size() == 1; }, 10000));
        return WatermarkEditorController::openEditors().front();
    };
    WatermarkEditorController *editor = open();
    EXPECT_FALSE(editor->model()->image().isNull());
    EXPECT_EQ(editor->model()->size(), ImageComposition::layout(model.document()).size);
    const size_t steps = model.history().past.size();
    const WatermarkStyle stamp = WatermarkStyle::stampPreset(BrandStamp::label);
    editor->apply(stamp);
    EXPECT_EQ(model.document().watermark, stamp);
    EXPECT_EQ(model.history().past.size(), steps + 1);
    EXPECT_FALSE(model.busy());

    editor = open();
    EXPECT_TRUE(editor->model()->existing());
    model.updateDocument(false, [](ImageDocument &d) { d.gap = 3; });
    editor->apply(std::nullopt);
    EXPECT_EQ(model.document().watermark, stamp);
    EXPECT_EQ(model.status(), L10n::image(ImageUIKey::error_changedWatermark));
    EXPECT_FALSE(model.busy());
    platform::Settings::watermarkLastStyle.remove();
}

// At the widths the window takes (its minimum up to wide), every control of
// the right column is whole inside the column: none is cut at its right edge.
TEST(WatermarkEditor, TheControlsColumnIsNeverClipped) {
    QImage image(1200, 800, QImage::Format_ARGB32);
    image.fill(Qt::white);
    for (const bool text : {true, false}) {
        std::optional<WatermarkStyle> style = WatermarkStyle::preset(WatermarkEditorView::presetNames().front());
        if (!text) style->content = WatermarkContent::logo;
        WatermarkEditorModel model(style, image, QSizeF(1200, 800));
        for (const int width : {820, 1000, 1050, 1100, 1400}) {
            WatermarkEditorView view(&model, {});
            view.resize(width, 610);
            view.show();
            QCoreApplication::processEvents();
            auto *controls = view.findChild<QWidget *>(QStringLiteral("watermark.controls"));
            ASSERT_NE(controls, nullptr);
            auto *scroll = qobject_cast<QScrollArea *>(controls->parentWidget()->parentWidget());
            ASSERT_NE(scroll, nullptr);
            const int visible = scroll->viewport()->width();
            for (QWidget *w : controls->findChildren<QWidget *>()) {
                if (!w->isVisibleTo(&view) || qobject_cast<QScrollBar *>(w)) continue;
                const int right = w->mapTo(controls, QPoint(w->width(), 0)).x();
                EXPECT_LE(right, visible)
                    << width << " " << w->metaObject()->className() << " " << w->objectName().toStdString();
            }
        }
    }
}
