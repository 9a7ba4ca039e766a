// The editor model: one undo step per change, refused invalid changes, the
// 100-step limit, undo keeping the project identity, the retained-image
// budget, thumbnails only where pixels change, title typing bursts, saving.

#include "image/image_editor/image_editor_selection.h"
#include "image/tests/test_projects.h"
#include "image/image_editor/image_editor_export.h"
#include "image/document/image_document_store.h"
#include "image/image_editor/image_editor_model.h"
#include "image/image_editor/image_look_previews.h"
#include "image/render/image_composition.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

QImage solid(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
}

struct Editor {
    ImagePiece first = makeImagePiece({40, 30}, "a");
    ImagePiece second = makeImagePiece({40, 30}, "b");
    std::unique_ptr<ImageEditorModel> model;
    int loads = 0;
    bool canUndo = false, canRedo = false;
    explicit Editor(bool saved = false, ImageDocumentStore &store = tessaron::testing::testProjects()) {
        model = std::make_unique<ImageEditorModel>(
            ImageDocument::make({first, second}, "T"),
            QHash<QUuid, QImage>{{first.id, solid(40, 30)}, {second.id, solid(40, 30)}}, saved, nullptr, store,
            tessaron::testing::testOcr());
        model->setCanvas({[] {},
                          [this](const QImage &, const std::vector<PaintSnapshot> &, const QSizeF &) { ++loads; },
                          [this](bool u, bool r) {
                              canUndo = u;
                              canRedo = r;
                          }});
    }
    void gap(double g) {
        model->updateDocument(false, [g](ImageDocument &d) { d.gap = g; });
    }
};

template <typename T> T await(QFuture<T> future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
    return future.result();
}

} // namespace

TEST(ImageEditorModel, UpdatesRecordOneStepEachAndRefuseInvalidResults) {
    Editor e;
    EXPECT_TRUE(e.model->hasUnsavedChanges()); // never saved
    e.gap(10);
    e.gap(10); // unchanged: nothing recorded
    EXPECT_EQ(e.model->history().past.size(), 1u);
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().gap, 20);
    EXPECT_TRUE(e.canRedo);
    e.gap(20); // equal to the current: the redo state stays
    EXPECT_EQ(e.model->history().future.size(), 1u);
    e.gap(-5); // invalid: refused, status set, history and redo unchanged
    EXPECT_EQ(e.model->document().gap, 20);
    EXPECT_EQ(e.model->status(), L10n::image(ImageUIKey::error_invalid));
    EXPECT_EQ(e.model->history().future.size(), 1u);
    e.gap(30); // a valid change empties redo and keeps the status
    EXPECT_TRUE(e.model->history().future.empty());
    EXPECT_EQ(e.model->status(), L10n::image(ImageUIKey::error_invalid));
}

TEST(ImageEditorModel, KeepsAtMostOneHundredUndoSteps) {
    Editor e;
    for (int i = 1; i <= 101; ++i) e.gap(i);
    EXPECT_EQ(e.model->history().past.size(), 100u);
    for (int i = 0; i < 100; ++i) e.model->perform("undo");
    EXPECT_EQ(e.model->document().gap, 1); // after the first change, not the opening state
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().gap, 1);
    e.model->perform("redo");
    EXPECT_EQ(e.model->document().gap, 2);
}

TEST(ImageEditorModel, UndoKeepsIdentityAndSelectsAnExistingPiece) {
    Editor e;
    e.model->selection().select(e.second.id);
    const int loadsBefore = e.loads;
    e.model->updateDocument(true, [&](ImageDocument &d) { d.pieces.pop_back(); });
    EXPECT_EQ(e.model->selection().selectedID(), e.first.id); // normalised to the first piece
    EXPECT_GT(e.loads, loadsBefore);
    e.model->selection().select(e.first.id);
    e.model->updateDocument(false, [](ImageDocument &d) { d.title = "Renamed"; });
    const QUuid id = e.model->document().id;
    e.model->perform("undo");
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().pieces.size(), 2u);
    EXPECT_EQ(e.model->document().id, id);
    EXPECT_EQ(e.model->images().size(), 2); // the removed piece's image stayed for undo
}

