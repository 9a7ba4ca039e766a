// The image editor's selection: one piece, a toggled group whose last piece
// stays, a kept group, a set of ids, the primary piece following removals and
// undo, each change announced and a new primary piece loaded into the canvas.

#include "image/image_editor/image_editor_model.h"
#include "image/image_editor/image_editor_selection.h"
#include "image/tests/image_editor_fixture.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>

using namespace tessaron;

using tessaron::testing::Editor;
using tessaron::testing::solid;

TEST(ImageEditorSelection, SelectToggleKeepAGroupAndSetsOfIds) {
    struct Step {
        const char *name;
        std::function<void(Editor &)> act;
        int primary;
        std::set<int> group;
    };
    const Step steps[] = {
        {"the first piece to begin with", [](Editor &) {}, 0, {0}},
        {"another piece alone", [](Editor &e) { e.model->selection().select(e.id(2)); }, 2, {2}},
        {"a toggle adds", [](Editor &e) { e.model->selection().selectPiece(e.id(0), true, false); }, 0, {0, 2}},
        {"a toggle drops, the primary moves to the first left",
         [](Editor &e) { e.model->selection().selectPiece(e.id(0), true, false); },
         2,
         {2}},
        {"the last piece stays when toggled",
         [](Editor &e) { e.model->selection().selectPiece(e.id(2), true, false); },
         2,
         {2}},
        {"a kept group",
         [](Editor &e) {
             e.model->selection().selectPiece(e.id(1), true, false);
             e.model->selection().selectPiece(e.id(2), false, true);
         },
         2,
         {1, 2}},
        {"a plain pick ends the group",
         [](Editor &e) { e.model->selection().selectPiece(e.id(3), false, false); },
         3,
         {3}},
        {"a set of ids, unknown ones dropped",
         [](Editor &e) {
             e.model->selection().selectPieces({e.id(3), e.id(1), QUuid::createUuid()});
         },
         1,
         {1, 3}},
        {"a set of unknown ids changes nothing",
         [](Editor &e) { e.model->selection().selectPieces({QUuid::createUuid()}); },
         1,
         {1, 3}},
        {"an unknown piece changes nothing",
         [](Editor &e) { e.model->selection().select(QUuid::createUuid()); },
         1,
         {1, 3}},
    };
    Editor e(4);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act(e);
        const ImageEditorSelection &s = e.model->selection();
        EXPECT_EQ(s.selectedID(), e.id(step.primary));
        EXPECT_EQ(s.selectedIndex(), step.primary);
        EXPECT_EQ(s.selectedPiece().id, e.id(step.primary));
        std::set<QUuid> group;
        for (int i : step.group) group.insert(e.id(i));
        EXPECT_EQ(s.selectedIDs(), group);
    }
}

// A new primary piece is loaded into the canvas and every change is
// announced; choosing the same piece again does neither.
TEST(ImageEditorSelection, ANewPrimaryPieceIsLoadedAndChangesAreAnnounced) {
    Editor e(3);
    QSignalSpy changed(&e.model->selection(), &ImageEditorSelection::changed);
    const int loads = e.loads;
    e.model->selection().select(e.id(1));
    EXPECT_EQ(e.loads, loads + 1);
    EXPECT_EQ(changed.count(), 1);
    e.model->selection().select(e.id(1));
    EXPECT_EQ(e.loads, loads + 1);
    EXPECT_EQ(changed.count(), 1);
    e.model->selection().selectPiece(e.id(2), true, false); // into the group, the primary moves to it
    EXPECT_EQ(e.loads, loads + 2);
    EXPECT_EQ(changed.count(), 2);
}

// Removing the primary piece selects the next one that stays (else the one
// before); undoing an added piece that was selected falls back to a piece
// that is still there.
TEST(ImageEditorSelection, ThePrimaryPieceFollowsRemovalsAndUndo) {
    Editor e(4);
    e.model->selection().selectPiece(e.id(1), false, false);
    e.model->selection().selectPiece(e.id(2), true, false);
    e.model->removePieces(); // the group of 1 and 2
    EXPECT_EQ(e.model->document().pieces.size(), 2u);
    EXPECT_EQ(e.model->selection().selectedID(), e.id(3));
    EXPECT_EQ(e.model->selection().selectedIDs(), std::set<QUuid>{e.id(3)});
    e.model->removePieces(e.id(3)); // the last in order: the one before it
    EXPECT_EQ(e.model->selection().selectedID(), e.id(0));
    e.model->perform("undo");
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().pieces.size(), 4u);
    EXPECT_EQ(e.model->selection().selectedID(), e.id(0));

    e.model->addImages({{solid(50, 40), QStringLiteral("added")}});
    const QUuid added = e.model->document().pieces.back().id;
    EXPECT_EQ(e.model->selection().selectedID(), added);
    e.model->perform("undo");
    EXPECT_EQ(e.model->selection().selectedID(), e.model->document().pieces.front().id);
    EXPECT_EQ(e.model->selection().selectedIDs().size(), 1u);
}
