// The editor's views over a synthetic project: the preview's zoom layout and
// panning, the overlay inspector's rows, value labels, bindings and undo
// steps, and the window chooser's filter.
#include "capture/annotations/doodle_sticker.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_editor_panel.h"
#include "recording/video_editor/video_editor_pickers.h"
#include "recording/video_editor/video_overlay_inspector.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/video_editor/video_preview_surface.h"
#include "recording/engine/recording_composition.h"
#include "recording/overlays/video_sticker_library.h"
#include "recording/window/recordable_windows.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <set>
#include <thread>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

struct StillPlayer : VideoPlayerControl {
    std::vector<double> seeks;
    double playingRate = 0;
    void replaceComposition(std::shared_ptr<const RecordingComposition>) override {}
    void seek(double time, std::function<void(bool)> done) override {
        seeks.push_back(time);
        if (done) done(true);
    }
    void play(double rate) override { playingRate = rate; }
    void pause() override { playingRate = 0; }
    double rate() const override { return playingRate; }
    void setRate(double) override {}
    void setMuted(bool) override {}
    bool muted() const override { return false; }
    void setForwardEnd(double) override {}
    double currentTime() const override { return seeks.empty() ? 0 : seeks.back(); }
    QImage currentFrame() const override { return {}; }
};

// A ready 1920 × 1080 recording of ten seconds in an editor with a player
// that only notes what it is told.
struct ViewsFixture : ::testing::Test {
    QTemporaryDir dir;
    RecordingStore store{dir.path() + "/Recordings"};
    RecordingProject project{QUuid::createUuid(), "Views", "Region"};
    StillPlayer *player = nullptr;
    std::unique_ptr<VideoEditorModel> model;

    void SetUp() override {
        VideoEditorModel::Services s;
        s.buildRawComposition = [](const RecordingProject &p, const RecordingStore &) {
            RecordingComposition c;
            CompositionSegment segment;
            segment.name = "A.mp4";
            segment.videoDuration = p.duration;
            segment.width = 1920;
            segment.height = 1080;
            segment.frameRate = 30;
            c.segments.push_back(segment);
            c.pieces.push_back({0, 0, p.duration});
            return c;
        };
        s.makePlayer = [this] {
            auto p = std::make_unique<StillPlayer>();
            player = p.get();
            return p;
        };
        s.saveProject = [](const RecordingProject &) {};
        // An export that runs until it is cancelled.
        s.chooseExportDestination = [this](const QString &name, bool) -> std::optional<QString> {
            return dir.path() + "/" + name;
        };
        s.exportVideo = [](const RecordingProject &, const RecordingStore &, const QString &, bool,
                           const std::atomic<bool> *cancelled) {
            while (!cancelled->load()) std::this_thread::yield();
            throw RecordingCancelled();
        };
        project.duration = 10;
        project.phase = RecordingPhase::ready;
        project.segments = {"A.mp4"};
        QDir().mkpath(store.folder(project.id));
        model = std::make_unique<VideoEditorModel>(s);
        model->load(project, store);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->player() != nullptr; }, 5000));
    }

    // Adds an overlay of `kind` and selects it.
    VideoOverlay add(VideoOverlayKind kind) {
        EXPECT_TRUE(model->addOverlay(kind, DoodleSticker::star));
        // A region effect is drawn on the canvas once armed.
        if (model->drawingEffect()) model->addRegionEffect(QRectF(0.2, 0.2, 0.3, 0.3));
        const auto selected = model->selectedOverlay();
        EXPECT_TRUE(selected.has_value());
        return selected.value_or(VideoOverlay());
    }
    VideoOverlay stored(const QUuid &id) const {
        for (const auto &o : model->edit().overlays)
            if (o.id == id) return o;
        return {};
    }
};

template <typename T> T *child(QWidget &root, const char *name) {
    return root.findChild<T *>(QString::fromLatin1(name));
}

