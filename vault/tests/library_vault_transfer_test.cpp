#include "library/store/library_store.h"
#include "vault/session/private_vault_image_worker.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"
#include "vault/transfer/library_vault_transfer.h"
#include "vault/transfer/vault_transfer_sheet.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>
#include "tests/support/test_ocr.h"

using namespace tessaron;
using namespace tessaron::vault;

namespace {

const QString kPassword = QStringLiteral("Correct-Horse-7");

QImage picture(int seed) {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed * 40 % 360, 200, 220));
    QPainter painter(&image);
    painter.fillRect(10 + seed, 10, 30, 20, Qt::black);
    return image;
}

// What a failed call threw: a VaultError kind, 100 + a transfer case, -1 for
// anything else, 0 for nothing.
int failure(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.kind();
    } catch (const LibraryVaultTransferError &e) {
        return 100 + e.kind();
    } catch (...) {
        return -1;
    }
    return 0;
}

bool samePixels(const QImage &a, const QImage &b) {
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

struct Fixture {
    QTemporaryDir tmp;
    LibraryStore library{tmp.filePath("library"), tessaron::testing::testOcr()};
    VaultStore vault{tmp.filePath("PrivateVault")};
    LibraryVaultTransfer transfer{library};
    QUuid session;

    Fixture() {
        library.loadIndex();
        session = vault.create(kPassword);
    }
    int recordCount() { return int(vault.list(session).size()); }
};

} // namespace

TEST(LibraryVaultTransfer, MovesAScreenshotIntoTheVaultAndBack) {
    Fixture f;
    const QImage image = picture(1);
    const LibraryEntry entry = f.library.addImage(image);
    const QString file = f.library.path(entry.file), thumb = f.library.path(entry.thumb);

    ASSERT_EQ(failure([&] { f.transfer.moveIntoVault(entry.id, f.vault, f.session); }), 0);
    EXPECT_TRUE(f.library.visibleSnapshot().empty());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(thumb));
    const QList<VaultRecord> records = f.vault.list(f.session);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].sourceID, entry.id);
    EXPECT_TRUE(samePixels(PrivateVaultImageWorker::decode(f.vault.image(records[0].id, f.session)), image));

    ASSERT_EQ(failure([&] { f.transfer.moveIntoLibrary(records[0].id, f.vault, f.session); }), 0);
    EXPECT_EQ(f.recordCount(), 0);
    const LibraryEntries back = f.library.visibleSnapshot();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].vaultOriginID, records[0].id);
    EXPECT_NE(back[0].id, entry.id);
    EXPECT_TRUE(samePixels(f.library.loadImage(back[0]), image));
}

TEST(LibraryVaultTransfer, RefusesUnsafeOrChangedSourcesBeforeWritingToTheVault) {
    struct Case {
        const char *name;
        std::function<void(Fixture &, LibraryEntry &)> spoil;
        int expected;
    };
    const Case cases[] = {
        {"recently deleted", [](Fixture &f, LibraryEntry &e) { f.library.moveToRecentlyDeleted({e.id}); }, 101},
        {"file name shared with another entry",
         [](Fixture &f, LibraryEntry &e) {
             LibraryEntries items = f.library.items();
             LibraryEntry twin = items.front();
             twin.id = QUuid::createUuid();
             twin.thumb = QStringLiteral("other@240.png");
             twin.digest = QStringLiteral("00");
             items.push_back(twin);
             f.library.saveIndex(items);
             (void)e;
         },
         101},
        {"image file over 32 MiB",
         [](Fixture &f, LibraryEntry &e) {
             QFile file(f.library.path(e.file));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ASSERT_TRUE(file.resize(33554433));
         },
         VaultError::limit},
        {"image file replaced by a link",
         [](Fixture &f, LibraryEntry &e) {
             const QString path = f.library.path(e.file);
             QFile::rename(path, path + QStringLiteral(".real"));
             ASSERT_TRUE(QFile::link(path + QStringLiteral(".real"), path));
         },
         101},
    };
    for (const Case &c : cases) {
        Fixture f;
        LibraryEntry entry = f.library.addImage(picture(2));
        c.spoil(f, entry);
        EXPECT_EQ(failure([&] { f.transfer.moveIntoVault(entry.id, f.vault, f.session); }), c.expected) << c.name;
        EXPECT_EQ(f.recordCount(), 0) << c.name;
    }
}

