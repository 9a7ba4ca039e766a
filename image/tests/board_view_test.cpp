// The board's pointer maths as a table, the real board widget driven by
// mouse and key events (divider drags, swaps, nudges, cancelled gestures,
// context-menu tags), and the collage appearance panel.

#include "image/image_editor/image_editor_selection.h"
#include "image/tests/test_projects.h"
#include "image/board/board_geometry.h"
#include "image/board/collage_appearance_controls.h"
#include "image/board/collage_kinds.h"
#include "image/board/image_board_view.h"
#include "image/board/linked_collage.h"
#include "image/image_editor/image_editor_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QTest>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

struct BoardFixture {
    std::unique_ptr<ImageEditorModel> model;
    std::unique_ptr<ImageBoardView> view;
    BoardFixture(int count, CollageMode mode) {
        std::vector<ImagePiece> pieces;
        QHash<QUuid, QImage> images;
        for (int i = 0; i < count; ++i) {
            pieces.push_back(makeImagePiece(QSizeF(400, 300), QString::number(i)));
            QImage image(400, 300, QImage::Format_ARGB32);
            image.fill(QColor::fromHsv(60 * i, 200, 220));
            images.insert(pieces.back().id, image);
        }
        ImageDocument document = ImageDocument::make(pieces, QStringLiteral("Board"));
        if (mode != CollageMode::free) CollageKinds::applyModeDefaults(document, mode);
        model = std::make_unique<ImageEditorModel>(document, images, false, nullptr, tessaron::testing::testProjects(),
                                                   tessaron::testing::testOcr());
        view = std::make_unique<ImageBoardView>(model.get());
        view->resize(800, 600);
        view->show();
        QSignalSpy ready(view.get(), &ImageBoardView::prepared);
        ready.wait(5000);
    }
    size_t steps() const { return model->history().past.size(); }
};

} // namespace

TEST(BoardGeometry, SnapResizeBadgesAndHits) {
    using BoardGeometry::snap;
    // Within 6 view points: 3 canvas units at scale 2; the nearest wins, earlier targets on ties.
    EXPECT_EQ(snap({10, 50, 90}, {13}, 2), (std::pair<double, double>(3, 13)));
    EXPECT_FALSE(snap({10, 50, 90}, {13.5}, 2));
    EXPECT_EQ(snap({10}, {8, 12}, 1), (std::pair<double, double>(-2, 8)));
    EXPECT_EQ(snap({10, 14}, {12}, 1), (std::pair<double, double>(2, 12)));
    EXPECT_EQ(snap({0, 100}, {101, 2}, 1), (std::pair<double, double>(1, 101)));

    // Bottom-right handle: proportional about the top-left, at least 12 on the smaller side, at most 20 times.
    const QRectF start(100, 100, 200, 100);
    EXPECT_EQ(BoardGeometry::resized(start, 2, 200, 100), QRectF(100, 100, 400, 200));
    EXPECT_EQ(BoardGeometry::resized(start, 2, -1000, -1000), QRectF(100, 100, 24, 12));
    EXPECT_EQ(BoardGeometry::resized(start, 2, 1e6, 1e6), QRectF(100, 100, 4000, 2000));
    EXPECT_EQ(BoardGeometry::resized(start, 0, -200, -100), QRectF(-100, 0, 400, 200)); // about the bottom-right

    EXPECT_EQ(BoardGeometry::cornerAt(start, QPointF(305, 195)), 2);
    EXPECT_EQ(BoardGeometry::cornerAt(start, QPointF(94, 106)), 0);
    EXPECT_FALSE(BoardGeometry::cornerAt(start, QPointF(200, 150)));

    // Badges: none under 42 points visible, 26 wide when the title does not fit.
    const QRectF bounds(0, 0, 800, 600);
    EXPECT_EQ(BoardGeometry::swapBadgeRect(40.2, QRectF(100, 100, 300, 200), bounds),
              QRectF(400 - 75 - 8, 108, 75, 26));
    EXPECT_EQ(BoardGeometry::swapBadgeRect(40, QRectF(100, 100, 80, 200), bounds), QRectF(180 - 26 - 8, 108, 26, 26));
    EXPECT_FALSE(BoardGeometry::swapBadgeRect(40, QRectF(100, 100, 41, 200), bounds));
    EXPECT_FALSE(BoardGeometry::swapBadgeRect(40, QRectF(790, 100, 300, 200), bounds)); // 6 visible

    // Hit order: topmost is the last drawn, first the earliest.
    const std::vector<QRectF> rects = {QRectF(0, 0, 100, 100), QRectF(50, 50, 100, 100), QRectF(500, 0, 10, 10)};
    EXPECT_EQ(BoardGeometry::topmost(rects, QPointF(75, 75)), 1u);
    EXPECT_EQ(BoardGeometry::first(rects, QPointF(75, 75)), 0u);
    EXPECT_FALSE(BoardGeometry::topmost(rects, QPointF(300, 300)));

    // A piece that fills and fits its frame is outlined at its fitted image.
    ImageDocument d = ImageDocument::make({makeImagePiece(QSizeF(400, 100), QString())});
    ImageLayout layout;
    layout.pieces.push_back({d.pieces[0].id, QRectF(0, 0, 200, 200), {}});
    EXPECT_EQ(BoardGeometry::canvasRect(d, layout, d.pieces[0].id), QRectF(0, 0, 200, 200));
    d.pieces[0].fillsFrame = true;
    d.pieces[0].fitsImageInFrame = true;
    EXPECT_EQ(BoardGeometry::canvasRect(d, layout, d.pieces[0].id), QRectF(0, 75, 200, 50));
}

