// Overlays burned in by the exports: a generated 5 s clip with a text, an
// arrow and a redaction written as MP4 and GIF, decoded again and checked at
// the overlays' pixels, in and out of their intervals.
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/overlays/overlay_composition.h"
#include "recording/tests/test_clips.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::makeClip;

namespace {

struct BurnInFixture : ::testing::Test {
    QTemporaryDir dir;
    RecordingStore store{dir.path() + "/Recordings"};
    RecordingProject project{QUuid::createUuid(), "Burn", "Region"};
    QUuid textID, arrowID, redactionID;

    void SetUp() override {
        project.phase = RecordingPhase::ready;
        QDir().mkpath(store.folder(project.id));
        makeClip(store.media(project.id, "A.mp4"), 5.0, 1, {320, 180});
        project.segments << "A.mp4";
        project.duration = 5.0;
        // A redaction over the whole clip in the top right corner.
        VideoOverlay redaction(VideoOverlayKind::redaction, 0, 5);
        redaction.x = 0.75;
        redaction.y = 0.05;
        redaction.width = 0.2;
        redaction.height = 0.2;
        redaction.color = VideoOverlayColor::coral;
        // A text on its dark plate from 1 s to 3 s, bottom left.
        VideoOverlay text(VideoOverlayKind::text, 1, 3);
        text.text = "Step one";
        text.x = 0.05;
        text.y = 0.7;
        text.width = 0.4;
        text.height = 0.2;
        // A thick teal arrow from 2 s on, in the middle.
        VideoOverlay arrow(VideoOverlayKind::arrow, 2, 5);
        arrow.x = 0.4;
        arrow.y = 0.3;
        arrow.width = 0.3;
        arrow.height = 0.3;
        arrow.color = VideoOverlayColor::teal;
        arrow.lineWidth = 0.04;
        project.edit.overlays = {redaction, text, arrow};
        redactionID = redaction.id;
        textID = text.id;
        arrowID = arrow.id;
    }

    // Decoded pictures of a finished file with their times.
    std::vector<std::pair<double, QImage>> decode(const QString &path) {
        RecordingStore other(dir.path() + "/Decoded");
        RecordingProject copy(QUuid::createUuid(), "Copy", "Region");
        QDir().mkpath(other.folder(copy.id));
        QFile::copy(path, other.media(copy.id, "out.mp4"));
        copy.segments << "out.mp4";
        const auto build = buildRecordingComposition(copy, other, false, true);
        CompositionVideoReader reader(build.composition);
        std::vector<std::pair<double, QImage>> frames;
        QImage image;
        double t = 0;
        while (reader.next(image, t)) frames.emplace_back(t, image);
        return frames;
    }
    static QColor at(const QImage &image, double fx, double fy) {
        return QColor(image.pixel(int(fx * image.width()), int(fy * image.height())));
    }
    static bool near(const QColor &a, const QColor &b, int tolerance = 40) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }
};

const QColor coral = QColor::fromRgbF(0.98f, 0.27f, 0.27f);
const QColor teal = QColor::fromRgbF(0.13f, 0.76f, 0.69f);

} // namespace

TEST_F(BurnInFixture, Mp4FramesCarryEachOverlayOnlyInItsInterval) {
    const QString out = dir.path() + "/out.mp4";
    exportRecordingVideo(project, store, out);
    const auto frames = decode(out);
    ASSERT_GT(frames.size(), 100u);
    int checked = 0;
    for (const auto &[t, image] : frames) {
        // Away from the overlays' boundaries.
        const double phase = std::fmod(t, 0.5);
        if (phase < 0.2 || phase > 0.3) continue;
        ++checked;
        EXPECT_TRUE(near(at(image, 0.85, 0.15), coral)) << t;
        // The plate, below the text line, keeps a quarter of the picture (green 40 there).
        const QColor plate = at(image, 0.25, 0.88);
        const bool textShown = t >= 1 && t < 3;
        EXPECT_EQ(plate.green() < 25, textShown) << t << " " << plate.name().toStdString();
        // The arrow's shaft crosses the centre of its square.
        const QColor shaft = at(image, 0.55, 0.45);
        EXPECT_EQ(near(shaft, teal, 60), t >= 2) << t << " " << shaft.name().toStdString();
    }
    EXPECT_GE(checked, 18);
}

