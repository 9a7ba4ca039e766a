// What leaves the image editor: the collected source, outputs drawn as
// large as fit, the full-size PNG through a chosen file (its size read out
// until the picture changes, a cancelled choice, a failed write told as a
// sentence), a picture collected into the editor's inbox or refused without
// one, nothing started while the editor is busy, and an output asked
// meanwhile made once it is free.

#include "image/image_editor/image_editor_export.h"
#include "image/tests/test_projects.h"
#include "image/tests/image_editor_fixture.h"
#include "image/image_editor/image_editor_model.h"
#include "image/document/image_document_store.h"
#include "imaging/image_encoding.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include "tests/support/test_ocr.h"

using namespace tessaron;

using tessaron::testing::Editor;
using tessaron::testing::solid;

TEST(ImageEditorExport, CollectedSourceJoinsTheNonEmptySources) {
    const struct {
        QStringList sources;
        QString joined;
    } cases[] = {{{"A", "", "B"}, QStringLiteral("A \u00B7 B")}, {{"", ""}, QString()}, {{"Only"}, "Only"}};
    for (const auto &c : cases) {
        std::vector<ImagePiece> pieces;
        for (const QString &source : c.sources) pieces.push_back(makeImagePiece({10, 10}, source));
        EXPECT_EQ(ImageEditorExport::collectedSource(ImageDocument::make(pieces, "T")), c.joined);
    }
}

// A small piece in a small frame asks for a native scale that would blow the
// whole picture up past what memory holds: the outputs draw it as large as
// fits instead of refusing it.
TEST(ImageEditorExport, AnOutputTooLargeAtNativeScaleIsDrawnAsLargeAsFits) {
    ImagePiece small = makeImagePiece({100, 4}, "small");
    ImagePiece wide = makeImagePiece({2000, 4}, "wide");
    small.placement = QRectF(0, 0, 100, 4);
    wide.placement = QRectF(0, 4, 2000, 4);
    ImageDocument d = ImageDocument::make({small, wide}, "Strip");
    d.arrangement = ImageArrangement::freeform;
    ASSERT_TRUE(d.isValid());
    ImageEditorModel model(d, {{small.id, solid(5000, 200)}, {wide.id, solid(2000, 4)}}, false, nullptr,
                           tessaron::testing::testProjects(), tessaron::testing::testOcr());
    model.setCanvas(
        {[] {}, [](const QImage &, const std::vector<PaintSnapshot> &, const QSizeF &) {}, [](bool, bool) {}});
    QGuiApplication::clipboard()->clear();
    model.exporter().startOutput(ImageEditorExport::OutputKind::copy);
    EXPECT_TRUE(model.busy());
    const QString expected = L10n::image(ImageUIKey::status_outputSize, {"47999", "192"});
    QElapsedTimer clock;
    clock.start();
    while (model.busy() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(model.status(), expected);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(47999, 192));
    // The size read out goes once the picture has changed.
    model.updateDocument(false, [](ImageDocument &doc) { doc.title = QStringLiteral("Edited"); });
    EXPECT_TRUE(model.status().isEmpty()) << model.status().toStdString();
}

// The size of a saved file is read out until the picture changes.
TEST(ImageEditorExport, ASavedFilesSizeGoesWhenThePictureChanges) {
    Editor e;
    QTemporaryDir dir;
    e.model->exporter().chooseDestination = [&](const QString &, std::function<void(const QString &)> chosen) {
        chosen(dir.filePath(QStringLiteral("board.png")));
    };
    e.model->exporter().saveSourcePNG();
    QElapsedTimer clock;
    clock.start();
    while (e.model->busy() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("board.png"))));
    ASSERT_FALSE(e.model->status().isEmpty());
    e.model->setStatus(e.model->status()); // still the same text: stays
    e.gap(12);
    EXPECT_TRUE(e.model->status().isEmpty()) << e.model->status().toStdString();
    // A message of its own after an edit is left alone.
    e.model->setStatus(QStringLiteral("Other news"));
    e.gap(16);
    EXPECT_EQ(e.model->status(), QStringLiteral("Other news"));
}

// A cancelled choice leaves nothing behind and the editor idle; a folder that
// cannot be written to ends in the alert's sentence and the status; while the
// editor is busy nothing starts.
TEST(ImageEditorExport, CancelledFailedAndBusySaves) {
    Editor e;
    int asked = 0;
    QString path;
    e.model->exporter().chooseDestination = [&](const QString &title, std::function<void(const QString &)> chosen) {
        ++asked;
        EXPECT_EQ(title, QStringLiteral("T"));
        chosen(path);
    };
    std::vector<std::pair<QString, QString>> alerts;
    e.model->exporter().presentError = [&](const QString &title, const QString &message) {
        alerts.emplace_back(title, message);
    };
    e.model->exporter().saveSourcePNG(); // cancelled: an empty path
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(e.model->busy());
    EXPECT_TRUE(e.model->status().isEmpty());

    path = QStringLiteral("/nonexistent-folder-of-tessaron/board.png");
    e.model->exporter().saveSourcePNG();
    e.waitIdle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, L10n::image(ImageUIKey::pin_saveFailed));
    EXPECT_FALSE(alerts[0].second.isEmpty());
    EXPECT_EQ(e.model->status(), alerts[0].second);

    e.model->setBusy(true);
    e.model->exporter().saveSourcePNG();
    e.model->exporter().startOutput(ImageEditorExport::OutputKind::copy);
    e.model->exporter().exportGuide(false);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(e.model->status(), alerts[0].second);
    e.model->setBusy(false);
}

