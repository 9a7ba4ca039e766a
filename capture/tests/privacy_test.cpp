// Sensitive-text scan, its review window and the covers the overlay applies.
#include "capture/privacy/privacy_review.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "capture/privacy/privacy_scan.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/tools/snip_tool_model.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_work.h"
#include "tests/support/wait.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "platform/screen_source.h"
#include "tests/support/test_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

using platform::RecognizedTextObservation;

// One recognised line at a pixel rectangle of the band (normalised,
// bottom-left origin), its whole box known as a recogniser reports it.
RecognizedTextObservation line(const QString &text, const QRectF &pixels, const QSize &band) {
    RecognizedTextObservation o;
    o.boundingBox = QRectF(pixels.x() / band.width(), 1 - pixels.bottom() / band.height(),
                           pixels.width() / band.width(), pixels.height() / band.height());
    platform::RecognizedText candidate;
    candidate.string = text;
    const QRectF b = o.boundingBox;
    candidate.wholeStringBox = platform::RecognizedTextQuad{b.topLeft(), b.topRight(), b.bottomRight(), b.bottomLeft()};
    // y grows upwards here: topLeft is (minX, maxY).
    candidate.wholeStringBox->topLeft = {b.left(), b.bottom()};
    candidate.wholeStringBox->topRight = {b.right(), b.bottom()};
    candidate.wholeStringBox->bottomLeft = {b.left(), b.top()};
    candidate.wholeStringBox->bottomRight = {b.right(), b.top()};
    o.candidates.push_back(candidate);
    return o;
}

// A reader that knows lines by their place in the whole image.
struct FakePage {
    struct Line {
        QString text;
        QRectF rect; // image pixels
    };
    std::vector<Line> lines;
    std::vector<int> bandTops;
    int imageHeight = 0;
    PrivacyBandReader reader() {
        return [this](const QImage &band) {
            // Bands are cut in order; find this one's top from the height.
            const int index = int(bandTops.size());
            const int top = index == 0 ? 0 : index * 1280 - 128;
            bandTops.push_back(top);
            std::vector<RecognizedTextObservation> out;
            for (const Line &l : lines) {
                const QRectF inBand = l.rect.translated(0, -top);
                if (inBand.top() >= 0 && inBand.bottom() <= band.height())
                    out.push_back(line(l.text, inBand, band.size()));
            }
            return out;
        };
    }
};

TEST(PrivacyScan, BandsOwnTheirLinesAndHitsBecomeRegions) {
    QImage image(900, 3000, QImage::Format_RGB32);
    image.fill(Qt::white);
    FakePage page;
    page.lines = {
        {QStringLiteral("mail me at someone@example.com today"), {10, 1290, 400, 20}}, // centre 1300: band two only
        {QStringLiteral("13812345678"), {20, 100, 200, 20}},                           // the whole line is the match
        {QStringLiteral("id 11010519491231002X"), {30, 2600, 300, 20}},
        // 18 digits passing the card check: identity first, the same box once.
        {QStringLiteral("110105194912310026"), {40, 2700, 300, 20}},
        {QStringLiteral("nothing to see"), {40, 2800, 300, 20}},
    };
    const std::vector<PrivacyRegion> regions = scanPrivacyRegions(image, page.reader());
    EXPECT_EQ(page.bandTops, (std::vector<int>{0, 1152, 2432}));
    ASSERT_EQ(regions.size(), 4u);
    // Discovery order is band order.
    EXPECT_EQ(regions[0].kindIndex, 0);
    EXPECT_TRUE(regions[0].exact);
    EXPECT_NEAR(regions[0].rect.top(), 100, 0.01);
    EXPECT_EQ(regions[1].kindIndex, 1);
    EXPECT_FALSE(regions[1].exact); // only whole lines have boxes here
    EXPECT_NEAR(regions[1].rect.top(), 1290, 0.01);
    EXPECT_NEAR(regions[1].rect.width(), 400, 0.01);
    EXPECT_EQ(regions[2].kindIndex, 2);
    EXPECT_FALSE(regions[2].exact);
    EXPECT_EQ(regions[3].kindIndex, 2);
    EXPECT_NEAR(regions[3].rect.top(), 2700, 0.01);
    EXPECT_NE(regions[0].id, regions[1].id);

    // Nothing to read, a failing reader, a cancelled scan.
    EXPECT_TRUE(scanPrivacyRegions(QImage(), page.reader()).empty());
    const PrivacyBandReader failing = [](const QImage &) -> std::vector<RecognizedTextObservation> {
        throw std::runtime_error("reader");
    };
    EXPECT_THROW(scanPrivacyRegions(image, failing), std::runtime_error);
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(scanPrivacyRegions(image, page.reader(), &cancelled), CancellationError);
}