TEST(LibraryVaultTransfer, ARepeatedMoveFinishesWhatAnInterruptedOneLeft) {
    // Copy saved, library not marked: the vault hands back the same record.
    {
        Fixture f;
        const LibraryEntry entry = f.library.addImage(picture(3));
        const auto payload = PrivateVaultImageWorker::pngPayload(f.library.path(entry.file));
        f.vault.add(payload.png, QStringLiteral("earlier"), payload.width, payload.height, f.session, entry.id);
        f.transfer.moveIntoVault(entry.id, f.vault, f.session);
        EXPECT_EQ(f.recordCount(), 1);
        EXPECT_TRUE(f.library.visibleSnapshot().empty());
    }
    // Marked, files already gone: only the cleanup runs, without a new record.
    {
        Fixture f;
        const LibraryEntry entry = f.library.addImage(picture(4));
        const auto payload = PrivateVaultImageWorker::pngPayload(f.library.path(entry.file));
        const VaultRecord record =
            f.vault.add(payload.png, QStringLiteral("earlier"), payload.width, payload.height, f.session, entry.id);
        LibraryEntries items = f.library.items();
        items.front().vaultTransferID = record.id;
        f.library.saveIndex(items);
        QFile::remove(f.library.path(entry.file));
        QFile::remove(f.library.path(entry.thumb));
        // Meanwhile the record cannot go back to the library.
        EXPECT_EQ(failure([&] { f.transfer.moveIntoLibrary(record.id, f.vault, f.session); }),
                  100 + LibraryVaultTransferError::cleanupPending);
        f.transfer.moveIntoVault(entry.id, f.vault, f.session);
        EXPECT_EQ(f.recordCount(), 1);
        EXPECT_TRUE(f.library.visibleSnapshot().empty());
    }
    // Public copy saved, record not deleted: no second library entry.
    {
        Fixture f;
        const QImage image = picture(5);
        const VaultRecord record = f.vault.add(PrivateVaultImageWorker::encodePNG(image), QStringLiteral("kept"),
                                               image.width(), image.height(), f.session);
        f.library.addImage(image, record.id);
        f.transfer.moveIntoLibrary(record.id, f.vault, f.session);
        EXPECT_EQ(f.library.visibleSnapshot().size(), 1u);
        EXPECT_EQ(f.recordCount(), 0);
    }
}

namespace {

bool waitFor(const std::function<bool()> &done) {
    QDeadlineTimer deadline(120000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(VaultTransferSheet, AsksForThePasswordAndReportsAWrongOne) {
    QTemporaryDir tmp;
    auto store = std::make_shared<VaultStore>(tmp.filePath("PrivateVault"));
    PrivateVaultSession session(store, false);
    LibraryStore library(tmp.filePath("library"), tessaron::testing::testOcr());
    LibraryVaultTransfer transfer(library);
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    {
        // No vault yet: only the way to create one.
        VaultTransferSheet sheet({entry}, session, transfer, {});
        sheet.show();
        ASSERT_TRUE(waitFor([&] { return !session.checking(); }));
        EXPECT_EQ(sheet.findChild<QStackedWidget *>()->currentIndex(), 2);
    }
    store->create(kPassword);
    store->lock();
    session.refreshStatus();
    ASSERT_TRUE(waitFor([&] { return session.initialized() && !session.checking(); }));
    VaultTransferSheet sheet({entry}, session, transfer, {});
    sheet.show();
    ASSERT_TRUE(waitFor([&] { return !session.checking(); }));
    EXPECT_EQ(sheet.findChild<QStackedWidget *>()->currentIndex(), 1);
    EXPECT_FALSE(sheet.confirmEnabled()); // empty password
    sheet.passwordField()->setText(QStringLiteral("not the password"));
    EXPECT_TRUE(sheet.confirmEnabled());
    sheet.transfer();
    EXPECT_TRUE(sheet.passwordField()->text().isEmpty()); // cleared as the attempt starts
    ASSERT_TRUE(waitFor([&] { return !sheet.busy(); }));
    EXPECT_FALSE(sheet.errorText().isEmpty());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(session.unlocked());
}

TEST(VaultTransferSheet, MovesALibraryScreenshotIntoTheVaultAndLocksIt) {
    QTemporaryDir tmp;
    auto store = std::make_shared<VaultStore>(tmp.filePath("PrivateVault"));
    store->create(kPassword);
    store->lock();
    PrivateVaultSession session(store, false);
    session.refreshStatus();
    ASSERT_TRUE(waitFor([&] { return session.initialized() && !session.checking(); }));
    LibraryStore library(tmp.filePath("library"), tessaron::testing::testOcr());
    library.loadIndex();
    const LibraryEntry entry = library.addImage(picture(7));

    // A preview of the moved screenshot is closed, on the GUI thread.
    std::vector<QUuid> closed;
    VaultTransferHooks hooks;
    hooks.closePreview = [&closed](const QUuid &id) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        closed.push_back(id);
    };
    LibraryVaultTransfer transfer(library);
    auto *sheet = new VaultTransferSheet({entry}, session, transfer, hooks);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<VaultTransferSheet> alive(sheet);
    sheet->show();
    sheet->passwordField()->setText(kPassword);
    sheet->transfer();
    ASSERT_TRUE(waitFor([&] { return alive.isNull() || !alive->isVisible(); }));
    EXPECT_FALSE(library.visibleEntry(entry.id));
    ASSERT_TRUE(waitFor([&] { return !closed.empty(); }));
    EXPECT_EQ(closed, std::vector<QUuid>{entry.id});
    EXPECT_FALSE(session.unlocked()); // a move into the vault locks it
    // The store itself locks on the session's queue a moment later.
    ASSERT_TRUE(waitFor([&] { return !store->isUnlocked(); }));
    const QUuid check = store->unlock(kPassword);
    const QList<VaultRecord> records = store->list(check);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].sourceID, entry.id);
}