TEST(ImageBoard, DividerDragIsOneUndoStepAndEscapeRestores) {
    BoardFixture b(2, CollageMode::layout);
    const auto dividers = b.view->dividerRects();
    ASSERT_EQ(dividers.size(), 1u);
    const QPoint grip = dividers[0].second.center().toPoint();
    const double scale = b.view->currentTransform().scale;
    QTest::mousePress(b.view.get(), Qt::LeftButton, {}, grip);
    QTest::mouseMove(b.view.get(), grip + QPoint(40, 0));
    QTest::mouseRelease(b.view.get(), Qt::LeftButton, {}, grip + QPoint(40, 0));
    ASSERT_EQ(b.steps(), 1u);
    const CollageTracks tracks = *b.model->document().collageTracks;
    ASSERT_EQ(tracks.columns.size(), 2u);
    EXPECT_NEAR(tracks.columns[0] - tracks.columns[1], 2 * 40 / scale, 1e-6);

    // Escape during a second drag puts the tracks back and records nothing.
    const QPoint moved = b.view->dividerRects()[0].second.center().toPoint();
    QTest::mousePress(b.view.get(), Qt::LeftButton, {}, moved);
    QTest::mouseMove(b.view.get(), moved + QPoint(-60, 0));
    EXPECT_NE(*b.model->document().collageTracks, tracks);
    QTest::keyClick(b.view.get(), Qt::Key_Escape);
    QTest::mouseRelease(b.view.get(), Qt::LeftButton, {}, moved + QPoint(-60, 0));
    EXPECT_EQ(*b.model->document().collageTracks, tracks);
    EXPECT_EQ(b.steps(), 1u);
}

