// The image editor's watermark: set as one undo step and undone; the editor
// opens only over a shown window and never while the editor is busy.

#include "image/image_editor/image_editor_model.h"
#include "image/image_editor/image_editor_watermark.h"
#include "image/tests/image_editor_fixture.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

using namespace tessaron;

using tessaron::testing::Editor;
using tessaron::testing::solid;

TEST(ImageEditorWatermark, SetIsOneUndoStep) {
    Editor e;
    WatermarkStyle style;
    style.text = QStringLiteral("Draft");
    e.model->watermark().setWatermark(style);
    ASSERT_TRUE(e.model->document().watermark.has_value());
    EXPECT_EQ(e.model->document().watermark->text, QStringLiteral("Draft"));
    EXPECT_EQ(e.model->history().past.size(), 1u);
    e.model->watermark().setWatermark(style); // the same: nothing recorded
    EXPECT_EQ(e.model->history().past.size(), 1u);
    e.model->watermark().setWatermark(std::nullopt);
    EXPECT_FALSE(e.model->document().watermark.has_value());
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().watermark->text, QStringLiteral("Draft"));
    e.model->perform("undo");
    EXPECT_FALSE(e.model->document().watermark.has_value());
}

// Over a window that is not shown the render is dropped and the editor is
// idle again; while busy nothing starts.
TEST(ImageEditorWatermark, OpensOnlyOverAShownWindowAndNotWhileBusy) {
    Editor e;
    QWidget hidden;
    const qsizetype windows = QApplication::topLevelWidgets().size();
    // (Busy while the render runs; a render that ends before the call
    // returns may leave it idle already, so that is not asked here.)
    e.model->watermark().openWatermarkEditor(&hidden);
    e.waitIdle();
    EXPECT_FALSE(e.model->busy());
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);

    e.model->setBusy(true);
    e.model->watermark().openWatermarkEditor(&hidden);
    QCoreApplication::processEvents();
    EXPECT_TRUE(e.model->busy());
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    e.model->setBusy(false);
}
