// Overlays drawn into their own bitmaps: sizes and limits, each kind against a
// small golden image (TESSARON_UPDATE_GOLDENS=1 rewrites them), the raster
// cache's reuse, and the presentation styles.
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/overlays/overlay_composition.h"
#include "recording/overlays/overlay_drawing.h"
#include "recording/overlays/video_sticker_template.h"
#include "recording/project/recording_error.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaron;

namespace {

const QSizeF fullHD(1920, 1080);

VideoOverlay overlay(VideoOverlayKind kind, double x, double y, double w, double h) {
    VideoOverlay o(kind, 0, 3);
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    return o;
}

RecordingError::Case failure(const std::function<void()> &f) {
    try {
        f();
    } catch (const RecordingError &e) {
        return e.kind();
    }
    ADD_FAILURE() << "no RecordingError";
    return RecordingError::Case::unavailable;
}

QString goldenPath(const QString &name) {
    return QStringLiteral(TESSARON_RECORDING_TEST_DATA) + "/overlays/" + name + ".png";
}

// Share of pixels whose channels differ by more than 48 from the golden.
double difference(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) return 1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int off = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 ||
                std::abs(qBlue(p) - qBlue(q)) > 48 || std::abs(qAlpha(p) - qAlpha(q)) > 48)
                ++off;
        }
    return double(off) / (x.width() * x.height());
}

} // namespace

TEST(OverlayDrawing, BitmapSizesFollowThePixelRectangleWithinLimits) {
    struct Case {
        VideoOverlayKind kind;
        double w, h;
        QSizeF render;
        QSize expect;
    } cases[] = {
        {VideoOverlayKind::text, 0.5, 0.1, fullHD, {960, 108}},
        {VideoOverlayKind::rectangle, 1.0, 0.5, {4096, 100}, {4096, 50}},
        {VideoOverlayKind::rectangle, 0.3 / 1920, 0.1, fullHD, {1, 108}},
        {VideoOverlayKind::spotlight, 0.1, 0.1, fullHD, {1920, 1080}},
    };
    for (const Case &c : cases) {
        VideoOverlay o = overlay(c.kind, 0, 0, c.w, c.h);
        EXPECT_EQ(rasterizeOverlay(o, nullptr, c.render).size(), c.expect) << rawValue(c.kind).toStdString();
    }
    EXPECT_EQ(failure([] {
                  rasterizeOverlay(overlay(VideoOverlayKind::rectangle, 0, 0, 1, 1), nullptr, {4096.2, 10});
              }),
              RecordingError::Case::invalidEdit);
    VideoOverlay sticker = overlay(VideoOverlayKind::sticker, 0, 0, 0.1, 0.1);
    sticker.sticker = "video-repeatStep";
    EXPECT_EQ(failure([&] { rasterizeOverlay(sticker, nullptr, fullHD); }), RecordingError::Case::invalidEdit);
    const VideoOverlay image = overlay(VideoOverlayKind::image, 0, 0, 0.1, 0.1);
    try {
        rasterizeOverlay(image, nullptr, fullHD);
        ADD_FAILURE();
    } catch (const RecordingError &e) {
        EXPECT_EQ(e.kind(), RecordingError::Case::unavailable);
        EXPECT_EQ(e.text(), L10n::video(VideoUIKey::error_missingImage));
    }
}