// Overlays are painted into the parts of the frames they cover only: the
// pixels around them stay as in an export without overlays.
TEST_F(BurnInFixture, PixelsBesideTheOverlaysKeepTheRecordingsPicture) {
    const QString out = dir.path() + "/out.mp4", plainOut = dir.path() + "/plain.mp4";
    exportRecordingVideo(project, store, out);
    RecordingProject plain = project;
    plain.edit.overlays.clear();
    exportRecordingVideo(plain, store, plainOut);
    const auto frames = decode(out), plainFrames = decode(plainOut);
    ASSERT_EQ(frames.size(), plainFrames.size());
    // Mean difference of two pictures over a rectangle of fractions.
    const auto difference = [](const QImage &a, const QImage &b, QRectF area) {
        const QRect r(int(area.left() * a.width()), int(area.top() * a.height()), int(area.width() * a.width()),
                      int(area.height() * a.height()));
        double sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        return sum / (3.0 * r.width() * r.height());
    };
    int checked = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const double t = frames[i].first;
        if (t < 2.2 || t > 2.8) continue; // all three shown
        ++checked;
        const QImage &a = frames[i].second, &b = plainFrames[i].second;
        // Right of the text (its right edge at 0.45), left of and below the redaction, under the arrow.
        EXPECT_LT(difference(a, b, QRectF(0.455, 0.72, 0.05, 0.16)), 10) << t;
        EXPECT_LT(difference(a, b, QRectF(0.70, 0.07, 0.045, 0.16)), 10) << t;
        EXPECT_LT(difference(a, b, QRectF(0.77, 0.26, 0.16, 0.05)), 10) << t;
        EXPECT_LT(difference(a, b, QRectF(0.42, 0.61, 0.26, 0.05)), 10) << t;
        // And the overlays are there.
        EXPECT_GT(difference(a, b, QRectF(0.78, 0.08, 0.14, 0.14)), 40) << t;
    }
    EXPECT_GE(checked, 10);
}

TEST_F(BurnInFixture, TheEditMapsOutputTimeBackToSourceTime) {
    // Cut 0-1 s and play twice as fast: the text (1-3 s of source) shows from 0 s to 1 s of output.
    project.edit.removedRanges = {{0, 1}};
    project.edit.speed = 2;
    const QString out = dir.path() + "/fast.mp4";
    exportRecordingVideo(project, store, out);
    const auto frames = decode(out);
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(frames.back().first, 2.0, 0.1);
    for (const auto &[t, image] : frames) {
        if (std::abs(t - 1.0) < 0.1) continue;
        const QColor plate = at(image, 0.25, 0.88);
        EXPECT_EQ(plate.green() < 25, t < 1.0) << t << " " << plate.name().toStdString();
    }
}

TEST_F(BurnInFixture, AMissingImageIsDrawnAsMissingAndTheRestStillExports) {
    VideoOverlay image(VideoOverlayKind::image, 0, 5);
    image.asset = "overlay-missing.png";
    image.x = 0.05;
    image.y = 0.05;
    image.width = 0.2;
    image.height = 0.2;
    project.edit.overlays.insert(project.edit.overlays.begin(), image);
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 60, std::nullopt);
    const QString out = dir.path() + "/out.gif";
    exportRecordingGIF(project, store, out);
    QImageReader reader(out);
    int frames = 0;
    QImage frame;
    while (reader.read(&frame)) {
        ++frames;
        EXPECT_TRUE(near(at(frame, 0.85, 0.15), coral, 50));
        // The grey placeholder over the colourful upper left.
        const QColor placeholder = at(frame, 0.1, 0.12);
        EXPECT_LT(placeholder.blue() - placeholder.red(), 70) << placeholder.name().toStdString();
    }
    EXPECT_EQ(frames, 60);
}

