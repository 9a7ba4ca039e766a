// The annotation canvas's zoom: the fit, the limits and steps, and the host
// keeping the view and the model in step; the annotation canvas reporting
// its edits and commands and leaving the keyboard alone; the tools sheet's
// translate tab over a stand-in recogniser and AI completion.

#include "image/image_editor/image_editor_selection.h"
#include "shortcuts/shortcut_store.h"
#include "image/tests/test_projects.h"
#include "ai/translation/text_translation_model.h"
#include "ai/ui/text_translation_window.h"
#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/annotation_text_view.h"
#include "capture/tools/snip_tool_model.h"
#include "image/document/image_document.h"
#include "image/image_editor/image_editor_model.h"
#include "image/tools/image_tools_view.h"
#include "image/window/image_annotation_canvas.h"
#include "image/window/image_canvas_zoom.h"
#include "image/window/image_editing_canvas.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"
#include "tests/support/wait.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

// Handles what is already queued (a deferred fit, a finished recognition's
// result), so that a check that nothing followed comes after it.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(ImageCanvasZoom, FitsWithAMarginNeverEnlargingAndWithinTheLimits) {
    struct Case {
        QSizeF viewport, picture;
        double scale;
    };
    const Case cases[] = {
        {{1000, 800}, {10, 10}, 1.0},       // small pictures stay at 100 %
        {{1024, 624}, {2000, 1000}, 0.5},   // min(1000 / 2000, 600 / 1000)
        {{1024, 624}, {1000, 2000}, 0.3},   // the taller side decides
        {{20, 800}, {100, 100}, 0.02},      // narrower than the margins
        {{800, 600}, {48000, 48000}, 0.02}, // enormous
        {{800, 600}, {0, 0}, 1.0},          // nothing to fit
    };
    for (const Case &c : cases)
        EXPECT_NEAR(ImageCanvasZoom::fitScale(c.viewport, c.picture), c.scale, 1e-9)
            << c.viewport.width() << "x" << c.viewport.height() << " " << c.picture.width();
}

TEST(ImageCanvasZoom, StepsWheelLimitsAndLabel) {
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::stepped(1.0, true), 1.5);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::stepped(1.0, false), 0.67);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::stepped(0.8, true), 1.0); // between steps: the next one
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::stepped(0.8, false), 0.67);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::stepped(8.0, true), 8.0);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::stepped(0.02, false), 0.02);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::wheeled(1.0, 120), 1.25);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::wheeled(1.25, -120), 1.0);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::wheeled(7.9, 1200), 8.0);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::wheeled(0.03, -1200), 0.02);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::clamped(std::nan("")), 1.0);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::clamped(-2), 1.0);
    EXPECT_DOUBLE_EQ(ImageCanvasZoom::clamped(100), 8.0);
    EXPECT_EQ(ImageCanvasZoom::label(1.0), QStringLiteral("100%"));
    EXPECT_EQ(ImageCanvasZoom::label(0.999), QStringLiteral("99%")); // fraction dropped
    EXPECT_EQ(ImageCanvasZoom::label(0.29), QStringLiteral("29%"));
    EXPECT_EQ(ImageCanvasZoom::label(1.37), QStringLiteral("137%"));
}

namespace {

struct CanvasFixture {
    ImagePiece wide = makeImagePiece({2000, 1000}, QStringLiteral("wide"));
    ImagePiece small = makeImagePiece({10, 10}, QStringLiteral("small"));
    std::unique_ptr<ImageEditorModel> model;
    QWidget *canvas = new QWidget; // the canvas widget the host takes over
    std::unique_ptr<ImageEditingCanvas> host;

    CanvasFixture() {
        QImage a(2000, 1000, QImage::Format_ARGB32), b(10, 10, QImage::Format_ARGB32);
        a.fill(Qt::darkCyan);
        b.fill(Qt::red);
        model = std::make_unique<ImageEditorModel>(ImageDocument::make({wide, small}, QStringLiteral("t")),
                                                   QHash<QUuid, QImage>{{wide.id, a}, {small.id, b}}, false, nullptr,
                                                   tessaron::testing::testProjects(), tessaron::testing::testOcr());
        canvas->resize(2000, 1000);
        host = std::make_unique<ImageEditingCanvas>(model.get(), canvas);
        host->resize(1024, 624);
        host->show();
    }
    bool settled() {
        return QTest::qWaitFor([&] { return std::abs(host->magnification() - model->zoom()) < 1e-9; }, 5000);
    }
};

} // namespace

