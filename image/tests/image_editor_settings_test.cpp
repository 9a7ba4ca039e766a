// The editor model's settings and board edits: margins that follow the gap,
// drags that become one undo step, text cuts, the switch to a freeform board,
// placement drags and scaling, restacking, framing zoom, background matching,
// cropping and region notes.

#include "image/image_editor/image_editor_selection.h"
#include "image/tests/test_projects.h"
#include "image/image_editor/image_editor_model.h"
#include "image/render/image_composition.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

QImage framed(int w, int h, QColor border = Qt::white, QColor inside = Qt::darkCyan) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(border);
    QPainter(&image).fillRect(QRect(8, 8, w - 16, h - 16), inside);
    return image;
}

struct Board {
    std::vector<ImagePiece> pieces;
    std::unique_ptr<ImageEditorModel> model;
    int fits = 0;
    bool regionDragging = false;
    std::optional<QRectF> noteRegion, cropFrame, revealed;
    explicit Board(int count = 3, QSizeF size = {400, 300}, const std::function<void(ImageDocument &)> &shape = {}) {
        QHash<QUuid, QImage> images;
        for (int i = 0; i < count; ++i) {
            pieces.push_back(makeImagePiece(size, QString::number(i)));
            images.insert(pieces.back().id, framed(int(size.width()), int(size.height())));
        }
        ImageDocument document = ImageDocument::make(pieces, "T");
        if (shape) shape(document);
        model = std::make_unique<ImageEditorModel>(document, images, false, nullptr, tessaron::testing::testProjects(),
                                                   tessaron::testing::testOcr());
        ImageEditorModel::CanvasPort port;
        port.setRegionDragging = [this](bool on) { regionDragging = on; };
        port.showNoteRegion = [this](const std::optional<QRectF> &r) { noteRegion = r; };
        port.showCropFrame = [this](const std::optional<QRectF> &r) { cropFrame = r; };
        port.reveal = [this](const QRectF &r, double) { revealed = r; };
        model->setCanvas(port);
        QObject::connect(model.get(), &ImageEditorModel::fitRequested, [this] { ++fits; });
    }
    const ImageDocument &doc() const { return model->document(); }
    size_t steps() const { return model->history().past.size(); }
    QUuid id(int i) const { return pieces[size_t(i)].id; }
    std::vector<QUuid> order() const {
        std::vector<QUuid> ids;
        for (const ImagePiece &p : doc().pieces) ids.push_back(p.id);
        return ids;
    }
};

const QString invalid() {
    return L10n::image(ImageUIKey::error_invalid);
}

} // namespace