TEST(ImageEditorModel, ThumbnailsRenderOnlyWhereCropOrAnnotationsChange) {
    Editor e;
    QSignalSpy spy(e.model.get(), &ImageEditorModel::thumbnailsChanged);
    e.model->updateDocument(false, [](ImageDocument &d) { d.pieces[0].caption = "c"; });
    e.model->updateDocument(false, [](ImageDocument &d) { d.appearance.background.rgba = {1, 1, 1, 1}; });
    EXPECT_EQ(spy.count(), 0);
    e.model->updateDocument(false, [](ImageDocument &d) { d.pieces[1].crop = QRectF(0, 0, 20, 20); });
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(e.model->thumbnails().value(e.second.id).size(), QSize(20, 20));
}

TEST(ImageEditorModel, RetainedImagesStayWithinTheBudget) {
    // A removed 9,000 x 8,000 piece (288,000,000 bytes) is over the budget:
    // no undo step brings it back, and its image is released.
    ImagePiece big = makeImagePiece({9000, 8000}, {}), small = makeImagePiece({40, 30}, {});
    ImageEditorModel model(ImageDocument::make({big, small}, "B"),
                           {{big.id, QImage(9000, 8000, QImage::Format_ARGB32)}, {small.id, solid(40, 30)}}, false,
                           nullptr, tessaron::testing::testProjects(), tessaron::testing::testOcr());
    model.updateDocument(false, [](ImageDocument &d) { d.gap = 5; });
    model.updateDocument(true, [](ImageDocument &d) { d.pieces.erase(d.pieces.begin()); });
    EXPECT_TRUE(model.history().past.empty());
    EXPECT_FALSE(model.images().contains(big.id));
    EXPECT_FALSE(model.thumbnails().contains(big.id));
}

TEST(ImageEditorModel, TitleTypingIsOneStepPerBurst) {
    Editor e;
    for (const char *typed : {"H", "He", "Hel", "Hello"}) e.model->editTitle(typed);
    EXPECT_EQ(e.model->document().title, "Hello");
    EXPECT_EQ(e.model->history().past.size(), 1u);
    e.model->endTitleEditing();
    e.model->editTitle("Hello!");
    EXPECT_EQ(e.model->history().past.size(), 2u);
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().title, "Hello");
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().title, "T");
    e.model->editTitle(QString(250, 'x')); // cut to the limit, never refused
    EXPECT_EQ(e.model->document().title.size(), 200);
}

TEST(ImageEditorModel, SavesThroughTheStore) {
    QTemporaryDir root(tessaron::testing::testHome() + "/model-XXXXXX");
    ImageDocumentStore store(root.path() + "/projects");
    Editor e(false, store);
    e.gap(12);
    EXPECT_TRUE(await(e.model->saveProject(false)));
    EXPECT_FALSE(e.model->hasUnsavedChanges());
    EXPECT_EQ(e.model->saveDate(), e.model->document().updatedAt);
    EXPECT_EQ(e.model->status(), L10n::image(ImageUIKey::project_saved));
    e.gap(14);
    EXPECT_TRUE(await(e.model->saveProject(false))); // the second save passes the first one's date
    // Undo after saving restores content but keeps identity and save time.
    const double saved = e.model->document().updatedAt;
    e.model->perform("undo");
    EXPECT_EQ(e.model->document().updatedAt, saved);
    EXPECT_TRUE(e.model->hasUnsavedChanges());
    // Save as a new project: new id, no undo, a second folder.
    const QUuid first = e.model->document().id;
    EXPECT_TRUE(await(e.model->saveProject(true)));
    EXPECT_NE(e.model->document().id, first);
    EXPECT_FALSE(e.canUndo);
    EXPECT_EQ(store.listNow().size(), 2u);
    // A busy model refuses at once.
    e.model->setBusy(true);
    EXPECT_FALSE(await(e.model->saveProject(false)));
    e.model->setBusy(false);
    // Another editor saved the project meanwhile: newer, nothing changes.
    ImageEditorModel other(e.model->document(), e.model->images(), true, nullptr, store, tessaron::testing::testOcr());
    other.updateDocument(false, [](ImageDocument &d) { d.gap = 3; });
    EXPECT_TRUE(await(other.saveProject(false)));
    e.gap(40);
    const auto before = e.model->savedDocument();
    EXPECT_FALSE(await(e.model->saveProject(false)));
    EXPECT_EQ(e.model->status(), L10n::image(ImageUIKey::error_newer));
    EXPECT_EQ(e.model->savedDocument(), before);
    EXPECT_FALSE(e.model->busy());
}

