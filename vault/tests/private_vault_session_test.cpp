#include "vault/import/vault_directory_import_model.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

using namespace tessaron::vault;

namespace {

const QString kPassword = QStringLiteral("Correct-Horse-7");

// Runs the event loop until `done` holds (generous limit for a loaded machine).
bool waitFor(const std::function<bool()> &done) {
    QDeadlineTimer deadline(120000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Makes a new vault with the test password and leaves it unlocked.
void createAndUnlock(PrivateVaultSession &session) {
    session.setPageVisible(true);
    ASSERT_TRUE(waitFor([&] { return !session.checking(); }));
    session.authenticate(kPassword, true);
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    ASSERT_TRUE(session.unlocked()) << session.message().toStdString();
}

} // namespace

TEST(PrivateVaultSession, CreateFillIdleLockAndUnlock) {
    QTemporaryDir tmp;
    PrivateVaultSession session(std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false);
    EXPECT_TRUE(session.checking());
    session.setPageVisible(true);
    ASSERT_TRUE(waitFor([&] { return !session.checking(); }));
    EXPECT_FALSE(session.initialized());

    // A weak password is refused with the policy's text.
    session.authenticate(QStringLiteral("weak"), true);
    EXPECT_TRUE(session.busy());
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    EXPECT_FALSE(session.unlocked());
    EXPECT_FALSE(session.message().isEmpty());

    session.authenticate(kPassword, true);
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    ASSERT_TRUE(session.unlocked()) << session.message().toStdString();
    EXPECT_TRUE(session.initialized());
    EXPECT_FALSE(session.passwordNeedsUpgrade());

    // Images and files in a folder.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString imagePath = tmp.filePath("photo.jpg");
    ASSERT_TRUE(image.save(imagePath, "JPG"));
    const QString filePath = tmp.filePath("notes.TXT");
    QFile f(filePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("private notes");
    f.close();
    session.createFolder(QStringLiteral("Trips"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    ASSERT_EQ(session.folders().size(), 1);
    session.setCurrentFolder(session.folders()[0].id);
    EXPECT_TRUE(session.importImages({imagePath}));
    EXPECT_FALSE(session.importFiles({filePath})); // one operation at a time
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    EXPECT_TRUE(session.importFiles({filePath}));
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    const QList<VaultRecord> inFolder = session.recordsInCurrentFolder();
    ASSERT_EQ(inFolder.size(), 2) << session.message().toStdString();
    EXPECT_EQ(inFolder[0].width, 40);
    EXPECT_EQ(inFolder[1].file->fileExtension, QStringLiteral("txt"));
    ASSERT_TRUE(waitFor([&] { return session.thumbnails().contains(inFolder[0].id); }));
    // The grid's picture is the blurred 240-pixel one, not a miniature.
    EXPECT_EQ(session.thumbnails().value(inFolder[0].id).size(), QSize(240, 180));

    // A whole folder, mirrored below the current one.
    QDir().mkpath(tmp.filePath("Scans/2024"));
    for (const char *name : {"Scans/a.txt", "Scans/2024/b.txt"}) {
        QFile out(tmp.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(name);
    }
    // The folder import scans and waits for the user to confirm the plan.
    VaultDirectoryImportModel &folderImport = session.directoryImport();
    EXPECT_TRUE(session.importDirectory(tmp.filePath("Scans")));
    EXPECT_TRUE(folderImport.visible());
    ASSERT_TRUE(waitFor([&] { return !folderImport.isBusy(); }));
    ASSERT_EQ(folderImport.phase(), VaultDirectoryImportModel::Phase::preview) << folderImport.error().toStdString();
    EXPECT_EQ(folderImport.plan()->items.size(), 2);
    EXPECT_EQ(folderImport.remainingCount(), 2);
    EXPECT_EQ(folderImport.totalBytes(), 11 + 16);
    QCoreApplication::processEvents();
    EXPECT_EQ(session.records().size(), 2); // nothing imported before the confirmation
    session.startDirectoryImport();
    ASSERT_TRUE(waitFor([&] { return folderImport.phase() == VaultDirectoryImportModel::Phase::finished; }));
    EXPECT_EQ(folderImport.progress().completed.size(), 2);
    EXPECT_EQ(folderImport.remainingCount(), 0);
    // The listing shows what landed while the sheet is still open.
    ASSERT_TRUE(waitFor([&] { return session.records().size() == 4 && session.folders().size() == 3; }));
    EXPECT_TRUE(folderImport.visible());
    session.closeDirectoryImport();
    EXPECT_FALSE(folderImport.visible());
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    EXPECT_EQ(session.records().size(), 4) << session.message().toStdString();
    EXPECT_EQ(session.folders().size(), 3);
    EXPECT_EQ(session.message(), tessaron::L10n::vault(tessaron::VaultUIKey::import_savedSummary,
                                                       {QStringLiteral("2"), QStringLiteral("0")}));
    session.select(inFolder[0].id);
    ASSERT_TRUE(waitFor([&] { return !session.preview().isNull(); }));
    EXPECT_EQ(session.preview().size(), QSize(40, 30));

    // 59 idle seconds keep it open, 60 lock it.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    session.noteActivity();
    session.checkIdle(start.addSecs(59));
    EXPECT_TRUE(session.unlocked());
    const QUuid generation = session.generation();
    session.checkIdle(QDateTime::currentDateTimeUtc().addSecs(61));
    EXPECT_FALSE(session.unlocked());
    EXPECT_NE(session.generation(), generation);
    EXPECT_TRUE(session.records().isEmpty());
    EXPECT_TRUE(session.thumbnails().isEmpty());

    // Hidden page, locked: idle time never locks again.
    session.setPageVisible(false);
    const QUuid hidden = session.generation();
    session.checkIdle(QDateTime::currentDateTimeUtc().addSecs(3600));
    EXPECT_EQ(session.generation(), hidden);

    // A wrong password shows a message; the right one brings everything back.
    session.setPageVisible(true);
    session.authenticate(QStringLiteral("Wrong-Horse-7"), false);
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    EXPECT_FALSE(session.unlocked());
    EXPECT_FALSE(session.message().isEmpty());
    session.authenticate(kPassword, false);
    // A lock during the attempt makes its result void.
    session.lock();
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(session.unlocked());
    session.authenticate(kPassword, false);
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    ASSERT_TRUE(session.unlocked());
    EXPECT_EQ(session.records().size(), 4);

    // Export through a password re-check; moving removes the record.
    const QString out = tmp.filePath("notes-out.txt");
    QString failure = QStringLiteral("pending");
    session.exportRecord(inFolder[1].id, out, true, kPassword, [&](const QString &text) { failure = text; });
    ASSERT_TRUE(waitFor([&] { return failure != QStringLiteral("pending"); }));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_TRUE(session.unlocked());
    EXPECT_EQ(session.records().size(), 3);
    QFile exported(out);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), QByteArray("private notes"));

    // A private capture taken while locked waits in memory and is stored at the next unlock.
    session.lock();
    QImage capture(30, 20, QImage::Format_RGB32);
    capture.fill(Qt::yellow);
    session.holdPendingCapture(capture);
    EXPECT_TRUE(session.hasPendingCapture());
    session.authenticate(kPassword, false);
    ASSERT_TRUE(waitFor([&] { return session.unlocked() && !session.busy() && !session.hasPendingCapture(); }));
    EXPECT_EQ(session.records().size(), 4);
    EXPECT_EQ(session.records().last().width, 30);
    session.holdPendingCapture(capture);
    session.lock();
    EXPECT_FALSE(session.hasPendingCapture());
}

// A folder of one file is summed up as one item, not "1 items".
TEST(PrivateVaultSession, AFolderImportOfOneFileReadsAsOneItem) {
    QTemporaryDir tmp;
    PrivateVaultSession session(std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false);
    createAndUnlock(session);
    if (::testing::Test::HasFatalFailure()) return;
    QDir().mkpath(tmp.filePath("One"));
    QFile single(tmp.filePath("One/c.txt"));
    ASSERT_TRUE(single.open(QIODevice::WriteOnly));
    single.write("single");
    single.close();
    VaultDirectoryImportModel &folderImport = session.directoryImport();
    ASSERT_TRUE(session.importDirectory(tmp.filePath("One")));
    ASSERT_TRUE(waitFor([&] { return folderImport.phase() == VaultDirectoryImportModel::Phase::preview; }));
    session.startDirectoryImport();
    ASSERT_TRUE(waitFor([&] { return folderImport.phase() == VaultDirectoryImportModel::Phase::finished; }));
    session.closeDirectoryImport();
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    EXPECT_EQ(session.message(), QStringLiteral("1 item imported, 0 already in the vault."));
}

// Image files get the same blurred thumbnail and full preview as image items,
// up to 32 MiB; other files and larger ones get none, and a file that only
// claims to be an image says that some previews failed.
TEST(PrivateVaultSession, ImageFilesGetPicturesUpToTheirLimit) {
    QTemporaryDir tmp;
    PrivateVaultSession session(std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false);
    createAndUnlock(session);
    if (::testing::Test::HasFatalFailure()) return;

    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile out(tmp.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    };
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    ASSERT_TRUE(image.save(tmp.filePath("shot.png"), "PNG"));
    QByteArray large;
    {
        QFile shot(tmp.filePath("shot.png"));
        ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
        large = shot.readAll();
    }
    large.append(QByteArray(33554433 - large.size(), '\0')); // one byte over the limit
    const QStringList files{tmp.filePath("shot.png"), write("notes.txt", "private notes"), write("large.png", large)};
    ASSERT_TRUE(session.importFiles(files));
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    ASSERT_EQ(session.records().size(), 3) << session.message().toStdString();
    const auto named = [&](const QString &name) {
        for (const VaultRecord &r : session.records())
            if (r.name == name) return r;
        return VaultRecord();
    };
    const VaultRecord shot = named("shot");
    ASSERT_TRUE(waitFor([&] { return session.thumbnails().contains(shot.id); }));
    EXPECT_EQ(session.thumbnails().value(shot.id).size(), QSize(240, 180));
    EXPECT_EQ(session.thumbnails().size(), 1);
    const QString failed = tessaron::L10n::vault(tessaron::VaultUIKey::preview_someFailed);
    EXPECT_NE(session.message(), failed);

    session.select(shot.id);
    ASSERT_TRUE(waitFor([&] { return !session.preview().isNull(); }));
    EXPECT_EQ(session.preview().size(), QSize(64, 48));
    EXPECT_EQ(session.preview().pixelColor(10, 10), QColor(200, 40, 40));
    session.select(named("notes").id);
    QCoreApplication::processEvents();
    EXPECT_TRUE(session.preview().isNull());

    // A ".jpg" that is no picture.
    ASSERT_TRUE(session.importFiles({write("broken.jpg", "not a picture at all")}));
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    EXPECT_TRUE(waitFor([&] { return session.message() == failed; }));
    session.select(named("broken").id);
    EXPECT_TRUE(
        waitFor([&] { return session.message() == tessaron::L10n::vault(tessaron::VaultUIKey::preview_imageFailed); }));
    EXPECT_TRUE(session.preview().isNull());
}

namespace {

constexpr const char *kInNamespace = "TESSARON_VAULT_MOUNT_NAMESPACE";

// A vault with one file record of `bytes` bytes, unlocked in `session`.
QUuid vaultWithFile(PrivateVaultSession &session, const QString &scratch, qint64 bytes) {
    createAndUnlock(session);
    if (::testing::Test::HasFatalFailure()) return {};
    QFile source(scratch);
    EXPECT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(QByteArray(bytes, 'S'));
    source.close();
    EXPECT_TRUE(session.importFiles({scratch}));
    EXPECT_TRUE(waitFor([&] { return !session.busy(); }));
    QFile::remove(scratch);
    return session.records().isEmpty() ? QUuid() : session.records().front().id;
}

} // namespace

// What the vault says of a failure names its real cause and what to do,
// through the session the vault page and its sheets read.
TEST(PrivateVaultSession, FailuresAreToldWithTheirRealCause) {
    struct Case {
        const char *name;
        // Brings the failure about; returns the text shown and the one expected.
        std::function<std::pair<QStringList, QString>(const QTemporaryDir &)> run;
    };
    const std::vector<Case> cases = {
        {"the key file of a vault with items is gone",
         [](const QTemporaryDir &tmp) -> std::pair<QStringList, QString> {
             const QString dir = tmp.filePath("PrivateVault");
             {
                 PrivateVaultSession first(std::make_shared<VaultStore>(dir), false);
                 vaultWithFile(first, tmp.filePath("a.bin"), 10);
             }
             QFile::remove(dir + "/vault.state");
             PrivateVaultSession session(std::make_shared<VaultStore>(dir), false);
             session.setPageVisible(true);
             EXPECT_TRUE(waitFor([&] { return !session.checking(); }));
             EXPECT_FALSE(session.initialized());
             // Told before Create is pressed.
             return {session.lockedNotices(), VaultHeldItemsError(dir).errorDescription().value_or(QString())};
         }},
        {"a left-over in a folder that cannot be reached",
         [](const QTemporaryDir &tmp) -> std::pair<QStringList, QString> {
             const QString dir = tmp.filePath("PrivateVault");
             {
                 PrivateVaultSession first(std::make_shared<VaultStore>(dir), false);
                 createAndUnlock(first);
             }
             const QString stick = tmp.filePath("unplugged stick");
             QFile noted(dir + "/.export-folders");
             EXPECT_TRUE(noted.open(QIODevice::WriteOnly));
             noted.write(stick.toUtf8());
             noted.close();
             PrivateVaultSession session(std::make_shared<VaultStore>(dir), false);
             session.setPageVisible(true);
             EXPECT_TRUE(waitFor([&] { return !session.checking(); }));
             return {session.lockedNotices(),
                     tessaron::L10n::vault(tessaron::VaultUIKey::export_leftoverPending, {stick})};
         }},
        {"a left-over whose folder is away or shows another disk",
         [](const QTemporaryDir &tmp) -> std::pair<QStringList, QString> {
             const QString dir = tmp.filePath("PrivateVault");
             {
                 PrivateVaultSession first(std::make_shared<VaultStore>(dir), false);
                 createAndUnlock(first);
             }
             const QString stick = tmp.filePath("media/STICK/Exports");
             const QString file = ".write-0F0E0D0C-0B0A-4908-8706-050403020100";
             QFile noted(dir + "/.export-folders");
             EXPECT_TRUE(noted.open(QIODevice::WriteOnly));
             noted.write(("#\t" + file + "\ta\t44\t1\tfuse.fusefat\tfusefat\t" + stick).toUtf8());
             noted.close();
             PrivateVaultSession session(std::make_shared<VaultStore>(dir), false);
             session.setPageVisible(true);
             EXPECT_TRUE(waitFor([&] { return !session.checking(); }));
             return {session.lockedNotices(),
                     tessaron::L10n::vault(tessaron::VaultUIKey::export_leftoverAway, {stick, file})};
         }},
        {"a left-over in a folder that is read-only now",
         [](const QTemporaryDir &tmp) -> std::pair<QStringList, QString> {
             const QString dir = tmp.filePath("PrivateVault");
             {
                 PrivateVaultSession first(std::make_shared<VaultStore>(dir), false);
                 createAndUnlock(first);
             }
             const QString stick = tmp.filePath("media/STICK/Exports");
             const QString file = ".write-0F0E0D0C-0B0A-4908-8706-050403020100";
             QFile noted(dir + "/.export-folders");
             EXPECT_TRUE(noted.open(QIODevice::WriteOnly));
             noted.write(("#\t" + file + "\tr\t44\t1\tfuse.fusefat\tfusefat\t" + stick).toUtf8());
             noted.close();
             PrivateVaultSession session(std::make_shared<VaultStore>(dir), false);
             session.setPageVisible(true);
             EXPECT_TRUE(waitFor([&] { return !session.checking(); }));
             const QString sentence =
                 tessaron::L10n::vault(tessaron::VaultUIKey::export_leftoverReadOnly, {stick, file});
             EXPECT_FALSE(sentence.contains("cannot be reached")) << "a read-only folder is no unreachable one";
             return {session.lockedNotices(), sentence};
         }},
        {"Cancel while an export runs",
         [](const QTemporaryDir &tmp) -> std::pair<QStringList, QString> {
             PrivateVaultSession session(std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false);
             const QUuid record = vaultWithFile(session, tmp.filePath("big.bin"), 24 * VaultStore::fileChunkBytes);
             const QString destination = tmp.filePath("out/big.bin");
             QDir().mkpath(tmp.filePath("out"));
             QString done = QStringLiteral("not yet");
             session.exportRecord(record, destination, false, kPassword, [&](QString text) { done = text; });
             session.cancelOperation();
             EXPECT_TRUE(waitFor([&] { return done != QStringLiteral("not yet"); }));
             EXPECT_FALSE(session.unlocked());
             EXPECT_TRUE(QDir(tmp.filePath("out")).isEmpty());
             return {{session.message()}, PrivateVaultSession::exportStoppedMessage(destination)};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const auto [shown, expected] = c.run(tmp);
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_TRUE(shown.contains(expected)) << shown.join(u'|').toStdString();
    }
}

// An export to a folder without room for the file says so and names the
// folder, instead of blaming the vault. The full folder is a small tmpfs in
// a mount namespace of the test's own.
TEST(PrivateVaultSession, AnExportToAFullFolderSaysTheFolderIsFull) {
    if (!qEnvironmentVariableIsSet(kInNamespace)) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInNamespace), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=PrivateVaultSession.AnExportToAFullFolderSaysTheFolderIsFull")});
        if (!child.waitForStarted()) GTEST_SKIP() << "unshare (util-linux) is needed for a mount of the test's own";
        ASSERT_TRUE(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        if (child.exitCode() != 0 && output.contains("unshare failed"))
            GTEST_SKIP() << "no user and mount namespaces here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    QTemporaryDir tmp;
    const QString full = tmp.filePath("small stick");
    QDir().mkpath(full);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    {
        PrivateVaultSession session(std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false);
        const QUuid record = vaultWithFile(session, tmp.filePath("big.bin"), 3 * VaultStore::fileChunkBytes);
        QString done = QStringLiteral("not yet");
        session.exportRecord(record, full + "/big.bin", true, kPassword, [&](QString text) { done = text; });
        EXPECT_TRUE(waitFor([&] { return done != QStringLiteral("not yet"); }));
        EXPECT_EQ(done, tessaron::L10n::vault(tessaron::VaultUIKey::export_destinationFull, {full}));
        EXPECT_TRUE(QDir(full).isEmpty());
        // The item stays in the vault.
        session.authenticate(kPassword, false);
        EXPECT_TRUE(waitFor([&] { return !session.busy(); }));
        EXPECT_EQ(session.records().size(), 1);
    }
    ASSERT_EQ(::umount2(QFile::encodeName(full).constData(), 0), 0);
}