// Through the recogniser the overlay uses: each finding is boxed around the
// matched characters only, not around its whole line.
TEST(PrivacyScan, RealRecogniserBoxesTheMatchedCharacters) {
    QImage image(1100, 330, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QStringList lines = {QStringLiteral("Call me on 13812345678 tonight"),
                               QStringLiteral("Write to alice.smith@example.com please"),
                               QStringLiteral("token sk-AbCdEfGhIjKlMnOpQrSt12 expires")};
    {
        QPainter p(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        p.setFont(font);
        p.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i) p.drawText(QPointF(40, 70 + 100 * i), lines[i]);
    }
    const std::vector<PrivacyRegion> regions = scanPrivacyRegions(image, standardPrivacyBandReader());
    std::vector<int> kinds;
    for (const PrivacyRegion &r : regions) kinds.push_back(r.kindIndex);
    ASSERT_EQ(kinds, (std::vector<int>{0, 1, 4})) << "the recogniser read something else";
    const QFontMetricsF metrics([] {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        return font;
    }());
    const QString matches[] = {QStringLiteral("13812345678"), QStringLiteral("alice.smith@example.com"),
                               QStringLiteral("sk-AbCdEfGhIjKlMnOpQrSt12")};
    for (size_t i = 0; i < regions.size(); ++i) {
        const PrivacyRegion &r = regions[i];
        EXPECT_TRUE(r.exact) << i;
        const QString &line = lines[int(i)];
        const double left = 40 + metrics.horizontalAdvance(line.left(line.indexOf(matches[i])));
        const double width = metrics.horizontalAdvance(matches[i]);
        EXPECT_NEAR(r.rect.left(), left, 8) << i;
        EXPECT_NEAR(r.rect.width(), width, 16) << i;
        EXPECT_LT(r.rect.top(), 70 + 100 * double(i));
        EXPECT_GT(r.rect.bottom(), 70 + 100 * double(i) - 20);
    }
}

TEST(PrivacyScan, CoverColoursAndGeometry) {
    QImage image(100, 60, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 200));
    const QColor charcoal = QColor::fromRgbF(0.22f, 0.22f, 0.22f);
    struct Case {
        PrivacyCoverStyle style;
        QRectF rect;
        QColor colour;
    } cases[] = {
        {PrivacyCoverStyle::charcoal, {10, 10, 20, 10}, charcoal},
        {PrivacyCoverStyle::light, {10, 10, 20, 10}, QColor::fromRgbF(0.88f, 0.88f, 0.88f)},
        {PrivacyCoverStyle::background, {10, 10, 20, 10}, QColor(10, 120, 200)},
        {PrivacyCoverStyle::background, {500, 500, 20, 10}, charcoal}, // nothing around it to sample
    };
    for (const Case &c : cases) {
        const QColor got = PrivacyCoverStyles::backgroundColor(c.style, image, c.rect);
        EXPECT_EQ(got.rgba(), c.colour.rgba()) << PrivacyCoverStyles::rawValue(c.style).toStdString();
    }
    EXPECT_EQ(PrivacyCoverStyles::fromRawValue(QStringLiteral("light")), PrivacyCoverStyle::light);
    EXPECT_EQ(PrivacyCoverStyles::fromRawValue(QStringLiteral("Light")), std::nullopt);
    EXPECT_EQ(privacyKindTitle(9), L10n::capture(CaptureUIKey::privacy_typeKey));
    EXPECT_EQ(privacyKindTitle(-1), L10n::capture(CaptureUIKey::privacy_typePhone));
    // Pixels of a 2x capture to points, grown by 5 points.
    EXPECT_EQ(privacyCoverRect({20, 40, 100, 20}, {0.5, 0.5}), QRectF(5, 15, 60, 20));
}

std::vector<PrivacyRegion> threeRegions() {
    std::vector<PrivacyRegion> regions;
    for (int i = 0; i < 3; ++i) regions.push_back({QUuid::createUuid(), i, QRectF(10 + 60 * i, 10, 50, 12), i != 1});
    return regions;
}

