// The export model (sizes, formats, the pause before encoding, results that
// belong only to the newest settings, saving the encoded bytes) and the tools
// sheet's kept rulers and their return to the editor as measurements.

#include "image/image_editor/image_editor_selection.h"
#include "image/tests/test_projects.h"
#include "tests/support/ai_client_source.h"
#include "image/image_editor/image_editor_model.h"
#include "image/export/image_export_error.h"
#include "image/export/heic_codec.h"
#include "image/export/image_export_model.h"
#include "image/export/save_folder.h"
#include "image/tools/image_tools_view.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 30000) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(ms));
}

// Opaque red on the left half, fully transparent on the right.
QImage halfClear(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) image.setPixel(x, y, qRgba(255, 0, 0, 255));
    return image;
}

PixelRulerReading reading(double x0, double x1, double y = 5) {
    return {{x0, y}, {x1, y}, PixelRulerMode::horizontal, false, false};
}

} // namespace

TEST(ImageExportModel, SidesParseAndFollowTheRatio) {
    EXPECT_EQ(ImageExportModel::parseSide("600"), 600);
    EXPECT_EQ(ImageExportModel::parseSide("+600"), 600);
    EXPECT_FALSE(ImageExportModel::parseSide(" 600"));
    EXPECT_FALSE(ImageExportModel::parseSide("600px"));
    EXPECT_FALSE(ImageExportModel::parseSide(""));
    EXPECT_FALSE(ImageExportModel::parseSide("99999999999999999999999"));

    struct Case {
        qint64 w, h;
        double quality;
        bool valid;
    };
    for (const Case &c : {Case{8000, 8000, 0.5, true}, Case{8001, 8000, 0.5, false}, Case{1, 1, 0.1, true},
                          Case{1, 1, 1.0, true}, Case{1, 1, 0.09, false}, Case{0, 10, 0.5, false},
                          Case{48001, 1, 0.5, false}, Case{10, 10, std::nan(""), false}})
        EXPECT_EQ((ImageExportOptions{c.w, c.h, ImageExportFormat::png, c.quality, false}.isValid()), c.valid)
            << c.w << "x" << c.h << " q" << c.quality;

    ImageExportModel model(QImage(1200, 800, QImage::Format_ARGB32), QStringLiteral("t"));
    model.widthChanged("600");
    EXPECT_EQ(model.height(), "400");
    model.widthChanged("1");
    EXPECT_EQ(model.height(), "1");
    model.widthChanged("0");
    EXPECT_EQ(model.height(), "1") << "an invalid width leaves the height";
    EXPECT_EQ(model.status(), L10n::image(ImageUIKey::export_invalidSize));
    EXPECT_FALSE(model.encoding());
    model.setLocked(false);
    model.widthChanged("300");
    EXPECT_EQ(model.height(), "1");

    ImageExportModel small(QImage(3, 3, QImage::Format_ARGB32), QString());
    small.applyScale(0.5);
    EXPECT_EQ(small.width(), "2");
    EXPECT_EQ(small.height(), "2");
    small.cancel();

    EXPECT_EQ(ImageExportModel::proposedFileName("a/b:c\nd", ImageExportFormat::jpeg), "a-b-c-d.jpg");
    EXPECT_EQ(ImageExportModel::proposedFileName("//:\n", ImageExportFormat::png),
              L10n::image(ImageUIKey::shared_video_image_title) + ".png");
    EXPECT_EQ(ImageExportModel::proposedFileName(QString(300, u'x'), ImageExportFormat::png),
              QString(100, u'x') + ".png");
}