TEST(ImageEditingCanvas, FitsOnFirstShowAndOnANewSelectionOnly) {
    CanvasFixture f;
    f.model->setZoom(3.0); // whatever the model said, a new host fits
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(f.host->magnification() - 0.5) < 1e-9; }, 5000));
    EXPECT_DOUBLE_EQ(f.model->zoom(), 0.5);
    EXPECT_DOUBLE_EQ(f.host->lastZoom(), 0.5);

    // Another piece fits again (a 10 x 10 picture at 100 %, not enlarged).
    f.model->selection().select(f.small.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(f.host->magnification() - 1.0) < 1e-9; }, 5000));
    f.model->setZoom(2.0);
    EXPECT_DOUBLE_EQ(f.host->magnification(), 2.0);
    // Selecting the same piece again does not fit.
    f.model->selection().select(f.small.id);
    settle();
    EXPECT_DOUBLE_EQ(f.host->magnification(), 2.0);
    // An explicit fit request does.
    f.model->requestFit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(f.host->magnification() - 1.0) < 1e-9; }, 5000));
    EXPECT_DOUBLE_EQ(f.model->zoom(), 1.0);
}

TEST(ImageEditingCanvas, ZoomFollowsTheModelAndTheWheelWritesItBack) {
    CanvasFixture f;
    ASSERT_TRUE(f.settled());
    f.model->setZoom(2.0);
    EXPECT_DOUBLE_EQ(f.host->magnification(), 2.0);
    EXPECT_DOUBLE_EQ(f.host->lastZoom(), 2.0);
    // Beyond the limits the model keeps the canvas's range.
    f.model->setZoom(50);
    EXPECT_DOUBLE_EQ(f.model->zoom(), 8.0);
    EXPECT_DOUBLE_EQ(f.host->magnification(), 8.0);
    f.model->setZoom(1.0);

    // Ctrl+wheel zooms the view and the model agrees; a plain wheel scrolls.
    const QPointF at(400, 300);
    QWheelEvent up(at, f.host->viewport()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.host->viewport(), &up);
    EXPECT_DOUBLE_EQ(f.host->magnification(), 1.25);
    EXPECT_DOUBLE_EQ(f.model->zoom(), 1.25);
    EXPECT_DOUBLE_EQ(f.host->lastZoom(), 1.25);
    QWheelEvent plain(at, f.host->viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.host->viewport(), &plain);
    EXPECT_DOUBLE_EQ(f.model->zoom(), 1.25);
}

namespace {

// The canvas with a 400 x 300 point picture of 800 x 600 pixels, shown beside
// a line edit of another window.
struct AnnotationCanvasFixture {
    ShortcutStore shortcuts{platform::UserDefaults::standard()};
    ImageAnnotationCanvas canvas{PrivacyBandReader{}, shortcuts};
    std::vector<std::vector<PaintSnapshot>> changes;
    QStringList commands;
    QLineEdit elsewhere;

    AnnotationCanvasFixture() {
        QObject::connect(&canvas, &ImageAnnotationCanvas::annotationsChanged,
                         [this](const std::vector<PaintSnapshot> &items) { changes.push_back(items); });
        QObject::connect(&canvas, &ImageAnnotationCanvas::commandRequested,
                         [this](const QString &command) { commands << command; });
        QImage picture(800, 600, QImage::Format_ARGB32);
        picture.fill(QColor(40, 110, 105));
        PaintSnapshot kept(PaintItem(PaintKind::number, Qt::red, QPointF(20, 20), 2));
        kept.text = QStringLiteral("4");
        canvas.beginEditing(picture, {kept}, QSizeF(400, 300));
        canvas.show();
        elsewhere.show();
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, canvas.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &event);
    }
    void drag(QPointF from, QPointF to) {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, (from + to) / 2);
        mouse(QEvent::MouseMove, to);
        mouse(QEvent::MouseButtonRelease, to);
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&canvas, &event);
    }
    void tool(PaintKind kind) {
        canvas.toolModel()->select(kind);
        canvas.perform(kind);
    }
    QString lastCommand() const { return commands.isEmpty() ? QString() : commands.last(); }
};

} // namespace