// A slider dragged through `values`, as its pointer would.
void drag(QSlider *slider, std::initializer_list<int> values) {
    slider->setSliderDown(true);
    emit slider->sliderPressed();
    for (int v : values) slider->setValue(v);
    slider->setSliderDown(false);
    emit slider->sliderReleased();
}

} // namespace

TEST(VideoPreviewZoom, PictureSizesAtEachZoomAndScale) {
    struct Case {
        VideoPreviewZoom zoom;
        QSizeF video, visible;
        double scale;
        QSizeF picture;
    } cases[] = {
        {VideoPreviewZoom::fit, {320, 180}, {960, 720}, 1, {960, 540}},      // small recordings are enlarged
        {VideoPreviewZoom::fit, {1920, 1080}, {800, 800}, 2, {800, 450}},    // the scale does not matter
        {VideoPreviewZoom::actual, {1920, 1080}, {800, 600}, 2, {960, 540}}, // one video pixel per device pixel
        {VideoPreviewZoom::double_, {1920, 1080}, {800, 600}, 2, {1920, 1080}},
        {VideoPreviewZoom::actual, {640, 360}, {800, 600}, 0.5, {640, 360}}, // below 1 counts as 1
        {VideoPreviewZoom::double_, {640, 360}, {800, 600}, 1, {1280, 720}},
        {VideoPreviewZoom::fit, {0, 9}, {800, 600}, 1, {0, 0}},
        {VideoPreviewZoom::actual, {-4, 9}, {800, 600}, 1, {0, 0}},
        {VideoPreviewZoom::fit, {16, 9}, {0, 600}, 1, {0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(previewPictureSize(c.zoom, c.video, c.visible, c.scale), c.picture)
            << rawValue(c.zoom).toStdString() << " " << c.video.width() << "x" << c.video.height();
    for (auto zoom : allVideoPreviewZooms()) EXPECT_EQ(videoPreviewZoomFromRawValue(rawValue(zoom)), zoom);
    EXPECT_EQ(rawValue(VideoPreviewZoom::fit), QStringLiteral("适合窗口"));
    EXPECT_EQ(pickerLabel(VideoPreviewZoom::double_), QStringLiteral("200%"));
    EXPECT_EQ(pickerLabel(VideoPreviewZoom::actual), L10n::video(VideoUIKey::zoom_actual));
}

TEST_F(ViewsFixture, ZoomCentresTheDocumentPansAndKeepsThePositionOnResize) {
    VideoPreviewSurface surface(model.get(), true);
    surface.resize(800, 600);
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    const double scale = surface.windowHandle()->devicePixelRatio();
    // Fit: the document is the visible area, the picture fills its width.
    EXPECT_EQ(surface.documentSize(), QSizeF(800, 600));
    EXPECT_EQ(surface.pictureRect(), QRectF(0, 75, 800, 450));

    surface.setZoom(VideoPreviewZoom::double_);
    const QSizeF doubled(1920 * 2 / scale, 1080 * 2 / scale);
    EXPECT_EQ(surface.documentSize(), doubled);
    // Centred: the picture's middle is the widget's middle.
    EXPECT_EQ(surface.scrollOrigin(), QPointF((doubled.width() - 800) / 2, (doubled.height() - 600) / 2));
    EXPECT_EQ(surface.pictureRect().center(), QPointF(400, 300));

    // A drag on the background pans like a hand tool, clamped to the document.
    const QPointF before = surface.scrollOrigin();
    QTest::mousePress(&surface, Qt::LeftButton, {}, QPoint(400, 300));
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 250), surface.mapToGlobal(QPointF(300, 250)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&surface, &move);
    QTest::mouseRelease(&surface, Qt::LeftButton, {}, QPoint(300, 250));
    EXPECT_EQ(surface.scrollOrigin(), before + QPointF(100, 50));
    surface.scrollTo(QPointF(-50, 1e6));
    EXPECT_EQ(surface.scrollOrigin(), QPointF(0, doubled.height() - 600));

    // A resize keeps the position; a zoom change centres again.
    surface.scrollTo(QPointF(120, 80));
    surface.resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(surface.scrollOrigin(), QPointF(120, 80));
    surface.setZoom(VideoPreviewZoom::actual);
    const QSizeF actual(1920 / scale, 1080 / scale);
    EXPECT_EQ(surface.documentSize(), QSizeF(std::max(700.0, actual.width()), std::max(500.0, actual.height())));
    EXPECT_EQ(surface.pictureRect().center(), QPointF(350, 250));
    // Back to fit: nothing to scroll.
    surface.setZoom(VideoPreviewZoom::fit);
    EXPECT_EQ(surface.scrollOrigin(), QPointF(0, 0));
    EXPECT_EQ(surface.documentSize(), QSizeF(700, 500));
}

TEST(RecordableWindows, OnlyTitledWindowsOfOtherProcessesOfAUsableSize) {
    const qint64 own = 4242;
    const auto window = [](quint32 id, const QString &title, QSizeF size, std::optional<qint64> pid) {
        RecordableWindow w;
        w.windowID = id;
        w.title = title;
        w.frame = QRectF(QPointF(10, 10), size);
        w.processID = pid;
        return w;
    };
    const std::vector<RecordableWindow> listed{
        window(1, "Narrow", {60, 400}, 7),  window(2, "", {400, 300}, 7),          window(3, "Smallest", {80, 80}, 7),
        window(4, "Ours", {400, 300}, own), window(5, "No owner", {400, 300}, {}), window(6, "Low", {400, 79.5}, 7),
        window(7, "Editor", {800, 600}, 9),
    };
    std::vector<quint32> kept;
    for (const auto &w : recordableWindows(listed, own)) kept.push_back(w.windowID);
    EXPECT_EQ(kept, (std::vector<quint32>{3, 5, 7})); // in the order listed
}

TEST(OverlayStepNumber, ReadsOnlyPlainDecimalIntegers) {
    const std::pair<const char *, qint64> cases[] = {
        {"7", 7},
        {"+12", 12},
        {"-3", -3},
        {"", 1},
        {"+", 1},
        {"1.5", 1},
        {" 4", 1},
        {"٣", 1},
        {"x9", 1},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", 1},
    };
    for (const auto &[text, value] : cases) EXPECT_EQ(overlayStepNumber(QString::fromUtf8(text)), value) << text;
}

TEST_F(ViewsFixture, TheInspectorShowsTheRowsOfEachKind) {
    struct Case {
        VideoOverlayKind kind;
        int height;
        std::vector<const char *> present, absent;
        const char *opacityLabel; // the text beside the opacity slider, null without it
        VideoUIKey hint;
    } cases[] = {
        {VideoOverlayKind::text,
         560,
         {"inspector.text", "inspector.font", "inspector.bold", "inspector.fontSize", "inspector.background",
          "inspector.color.white", "inspector.opacity", "inspector.rotation"},
         {"inspector.stepUp", "inspector.lineWidth"},
         "video.annotation.opacity",
         VideoUIKey::annotation_canvasHelp},
        {VideoOverlayKind::image,
         450,
         {"inspector.opacity", "inspector.rotation"},
         {"inspector.text", "inspector.color.white", "inspector.lineWidth", "inspector.stepUp"},
         "video.annotation.opacity",
         VideoUIKey::annotation_canvasHelp},
        {VideoOverlayKind::arrow,
         450,
         {"inspector.color.coral", "inspector.lineWidth", "inspector.opacity", "inspector.rotation"},
         {"inspector.text", "inspector.fontSize"},
         "video.annotation.opacity",
         VideoUIKey::annotation_canvasHelp},
        {VideoOverlayKind::number,
         450,
         {"inspector.stepUp", "inspector.stepDown", "inspector.color.blue", "inspector.opacity"},
         {"inspector.text", "inspector.lineWidth"},
         "video.annotation.opacity",
         VideoUIKey::annotation_canvasHelp},
        {VideoOverlayKind::spotlight,
         450,
         {"inspector.opacity"},
         {"inspector.color.white", "inspector.lineWidth", "inspector.rotation"},
         "video.annotation.dim",
         VideoUIKey::annotation_regionHelp},
        {VideoOverlayKind::redaction,
         450,
         {"inspector.color.ink"},
         {"inspector.opacity", "inspector.rotation", "inspector.lineWidth"},
         nullptr,
         VideoUIKey::annotation_regionHelp},
    };
    VideoOverlayInspector inspector(model.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        if (c.kind == VideoOverlayKind::image) {
            QImage picture(40, 30, QImage::Format_ARGB32);
            picture.fill(Qt::red);
            ASSERT_TRUE(model->addImageOverlay(picture));
        } else {
            add(c.kind);
        }
        EXPECT_EQ(inspector.size(), QSize(340, c.height));
        EXPECT_EQ(inspector.shownOverlay(), model->selectedOverlayID());
        for (const char *name : c.present) EXPECT_NE(child<QWidget>(inspector, name), nullptr) << name;
        for (const char *name : c.absent) EXPECT_EQ(child<QWidget>(inspector, name), nullptr) << name;
        bool opacityLabel = false, dimLabel = false;
        for (QLabel *label : inspector.findChildren<QLabel *>()) {
            opacityLabel |= label->text() == L10n::video(VideoUIKey::annotation_opacity);
            dimLabel |= label->text() == L10n::video(VideoUIKey::annotation_dim);
        }
        EXPECT_EQ(opacityLabel, c.opacityLabel && std::string(c.opacityLabel) == "video.annotation.opacity");
        EXPECT_EQ(dimLabel, c.opacityLabel && std::string(c.opacityLabel) == "video.annotation.dim");
        EXPECT_EQ(child<QLabel>(inspector, "inspector.hint")->text(), L10n::video(c.hint));
        QApplication::processEvents(); // the previous rows are released
    }
    // Nothing selected: an empty panel of the shorter height.
    model->selectOverlay(std::nullopt);
    EXPECT_EQ(inspector.size(), QSize(340, 450));
    EXPECT_EQ(inspector.shownOverlay(), std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>(inspector, "inspector.opacity"), nullptr);
}

TEST_F(ViewsFixture, TheInspectorsControlsWriteThroughTheEditorWithOneUndoStepEach) {
    const VideoOverlay text = add(VideoOverlayKind::text);
    model->updateOverlay(text.id, [](VideoOverlay &o) {
        o.fontSize = 0.055;
        o.rotation = -12.7;
    });
    VideoOverlayInspector inspector(model.get());
    const auto label = [&](const char *slider) {
        return child<QLabel>(inspector, (std::string(slider) + "Value").c_str())->text();
    };
    inspector.show();
    QApplication::processEvents();
    EXPECT_EQ(label("inspector.fontSize"), L10n::video(VideoUIKey::annotation_pixelsValue, {"59"})); // 0.055 × 1080
    EXPECT_EQ(label("inspector.rotation"), L10n::video(VideoUIKey::annotation_degreesValue, {"-12"}));
    EXPECT_EQ(label("inspector.opacity"), L10n::video(VideoUIKey::annotation_percentValue, {"100"}));

    // An opacity drag stores every value but leaves one undo step.
    const size_t steps = model->undoStack().size();
    drag(child<QSlider>(inspector, "inspector.opacity"), {900, 700, 500, 300});
    EXPECT_DOUBLE_EQ(stored(text.id).opacity, 0.3);
    EXPECT_EQ(model->undoStack().size(), steps + 1);
    EXPECT_EQ(label("inspector.opacity"), L10n::video(VideoUIKey::annotation_percentValue, {"30"}));
    // The rotation slider moves in whole degrees.
    drag(child<QSlider>(inspector, "inspector.rotation"), {30});
    EXPECT_EQ(stored(text.id).rotation, 30);
    EXPECT_EQ(model->undoStack().size(), steps + 2);

    // Toggles, the font, a colour and the text are one step each.
    child<QToolButton>(inspector, "inspector.bold")->click();
    EXPECT_FALSE(stored(text.id).bold);
    child<QCheckBox>(inspector, "inspector.background")->click();
    EXPECT_FALSE(stored(text.id).background);
    auto *font = child<QComboBox>(inspector, "inspector.font");
    font->setCurrentIndex(3);
    emit font->activated(3);
    EXPECT_EQ(stored(text.id).font, "Menlo-Regular");
    child<QAbstractButton>(inspector, "inspector.color.teal")->click();
    EXPECT_EQ(stored(text.id).color, VideoOverlayColor::teal);
    child<QPlainTextEdit>(inspector, "inspector.text")->setPlainText("Hello");
    EXPECT_EQ(stored(text.id).text, "Hello");
    EXPECT_EQ(model->undoStack().size(), steps + 7);
    // An undo shows the earlier text again in the field.
    model->undo();
    EXPECT_EQ(child<QPlainTextEdit>(inspector, "inspector.text")->toPlainText(), text.text);

    // Typed times are clamped by the editor; the field shows what was stored.
    const auto type = [&](const char *name, const QString &value) {
        auto *field = child<QLineEdit>(inspector, name);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, value);
        QTest::keyClick(field, Qt::Key_Return);
        return field->text();
    };
    const QLocale locale;
    model->setSelectedOverlayTiming(1.0, 3.0, false);
    EXPECT_EQ(type("inspector.start", locale.toString(2.95, 'f', 2)), locale.toString(2.9, 'f', 2));
    EXPECT_NEAR(stored(text.id).start, 2.9, 1e-9);
    EXPECT_EQ(type("inspector.end", locale.toString(50.0, 'f', 2)), locale.toString(10.0, 'f', 2));
    EXPECT_DOUBLE_EQ(stored(text.id).end, 10.0);
    EXPECT_EQ(type("inspector.start", "-4"), locale.toString(0.0, 'f', 2));
    EXPECT_DOUBLE_EQ(stored(text.id).start, 0.0);
    // The whole-clip button covers the trimmed recording; the preview plays from the start.
    model->setTrimStart(2.0);
    child<QToolButton>(inspector, "inspector.entireClip")->click();
    EXPECT_DOUBLE_EQ(stored(text.id).start, 2.0);
    EXPECT_DOUBLE_EQ(stored(text.id).end, 10.0);
    child<QToolButton>(inspector, "inspector.preview")->click();
    EXPECT_DOUBLE_EQ(player->seeks.back(), 2.0);
    EXPECT_TRUE(model->playing());
    model->pausePlayback();
}

TEST_F(ViewsFixture, TheInspectorsStepperActionsAndClosing) {
    const VideoOverlay number = add(VideoOverlayKind::number);
    model->setOverlayNumber(number.id, 7);
    VideoOverlayInspectorPopover popover(model.get(), nullptr);
    VideoOverlayInspector &inspector = *popover.inspector();
    bool found = false;
    for (QLabel *l : inspector.findChildren<QLabel *>())
        found |= l->text() == L10n::video(VideoUIKey::annotation_stepCount, {"7"});
    EXPECT_TRUE(found);
    child<QToolButton>(inspector, "inspector.stepUp")->click();
    EXPECT_EQ(stored(number.id).text, "8");
    model->setOverlayNumber(number.id, 1);
    EXPECT_FALSE(child<QToolButton>(inspector, "inspector.stepDown")->isEnabled());

    // The flag opens the popover; closing it mid-drag still leaves one step.
    model->setShowingOverlayInspector(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover.isVisible(); }, 2000));
    const size_t steps = model->undoStack().size();
    auto *opacity = child<QSlider>(inspector, "inspector.opacity");
    opacity->setSliderDown(true);
    emit opacity->sliderPressed();
    opacity->setValue(600);
    opacity->setValue(400);
    popover.close(); // as a click elsewhere would
    EXPECT_FALSE(model->showingOverlayInspector());
    EXPECT_FALSE(model->gestureOpen());
    EXPECT_EQ(model->undoStack().size(), steps + 1);
    opacity->setSliderDown(false);

    // To front on the last overlay changes nothing; delete closes the panel.
    model->setShowingOverlayInspector(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover.isVisible(); }, 2000));
    child<QToolButton>(inspector, "inspector.front")->click();
    EXPECT_EQ(model->undoStack().size(), steps + 1);
    child<QToolButton>(inspector, "inspector.duplicate")->click();
    ASSERT_EQ(model->edit().overlays.size(), 2u);
    const QUuid copy = *model->selectedOverlayID();
    EXPECT_NE(copy, number.id);
    QApplication::processEvents();
    EXPECT_EQ(inspector.shownOverlay(), copy); // rebuilt for the new selection
    child<QToolButton>(inspector, "inspector.back")->click();
    EXPECT_EQ(model->edit().overlays.front().id, copy);
    child<QToolButton>(inspector, "inspector.delete")->click();
    EXPECT_EQ(model->edit().overlays.size(), 1u);
    EXPECT_FALSE(model->showingOverlayInspector());
    EXPECT_FALSE(popover.isVisible());
    // The close button clears the flag too.
    model->selectOverlay(number.id);
    model->setShowingOverlayInspector(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover.isVisible(); }, 2000));
    child<QToolButton>(inspector, "inspector.close")->click();
    EXPECT_FALSE(model->showingOverlayInspector());
    EXPECT_FALSE(popover.isVisible());
}