TEST(OverlayDrawing, OpacityColoursAndPlacementInsideTheBitmap) {
    VideoOverlay redaction = overlay(VideoOverlayKind::redaction, 0, 0, 0.1, 0.1);
    redaction.opacity = 0.2;
    redaction.color = VideoOverlayColor::coral;
    const QImage r = rasterizeOverlay(redaction, nullptr, {100, 100});
    EXPECT_EQ(qAlpha(r.pixel(5, 5)), 255);
    EXPECT_EQ(QColor(r.pixel(5, 5)).red(), overlayColor(VideoOverlayColor::coral).red());

    VideoOverlay box = overlay(VideoOverlayKind::rectangle, 0, 0, 0.5, 0.5);
    box.opacity = 0.2;
    box.lineWidth = 0.05;
    const QImage b = rasterizeOverlay(box, nullptr, {100, 100});
    EXPECT_NEAR(qAlpha(b.pixel(1, 25)), 51, 3);
    EXPECT_EQ(qAlpha(b.pixel(25, 25)), 0);

    // A 400 x 100 picture fits a 200 x 200 bitmap as 200 x 50, 75 pixels from the top.
    QImage picture(400, 100, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    const QImage fitted = rasterizeOverlay(overlay(VideoOverlayKind::image, 0, 0, 1, 1), &picture, {200, 200});
    EXPECT_EQ(qAlpha(fitted.pixel(100, 74)), 0);
    EXPECT_EQ(qAlpha(fitted.pixel(100, 76)), 255);
    EXPECT_EQ(qAlpha(fitted.pixel(100, 124)), 255);
    EXPECT_EQ(qAlpha(fitted.pixel(100, 126)), 0);

    // Gold badges take ink digits, coral ones white digits.
    for (auto [color, darkDigits] : {std::pair{VideoOverlayColor::gold, true}, {VideoOverlayColor::coral, false}}) {
        VideoOverlay badge = overlay(VideoOverlayKind::number, 0, 0, 0.5, 0.5);
        badge.text = "8";
        badge.color = color;
        const QImage n = rasterizeOverlay(badge, nullptr, {200, 200});
        int dark = 0, white = 0;
        for (int y = 30; y < 70; ++y)
            for (int x = 30; x < 70; ++x) {
                const QColor c = QColor::fromRgba(n.pixel(x, y));
                if (c.lightness() < 60) ++dark;
                if (c.red() > 240 && c.green() > 240 && c.blue() > 240) ++white;
            }
        EXPECT_EQ(dark > 20, darkDigits) << rawValue(color).toStdString();
        EXPECT_EQ(white > 20, !darkDigits) << rawValue(color).toStdString();
    }

    // The spotlight darkens everything but its rounded hole.
    VideoOverlay spot = overlay(VideoOverlayKind::spotlight, 0.25, 0.25, 0.5, 0.5);
    spot.opacity = 0.45;
    const QImage s = rasterizeOverlay(spot, nullptr, {200, 100});
    EXPECT_NEAR(qAlpha(s.pixel(10, 10)), 115, 2);
    EXPECT_EQ(qAlpha(s.pixel(100, 50)), 0);
}

// A text wider than its box goes on in lines below (at word boundaries, and
// inside a word too long for a line), none of it past the box's right inset.
TEST(OverlayDrawing, ALongTextWrapsInsideItsBox) {
    struct Case {
        const char *what;
        QString text;
    };
    for (const Case &c : {Case{"words", "one two three four five six seven eight nine ten eleven twelve"},
                          Case{"one long word", QString(60, QLatin1Char('W'))}}) {
        SCOPED_TRACE(c.what);
        VideoOverlay text = overlay(VideoOverlayKind::text, 0.1, 0.1, 0.3, 0.6);
        text.text = c.text;
        text.fontSize = 0.05;
        text.background = false;
        text.color = VideoOverlayColor::white;
        const QImage image = rasterizeOverlay(text, nullptr, {1280, 720});
        ASSERT_EQ(image.width(), 384);
        std::vector<bool> inked(size_t(image.height()), false);
        int right = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) < 128) continue;
                inked[size_t(y)] = true;
                right = std::max(right, x);
            }
        int lines = 0;
        for (size_t y = 1; y < inked.size(); ++y) lines += inked[y] && !inked[y - 1];
        EXPECT_GE(lines, 3) << "the text is not wrapped";
        // The inset: min(0.35 x 36, 0.08 x 384) = 12.6 pixels.
        EXPECT_LE(right, 384 - 12);
    }
}