TEST(ImageAnnotationCanvas, TypedTextNeverTakesTheKeyboardFromTheRestOfTheApplication) {
    AnnotationCanvasFixture f;
    f.tool(PaintKind::text);
    f.mouse(QEvent::MouseButtonPress, {100, 100});
    f.mouse(QEvent::MouseButtonRelease, {100, 100});
    ASSERT_NE(f.canvas.textEditor(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    QTest::keyClicks(f.canvas.textEditor(), QStringLiteral("Note"));
    // Return reaching the canvas itself ends the typing, as a click beside it would.
    f.key(Qt::Key_Return);
    ASSERT_EQ(f.canvas.textEditor(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    ASSERT_EQ(f.changes.size(), 1u);
    const std::vector<PaintSnapshot> &snapshots = f.changes.back();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1].text, QStringLiteral("Note"));
    EXPECT_EQ(snapshots[1].points.front(), QPointF(100, 100));

    // Another field types as usual; the canvas's tools stay as they were.
    QTest::keyClicks(&f.elsewhere, QStringLiteral("tx"));
    EXPECT_EQ(f.elsewhere.text(), QStringLiteral("tx"));
    EXPECT_EQ(f.canvas.toolModel()->kind(), PaintKind::text);
    EXPECT_EQ(f.changes.size(), 1u);

    // Escape while typing drops the text and reports nothing.
    f.mouse(QEvent::MouseButtonPress, {200, 200});
    f.mouse(QEvent::MouseButtonRelease, {200, 200});
    ASSERT_NE(f.canvas.textEditor(), nullptr);
    QTest::keyClicks(f.canvas.textEditor(), QStringLiteral("gone"));
    QTest::keyClick(f.canvas.textEditor(), Qt::Key_Escape);
    EXPECT_EQ(f.canvas.textEditor(), nullptr);
    EXPECT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST(ImageAnnotationCanvas, EditsAreReportedOnceAndCommandsGoToTheEditor) {
    AnnotationCanvasFixture f;
    // A click with the rectangle leaves nothing; a drag one item, one report.
    f.tool(PaintKind::rect);
    f.mouse(QEvent::MouseButtonPress, {50, 50});
    f.mouse(QEvent::MouseButtonRelease, {50, 50});
    EXPECT_EQ(f.changes.size(), 0u);
    f.drag({50, 50}, {150, 120});
    ASSERT_EQ(f.changes.size(), 1u);
    ASSERT_EQ(f.canvas.items().size(), 2u);
    EXPECT_EQ(f.canvas.items()[1]->points[1], QPointF(150, 120));
    // Numbers go on after the highest label the picture brought.
    f.tool(PaintKind::number);
    f.mouse(QEvent::MouseButtonPress, {300, 200});
    f.mouse(QEvent::MouseButtonRelease, {300, 200});
    ASSERT_EQ(f.canvas.items().size(), 3u);
    EXPECT_EQ(f.canvas.items()[2]->text, QStringLiteral("5"));

    // The picture neither moves nor resizes: a drag on its edge with the
    // select tool picks nothing and reports nothing.
    f.tool(PaintKind::none);
    const size_t reported = f.changes.size();
    f.drag({399, 150}, {360, 150});
    EXPECT_EQ(f.changes.size(), reported);
    // Arrows nudge the picked item only.
    f.drag({100, 50}, {100, 60}); // picks the rectangle by its top side and moves it
    ASSERT_EQ(f.canvas.selectedObject(), f.canvas.items()[1]);
    f.key(Qt::Key_Right);
    EXPECT_EQ(f.canvas.items()[1]->points[0], QPointF(51, 60));
    f.key(Qt::Key_Delete);
    EXPECT_EQ(f.canvas.items().size(), 2u);

    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString command;
    } keys[] = {{Qt::Key_Z, Qt::ControlModifier, "undo"},  {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "redo"},
                {Qt::Key_S, Qt::ControlModifier, "save"},  {Qt::Key_C, Qt::ControlModifier, "copy"},
                {Qt::Key_V, Qt::ControlModifier, "paste"}, {Qt::Key_Escape, Qt::NoModifier, "cancel"}};
    for (const auto &k : keys) {
        f.key(k.key, k.modifiers);
        EXPECT_EQ(f.lastCommand(), k.command);
    }
    EXPECT_EQ(f.canvas.toolModel()->kind(), PaintKind::none);
    const qsizetype before = f.commands.size();
    f.canvas.perform(SnipChanges::undo);
    ASSERT_EQ(f.commands.size(), before + 1);
    EXPECT_EQ(f.lastCommand(), QStringLiteral("undo"));
    // A right click cancels as Escape does.
    f.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    EXPECT_EQ(f.lastCommand(), QStringLiteral("cancel"));
}

TEST(ImageEditorModelZoom, ChangingTheModeAsksForAFitAndResetsTheBoard) {
    ImagePiece piece = makeImagePiece({40, 30}, {});
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    ImageEditorModel model(ImageDocument::make({piece}, QStringLiteral("t")), {{piece.id, image}}, false, nullptr,
                           tessaron::testing::testProjects(), tessaron::testing::testOcr());
    EXPECT_EQ(model.fitRequest(), 0);
    model.setBoardViewport(ImageBoardViewport::scaled(2));
    model.setMode(ImageEditorModel::modeAnnotate);
    EXPECT_EQ(model.fitRequest(), 1);
    EXPECT_EQ(model.boardViewport(), ImageBoardViewport::fit());
    model.setMode(ImageEditorModel::modeAnnotate); // unchanged: nothing
    EXPECT_EQ(model.fitRequest(), 1);
}

namespace {

// A recogniser that reports the text of the image, counting its calls.
struct StandInRecognizer {
    std::atomic_int calls{0};
    StandInRecognizer() {
        TextTranslationModel::recognizer() = [this](const QImage &) {
            ++calls;
            QPromise<QString> promise;
            promise.start();
            promise.addResult(QStringLiteral("Bonjour le monde"));
            promise.finish();
            return promise.future();
        };
    }
    ~StandInRecognizer() { TextTranslationModel::recognizer() = {}; }
};

ImageToolsSession translateSession(ImageToolTab tab) {
    ImageToolsSession session;
    session.image = QImage(64, 32, QImage::Format_ARGB32);
    session.image.fill(Qt::white);
    session.title = QStringLiteral("Board");
    session.tab = tab;
    return session;
}

} // namespace

TEST(ImageToolsTranslateTab, RecognisesWhenShownTranslatesAndRemembersTheTarget) {
    StandInRecognizer recognizer;
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    // A value of a later version is ignored, and left where it is.
    platform::Settings::translationTarget.write(QStringLiteral("klingon"), defaults);
    {
        ImageToolsView sheet(
            translateSession(ImageToolTab::exportTab), [](bool) {}, {}, nullptr,
            AIClientSource(platform::UserDefaults::standard(), nullptr));
        sheet.show();
        settle();
        EXPECT_EQ(recognizer.calls, 0); // not on another tab
        EXPECT_EQ(sheet.translator().source(), QStringLiteral("Board"));
        EXPECT_EQ(sheet.translator().image().size(), QSize(64, 32));
        sheet.setTab(ImageToolTab::translate);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.translator().didRecognize(); }, 5000));
        EXPECT_EQ(recognizer.calls, 1);
        EXPECT_EQ(sheet.translator().original(), QStringLiteral("Bonjour le monde"));
        EXPECT_TRUE(sheet.translationView()->isVisible());
        EXPECT_EQ(platform::Settings::translationTarget.stored(defaults), QStringLiteral("klingon"));

        // The translation through a stand-in completion, from the view's own button.
        sheet.translator().setCompletion([](const AIClientSnapshot &, const QString &, const QString &,
                                            const AICancelCheck &) { return QStringLiteral("Hello world"); });
        auto *translate = sheet.translationView()->findChild<QPushButton *>(QStringLiteral("translation.translate"));
        ASSERT_NE(translate, nullptr);
        ASSERT_TRUE(translate->isEnabled());
        translate->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.translator().busy(); }, 10000));
        EXPECT_EQ(sheet.translator().translated(), QStringLiteral("Hello world"));

        // Away and back: the result stays and nothing is recognised again.
        sheet.setTab(ImageToolTab::measure);
        sheet.setTab(ImageToolTab::translate);
        settle();
        EXPECT_EQ(recognizer.calls, 1);
        EXPECT_EQ(sheet.translator().translated(), QStringLiteral("Hello world"));
        sheet.translator().setTarget(TranslationLanguage::japanese);
        sheet.reject();
    }
    // The next sheet starts on the target picked last.
    ImageToolsView again(
        translateSession(ImageToolTab::translate), [](bool) {}, {}, nullptr,
        AIClientSource(platform::UserDefaults::standard(), nullptr));
    EXPECT_EQ(again.translator().target(), TranslationLanguage::japanese);
    platform::Settings::translationTarget.write(QString(), defaults);
}