// The overlay toolbar: six controls whose labels fit the editing panel of a
// 980-wide window, the shapes in a menu, and the image menu's paste entry.
TEST_F(ViewsFixture, TheOverlayToolbarFitsAndPastesAnImage) {
    VideoEditorPanel panel(model.get(), [this] { return store; });
    panel.resize(760, 640); // a 980-wide window less the library column
    panel.show();
    QCoreApplication::processEvents();
    QToolButton *text = nullptr;
    for (QToolButton *b : panel.findChildren<QToolButton *>())
        if (b->text() == L10n::video(VideoUIKey::shared_capture_tool_text)) text = b;
    ASSERT_NE(text, nullptr);
    QWidget *row = text->parentWidget();
    QStringList labels;
    QToolButton *image = nullptr, *shapes = nullptr;
    for (QToolButton *b : row->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        if (b == panel.presentationPicker()) continue;
        labels << b->text();
        if (b->text() == L10n::video(VideoUIKey::image_title)) image = b;
        if (b->text() == L10n::video(VideoUIKey::annotation_title)) shapes = b;
    }
    EXPECT_EQ(labels.size(), 6) << labels.join(", ").toStdString();
    ASSERT_NE(shapes, nullptr);
    ASSERT_NE(shapes->menu(), nullptr);
    QStringList shapeItems;
    for (QAction *a : shapes->menu()->actions()) shapeItems << a->text();
    EXPECT_EQ(shapeItems, (QStringList{L10n::video(VideoUIKey::shared_capture_tool_arrow),
                                       L10n::video(VideoUIKey::shared_capture_tool_rectangle),
                                       L10n::video(VideoUIKey::annotation_step)}));
    ASSERT_NE(image, nullptr);
    QAction *paste = nullptr;
    for (QAction *a : image->menu()->actions())
        if (a->text() == L10n::video(VideoUIKey::image_paste)) paste = a;
    ASSERT_NE(paste, nullptr);

    QGuiApplication::clipboard()->clear();
    paste->trigger();
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::image_clipboardEmpty));
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    const size_t before = model->edit().overlays.size();
    paste->trigger();
    ASSERT_EQ(model->edit().overlays.size(), before + 1);
    EXPECT_EQ(model->edit().overlays.back().kind, VideoOverlayKind::image);
}