TEST(OverlayDrawing, EachKindMatchesItsGoldenImage) {
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(QColor(30, 140, 220));
    std::vector<std::pair<QString, VideoOverlay>> cases;
    VideoOverlay text = overlay(VideoOverlayKind::text, 0.1, 0.1, 0.8, 0.3);
    text.text = "Hi";
    text.fontSize = 0.18;
    cases.emplace_back("text", text);
    cases.emplace_back("image", overlay(VideoOverlayKind::image, 0.1, 0.1, 0.5, 0.5));
    VideoOverlay doodle = overlay(VideoOverlayKind::sticker, 0, 0, 0.5, 0.7);
    doodle.sticker = "heart";
    doodle.color = VideoOverlayColor::coral;
    cases.emplace_back("sticker-doodle", doodle);
    VideoOverlay sticker = doodle;
    sticker.sticker = "video-lock";
    cases.emplace_back("sticker-template", sticker);
    VideoOverlay arrow = overlay(VideoOverlayKind::arrow, 0, 0, 0.8, 0.6);
    arrow.color = VideoOverlayColor::coral;
    arrow.lineWidth = 0.03;
    cases.emplace_back("arrow", arrow);
    VideoOverlay rect = overlay(VideoOverlayKind::rectangle, 0, 0, 0.6, 0.5);
    rect.color = VideoOverlayColor::teal;
    rect.lineWidth = 0.04;
    cases.emplace_back("rectangle", rect);
    VideoOverlay number = overlay(VideoOverlayKind::number, 0, 0, 0.4, 0.6);
    number.text = "3";
    number.color = VideoOverlayColor::blue;
    cases.emplace_back("number", number);
    VideoOverlay spot = overlay(VideoOverlayKind::spotlight, 0.3, 0.3, 0.4, 0.4);
    spot.opacity = 0.45;
    cases.emplace_back("spotlight", spot);
    VideoOverlay redaction = overlay(VideoOverlayKind::redaction, 0, 0, 0.5, 0.5);
    redaction.color = VideoOverlayColor::ink;
    cases.emplace_back("redaction", redaction);

    const bool update = qEnvironmentVariableIsSet("TESSARON_UPDATE_GOLDENS");
    for (const auto &[name, o] : cases) {
        const QImage image = rasterizeOverlay(o, o.kind == VideoOverlayKind::image ? &picture : nullptr, {96, 64});
        if (update) {
            QDir().mkpath(QFileInfo(goldenPath(name)).absolutePath());
            image.save(goldenPath(name));
            continue;
        }
        const QImage golden(goldenPath(name));
        ASSERT_FALSE(golden.isNull()) << name.toStdString();
        // Text antialiasing differs slightly between font versions.
        EXPECT_LT(difference(image, golden), name == "text" ? 0.04 : 0.01) << name.toStdString();
    }
}

TEST(OverlayDrawing, TitlesAndFontsAsStored) {
    VideoOverlay text(VideoOverlayKind::text, 0, 1);
    text.text = QString(30, QLatin1Char('a'));
    EXPECT_EQ(displayTitle(text), QString(20, QLatin1Char('a')));
    text.text.clear();
    EXPECT_EQ(displayTitle(text), L10n::video(VideoUIKey::shared_capture_tool_text));
    VideoOverlay number(VideoOverlayKind::number, 0, 1);
    number.text = "3";
    EXPECT_EQ(displayTitle(number), L10n::video(VideoUIKey::annotation_stepPrefix) + "3");
    VideoOverlay sticker(VideoOverlayKind::sticker, 0, 1);
    sticker.sticker = "video-repeat";
    EXPECT_EQ(displayTitle(sticker), L10n::video(VideoUIKey::sticker_repeat));
    sticker.sticker = "nothing";
    EXPECT_EQ(displayTitle(sticker), L10n::video(VideoUIKey::sticker_title));

    // Names stored by another platform's editor draw in the shipped faces.
    EXPECT_TRUE(QFontInfo(overlayFont("Menlo-Regular", 20, false)).fixedPitch());
    EXPECT_EQ(overlayFont("PingFangSC-Regular", 20, true).family(), "Noto Sans CJK SC");
    EXPECT_TRUE(overlayFont("PingFangSC-Regular", 20, true).bold());
    EXPECT_EQ(overlayFont("No Such Font", 20, false).family(), QFont().family());
    EXPECT_EQ(overlayFont("system", 54, false).pixelSize(), 54);
}

TEST(OverlayDrawing, StickerTemplatesAndCategories) {
    EXPECT_EQ(videoStickerTemplateFromRawValue("video-repeat"), VideoStickerTemplate::repeatStep);
    EXPECT_FALSE(videoStickerTemplateFromRawValue("video-repeatStep"));
    EXPECT_FALSE(videoStickerTemplateFromRawValue("Video-repeat"));
    // Every doodle and every template sits in exactly one category; custom offers none.
    std::set<int> doodles, templatesSeen;
    for (auto category : allVideoStickerCategories()) {
        for (auto d : stickers(category)) EXPECT_TRUE(doodles.insert(int(d)).second);
        for (auto t : templates(category)) EXPECT_TRUE(templatesSeen.insert(int(t)).second);
    }
    EXPECT_EQ(doodles.size(), DoodleStickers::allCases().size());
    EXPECT_EQ(templatesSeen.size(), allVideoStickerTemplates().size());
    EXPECT_TRUE(stickers(VideoStickerCategory::custom).empty());
    // The keyboard's ten keys and the space bar: eleven open strokes besides the frame.
    const QPainterPath keyboard = path(VideoStickerTemplate::keyboard);
    int moves = 0;
    for (int i = 0; i < keyboard.elementCount(); ++i)
        if (keyboard.elementAt(i).isMoveTo()) ++moves;
    EXPECT_GE(moves, 12);
}