TEST(ImageToolsTranslateTab, ClosingWhileRecognisingLeavesNothingBehind) {
    QPromise<QString> pending;
    TextTranslationModel::recognizer() = [&pending](const QImage &) {
        pending.start();
        return pending.future();
    };
    auto sheet = std::make_unique<ImageToolsView>(
        translateSession(ImageToolTab::translate), [](bool) {}, std::function<void()>(), nullptr,
        AIClientSource(platform::UserDefaults::standard(), nullptr));
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->translator().recognizing(); }, 5000));
    TextTranslationModel &translator = sheet->translator();
    sheet->reject();
    EXPECT_FALSE(translator.recognizing());
    pending.addResult(QStringLiteral("late"));
    pending.finish();
    settle();
    EXPECT_TRUE(translator.original().isEmpty());
    EXPECT_FALSE(translator.didRecognize());
    sheet.reset();
    TextTranslationModel::recognizer() = {};
}

namespace {
// Pixels that differ by more than a rounding step between two drawings.
int differingPixels(const QImage &a, const QImage &b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size()) return x.width() * x.height();
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(qRed(p[col]) - qRed(q[col])) > 24 || std::abs(qGreen(p[col]) - qGreen(q[col])) > 24 ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > 24)
                ++count;
    }
    return count;
}
} // namespace

