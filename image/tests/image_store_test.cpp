// The image project store on real files: saving, listing, loading, the
// guard against overwriting a newer copy, private modes, broken folders,
// and the guarded image reader.

#include "core/files.h"
#include "core/json_coding.h"
#include "image/document/image_document_store.h"
#include "image/document/image_project_coding.h"
#include "image/image_editor_controller.h"
#include "library/store/library_store.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

using namespace tessaron;

namespace {

QImage solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

struct Fixture {
    QTemporaryDir root{tessaron::testing::testHome() + QStringLiteral("/projects-XXXXXX")};
    ImageDocumentStore store{root.path() + QStringLiteral("/Corvane/image-projects")};

    std::pair<ImageDocument, ImagePieceImages> project(int pieces = 1, int w = 40, int h = 30) {
        std::vector<ImagePiece> list;
        ImagePieceImages images;
        for (int i = 0; i < pieces; ++i) {
            list.push_back(makeImagePiece(QSizeF(w, h), QStringLiteral("test")));
            images.insert(list.back().id, solid(w, h, QColor::fromHsv(i * 40, 200, 200)));
        }
        return {ImageDocument::make(list, QStringLiteral("P")), images};
    }
    QString folder(const QUuid &id) const { return store.projectFolder(id); }
};

int mode(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

template <typename F> ImageEditingError::Kind editingError(F f) {
    try {
        f();
    } catch (const ImageEditingError &e) {
        return e.kind();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "other error: " << e.what();
        return ImageEditingError::Kind(0);
    }
    ADD_FAILURE() << "no error";
    return ImageEditingError::Kind(0);
}

} // namespace

TEST(ImageStore, SavesListsAndLoadsWithPrivateModes) {
    Fixture f;
    EXPECT_TRUE(f.store.listNow().empty()); // no folder yet
    auto [doc, images] = f.project(2);
    const ImageDocument saved = f.store.saveNow(doc, images, std::nullopt);
    EXPECT_GT(saved.updatedAt, 0);
    const QString folder = f.folder(doc.id);
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(f.store.directory()), 0700);
    EXPECT_EQ(mode(folder + "/project.json"), 0600);
    for (const ImagePiece &p : doc.pieces) EXPECT_EQ(mode(folder + "/" + core::uuidString(p.id) + ".png"), 0600);
    // No temporaries are left beside the files.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);

    QFile json(folder + "/project.json");
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_EQ(json.readAll(), ImageProjectCoding::encode(saved));

    const auto list = f.store.listNow();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, doc.id);
    EXPECT_EQ(list[0].pieceCount, 2);
    EXPECT_EQ(list[0].updatedAt, saved.updatedAt);

    const LoadedImageProject loaded = f.store.loadNow(doc.id);
    EXPECT_EQ(loaded.document, saved);
    ASSERT_EQ(loaded.images.size(), 2);
    EXPECT_EQ(loaded.images.value(doc.pieces[0].id).pixelColor(3, 3), images.value(doc.pieces[0].id).pixelColor(3, 3));

    // Through the store's queue, as the editor calls it.
    auto future = f.store.list();
    future.waitForFinished();
    EXPECT_EQ(future.result().size(), 1u);
}

TEST(ImageStore, GuardsAgainstNewerCopies) {
    Fixture f;
    auto [doc, images] = f.project();
    // A new project with an expected date: refused, an empty folder stays and is not listed.
    EXPECT_EQ(editingError([&] { f.store.saveNow(doc, images, 100.0); }), ImageEditingError::newer);
    EXPECT_TRUE(QDir(f.folder(doc.id)).exists());
    EXPECT_TRUE(f.store.listNow().empty());

    const ImageDocument first = f.store.saveNow(doc, images, std::nullopt);
    EXPECT_EQ(editingError([&] { f.store.saveNow(doc, images, std::nullopt); }), ImageEditingError::newer);
    const ImageDocument second = f.store.saveNow(first, images, first.updatedAt);
    EXPECT_NE(second.updatedAt, first.updatedAt);
    // The same expected date again: the first save moved it on.
    EXPECT_EQ(editingError([&] { f.store.saveNow(first, images, first.updatedAt); }), ImageEditingError::newer);
}