TEST(ImageExportModel, JpegFillsTransparencyAndPngKeepsIt) {
    const QImage source = halfClear(40, 20);
    const auto formats = ImageExportFormats::available();
    ASSERT_NE(std::find(formats.begin(), formats.end(), ImageExportFormat::jpeg), formats.end());
    EncodedImage light = encodeExport(source, {40, 20, ImageExportFormat::jpeg, 0.9, false});
    EncodedImage dark = encodeExport(source, {40, 20, ImageExportFormat::jpeg, 0.9, true});
    EncodedImage png = encodeExport(source, {20, 10, ImageExportFormat::png, 0.9, true});
    EXPECT_TRUE(light.data.startsWith("\xFF\xD8"));
    EXPECT_GT(qGray(light.image.pixel(35, 10)), 240);
    EXPECT_LT(qGray(dark.image.pixel(35, 10)), 15);
    EXPECT_GT(qRed(light.image.pixel(5, 10)), 200);
    EXPECT_TRUE(png.data.startsWith("\x89PNG"));
    EXPECT_EQ(png.image.size(), QSize(20, 10));
    EXPECT_EQ(qAlpha(png.image.pixel(15, 5)), 0) << "PNG keeps transparency whatever the fill says";
    EXPECT_THROW(encodeExport(source, {0, 20, ImageExportFormat::png, 0.9, false}), ImageExportError);
}

TEST(ImageExportModel, HeicIsOfferedExactlyWhereLibheifWritesIt) {
    const auto formats = ImageExportFormats::available();
    const bool offered = std::find(formats.begin(), formats.end(), ImageExportFormat::heic) != formats.end();
    ASSERT_EQ(offered, HEICCodec::writable());
    if (!offered) GTEST_SKIP() << "libheif has no HEVC encoder here";
    // Light fill behind the clear half, as for JPEG; the result decodes to the asked size.
    const EncodedImage heic = encodeExport(halfClear(40, 20), {64, 32, ImageExportFormat::heic, 0.8, false});
    EXPECT_EQ(heic.data.mid(4, 8), QByteArray("ftypheic"));
    EXPECT_EQ(heic.image.size(), QSize(64, 32));
    EXPECT_GT(qGray(heic.image.pixel(56, 16)), 220);
    EXPECT_GT(qRed(heic.image.pixel(8, 16)), 180);
}

TEST(ImageExportModel, OnlyTheNewestSettingsPublishAndSavingWritesTheEncodedBytes) {
    QImage source(400, 200, QImage::Format_ARGB32);
    source.fill(QColor(30, 120, 90));
    ImageExportModel model(source, QStringLiteral("Board: draft"));
    int results = 0;
    QObject::connect(&model, &ImageExportModel::changed, [&] {
        if (model.result()) ++results;
    });
    model.widthChanged("200");
    model.widthChanged("100"); // within the pause: only this one is encoded
    EXPECT_TRUE(model.encoding());
    EXPECT_FALSE(model.canSave());
    ASSERT_TRUE(waitFor([&] { return !model.encoding(); }));
    ASSERT_TRUE(model.result());
    EXPECT_EQ(model.result()->image.size(), QSize(100, 50));
    EXPECT_EQ(results, 1);
    ASSERT_TRUE(model.baselineBytes());
    EXPECT_GT(*model.baselineBytes(), 0);
    EXPECT_TRUE(model.canSave());

    model.setFormat(ImageExportFormat::jpeg);
    EXPECT_FALSE(model.canSave()) << "a change waits for its own result";
    ASSERT_TRUE(waitFor([&] { return model.canSave(); }));
    EXPECT_TRUE(model.result()->data.startsWith("\xFF\xD8"));

    QTemporaryDir dir(tessaron::testing::testHome() + "/export-XXXXXX");
    QString proposed;
    model.chooseDestination = [&](const QString &name, ImageExportFormat, std::function<void(const QString &)> chosen) {
        proposed = name;
        chosen(dir.filePath(name));
    };
    const QByteArray bytes = model.result()->data;
    model.save();
    ASSERT_TRUE(waitFor([&] { return !model.saving(); }));
    EXPECT_EQ(proposed, "Board- draft.jpg");
    QFile file(dir.filePath(proposed));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes) << "written as encoded, not again";
    // The user's picture is theirs alone, as every private file is.
    EXPECT_EQ(file.permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_EQ(model.status(), L10n::image(ImageUIKey::export_done, {proposed}));

    // A folder that is not there (gone since it was chosen): the status says why.
    model.chooseDestination = [&](const QString &name, ImageExportFormat, std::function<void(const QString &)> chosen) {
        chosen(dir.filePath("gone/" + name));
    };
    model.save();
    ASSERT_TRUE(waitFor([&] { return !model.saving(); }));
    EXPECT_EQ(model.status(),
              L10n::image(ImageUIKey::shared_video_error_export) + L10n::feedback(FeedbackUIKey::system_missing))
        << model.status().toStdString();

    // A cancelled choice only ends the saving.
    model.chooseDestination = [](const QString &, ImageExportFormat, std::function<void(const QString &)> chosen) {
        chosen(QString());
    };
    model.save();
    EXPECT_FALSE(model.saving());
}