namespace {

// Pixels of a widget's picture near `colour` (each channel within 40).
int pixelsNear(QWidget *widget, QColor colour, QRect within = {}) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

} // namespace

// The presentation button opens a popover of three cards in style order;
// only the edit's style carries the check mark; a card applies its style,
// undo moves the mark back, and an export disables the button.
TEST_F(ViewsFixture, ThePresentationPopoverMarksTheEditsStyleAndAppliesACard) {
    VideoEditorPanel panel(model.get(), [this] { return store; });
    panel.resize(760, 640);
    panel.show();
    VideoPresentationPicker *picker = panel.presentationPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->text(), L10n::video(VideoUIKey::appearance_title));
    EXPECT_EQ(picker->toolTip(), L10n::video(VideoUIKey::appearance_hint));
    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->popover()->isVisible(); }, 5000));
    const auto &cards = picker->cards();
    ASSERT_EQ(cards.size(), 3u);
    const VideoPresentation order[] = {VideoPresentation::original, VideoPresentation::clean, VideoPresentation::dusk};
    const VideoUIKey titles[] = {VideoUIKey::appearance_original, VideoUIKey::appearance_clean,
                                 VideoUIKey::appearance_dusk};
    const VideoUIKey hints[] = {VideoUIKey::appearance_originalHint, VideoUIKey::appearance_cleanHint,
                                VideoUIKey::appearance_duskHint};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cards[i]->style(), order[i]);
        EXPECT_EQ(cards[i]->toolTip(), L10n::video(hints[i]));
        EXPECT_EQ(cards[i]->accessibleName(), L10n::video(titles[i]) + QStringLiteral("：") + L10n::video(hints[i]));
        EXPECT_GE(cards[i]->width(), 90 + 12);
        EXPECT_GE(cards[i]->height(), 58 + 12);
    }
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    // The check mark and the border: accent pixels on the chosen card only,
    // below its miniature (whose capsule is accent-tinted on every card).
    const auto marked = [&](VideoPresentationCard *card) {
        return pixelsNear(card, accent, QRect(0, 6 + 58 + 2, card->width(), card->height()));
    };
    const auto expectMarked = [&](VideoPresentation style) {
        for (auto *card : cards) {
            EXPECT_EQ(card->selected(), card->style() == style) << rawValue(card->style()).toStdString();
            if (card->style() == style)
                EXPECT_GT(marked(card), 20) << "no check mark on " << rawValue(style).toStdString();
            else
                EXPECT_LT(marked(card), 8) << "a mark on " << rawValue(card->style()).toStdString();
        }
    };
    if (qEnvironmentVariableIsSet("TESSARON_SAVE_CARDS"))
        picker->popover()->grab().save(qEnvironmentVariable("TESSARON_SAVE_CARDS"));
    expectMarked(VideoPresentation::original);
    // The dusk miniature is dark behind a white window; the original is a white window.
    const QImage dusk = cards[2]->grab().toImage();
    const QPoint duskCorner(cards[2]->width() / 2 - 45 + 2, 6 + 2);
    EXPECT_LT(qGray(dusk.pixel(duskCorner)), 80);
    EXPECT_GT(qGray(dusk.pixel(cards[2]->width() / 2, 6 + 50)), 240);

    QTest::mouseClick(cards[1], Qt::LeftButton);
    EXPECT_EQ(model->edit().presentation, VideoPresentation::clean);
    expectMarked(VideoPresentation::clean);
    model->undo();
    EXPECT_EQ(model->edit().presentation, VideoPresentation::original);
    expectMarked(VideoPresentation::original);

    // While an export runs the button is off and the popover goes; a card
    // still reached changes nothing.
    model->exportEditedVideo(false, store);
    ASSERT_TRUE(model->exporting());
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_FALSE(picker->popover()->isVisible());
    cards[2]->click();
    EXPECT_EQ(model->edit().presentation, VideoPresentation::original);
    model->cancelExport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->exporting(); }, 10000));
    EXPECT_TRUE(picker->isEnabled());
}