TEST(ImageStore, PiecePngsAreWrittenOnceAndKept) {
    Fixture f;
    auto [doc, images] = f.project(2);
    ImageDocument saved = f.store.saveNow(doc, images, std::nullopt);
    const QUuid kept = doc.pieces[0].id, removed = doc.pieces[1].id;
    // A different image for an existing piece leaves its file as it was.
    ImagePieceImages changed = images;
    changed[kept] = solid(40, 30, Qt::black);
    saved.pieces.pop_back();
    saved = f.store.saveNow(saved, changed, saved.updatedAt);
    EXPECT_TRUE(QFile::exists(f.folder(doc.id) + "/" + core::uuidString(removed) + ".png"));
    const LoadedImageProject loaded = f.store.loadNow(doc.id);
    EXPECT_EQ(loaded.images.size(), 1);
    EXPECT_EQ(loaded.images.value(kept).pixelColor(0, 0), images.value(kept).pixelColor(0, 0));
    // A piece without an image is refused even when its file is on disk.
    EXPECT_EQ(editingError([&] { f.store.saveNow(saved, {}, saved.updatedAt); }), ImageEditingError::missing);
}

TEST(ImageStore, RefusesInvalidAndOversizedProjects) {
    Fixture f;
    auto [doc, images] = f.project();
    ImageDocument bad = doc;
    bad.gap = -1;
    EXPECT_EQ(editingError([&] { f.store.saveNow(bad, images, std::nullopt); }), ImageEditingError::invalid);
    EXPECT_FALSE(QDir(f.folder(doc.id)).exists()); // nothing touched the disk

    // Two 8000 x 4000 pieces are exactly the budget; a pixel more is refused before writing.
    std::vector<ImagePiece> pieces{makeImagePiece({8000, 4000}, {}), makeImagePiece({8000, 4000}, {})};
    ImagePieceImages big{{pieces[0].id, solid(8000, 4000, Qt::white)}, {pieces[1].id, solid(8000, 4000, Qt::gray)}};
    ImageDocument large = ImageDocument::make(pieces, "L");
    const ImageDocument saved = f.store.saveNow(large, big, std::nullopt);
    EXPECT_EQ(f.store.loadNow(large.id).images.size(), 2);
    large = saved;
    large.pieces.push_back(makeImagePiece({4, 4}, {}));
    big.insert(large.pieces.back().id, solid(4, 4, Qt::red));
    EXPECT_EQ(editingError([&] { f.store.saveNow(large, big, saved.updatedAt); }), ImageEditingError::limit);
}

TEST(ImageStore, ListSkipsBrokenForeignAndLinkedFolders) {
    Fixture f;
    auto [a, imagesA] = f.project();
    auto [b, imagesB] = f.project();
    const ImageDocument savedA = f.store.saveNow(a, imagesA, std::nullopt);
    const ImageDocument savedB = f.store.saveNow(b, imagesB, std::nullopt);
    const QString dir = f.store.directory();
    // A folder named like a UUID without a document, one carrying another id,
    // a link to a valid project, and a file that is not a UUID.
    QDir(dir).mkdir(core::uuidString(QUuid::createUuid()));
    const QString foreign = dir + "/" + core::uuidString(QUuid::createUuid());
    QDir().mkpath(foreign);
    QFile::copy(f.folder(a.id) + "/project.json", foreign + "/project.json");
    QFile::link(f.folder(b.id), dir + "/" + core::uuidString(QUuid::createUuid()));
    QFile junk(dir + "/notes.txt");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("x");
    junk.close();
    const auto list = f.store.listNow();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_GE(list[0].updatedAt, list[1].updatedAt);

    // Equal dates list by the upper-case id text.
    ImageDocument twin = savedA;
    twin.updatedAt = savedB.updatedAt;
    core::writeFileAtomically(f.folder(a.id) + "/project.json", ImageProjectCoding::encode(twin));
    const auto tied = f.store.listNow();
    ASSERT_EQ(tied.size(), 2u);
    EXPECT_LT(core::uuidString(tied[0].id), core::uuidString(tied[1].id));

    // Loading refuses a project whose document carries another id, and a linked folder.
    EXPECT_EQ(editingError([&] { f.store.loadNow(*core::parseUuid(QFileInfo(foreign).fileName())); }),
              ImageEditingError::invalid);
    EXPECT_THROW(f.store.loadNow(QUuid::createUuid()), core::FileError); // missing folder
}