// What the export burns into its pictures is the overlays drawn over the
// recording's own picture, everywhere in the frame: the dimmed picture around
// a spotlight and its clear hole, each edge between them wherever it falls
// (on the frame's edges, at odd pixels), a half-covering plate, and overlays
// that overlap. Each decoded picture is held against the overlays drawn over
// the same picture of an export without them, cell by cell.
TEST_F(BurnInFixture, BurnedInPicturesAreTheOverlaysDrawnOverTheRecording) {
    const auto spotlight = [](double x, double y, double w, double h, double opacity) {
        VideoOverlay o(VideoOverlayKind::spotlight, 0, 5);
        o.x = x;
        o.y = y;
        o.width = w;
        o.height = h;
        o.opacity = opacity;
        return o;
    };
    const auto box = [](VideoOverlayKind kind, double x, double y, double w, double h) {
        VideoOverlay o(kind, 0, 5);
        o.text = "Plate";
        o.x = x;
        o.y = y;
        o.width = w;
        o.height = h;
        o.color = VideoOverlayColor::coral;
        return o;
    };
    struct Case {
        const char *what;
        std::vector<VideoOverlay> overlays;
    };
    const Case cases[] = {
        {"a spotlight in the middle", {spotlight(0.3, 0.3, 0.4, 0.4, 0.6)}},
        {"a spotlight on the left and top edges", {spotlight(0, 0, 0.35, 0.5, 0.8)}},
        {"a spotlight on the right and bottom edges", {spotlight(0.61, 0.53, 0.39, 0.47, 0.4)}},
        {"a spotlight at odd pixels", {spotlight(0.1031, 0.2077, 0.2969, 0.3011, 0.7)}},
        {"a spotlight under a redaction across its hole",
         {spotlight(0.2, 0.2, 0.4, 0.4, 0.6), box(VideoOverlayKind::redaction, 0.5, 0.3, 0.3, 0.2)}},
        {"a text plate beside a redaction",
         {box(VideoOverlayKind::text, 0.05, 0.6, 0.5, 0.3), box(VideoOverlayKind::redaction, 0.6, 0.05, 0.3, 0.4)}},
    };
    RecordingProject plain = project;
    plain.edit.overlays.clear();
    const QString plainOut = dir.path() + "/plain.mp4";
    exportRecordingVideo(plain, store, plainOut);
    const auto plainFrames = decode(plainOut);
    ASSERT_FALSE(plainFrames.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingProject edited = project;
        edited.edit.overlays = c.overlays;
        const QString out = dir.path() + "/overlays.mp4";
        exportRecordingVideo(edited, store, out);
        const auto frames = decode(out);
        ASSERT_EQ(frames.size(), plainFrames.size());
        const QSize size = frames.front().second.size();
        const auto burnIn = makeOverlayComposition(edited, store, size, true, true);
        ASSERT_TRUE(burnIn);
        double worst = 0;
        QPoint where;
        for (size_t i = 10; i < frames.size(); i += 37) {
            const QImage got = frames[i].second.convertToFormat(QImage::Format_RGB32);
            const QImage want =
                burnIn->apply(plainFrames[i].second, plainFrames[i].first).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(want.size(), got.size());
            // Cells of 8 by 8: a run of samples left out, doubled or moved
            // shows in the cells it crosses, where the encoder's own error
            // spreads over each cell (most at the text's glyphs).
            for (int cy = 0; cy + 8 <= size.height(); cy += 8)
                for (int cx = 0; cx + 8 <= size.width(); cx += 8) {
                    double sum = 0;
                    for (int y = cy; y < cy + 8; ++y)
                        for (int x = cx; x < cx + 8; ++x) {
                            const QRgb p = got.pixel(x, y), q = want.pixel(x, y);
                            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                                   std::abs(qBlue(p) - qBlue(q));
                        }
                    if (sum / 192 > worst) worst = sum / 192, where = QPoint(cx, cy);
                }
        }
        EXPECT_LT(worst, 20) << "at " << where.x() << "," << where.y();
    }
}