// A save panel opens in the standard folder when it is there, else at home:
// never in the working directory, where a typed name would land.
TEST(ImageExportModel, SavePanelsOpenInAFolderThatExists) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QDir(pictures).removeRecursively();
    EXPECT_EQ(existingSaveFolder(QStandardPaths::PicturesLocation), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(pictures));
    EXPECT_EQ(existingSaveFolder(QStandardPaths::PicturesLocation), pictures);
    QDir(pictures).removeRecursively();
}

TEST(ImageToolsView, KeptRulersFollowTheirRulesAndGoBackToTheEditor) {
    std::vector<std::vector<PixelRulerReading>> handed;
    ImageToolsSession session;
    session.image = QImage(200, 100, QImage::Format_ARGB32);
    session.image.fill(Qt::white);
    session.tab = ImageToolTab::measure;
    session.logicalSize = QSizeF(100, 50);
    session.retainMeasurements = [&](const std::vector<PixelRulerReading> &r) { handed.push_back(r); };
    {
        ImageToolsView view(session, {}, {}, nullptr, tessaron::testing::testAIClientSource());
        EXPECT_FALSE(view.exporter().encoding()) << "the measure tab encodes nothing";
        view.commitRuler(reading(0, 10));
        view.commitRuler(reading(0, 10));
        PixelRulerReading same = reading(0, 10);
        same.mode = PixelRulerMode::free;
        view.commitRuler(same);
        EXPECT_EQ(view.retainedRulers().size(), 1u) << "the same segment twice in a row is kept once";
        view.commitRuler(reading(0, 20));
        view.commitRuler(reading(0, 10));
        EXPECT_EQ(view.retainedRulers().size(), 3u);
        view.stepRulerHistory(false);
        EXPECT_EQ(view.retainedRulers().size(), 2u);
        EXPECT_TRUE(view.canRedoRulers());
        view.commitRuler(reading(5, 30));
        EXPECT_FALSE(view.canRedoRulers());
        view.deleteLastRuler();
        EXPECT_EQ(view.retainedRulers().size(), 2u);
        for (int i = 0; i < 120; ++i) view.commitRuler(reading(0, 40 + i));
        int undos = 0;
        while (view.canUndoRulers()) {
            view.stepRulerHistory(false);
            ++undos;
        }
        EXPECT_EQ(undos, ImageToolsView::kHistoryLimit);
        for (int i = 0; i < 100; ++i) view.stepRulerHistory(true);
        const size_t kept = view.retainedRulers().size();
        // The picture with the kept rulers drawn in is what the export tab then works on.
        const std::optional<QImage> measured = view.measurementImage();
        ASSERT_TRUE(measured);
        EXPECT_NE(*measured, session.image);
        view.setTab(ImageToolTab::exportTab);
        EXPECT_EQ(view.exporter().image(), *measured);
        EXPECT_TRUE(view.exporter().encoding());
        view.reject();
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].size(), kept);
    }
    EXPECT_EQ(handed.size(), 1u) << "handed back once";

    // The editor keeps them as measurement annotations in document points.
    ImagePiece piece = makeImagePiece({100, 50}, "a");
    QImage pixels(100, 50, QImage::Format_ARGB32);
    pixels.fill(Qt::white);
    ImageEditorModel model(ImageDocument::make({piece}, "T"), {{piece.id, pixels}}, false, nullptr,
                           tessaron::testing::testProjects(), tessaron::testing::testOcr());
    model.addMeasurements({reading(0, 200, 0)}, session.image, QSizeF(100, 50));
    ASSERT_TRUE(model.document().measurements);
    ASSERT_EQ(model.document().measurements->size(), 1u);
    const ImageAnnotation &a = model.document().measurements->front();
    ASSERT_EQ(a.points.size(), 2u);
    EXPECT_DOUBLE_EQ(a.points[1].x(), 100);
    EXPECT_TRUE(model.history().canUndo());
}