// A project whose document is damaged while its pictures are on disk is
// listed as damaged, its pictures come back, and saving over it is refused
// with its own error, leaving the file as it was.
TEST(ImageStore, ADamagedProjectIsListedAndItsPicturesRecovered) {
    Fixture f;
    auto [d, images] = f.project(3, 40, 30);
    const ImageDocument saved = f.store.saveNow(d, images, std::nullopt);
    auto [other, otherImages] = f.project(1);
    f.store.saveNow(other, otherImages, std::nullopt);
    const QString file = f.folder(d.id) + "/project.json";
    QByteArray bytes = core::readFileLimited(file, ImageDocumentStore::maxDocumentBytes);
    bytes.truncate(bytes.size() / 2); // cut short, as by a crash during a copy
    core::writeFileAtomically(file, bytes);
    // A UUID folder with a damaged document but no pictures stays out.
    const QString empty = f.store.directory() + "/" + core::uuidString(QUuid::createUuid());
    QDir().mkpath(empty);
    core::writeFileAtomically(empty + "/project.json", "{");

    const auto list = f.store.listNow();
    ASSERT_EQ(list.size(), 2u);
    const auto damaged =
        std::find_if(list.begin(), list.end(), [&](const ImageProjectSummary &p) { return p.damaged; });
    ASSERT_NE(damaged, list.end());
    EXPECT_EQ(damaged->id, d.id);
    EXPECT_EQ(damaged->pieceCount, 3);
    EXPECT_TRUE(damaged->title.isEmpty());
    EXPECT_TRUE(damaged->updatedDate().isValid());

    const auto recovered = f.store.recoverImagesNow(d.id);
    ASSERT_EQ(recovered.size(), 3u);
    QSet<QRgb> colours;
    for (const auto &[image, name] : recovered) {
        EXPECT_EQ(image.size(), QSize(40, 30));
        EXPECT_TRUE(name.endsWith(".png"));
        colours.insert(image.pixel(0, 0));
    }
    EXPECT_EQ(colours.size(), 3); // each piece once

    // Saving over it: refused with the damaged-project error, the file kept as it is.
    EXPECT_THROW(f.store.saveNow(saved, images, saved.updatedAt), DamagedProjectError);
    EXPECT_EQ(core::readFileLimited(file, ImageDocumentStore::maxDocumentBytes), bytes);
    EXPECT_EQ(L10n::describe(DamagedProjectError()), L10n::image(ImageUIKey::error_damagedProject));
    // As a new project the work is saved.
    ImageDocument copy = saved;
    copy.id = QUuid::createUuid();
    EXPECT_NO_THROW(f.store.saveNow(copy, images, std::nullopt));
}

TEST(ImageStore, DocumentFileSizeLimit) {
    Fixture f;
    auto [doc, images] = f.project();
    const ImageDocument saved = f.store.saveNow(doc, images, std::nullopt);
    const QString path = f.folder(doc.id) + "/project.json";
    // Pad the stored document with white space to exactly the limit, then one byte more.
    QByteArray bytes = ImageProjectCoding::encode(saved);
    bytes.append(QByteArray(ImageDocumentStore::maxDocumentBytes - bytes.size(), ' '));
    core::writeFileAtomically(path, bytes);
    EXPECT_EQ(readImageDocument(path), saved);
    bytes.append(' ');
    core::writeFileAtomically(path, bytes);
    EXPECT_EQ(editingError([&] { readImageDocument(path); }), ImageEditingError::invalid);
    // A symbolic link to a valid document is refused.
    core::writeFileAtomically(path, ImageProjectCoding::encode(saved));
    const QString link = f.root.path() + "/link.json";
    QFile::link(path, link);
    EXPECT_EQ(editingError([&] { readImageDocument(link); }), ImageEditingError::invalid);
}