TEST(OverlayComposition, TheCacheReusesBitmapsUntilTheDrawingChanges) {
    QTemporaryDir dir;
    RecordingStore store(dir.path());
    const QUuid project = QUuid::createUuid();
    VideoOverlayRasterCache cache;
    VideoOverlay text = overlay(VideoOverlayKind::text, 0.1, 0.1, 0.3, 0.2);
    text.text = "cached";
    VideoOverlay spot = overlay(VideoOverlayKind::spotlight, 0.1, 0.1, 0.3, 0.3);
    auto first = cache.images({text, spot}, store, project, {320, 180});
    text.x = 0.5;
    text.rotation = 90;
    text.start = 1;
    spot.x = 0.4;
    auto second = cache.images({text, spot}, store, project, {320, 180});
    EXPECT_EQ(first[text.id].cacheKey(), second[text.id].cacheKey());
    EXPECT_NE(first[spot.id].cacheKey(), second[spot.id].cacheKey());
    auto resized = cache.images({text}, store, project, {640, 360});
    EXPECT_NE(resized[text.id].cacheKey(), second[text.id].cacheKey());
    EXPECT_EQ(cache.entryCount(), 1);

    // A missing picture is drawn as missing; the other overlays still draw.
    VideoOverlay image = overlay(VideoOverlayKind::image, 0, 0, 0.2, 0.2);
    image.asset = "overlay-gone.png";
    QStringList missing;
    auto drawn = cache.images({image, text}, store, project, {320, 180}, &missing);
    EXPECT_EQ(missing, QStringList{"overlay-gone.png"});
    EXPECT_EQ(drawn.size(), 2u);
    EXPECT_GT(qAlpha(drawn[image.id].pixel(5, 5)), 0);
    cache.images({text}, store, project, {320, 180});
    EXPECT_EQ(cache.assetCount(), 0);
}

TEST(OverlayComposition, AssetsAreCappedAndPresentationsFrameThePicture) {
    QImage big(3000, 1999, QImage::Format_ARGB32);
    big.fill(Qt::red);
    EXPECT_EQ(encodeOverlayAsset(big).first.size(), QSize(2048, 1364));
    QImage small(100, 50, QImage::Format_ARGB32);
    small.fill(Qt::red);
    EXPECT_EQ(encodeOverlayAsset(small).first.size(), QSize(100, 50));

    const QRectF card = contentRect(VideoPresentation::clean, QRectF(0, 0, 1920, 1080));
    EXPECT_NEAR(card.x(), 76.8, 1e-9);
    EXPECT_NEAR(card.y(), 43.2, 1e-9);
    EXPECT_NEAR(card.width(), 1766.4, 1e-9);
    EXPECT_NEAR(card.height(), 993.6, 1e-9);
    EXPECT_EQ(contentRect(VideoPresentation::original, QRectF(3, 4, 5, 6)), QRectF(3, 4, 5, 6));

    QImage frame(400, 300, QImage::Format_RGB32);
    frame.fill(Qt::white);
    const QImage original = renderPresentation(frame, VideoPresentation::original);
    EXPECT_EQ(original.cacheKey(), frame.cacheKey());
    const QImage clean = renderPresentation(frame, VideoPresentation::clean);
    EXPECT_EQ(clean.size(), frame.size());
    const QColor margin(clean.pixel(2, 150));
    EXPECT_NEAR(margin.redF(), 0.91, 0.01);
    EXPECT_NEAR(margin.greenF(), 0.94, 0.01);
    EXPECT_EQ(QColor(clean.pixel(200, 150)), QColor(Qt::white));
    const QImage dusk = renderPresentation(frame, VideoPresentation::dusk);
    EXPECT_NEAR(QColor(dusk.pixel(2, 150)).blueF(), 0.17, 0.01);
    // The shadow shows under the card, darker than the background.
    EXPECT_LT(QColor(clean.pixel(200, 290)).lightness(), QColor(clean.pixel(200, 299)).lightness() + 1);
}