TEST(ImageEditorSettings, TheOuterMarginFollowsTheGapOnlyInALinkedCollageWithoutItsOwnInset) {
    struct Case {
        const char *name;
        bool linked;
        bool inner; // setInnerGap instead of setGap
        double value;
        double gap, padding, outer;
        std::optional<double> inset;
        bool refused;
    };
    const Case cases[] = {
        {"linked gap", true, false, 30, 30, 30, 30, std::nullopt, false},
        {"linked inner gap keeps the margin", true, true, 30, 30, 20, 20, 20.0, false},
        {"unlinked gap", false, false, 30, 30, 32, 32, std::nullopt, false},
        {"unlinked inner gap", false, true, 30, 30, 32, 32, std::nullopt, false},
        {"linked gap beyond the padding bound", true, false, 180, 20, 20, 20, std::nullopt, true},
        {"linked inner gap of 180 keeps the padding", true, true, 180, 180, 20, 20, 20.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b(2, {400, 300}, [&](ImageDocument &d) {
            if (c.linked) {
                d.collageTracks = CollageTracks{};
                d.appearance.padding = 20;
            }
        });
        c.inner ? b.model->setInnerGap(c.value) : b.model->setGap(c.value);
        EXPECT_EQ(b.doc().gap, c.gap);
        EXPECT_EQ(b.doc().appearance.padding, c.padding);
        EXPECT_EQ(b.model->outerInset(), c.outer);
        EXPECT_EQ(b.doc().collageOuterInset, c.inset);
        EXPECT_EQ(b.model->status(), c.refused ? invalid() : QString());
        EXPECT_EQ(b.steps(), c.refused ? 0u : 1u);
    }
    Board unlinked(2);
    unlinked.model->setOuterInset(12);
    EXPECT_EQ(unlinked.doc().collageOuterInset, 12.0);
    EXPECT_EQ(unlinked.doc().appearance.padding, 12);
}

TEST(ImageEditorSettings, AnAppearanceDragIsOneUndoStepAndDropsInvalidValues) {
    Board b(2);
    b.model->beginAppearanceDrag();
    for (double v : {10.0, 14.0, 170.0, 18.0, 170.0}) b.model->setOuterInset(v);
    EXPECT_EQ(b.doc().appearance.padding, 18); // 170 was over the bound and dropped silently
    EXPECT_TRUE(b.model->status().isEmpty());
    EXPECT_EQ(b.steps(), 0u);
    b.model->endAppearanceDrag();
    EXPECT_EQ(b.steps(), 1u);
    b.model->perform("undo");
    EXPECT_EQ(b.doc().appearance.padding, 32);
    EXPECT_FALSE(b.doc().collageOuterInset);

    // A drag that comes back to where it started records nothing.
    b.model->setOuterInset(32);
    ASSERT_EQ(b.steps(), 1u);
    b.model->beginAppearanceDrag();
    b.model->setOuterInset(50);
    b.model->setOuterInset(32);
    b.model->endAppearanceDrag();
    EXPECT_EQ(b.steps(), 1u);
}

TEST(ImageEditorSettings, TextsAreCutWhereValidationWouldRefuseThem) {
    Board b(1);
    const QString emoji = QStringLiteral("👩‍👩‍👧");
    b.model->setTitle(QString(199, 'a') + emoji + "b");
    EXPECT_EQ(b.doc().title, QString(199, 'a') + emoji);
    b.model->setStepTitle("first line\nsecond line");
    EXPECT_EQ(b.doc().pieces[0].stepTitle, QStringLiteral("first line second line"));
    b.model->setStepTitle(QString());
    EXPECT_EQ(b.doc().pieces[0].stepTitle, QString()); // present, though empty
    b.model->setCaption(QString(2500, 'c'));
    EXPECT_EQ(b.doc().pieces[0].caption.size(), 2000);
    const size_t before = b.steps();
    b.model->setNoteText("no note is selected");
    b.model->setPosterHeadline("no poster text");
    EXPECT_EQ(b.steps(), before);
    b.model->setShowsCanvasTitle(false); // absent becomes false: a real change
    EXPECT_EQ(b.steps(), before + 1);
    EXPECT_EQ(b.doc().showsCanvasTitle, false);
}

TEST(ImageEditorSettings, LooksRatiosAndBackgrounds) {
    Board b(1);
    b.model->applyLook(ImageLook::card);
    EXPECT_EQ(b.doc().appearance, ImageAppearance::forLook(ImageLook::card));
    b.model->setAspectRatio("16:9");
    EXPECT_EQ(b.doc().appearance.ratio, QStringLiteral("16:9"));
    b.model->setAspectRatio("5:4");
    EXPECT_EQ(b.model->status(), invalid());
    EXPECT_EQ(b.doc().appearance.ratio, QStringLiteral("16:9"));
    b.model->setCornerRadius(80);
    EXPECT_EQ(b.doc().appearance.radius, 12);
    b.model->setBackgroundColor(QColor::fromRgbF(0.83f, 0.90f, 0.98f));
    ASSERT_EQ(b.doc().appearance.background.rgba.size(), 4u);
    EXPECT_NEAR(b.doc().appearance.background.rgba[2], 0.98, 0.002);
    for (double padding : {0.0, 10.0}) {
        b.model->setPadding(padding);
        b.model->applyExtendedBackground(Qt::white);
        EXPECT_EQ(b.doc().appearance.look, ImageLook::extend);
        EXPECT_EQ(b.doc().appearance.radius, 0);
        EXPECT_EQ(b.doc().appearance.padding, padding == 0 ? 32 : 10);
    }
}

TEST(ImageEditorSettings, MatchingTheBackgroundTakesTheColourAroundTheVisibleImage) {
    Board b(1);
    b.model->cropSelectedPiece(QRectF(8, 8, 384, 284), false);
    b.model->matchBackgroundToImage();
    EXPECT_EQ(b.doc().appearance.look, ImageLook::extend);
    EXPECT_EQ(b.doc().appearance.background, (ImageInk{{1, 1, 1, 1}}));
    EXPECT_EQ(b.model->mode(), ImageEditorModel::modeResult);

    // No pixels for the selected piece: the status says so and nothing changes.
    ImagePiece lone = makeImagePiece({40, 30}, "x");
    ImageEditorModel empty(ImageDocument::make({lone}), {}, false, nullptr, tessaron::testing::testProjects(),
                           tessaron::testing::testOcr());
    empty.matchBackgroundToImage();
    EXPECT_EQ(empty.status(), L10n::image(ImageUIKey::error_background));
    EXPECT_EQ(empty.document().appearance.look, ImageLook::original);
}

TEST(ImageEditorSettings, SwitchingToAFreeformBoardKeepsTheFramesOfTheLayout) {
    Board b(3);
    const ImageLayout layout = ImageComposition::layout(b.doc());
    b.model->setMode(ImageEditorModel::modeAnnotate);
    b.model->switchArrangement(ImageArrangement::freeform);
    const ImageDocument &d = b.doc();
    EXPECT_EQ(d.arrangement, ImageArrangement::freeform);
    EXPECT_EQ(d.collageMode, CollageMode::free);
    EXPECT_EQ(d.canvasSize, layout.contentSize);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(d.pieces[i].placement, layout.pieces[i].image.translated(-layout.contentOrigin));
    EXPECT_EQ(b.model->mode(), ImageEditorModel::modeResult);
    EXPECT_EQ(b.steps(), 1u);
    b.model->switchArrangement(ImageArrangement::freeform); // already free: nothing
    EXPECT_EQ(b.steps(), 1u);
    // Back to a stacked arrangement: placements and the canvas size go.
    b.model->switchArrangement(ImageArrangement::vertical);
    EXPECT_EQ(b.doc().arrangement, ImageArrangement::vertical);
    EXPECT_FALSE(b.doc().canvasSize);
    for (const ImagePiece &p : b.doc().pieces) {
        EXPECT_FALSE(p.placement);
        EXPECT_EQ(p.fillsFrame, false);
    }
}

TEST(ImageEditorSettings, APlacedPieceIsRefittedToItsVisibleContent) {
    for (bool captioned : {false, true}) {
        SCOPED_TRACE(captioned);
        Board b(1, {400, 300}, [&](ImageDocument &d) {
            d.arrangement = ImageArrangement::freeform;
            d.collageMode = CollageMode::free;
            d.canvasSize = QSizeF(100, 100);
            d.pieces[0].placement = QRectF(100, 50, 400, 300);
            if (captioned) d.pieces[0].caption = "c";
        });
        b.model->cropSelectedPiece(QRectF(0, 0, 200, 100), true);
        EXPECT_EQ(b.doc().pieces[0].placement, QRectF(100, 50, 400, 200));
        EXPECT_EQ(b.doc().canvasSize, QSizeF(500, captioned ? 314 : 250));
    }
    // Without a crop or a placement there is nothing to reset.
    Board plain(1);
    plain.model->resetCrop();
    EXPECT_EQ(plain.steps(), 0u);
}

TEST(ImageEditorSettings, PlacementDragsMoveTheGroupAndEndAsOneStep) {
    const auto freeform = [](ImageDocument &d) {
        d.arrangement = ImageArrangement::freeform;
        d.collageMode = CollageMode::free;
        d.canvasSize = QSizeF(800, 600);
        d.pieces[0].placement = QRectF(0, 0, 100, 100);
        d.pieces[1].placement = QRectF(100, 0, 100, 100);
    };
    Board b(2, {400, 300}, freeform);
    b.model->selection().selectPiece(b.id(1), true, false);
    ASSERT_EQ(b.model->beginPlacementEdit(b.id(0)), QRectF(0, 0, 200, 100));
    b.model->updatePlacement(QRectF(50, 50, 400, 200));
    EXPECT_EQ(b.doc().pieces[0].placement, QRectF(50, 50, 200, 200));
    EXPECT_EQ(b.doc().pieces[1].placement, QRectF(250, 50, 200, 200));
    EXPECT_EQ(b.steps(), 0u);
    b.model->endPlacementEdit(false);
    EXPECT_EQ(b.steps(), 1u);

    // Left of the origin: everything moves right and the canvas widens.
    b.model->beginPlacementEdit(b.id(0));
    b.model->updatePlacement(QRectF(-30, 50, 400, 200));
    b.model->endPlacementEdit(false);
    EXPECT_EQ(b.doc().pieces[0].placement->left(), 0);
    EXPECT_GE(b.doc().canvasSize->width(), 830);

    // A canvas beyond the limit puts back the document from before the drag.
    const ImageDocument before = b.doc();
    b.model->beginPlacementEdit(b.id(0));
    b.model->updatePlacement(QRectF(0, 0, 60'000, 100));
    b.model->endPlacementEdit(false);
    EXPECT_EQ(b.doc(), before);
    EXPECT_EQ(b.model->status(), L10n::image(ImageUIKey::error_canvasLimit));

    // A drag on a computed layout that is cancelled restores it exactly.
    Board stacked(2);
    const ImageDocument original = stacked.doc();
    stacked.model->beginPlacementEdit(stacked.id(1));
    stacked.model->updatePlacement(QRectF(10, 10, 50, 50));
    EXPECT_EQ(stacked.doc().arrangement, ImageArrangement::freeform);
    stacked.model->endPlacementEdit(true);
    EXPECT_EQ(stacked.doc(), original);
    EXPECT_EQ(stacked.steps(), 0u);
}

TEST(ImageEditorSettings, ScalingClampsTheFactorAndKeepsTheCorner) {
    struct Case {
        QSizeF frame;
        double factor;
        QSizeF expected;
    };
    const Case cases[] = {{{100, 50}, 0.9, {90, 45}},
                          {{4, 4}, 0.9, {4, 4}},
                          {{100, 50}, 10, {400, 200}},
                          {{100, 50}, 0.01, {10, 5}},
                          {{30, 5}, 0.9, {27, 4.5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor);
        Board b(1, {400, 300}, [&](ImageDocument &d) {
            d.arrangement = ImageArrangement::freeform;
            d.collageMode = CollageMode::free;
            d.canvasSize = QSizeF(1000, 1000);
            d.pieces[0].placement = QRectF(QPointF(20, 30), c.frame);
        });
        b.model->scaleSelectedPiece(c.factor);
        const QRectF placed = *b.doc().pieces[0].placement;
        EXPECT_EQ(placed.topLeft(), QPointF(20, 30));
        EXPECT_NEAR(placed.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(placed.height(), c.expected.height(), 1e-9);
    }
}

TEST(ImageEditorSettings, RestackingAndMovingChangeThePieceOrderAsOneStep) {
    Board b(4, {400, 300}, [](ImageDocument &d) { d.arrangement = ImageArrangement::grid; });
    const ImageDocument grid = b.doc();
    b.model->selection().selectPiece(b.id(0), false, false);
    b.model->selection().selectPiece(b.id(2), true, false);
    b.model->reorderSelection(true);
    EXPECT_EQ(b.order(), (std::vector<QUuid>{b.id(1), b.id(3), b.id(0), b.id(2)}));
    EXPECT_EQ(b.doc().arrangement, ImageArrangement::freeform);
    b.model->perform("undo");
    EXPECT_EQ(b.doc(), grid);

    b.model->reorderSelection(false);
    EXPECT_EQ(b.order(), (std::vector<QUuid>{b.id(0), b.id(2), b.id(1), b.id(3)}));

    Board line(3);
    line.model->selection().select(line.id(0));
    line.model->moveSelectedPiece(-1);
    EXPECT_EQ(line.steps(), 0u);
    line.model->moveSelectedPiece(1);
    EXPECT_EQ(line.order(), (std::vector<QUuid>{line.id(1), line.id(0), line.id(2)}));
    EXPECT_EQ(line.model->selection().selectedID(), line.id(0));
    line.model->swapPieces(line.id(2), line.id(2));
    line.model->swapPieces(line.id(2), QUuid::createUuid());
    EXPECT_EQ(line.steps(), 1u);
}

TEST(ImageEditorSettings, SelectionRulesForTogglesAndMarquees) {
    Board b(4);
    b.model->selection().selectPiece(b.id(1), true, false);
    b.model->selection().selectPiece(b.id(2), true, false);
    EXPECT_EQ(b.model->selection().selectedID(), b.id(2));
    const int fits = b.fits;
    b.model->selection().selectPiece(b.id(2), true, false); // the primary leaves: the first remaining member leads
    EXPECT_EQ(b.model->selection().selectedID(), b.id(0));
    EXPECT_EQ(b.model->selection().selectedIDs(), (std::set<QUuid>{b.id(0), b.id(1)}));
    EXPECT_GT(b.fits, fits);

    b.model->selection().selectPieces({b.id(3), b.id(1)});
    EXPECT_EQ(b.model->selection().selectedID(), b.id(1));
    EXPECT_EQ(b.model->selection().selectedIDs(), (std::set<QUuid>{b.id(1), b.id(3)}));
    b.model->selection().selectPieces({QUuid::createUuid()});
    EXPECT_EQ(b.model->selection().selectedIDs(), (std::set<QUuid>{b.id(1), b.id(3)}));
}

TEST(ImageEditorSettings, ZoomingAFillingImageKeepsThePointUnderTheAnchor) {
    struct Case {
        double zoom;
        QPointF anchor;
        std::optional<QPointF> position; // none: unchanged document
        std::optional<double> storedZoom;
    };
    const Case cases[] = {
        {2, {0.5, 0.5}, QPointF(0.5, 0.5), 2.0},
        {2, {0, 0.5}, QPointF(0, 0.5), 2.0},
        // Clamped to zoom 5 about (1, 0): the top edge point 50 above the frame stays put.
        {7, {2, -1}, QPointF(1, 250.0 / 900), 5.0},
        {0.5, {0.5, 0.5}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zoom);
        // A layout whose one frame is twice as wide as high (787.5 x 393.75).
        Board b(1, {400, 400}, [](ImageDocument &d) {
            d.collageMode = CollageMode::layout;
            d.appearance.ratio = QStringLiteral("16:9");
            d.appearance.padding = 56.25;
            d.pieces[0].fillsFrame = true;
            d.pieces[0].fitsImageInFrame = false;
        });
        ASSERT_TRUE(b.model->selectedImageFillsFrame());
        b.model->zoomImage(c.zoom, c.anchor);
        EXPECT_EQ(b.steps(), c.position ? 1u : 0u);
        EXPECT_EQ(b.doc().pieces[0].imageZoom, c.storedZoom);
        if (c.position) {
            EXPECT_NEAR(b.doc().pieces[0].imagePosition->x(), c.position->x(), 1e-9);
            EXPECT_NEAR(b.doc().pieces[0].imagePosition->y(), c.position->y(), 1e-9);
        }
    }
    // A slider drag is one step; positions outside 0...1 are clamped in a drag, refused otherwise.
    Board b(1);
    b.model->beginPositionDrag();
    b.model->updateImagePosition({1.4, -0.2});
    EXPECT_EQ(b.doc().pieces[0].imagePosition, QPointF(1, 0));
    b.model->endPositionDrag(false);
    EXPECT_EQ(b.steps(), 1u);
    b.model->setImagePosition({1.5, 0.5});
    EXPECT_EQ(b.model->status(), invalid());
    b.model->resetImageFraming();
    EXPECT_EQ(b.doc().pieces[0].imagePosition, QPointF(0.5, 0.5));
    b.model->resetImageFraming();
    EXPECT_EQ(b.steps(), 2u);
}

TEST(ImageEditorSettings, CroppingAndRegionNotesOnTheCanvas) {
    Board b(2);
    b.model->toggleCropping();
    EXPECT_TRUE(b.model->cropping());
    EXPECT_TRUE(b.regionDragging);
    EXPECT_EQ(b.model->mode(), ImageEditorModel::modeAnnotate);
    b.model->beginNoteSelection(); // note selection ends cropping
    EXPECT_FALSE(b.model->cropping());
    EXPECT_TRUE(b.model->selectingNote());
    b.model->handleCanvasRegion(QRectF(10, 10, 40, 30));
    ASSERT_EQ(b.doc().pieces[0].notes.size(), 1u);
    EXPECT_FALSE(b.doc().pieces[0].crop); // a note, not a crop
    EXPECT_FALSE(b.regionDragging);
    const QUuid note = b.doc().pieces[0].notes[0].id;
    EXPECT_EQ(b.model->selectedNoteID(), note);
    EXPECT_EQ(b.noteRegion, QRectF(10, 10, 40, 30));
    QCoreApplication::processEvents();
    EXPECT_EQ(b.revealed, QRectF(-10, -10, 80, 70));

    b.model->setNoteText(QString(2500, 'n'));
    EXPECT_EQ(b.model->selectedNote()->text.size(), 2000);
    const size_t steps = b.steps();
    b.model->removeSelectedNote();
    EXPECT_TRUE(b.doc().pieces[0].notes.empty());
    EXPECT_FALSE(b.model->selectedNoteID());
    EXPECT_FALSE(b.noteRegion);
    EXPECT_EQ(b.steps(), steps + 1);
    b.model->perform("undo");
    EXPECT_EQ(b.doc().pieces[0].notes.size(), 1u);
    b.model->selectNote(QUuid::createUuid());
    EXPECT_EQ(b.model->status(), L10n::image(ImageUIKey::error_noteRemoved));

    // A crop ends crop mode; "cancel" ends both modes; another piece clears the note.
    b.model->selectNote(note);
    b.model->toggleCropping();
    b.model->handleCanvasRegion(QRectF(0, 0, 200, 100));
    EXPECT_EQ(b.doc().pieces[0].crop, QRectF(0, 0, 200, 100));
    EXPECT_FALSE(b.model->cropping());
    EXPECT_EQ(b.cropFrame, QRectF(0, 0, 200, 100));
    b.model->beginNoteSelection();
    b.model->perform("cancel");
    EXPECT_FALSE(b.model->selectingNote());
    EXPECT_FALSE(b.regionDragging);
    b.model->selectNote(note);
    b.model->selection().select(b.id(1));
    EXPECT_FALSE(b.model->selectedNoteID());
    EXPECT_FALSE(b.noteRegion);
    // A 51st note is refused as invalid; the user is told it is gone.
    b.model->selection().select(b.id(0));
    for (int i = 0; i < 50; ++i) {
        b.model->beginNoteSelection();
        b.model->handleCanvasRegion(QRectF(10, 10, 40, 30));
    }
    EXPECT_EQ(b.doc().pieces[0].notes.size(), 50u);
    EXPECT_EQ(b.model->status(), L10n::image(ImageUIKey::error_noteRemoved));
    EXPECT_FALSE(b.model->selectingNote());
}

TEST(ImageEditorSettings, ANoteSendsOnlyItsVisibleRegion) {
    ImagePiece piece = makeImagePiece({400, 300}, "s");
    piece.crop = QRectF(100, 100, 200, 100);
    struct Case {
        QRectF note;
        std::optional<QRectF> region;
    };
    const Case cases[] = {
        {{120, 120, 50, 40}, QRectF(120, 120, 50, 40)},   // inside the crop: exactly the note
        {{250, 150, 100, 100}, QRectF(250, 150, 50, 50)}, // half outside: the overlap
        {{290, 150, 10, 3}, std::nullopt},                // 10 x 3 of it visible: too small
        {{0, 0, 50, 50}, std::nullopt},                   // cut away entirely
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImageEditorModel::noteRegion(piece, {QUuid::createUuid(), c.note, {}}), c.region);

    // The region is drawn at the image's own pixels (2 per point here); the plain look has no margin.
    QImage pixels(800, 600, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    const QImage picture = ImageEditorModel::renderNoteRegion(piece, QRectF(120, 120, 50, 40), pixels);
    EXPECT_EQ(picture.size(), QSize(50 * 2, 40 * 2));
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::red));

    // A note wholly outside the visible content is refused before anything is saved.
    Board b(1);
    b.model->cropSelectedPiece(QRectF(100, 100, 200, 100), false);
    b.model->beginNoteSelection();
    b.model->handleCanvasRegion(QRectF(10, 10, 40, 30));
    ASSERT_TRUE(b.model->selectedNote());
    b.model->sendNoteRegion(false);
    EXPECT_EQ(b.model->status(), L10n::image(ImageUIKey::error_noteCropped));
    EXPECT_FALSE(b.model->savedDocument());
}