TEST(ImageStore, ImageFileReaderRefusesWhatItShould) {
    Fixture f;
    const QString dir = f.root.path();
    auto write = [&](const QString &name, const QImage &image) {
        const QString path = dir + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    };
    const QString good = write("good.png", solid(10, 8, Qt::blue));
    EXPECT_EQ(loadImageFile(good, 1000).size(), QSize(10, 8));
    EXPECT_EQ(editingError([&] { loadImageFile(good, 79); }), ImageEditingError::limit);
    EXPECT_EQ(editingError([&] { loadImageFile(good, -1); }), ImageEditingError::limit);
    const QString narrow = write("narrow.png", solid(3, 8, Qt::blue));
    EXPECT_EQ(editingError([&] { loadImageFile(narrow, 1000); }), ImageEditingError::limit);
    const QString tall = write("tall.png", QImage(1, 48001, QImage::Format_Mono));
    EXPECT_EQ(editingError([&] { loadImageFile(tall, 100'000'000); }), ImageEditingError::limit);
    QFile text(dir + "/text.png");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image at all");
    text.close();
    // Each refusal says why: not a picture, cut short, a link, absent.
    auto described = [](const std::function<void()> &load) {
        try {
            load();
        } catch (const std::exception &error) {
            return L10n::describe(error);
        }
        return QString();
    };
    const QString damaged = L10n::feedback(FeedbackUIKey::system_corrupt);
    EXPECT_THROW(loadImageFile(text.fileName(), 1000), UnreadableImageError);
    EXPECT_EQ(described([&] { loadImageFile(text.fileName(), 1000); }), damaged);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage noisy(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) noisy.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) % 256));
        ASSERT_TRUE(noisy.save(&buffer, "PNG"));
    }
    QFile cut(dir + "/cut.png");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(png.left(png.size() / 2));
    cut.close();
    EXPECT_EQ(described([&] { loadImageFile(cut.fileName(), 100'000); }), damaged);
    QFile::link(good, dir + "/link.png");
    EXPECT_EQ(described([&] { loadImageFile(dir + "/link.png", 1000); }),
              L10n::feedback(FeedbackUIKey::system_notRegular));
    EXPECT_THROW(loadImageFile(dir + "/absent.png", 1000), core::FileError);
    EXPECT_EQ(described([&] { loadImageFile(dir + "/absent.png", 1000); }),
              L10n::feedback(FeedbackUIKey::system_missing));

    // A photograph stored sideways (orientation 6) comes back upright.
    QImageWriter writer(dir + "/rotated.jpg", "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(solid(40, 20, Qt::green)));
    EXPECT_EQ(loadImageFile(dir + "/rotated.jpg", 10000).size(), QSize(20, 40));
}

// A library entry's image is read only by a plain file name inside the
// library folder; anything that could name another file fails as invalid.
TEST(ImageStore, LibraryImagesAreReadByPlainNamesOnly) {
    QDir().mkpath(LibraryStore::libraryDirectory());
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.file = QStringLiteral("store-test-%1.png").arg(entry.id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(solid(24, 16, Qt::red).save(LibraryStore::libraryDirectory() + QLatin1Char('/') + entry.file, "PNG"));
    QFuture<QImage> good = ImageEditorController::loadLibraryImage(entry);
    EXPECT_EQ(good.result().size(), QSize(24, 16));

    // Outside the folder, a file beside it, and names that are not files.
    const QString outside = tessaron::testing::testHome() + QStringLiteral("/outside.png");
    ASSERT_TRUE(solid(8, 8, Qt::blue).save(outside, "PNG"));
    for (const QString &name : {QStringLiteral("../outside.png"), outside, QStringLiteral("sub/x.png"),
                                QStringLiteral(".."), QStringLiteral("."), QString()}) {
        LibraryEntry bad = entry;
        bad.file = name;
        EXPECT_EQ(editingError([&] { (void)ImageEditorController::loadLibraryImage(bad).result(); }),
                  ImageEditingError::invalid)
            << name.toStdString();
    }
}