TEST(ImageEditorModel, AddedImagesAreOneStepWithinTheLimits) {
    const auto picture = [](int w, int h) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::darkGreen);
        return image;
    };
    ImagePiece first = makeImagePiece({40, 30}, "a");
    ImageDocument document = ImageDocument::make({first}, "T");
    document.arrangement = ImageArrangement::freeform;
    document.canvasSize = QSizeF(40, 30);
    first.placement = QRectF(0, 0, 40, 30);
    document.pieces[0] = first;
    ImageEditorModel model(document, {{first.id, picture(40, 30)}}, false, nullptr, tessaron::testing::testProjects(),
                           tessaron::testing::testOcr());

    struct Refusal {
        const char *name;
        std::vector<std::pair<QImage, QString>> images;
    };
    std::vector<std::pair<QImage, QString>> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.emplace_back(picture(10, 10), "x");
    const Refusal refusals[] = {
        {"more than 16 pieces", sixteen},
        {"a side below 4", {{picture(3, 40), "x"}}},
        {"a side above 48,000", {{QImage(48001, 4, QImage::Format_Mono), "x"}}},
        {"more than 64,000,000 pixels", {{QImage(8000, 8000, QImage::Format_Mono), "x"}}},
    };
    for (const Refusal &r : refusals) {
        try {
            model.addImages(r.images);
            ADD_FAILURE() << r.name << " was accepted";
        } catch (const ImageEditingError &error) {
            EXPECT_EQ(error.kind(), ImageEditingError::limit) << r.name;
        }
        EXPECT_EQ(model.document().pieces.size(), 1u) << r.name;
    }

    model.addImages({{picture(20, 10), "b"}, {picture(10, 50), "c"}});
    ASSERT_EQ(model.document().pieces.size(), 3u);
    EXPECT_EQ(model.selection().selectedID(), model.document().pieces[2].id) << "the last new piece is selected";
    // Freeform: one row to the right of the canvas, the gap between.
    EXPECT_EQ(*model.document().pieces[1].placement, QRectF(60, 0, 20, 10));
    EXPECT_EQ(*model.document().pieces[2].placement, QRectF(100, 0, 10, 50));
    EXPECT_EQ(*model.document().canvasSize, QSizeF(110, 50));
    EXPECT_EQ(model.totalImagePixels(), 40 * 30 + 20 * 10 + 10 * 50);
    model.perform(QStringLiteral("undo"));
    EXPECT_EQ(model.document().pieces.size(), 1u) << "both pieces came in one step";

    // The clipboard's picture, or a status when there is none.
    QGuiApplication::clipboard()->clear();
    model.pasteImage();
    EXPECT_EQ(model.status(), L10n::image(ImageUIKey::error_emptyClipboard));
    QGuiApplication::clipboard()->setImage(picture(16, 16));
    ASSERT_TRUE(waitFor([] { return !QGuiApplication::clipboard()->image().isNull(); }));
    model.pasteImage();
    ASSERT_EQ(model.document().pieces.size(), 2u);
    EXPECT_EQ(model.document().pieces[1].source, L10n::image(ImageUIKey::source_clipboard));
}