// The sticker button opens the picker at the first category: five columns
// of tiles, 15 built-in ones there, 12 and 10 in the next two; the user's
// category is an empty state until a sticker exists, then only theirs, which
// adds an image overlay and closes the picker; the Trash item removes it.
TEST_F(ViewsFixture, TheStickerPickerGridsEachCategoryAndAddsTheClickedSticker) {
    VideoEditorPanel panel(model.get(), [this] { return store; });
    panel.resize(760, 640);
    panel.show();
    QToolButton *button = panel.findChild<QToolButton *>(QStringLiteral("video.sticker.title"));
    ASSERT_NE(button, nullptr);
    VideoStickerPicker *picker = panel.stickerPicker();
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isVisible(); }, 5000));
    EXPECT_EQ(picker->width(), 344);
    EXPECT_EQ(picker->category(), VideoStickerCategory::common);
    const auto rowsAndColumns = [&] {
        std::set<int> rows, columns;
        for (auto *tile : picker->tiles()) {
            rows.insert(tile->y());
            columns.insert(tile->x());
        }
        return std::pair{rows.size(), columns.size()};
    };
    ASSERT_EQ(picker->tiles().size(), 15u);
    EXPECT_EQ(rowsAndColumns(), (std::pair<size_t, size_t>{3, 5}));
    for (auto *tile : picker->tiles()) {
        EXPECT_EQ(tile->size(), QSize(56, 54));
        EXPECT_EQ(tile->toolTip(), tile->text());
        // The title is whole, in a smaller face where it is long.
        QFont face = tile->font();
        face.setPixelSize(8);
        EXPECT_LE(QFontMetrics(face).horizontalAdvance(tile->text()), tile->width()) << tile->text().toStdString();
    }
    // The doodles first, the templates after them.
    EXPECT_EQ(picker->tiles()[11]->text(), title(VideoStickerTemplate::play));
    EXPECT_EQ(picker->tiles()[14]->text(), title(VideoStickerTemplate::mute));
    picker->setCategory(VideoStickerCategory::guides);
    EXPECT_EQ(picker->tiles().size(), 12u);
    picker->setCategory(VideoStickerCategory::feedback);
    EXPECT_EQ(picker->tiles().size(), 10u);
    picker->setCategory(VideoStickerCategory::custom);
    EXPECT_TRUE(picker->showsEmptyState());
    EXPECT_TRUE(picker->tiles().empty());

    // A built-in tile adds a sticker and closes the picker.
    picker->setCategory(VideoStickerCategory::common);
    const size_t before = model->edit().overlays.size();
    QTest::mouseClick(picker->tiles()[0], Qt::LeftButton);
    ASSERT_EQ(model->edit().overlays.size(), before + 1);
    EXPECT_EQ(model->edit().overlays.back().kind, VideoOverlayKind::sticker);
    EXPECT_FALSE(picker->isVisible());

    // One of the user's own stickers, seen when the picker opens again.
    QImage picture(80, 60, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    VideoStickerLibrary(panel.stickerLibrary()->root()).importImage(picture, QStringLiteral("Blue"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isVisible(); }, 5000));
    EXPECT_EQ(picker->category(), VideoStickerCategory::common);
    picker->setCategory(VideoStickerCategory::custom);
    ASSERT_EQ(picker->tiles().size(), 1u);
    EXPECT_EQ(picker->tiles()[0]->text(), QStringLiteral("Blue"));
    QTest::mouseClick(picker->tiles()[0], Qt::LeftButton);
    ASSERT_EQ(model->edit().overlays.size(), before + 2);
    EXPECT_EQ(model->edit().overlays.back().kind, VideoOverlayKind::image);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_TRUE(model->status().isEmpty());

    // Moved to the Trash, the tile goes without reopening the picker.
    panel.stickerLibrary()->trash = [](const QString &path) { QFile::remove(path); };
    panel.stickerLibrary()->remove(panel.stickerLibrary()->assets().front().url);
    EXPECT_TRUE(picker->showsEmptyState());
}