TEST(ImageBoard, SwapDragExchangesSlots) {
    BoardFixture b(3, CollageMode::stitch);
    const QUuid first = b.model->document().pieces[0].id, third = b.model->document().pieces[2].id;
    const QPoint from = b.view->viewRect(first)->center().toPoint();
    const QPoint to = b.view->viewRect(third)->center().toPoint();
    QTest::mouseClick(b.view.get(), Qt::LeftButton, {}, from); // select it: a slot layout drags to swap
    QTest::mousePress(b.view.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(b.view.get(), to);
    QTest::mouseRelease(b.view.get(), Qt::LeftButton, {}, to);
    EXPECT_EQ(b.model->document().pieces[2].id, first);
    EXPECT_EQ(b.model->document().pieces[0].id, third);
    EXPECT_EQ(b.steps(), 1u);
    // Released over itself: nothing changes.
    const QPoint same = b.view->viewRect(first)->center().toPoint();
    QTest::mousePress(b.view.get(), Qt::LeftButton, {}, same);
    QTest::mouseMove(b.view.get(), same + QPoint(3, 3));
    QTest::mouseRelease(b.view.get(), Qt::LeftButton, {}, same + QPoint(3, 3));
    EXPECT_EQ(b.steps(), 1u);
}

TEST(ImageBoard, FreeMovesNudgesAndMenuTags) {
    BoardFixture b(2, CollageMode::free);
    const QUuid id = b.model->document().pieces[1].id;
    const QPoint center = b.view->viewRect(id)->center().toPoint();
    // A press that moves 2 points or less records nothing.
    QTest::mousePress(b.view.get(), Qt::LeftButton, {}, center);
    QTest::mouseMove(b.view.get(), center + QPoint(1, 1));
    QTest::mouseRelease(b.view.get(), Qt::LeftButton, {}, center + QPoint(1, 1));
    EXPECT_EQ(b.steps(), 0u);
    EXPECT_EQ(b.model->selection().selectedID(), id);
    // Shift+Right nudges 10 canvas points, one undo step per press.
    QTest::keyClick(b.view.get(), Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(b.steps(), 1u);
    const QRectF nudged = *b.model->document().pieces[1].placement;
    QTest::keyClick(b.view.get(), Qt::Key_Right);
    EXPECT_NEAR(b.model->document().pieces[1].placement->x(), nudged.x() + 1, 1e-9);
    b.model->perform(QStringLiteral("undo"));
    EXPECT_EQ(*b.model->document().pieces[1].placement, nudged);
    // A menu tag the board does not know leaves the pieces alone.
    const size_t steps = b.steps();
    b.view->contextAction(7);
    EXPECT_EQ(b.model->document().pieces.size(), 2u);
    EXPECT_EQ(b.steps(), steps);
    b.view->contextAction(3);
    EXPECT_EQ(b.model->document().pieces.size(), 1u);
}

TEST(CollageAppearance, SlidersSwatchesAndPosterFields) {
    BoardFixture b(3, CollageMode::poster); // magazine: linked, with poster text
    CollageAppearanceControls panel(b.model.get());
    panel.show();
    auto slider = [&](ImageUIKey key) {
        for (QSlider *s : panel.findChildren<QSlider *>())
            if (s->accessibleName() == L10n::image(key)) return s;
        return static_cast<QSlider *>(nullptr);
    };
    QSlider *gap = slider(ImageUIKey::frame_inner);
    ASSERT_TRUE(gap && slider(ImageUIKey::frame_outer));
    const double margin = b.model->outerInset();
    const size_t steps = b.steps();
    // One drag from 8 to 40 is one undo step; the margin stays where it was.
    emit gap->sliderPressed();
    for (int v = 9; v <= 40; ++v) gap->setValue(v);
    emit gap->sliderReleased();
    EXPECT_EQ(b.model->document().gap, 40);
    EXPECT_EQ(b.model->outerInset(), margin);
    EXPECT_EQ(b.steps(), steps + 1);
    b.model->perform(QStringLiteral("undo"));
    EXPECT_EQ(b.model->document().gap, 8);

    // The rose paper, chosen, is the selected swatch.
    QToolButton *rose = nullptr;
    for (QToolButton *t : panel.findChildren<QToolButton *>())
        if (t->accessibleName() == L10n::image(ImageUIKey::paper_rose)) rose = t;
    ASSERT_NE(rose, nullptr);
    rose->click();
    EXPECT_EQ(b.model->document().appearance.background, (ImageInk{{0.97, 0.78, 0.79, 1}}));
    EXPECT_TRUE(rose->isChecked());

    // The eyebrow keeps its first 80 characters.
    QLineEdit *eyebrow = nullptr;
    for (QLineEdit *e : panel.findChildren<QLineEdit *>())
        if (e->placeholderText() == L10n::image(ImageUIKey::poster_eyebrow)) eyebrow = e;
    ASSERT_NE(eyebrow, nullptr);
    ASSERT_TRUE(eyebrow->isVisibleTo(&panel));
    eyebrow->setFocus();
    eyebrow->selectAll(); // typing replaces the default text
    QTest::keyClicks(eyebrow, QString(85, QLatin1Char('e')));
    EXPECT_EQ(b.model->document().posterText->eyebrow, QString(80, QLatin1Char('e')));
}

TEST(ImageBoard, StepGuideScrollsToTheSelectedStep) {
    BoardFixture b(4, CollageMode::steps);
    b.model->setBoardViewport(ImageBoardViewport::width()); // a guide taller than the view
    const QUuid third = b.model->document().pieces[2].id;
    b.model->selection().select(third);
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return std::abs(b.view->viewRect(third)->top() - 16) < 0.5; }))
        << b.view->viewRect(third)->top();
    b.model->selection().select(b.model->document().pieces[0].id);
    EXPECT_TRUE(tessaron::testing::waitUntil([&] {
        return std::abs(b.view->currentTransform().origin.y() - 16) < 0.5;
    })) << b.view->currentTransform().origin.y();
}