TEST(ImageAnnotationCanvas, ManyItemsDrawAsEachDrawnInTurnWhileOneIsDraggedAndAfter) {
    AnnotationCanvasFixture f;
    QImage picture(800, 600, QImage::Format_ARGB32);
    picture.fill(QColor(236, 240, 244));
    std::vector<PaintSnapshot> snapshots;
    const QColor colors[] = {QColor(235, 64, 52), QColor(52, 120, 246), QColor(40, 180, 99), QColor(255, 170, 0)};
    for (int i = 0; i < 24; ++i) {
        const PaintKind kind = i % 3 == 0 ? PaintKind::ellipse : i % 3 == 1 ? PaintKind::rect : PaintKind::arrow;
        PaintItem item(kind, colors[i % 4], QPointF(20 + (i % 6) * 60, 20 + (i / 6) * 65), 6);
        item.points.push_back(item.points.front() + QPointF(70, 50));
        snapshots.emplace_back(item);
    }
    f.canvas.beginEditing(picture, snapshots, QSizeF(400, 300));
    const auto drawn = [&] {
        QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(2);
        f.canvas.render(&target);
        return target;
    };
    // Each item drawn straight onto the picture, in order, as a frame without layers would.
    const auto exported = [&](const std::vector<PaintSnapshot> &items) {
        QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(2);
        QPainter p(&target);
        p.drawImage(QRectF(0, 0, 400, 300), picture);
        AnnotationCanvas canvas;
        canvas.size = QSizeF(400, 300);
        for (const PaintSnapshot &s : items) drawPaintItem(p, PaintItem(s), canvas);
        return target;
    };
    EXPECT_LT(differingPixels(drawn(), exported(snapshots)), 200);
    EXPECT_LT(differingPixels(drawn(), exported(snapshots)), 200); // a second frame of the same items

    // The first rectangle (under the next row's shapes) dragged by its left side, frame by frame.
    f.tool(PaintKind::none);
    const QPointF grab(80, 45);
    f.mouse(QEvent::MouseButtonPress, grab);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, grab + QPointF(0, step * 10), f.canvas.mapToGlobal(grab), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&f.canvas, &move);
        drawn();
    }
    f.mouse(QEvent::MouseButtonRelease, grab + QPointF(0, 40));
    ASSERT_FALSE(f.changes.empty());
    const std::vector<PaintSnapshot> moved = f.changes.back();
    ASSERT_EQ(moved.size(), snapshots.size());
    EXPECT_EQ(moved[1].points.front(), snapshots[1].points.front() + QPointF(0, 40));
    f.key(Qt::Key_Escape); // no selection frame: the drawing alone
    const QImage after = drawn();
    EXPECT_LT(differingPixels(after, exported(moved)), 200);
    // The moved rectangle left nothing where it was.
    EXPECT_GT(differingPixels(after, exported(snapshots)), 1000);

    // Another item changes: the layers follow.
    f.drag(QPointF(260, 110), QPointF(300, 110));
    ASSERT_FALSE(f.changes.empty());
    f.key(Qt::Key_Escape);
    EXPECT_LT(differingPixels(drawn(), exported(f.changes.back())), 200);
}