TEST(PrivacyReview, TogglesApplyOnceAndDismissOnEveryClose) {
    QImage image(300, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    QWidget parent;
    parent.show();
    const std::vector<PrivacyRegion> regions = threeRegions();
    int dismissed = 0, completed = 0;
    std::vector<PrivacyRegion> chosen;
    std::optional<PrivacyCoverStyle> style;
    auto *review = new PrivacyReviewController(
        image, regions, &parent, [&] { ++dismissed; },
        [&](const std::vector<PrivacyRegion> &r, PrivacyCoverStyle s) {
            ++completed;
            chosen = r;
            style = s;
        });
    review->present();
    ASSERT_EQ(PrivacyReviewController::openReviews().size(), 1u);
    auto *apply = review->findChild<QPushButton *>(QStringLiteral("privacy.apply"));
    const auto checks = review->findChildren<QCheckBox *>(QStringLiteral("privacy.region"));
    ASSERT_TRUE(apply && checks.size() == 3);
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(review->model()->style(), PrivacyCoverStyle::charcoal);

    // Uncheck everything: Apply and Return do nothing; a mark toggles like its box.
    for (QCheckBox *check : checks) check->click();
    EXPECT_FALSE(apply->isEnabled());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(review, &enter);
    EXPECT_EQ(completed, 0);
    const auto marks = review->findChildren<QAbstractButton *>(QStringLiteral("privacy.mark"));
    ASSERT_EQ(marks.size(), 3);
    marks[2]->click();
    checks[0]->click();
    EXPECT_TRUE(checks[2]->isChecked());
    EXPECT_TRUE(apply->isEnabled());
    review->findChild<QRadioButton *>(QStringLiteral("privacy.style.light"))->click();

    apply->click();
    apply->click(); // already closing
    review->apply();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(dismissed, 1);
    ASSERT_EQ(chosen.size(), 2u); // detection order, not the order they were checked
    EXPECT_EQ(chosen[0].id, regions[0].id);
    EXPECT_EQ(chosen[1].id, regions[2].id);
    EXPECT_EQ(style, PrivacyCoverStyle::light);
    EXPECT_TRUE(PrivacyReviewController::openReviews().empty());

    // Escape and the parent closing return nothing and dismiss once.
    for (int way = 0; way < 2; ++way) {
        dismissed = completed = 0;
        auto *other = new PrivacyReviewController(
            image, regions, &parent, [&] { ++dismissed; },
            [&](const std::vector<PrivacyRegion> &, PrivacyCoverStyle) { ++completed; });
        other->present();
        if (way == 0) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(other, &escape);
        } else {
            parent.hide();
        }
        EXPECT_EQ(dismissed, 1);
        EXPECT_EQ(completed, 0);
        EXPECT_TRUE(PrivacyReviewController::openReviews().empty());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(PrivacyReview, PreviewFitsWidthZoomsAndMarksGrowLikeCovers) {
    QImage wide(2000, 400, QImage::Format_RGB32), narrow(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::white);
    narrow.fill(Qt::white);
    PrivacyReviewController a(narrow, threeRegions(), nullptr, {}, {}, 10);
    a.show();
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(a.view()->previewScale(), 1.0); // never enlarged at 100 %
    EXPECT_EQ(a.view()->markRect(threeRegions()[0]), QRectF(0, 0, 70, 32));
    PrivacyReviewController b(wide, threeRegions(), nullptr, {}, {});
    b.show();
    QCoreApplication::processEvents();
    EXPECT_LT(b.view()->previewScale(), 1.0);
    const double fit = b.view()->previewScale();
    b.view()->setZoom(5);
    EXPECT_DOUBLE_EQ(b.view()->zoom(), 3.0);
    EXPECT_DOUBLE_EQ(b.view()->previewScale(), fit * 3);
    b.view()->setZoom(0.1);
    EXPECT_DOUBLE_EQ(b.view()->zoom(), 0.25);
}

// --- The overlay side ---

class PrivacyOverlayTest : public ::testing::Test {
  protected:
    ShortcutStore shortcuts{platform::UserDefaults::standard()};
    // A fresh overlay whose scan reads with `read`.
    void open(PrivacyBandReader read) {
        FrozenScreen frozen;
        frozen.geometry = QRect(0, 0, 800, 600);
        frozen.image = QImage(1600, 1200, QImage::Format_RGB32); // a 2x screen
        frozen.image.fill(QColor(250, 250, 250));
        frozen.image.setDevicePixelRatio(2);
        frozen.scale = 2;
        window = std::make_unique<SnipOverlayWindow>(testScreen(), shortcuts, std::move(frozen), std::move(read),
                                                     WatermarkEditorOpener{});
        window->resize(800, 600);
        window->show();
        window->applySelection(QRectF(100, 100, 400, 300));
    }
    void TearDown() override {
        for (PrivacyReviewController *review : std::vector(PrivacyReviewController::openReviews())) review->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A reader finding one e-mail line at pixels (40, 60, 200, 30) of the selection.
    static std::vector<RecognizedTextObservation> oneLine(const QImage &band) {
        return {line(QStringLiteral("someone@example.com"), QRectF(40, 60, 200, 30), band.size())};
    }
    bool waitForScan() {
        return QTest::qWaitFor([&] { return !window->privacyScanning(); }, 10000);
    }
    QString hint() const { return window->toolModel()->hint(); }
    std::unique_ptr<SnipOverlayWindow> window;
};

TEST_F(PrivacyOverlayTest, AppliedRegionsBecomeCoversGrownByFivePointsInOneStep) {
    // Held until the second press: a scan that ended at once would leave
    // nothing scanning to see or to ignore that press.
    auto release = std::make_shared<std::atomic_bool>(false);
    open([release](const QImage &band) {
        tessaron::testing::blockUntil([&] { return release->load(); });
        return oneLine(band);
    });
    window->performExtra(SnipExtraAction::of(SnipExtraAction::Kind::redact));
    EXPECT_TRUE(window->privacyScanning());
    EXPECT_EQ(hint(), L10n::capture(CaptureUIKey::privacy_scanning));
    window->performExtra(SnipExtraAction::of(SnipExtraAction::Kind::redact)); // ignored while scanning
    release->store(true);
    ASSERT_TRUE(waitForScan());
    ASSERT_TRUE(window->privacyReviewOpen());
    ASSERT_EQ(PrivacyReviewController::openReviews().size(), 1u);
    PrivacyReviewController *review = PrivacyReviewController::openReviews().front();
    // The mark shows the applied reach: 5 points are 10 pixels of this image.
    EXPECT_EQ(review->view()->markRect(review->model()->regions()[0]), QRectF(30, 50, 220, 50));
    review->apply();
    EXPECT_FALSE(window->privacyReviewOpen());
    ASSERT_EQ(window->items().size(), 1u);
    const PaintItem &cover = *window->items().front();
    EXPECT_EQ(cover.kind(), PaintKind::cover);
    EXPECT_EQ(cover.pointsRect(), QRectF(15, 25, 110, 25));
    EXPECT_EQ(cover.cornerRadius, 3);
    EXPECT_FALSE(cover.rectangularEffect);
    EXPECT_EQ(cover.color.rgba(), QColor::fromRgbF(0.22f, 0.22f, 0.22f).rgba());
    EXPECT_EQ(hint(), L10n::count(CaptureUIKey::privacy_redactedCount, 1));
    window->undo();
    EXPECT_TRUE(window->items().empty());
}

TEST_F(PrivacyOverlayTest, ChangesDuringTheScanOrReviewAndEmptyOrFailedScansOnlyHint) {
    struct Case {
        const char *name;
        PrivacyBandReader reader;
        std::function<void(SnipOverlayWindow &)> meanwhile;
        CaptureUIKey hint;
    } cases[] = {
        {"moved", oneLine,
         [](SnipOverlayWindow &w) {
             w.setSelectionKeepingAnnotations({120, 100, 400, 300});
         },
         CaptureUIKey::privacy_selectionChanged},
        {"nothing",
         [](const QImage &) { return std::vector<RecognizedTextObservation>{}; },
         {},
         CaptureUIKey::privacy_noMatches},
        {"failed",
         [](const QImage &) -> std::vector<RecognizedTextObservation> { throw std::runtime_error("reader"); },
         {},
         CaptureUIKey::privacy_scanFailed},
        // An overlay made without a reader fails its scan and goes on.
        {"no reader", {}, {}, CaptureUIKey::privacy_scanFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Held until the change meanwhile is made: a scan that ended at once
        // would open its review before the change.
        auto release = std::make_shared<std::atomic_bool>(false);
        if (c.reader)
            open([release, read = c.reader](const QImage &band) {
                tessaron::testing::blockUntil([&] { return release->load(); });
                return read(band);
            });
        else
            open({});
        window->startPrivacyReview();
        if (c.meanwhile) c.meanwhile(*window);
        release->store(true);
        ASSERT_TRUE(waitForScan());
        EXPECT_FALSE(window->privacyReviewOpen());
        EXPECT_EQ(hint(), L10n::capture(c.hint));
        EXPECT_TRUE(PrivacyReviewController::openReviews().empty());
    }

    // The selection moves while the review is open: Apply covers nothing.
    open(oneLine);
    window->startPrivacyReview();
    ASSERT_TRUE(waitForScan());
    ASSERT_EQ(PrivacyReviewController::openReviews().size(), 1u);
    window->setSelectionKeepingAnnotations({120, 100, 400, 300});
    PrivacyReviewController::openReviews().front()->apply();
    EXPECT_TRUE(window->items().empty());
    EXPECT_EQ(hint(), L10n::capture(CaptureUIKey::privacy_selectionChanged));
}

} // namespace
} // namespace tessaron