// Ctrl+C pressed while a save is still being written is not lost: the copy
// is made once the editor is free.
TEST(ImageEditorExport, AnOutputAskedWhileTheEditorIsBusyIsMadeWhenItIsFree) {
    Editor e;
    QGuiApplication::clipboard()->clear();
    e.model->setBusy(true);
    e.model->exporter().startOutput(ImageEditorExport::OutputKind::copy);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
    e.model->setBusy(false);
    QElapsedTimer clock;
    clock.start();
    while (QGuiApplication::clipboard()->image().isNull() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull()) << "the copy asked while busy was dropped";
    e.waitIdle();
    EXPECT_FALSE(e.model->busy());
}

// The finished picture is collected into the editor's own knowledge inbox,
// with the pieces' sources; an editor given none says so in a sentence
// instead of collecting nowhere.
TEST(ImageEditorExport, ACollectedPictureGoesIntoTheGivenInboxOrIsRefused) {
    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    for (KnowledgeWorkspaceModel *inbox : {static_cast<KnowledgeWorkspaceModel *>(nullptr), &knowledge}) {
        Editor e;
        e.model->exporter().knowledge = inbox;
        e.model->exporter().startOutput(ImageEditorExport::OutputKind::collect);
        e.waitIdle();
        if (!inbox) {
            EXPECT_EQ(e.model->status(), L10n::describe(VaultError(VaultError::unavailable)));
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        while ((knowledge.collecting > 0 || knowledge.snapshot().drafts.empty()) && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(knowledge.snapshot().drafts.size(), 1) << knowledge.status.toStdString();
        const KnowledgeDraft &collected = knowledge.snapshot().drafts.front();
        EXPECT_EQ(collected.state, KnowledgeDraft::State::inbox);
        EXPECT_EQ(collected.source, QStringLiteral("piece 0 \u00B7 piece 1"));
    }
}

// The full-size PNG is the encoder's narrowest form: one solid screenshot
// is a picture of one colour, stored as a palette.
TEST(ImageEditorExport, TheFullSizePngIsWrittenInItsNarrowestForm) {
    Editor e(1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.png"));
    e.model->exporter().chooseDestination = [&](const QString &, std::function<void(const QString &)> chosen) {
        chosen(path);
    };
    e.model->exporter().saveSourcePNG();
    e.waitIdle();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 26);
    EXPECT_EQ(int(uchar(bytes[25])), 3);
    EXPECT_FALSE(QImage(path).isNull());
}

// A 16-bit picture opened from its file and saved as the full-size PNG keeps
// its 16 bits and every sample, in grey, RGB and RGBA.
TEST(ImageEditorExport, ASixteenBitPictureIsSavedAtItsDepth) {
    struct Case {
        const char *name;
        QImage::Format layout;
        int colorType;
    };
    const Case cases[] = {
        {"grey", QImage::Format_Grayscale16, 0},
        {"RGB", QImage::Format_RGBX64, 2},
        {"RGBA", QImage::Format_RGBA64, 6},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage straight(157, 90, QImage::Format_RGBA64);
        for (int y = 0; y < straight.height(); ++y)
            for (int x = 0; x < straight.width(); ++x) {
                // Samples no 8-bit value repeated makes.
                const quint16 v = quint16((x * 409 + y * 97) | 0x0100);
                straight.setPixelColor(
                    x, y,
                    QColor::fromRgba64(v, quint16(v ^ 0x5a00), quint16(v + 0x3001),
                                       c.layout == QImage::Format_RGBA64 ? quint16(0xa000 + x * 61) : 0xffff));
            }
        const QImage source = straight.convertToFormat(c.layout);
        const QString opened = dir.filePath(QStringLiteral("opened.png"));
        {
            QFile file(opened);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(encodePNG(source));
        }
        const QImage image = loadImageFile(opened, ImageLimits::documentPixels);
        ASSERT_EQ(image.depth(), c.layout == QImage::Format_Grayscale16 ? 16 : 64);

        const ImagePiece piece = makeImagePiece(QSizeF(image.size()), QStringLiteral("deep"));
        ImageEditorModel model(ImageDocument::make({piece}, "Deep"), {{piece.id, image}}, false, nullptr,
                               tessaron::testing::testProjects(), tessaron::testing::testOcr());
        const QString saved = dir.filePath(QStringLiteral("saved.png"));
        model.exporter().chooseDestination = [&](const QString &, std::function<void(const QString &)> chosen) {
            chosen(saved);
        };
        model.exporter().saveSourcePNG();
        QElapsedTimer clock;
        clock.start();
        while (model.busy() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.read(26);
        ASSERT_EQ(bytes.size(), 26);
        EXPECT_EQ(int(uchar(bytes[24])), 16);
        EXPECT_EQ(int(uchar(bytes[25])), c.colorType);
        const QImage decoded = QImage(saved).convertToFormat(QImage::Format_RGBA64);
        const QImage expected = source.convertToFormat(QImage::Format_RGBA64);
        ASSERT_EQ(decoded.size(), expected.size());
        int wrong = 0;
        for (int y = 0; y < expected.height(); ++y) {
            const auto *a = reinterpret_cast<const quint16 *>(expected.constScanLine(y));
            const auto *b = reinterpret_cast<const quint16 *>(decoded.constScanLine(y));
            // Straight samples drawn premultiplied come back within a step or two.
            for (int i = 0; i < expected.width() * 4; ++i) wrong += std::abs(int(a[i]) - int(b[i])) > 2;
        }
        EXPECT_EQ(wrong, 0);
        file.close();
        QFile::remove(saved);
    }
}