TEST(ImageEditorModel, PiecesMoveSelectAndGoAsTheFilmstripAsks) {
    std::vector<ImagePiece> pieces;
    QHash<QUuid, QImage> images;
    for (const char *name : {"A", "B", "C", "D"}) {
        pieces.push_back(makeImagePiece({20, 20}, name));
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(Qt::gray);
        images.insert(pieces.back().id, image);
    }
    const auto order = [](const ImageEditorModel &m) {
        QString out;
        for (const ImagePiece &p : m.document().pieces) out += p.source;
        return out;
    };
    ImageEditorModel model(ImageDocument::make(pieces, "T"), images, false, nullptr, tessaron::testing::testProjects(),
                           tessaron::testing::testOcr());
    struct Move {
        int moved, target;
        const char *expected;
    };
    // Each case starts from A, B, C, D (undone after).
    for (const Move &m : {Move{0, 2, "BACD"}, Move{3, 1, "ADBC"}, Move{2, 0, "CABD"}, Move{0, 0, "ABCD"}}) {
        model.movePiece(pieces[size_t(m.moved)].id, pieces[size_t(m.target)].id);
        EXPECT_EQ(order(model), m.expected) << m.moved << " before " << m.target;
        if (order(model) != "ABCD") model.perform(QStringLiteral("undo"));
        EXPECT_EQ(order(model), "ABCD");
    }
    model.movePiece(QUuid::createUuid(), pieces[0].id);
    EXPECT_EQ(order(model), "ABCD");

    // Shift/Ctrl toggles; the last selected piece stays.
    model.selection().selectPiece(pieces[1].id, false, false);
    model.selection().selectPiece(pieces[2].id, true, false);
    EXPECT_EQ(model.selection().selectedIDs(), (std::set<QUuid>{pieces[1].id, pieces[2].id}));
    EXPECT_EQ(model.selection().selectedID(), pieces[2].id);
    model.selection().selectPiece(pieces[2].id, true, false);
    EXPECT_EQ(model.selection().selectedIDs(), (std::set<QUuid>{pieces[1].id}));
    EXPECT_EQ(model.selection().selectedID(), pieces[1].id);
    model.selection().selectPiece(pieces[1].id, true, false);
    EXPECT_EQ(model.selection().selectedIDs(), (std::set<QUuid>{pieces[1].id}));

    // Removing the selected group: the next piece that stays becomes primary; one undo brings both back.
    model.selection().selectPiece(pieces[2].id, true, false);
    model.removePieces();
    EXPECT_EQ(order(model), "AD");
    EXPECT_EQ(model.selection().selectedID(), pieces[3].id);
    model.perform(QStringLiteral("undo"));
    EXPECT_EQ(order(model), "ABCD");
    model.selection().selectPiece(pieces[0].id, false, false);
    for (const ImagePiece &p : pieces) model.selection().selectPiece(p.id, true, false);
    model.removePieces();
    EXPECT_EQ(order(model), "ABCD") << "the last piece is never removed";
    EXPECT_EQ(model.status(), L10n::image(ImageUIKey::error_lastImage));
}

// Every button of the sheet shows its whole title, in each tab, also with a
// reduced picture (whose original-size preset names the full-size export).
TEST(ImageToolsView, EveryButtonShowsItsWholeTitle) {
    for (const ImageToolTab tab : {ImageToolTab::exportTab, ImageToolTab::measure, ImageToolTab::translate}) {
        for (const bool reduced : {false, true}) {
            ImageToolsSession session;
            session.image = QImage(800, 500, QImage::Format_ARGB32);
            session.image.fill(Qt::white);
            session.tab = tab;
            session.logicalSize = QSizeF(800, 500);
            if (reduced) {
                session.originalPixelSize = QSize(40000, 25000);
                session.exportOriginal = [] {};
            }
            ImageToolsView view(session, {}, {}, nullptr, tessaron::testing::testAIClientSource());
            view.show();
            QCoreApplication::processEvents();
            for (QAbstractButton *b : view.findChildren<QAbstractButton *>()) {
                if (!b->isVisibleTo(&view) || b->text().isEmpty()) continue;
                EXPECT_GE(b->width(), b->sizeHint().width())
                    << int(tab) << " " << reduced << " " << b->text().toStdString();
                const QWidget *parent = b->parentWidget();
                EXPECT_LE(b->geometry().right(), parent->width()) << b->text().toStdString();
            }
        }
    }
}