TEST(ImageEditorModel, AFurtherCaptureIsOnePieceWithItsAnnotationsWithinTheLimits) {
    Editor e;
    PaintSnapshot arrow;
    arrow.kind = PaintKind::arrow;
    arrow.color = Qt::red;
    arrow.width = 3;
    arrow.points = {{2, 2}, {20, 12}};
    e.model->addCapturedImage(solid(60, 40), {arrow}, {30, 20});
    ASSERT_EQ(e.model->document().pieces.size(), 3u);
    const ImagePiece &added = e.model->document().pieces[2];
    EXPECT_EQ(added.logicalSize, QSizeF(30, 20));
    EXPECT_EQ(added.source, L10n::image(ImageUIKey::source_appended));
    ASSERT_EQ(added.annotations.size(), 1u);
    EXPECT_EQ(added.annotations[0].kind, "arrow");
    EXPECT_EQ(e.model->selection().selectedID(), added.id);
    EXPECT_EQ(e.model->history().past.size(), 1u);
    // Refused captures leave the document as it was and say why.
    e.model->addCapturedImage(solid(3, 40), {}, {3, 40});
    EXPECT_EQ(e.model->document().pieces.size(), 3u);
    EXPECT_EQ(e.model->status(), L10n::image(ImageUIKey::error_limit));
}

// Look previews: the whole document in each look off the GUI thread, a burst
// of requests rendered once, a failure shown while the earlier previews stay.
TEST(ImageLookPreviewModel, RendersTheDocumentInEachLookAndKeepsPreviewsOnFailure) {
    ImagePiece first = makeImagePiece({400, 300}, "a"), second = makeImagePiece({400, 300}, "b");
    ImageDocument d = ImageDocument::make({first, second}, "Looks");
    d.appearance = ImageAppearance::forLook(ImageLook::report);
    d.appearance.padding = 4; // its own look keeps what the user set
    const QHash<QUuid, QImage> images{{first.id, solid(400, 300)}, {second.id, solid(400, 300)}};
    ImageLookPreviewModel previews;
    int changes = 0;
    QObject::connect(&previews, &ImageLookPreviewModel::changed, [&] { ++changes; });
    const auto settle = [&] {
        QElapsedTimer clock;
        clock.start();
        while (previews.loading() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    for (int i = 0; i < 5; ++i) previews.refresh(d, images); // a burst of edits
    EXPECT_TRUE(previews.loading());
    settle();
    ASSERT_EQ(previews.images().size(), 4u);
    EXPECT_FALSE(previews.failed());
    for (const auto &[look, image] : previews.images()) {
        EXPECT_LE(std::max(image.width(), image.height()), 320);
        ImageDocument copy = d;
        if (look != ImageLook::report) copy.appearance = ImageAppearance::forLook(look);
        EXPECT_EQ(image.size(), ImageComposition::renderImage(copy, images, true, std::nullopt, 320).size());
    }
    const QImage reportPreview = previews.images().at(ImageLook::report);
    // A request that cannot render: failed, the earlier previews stay.
    previews.refresh(d, {{first.id, images.value(first.id)}});
    settle();
    EXPECT_TRUE(previews.failed());
    EXPECT_EQ(previews.images().at(ImageLook::report), reportPreview);
    // Cancelled while waiting: no longer loading; the failure is kept until a request succeeds.
    previews.refresh(d, images);
    EXPECT_FALSE(previews.failed());
    previews.cancel();
    EXPECT_FALSE(previews.loading());
    previews.refresh(d, images);
    settle();
    EXPECT_FALSE(previews.failed());
    EXPECT_GT(changes, 0);
}
