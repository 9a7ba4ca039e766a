// What the real program's launch does on its own: it does not wait on a
// keyring that never answers, and it clears what an interrupted vault export
// left behind.
#include "app/tests/display_environment.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_store.h"
#include "tests/support/stand_in_portal.h"
#include "tests/support/xvfb.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A Secret Service that takes every call and never answers it, as a stuck
// or wedged keyring daemon does.
class SilentKeyring : public QDBusVirtualObject {
  public:
    std::atomic<int> calls{0};
    std::atomic<qint64> firstCallAt{-1};
    QElapsedTimer clock;

    SilentKeyring() { clock.start(); }
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        qint64 none = -1;
        firstCallAt.compare_exchange_strong(none, clock.elapsed());
        ++calls;
        message.setDelayedReply(true); // and no reply ever comes
        return true;
    }
};

int visibleWindows(const QString &display) {
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("Tessaron")});
    search.waitForFinished(5000);
    return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
}

template <typename Pred> bool waitFor(Pred pred, qint64 ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (pred()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return pred();
}

// The real program started on `home` as a user starts it, until its
// workspace window shows.
bool showWorkspace(QProcess &app, const QString &home, const QString &display) {
    app.setProgram(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"));
    app.setArguments({QStringLiteral("--workspace")});
    app.setProcessEnvironment(tessaron::testing::userEnvironment(home, display));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    return app.waitForStarted() && waitFor([&] { return visibleWindows(display) >= 1; }, 60000);
}

// A folder seen through FUSE (bindfs), where files cannot be made unnamed,
// as on the FUSE, network and FAT mounts users export to.
class FuseFolder {
  public:
    explicit FuseFolder(const QString &root)
        : backing_(root + QStringLiteral("/backing")), mount_(root + QStringLiteral("/mount")) {
        QDir().mkpath(backing_);
        QDir().mkpath(mount_);
        QProcess bind;
        bind.start(QStringLiteral("bindfs"), {backing_, mount_});
        mounted_ = bind.waitForFinished(20000) && bind.exitStatus() == QProcess::NormalExit && bind.exitCode() == 0;
    }
    ~FuseFolder() {
        if (!mounted_) return;
        for (const char *tool : {"fusermount3", "fusermount"}) {
            QProcess unmount;
            unmount.start(QString::fromLatin1(tool), {QStringLiteral("-u"), mount_});
            if (unmount.waitForFinished(20000) && unmount.exitCode() == 0) break;
        }
    }
    bool mounted() const { return mounted_; }
    QString path() const { return mount_; }

  private:
    QString backing_, mount_;
    bool mounted_ = false;
};

} // namespace

TEST(Launch, AKeyringThatNeverAnswersDoesNotHoldTheFirstWindow) {
    tessaron::testing::VirtualDisplay *display = tessaron::testing::display();
    if (!display) GTEST_SKIP() << "Xvfb not available";
    tessaron::testing::PrivateBus bus;
    ASSERT_TRUE(bus.start());

    // The keyring answers from a thread of its own, so the test's waits do not hold it.
    auto keyring = std::make_unique<SilentKeyring>();
    std::atomic<bool> published{false};
    std::unique_ptr<QThread> service(QThread::create([&] {
        QDBusConnection connection = bus.connect(QStringLiteral("silent-keyring"));
        connection.registerVirtualObject(QStringLiteral("/"), keyring.get(), QDBusConnection::SubPath);
        published = connection.registerService(QStringLiteral("org.freedesktop.secrets"));
        QEventLoop loop; // ends with the thread's quit()
        loop.exec();
        connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }));
    service->start();
    ASSERT_TRUE(waitFor([&] { return published.load(); }, 10000));

    QTemporaryDir home;
    QProcessEnvironment env = tessaron::testing::userEnvironment(home.path(), display->name());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    QProcess app;
    app.setProgram(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"));
    app.setArguments({QStringLiteral("--workspace")});
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted());

    // The launch reaches for the keyring...
    EXPECT_TRUE(waitFor([&] { return keyring->calls.load() > 0; }, 60000));
    // ...and its window comes while that call is still unanswered: a launch
    // that waited would show nothing until the call's own ten seconds ran out.
    const qint64 askedAt = keyring->firstCallAt.load();
    const bool shown = waitFor([&] { return visibleWindows(display->name()) >= 1; }, 60000);
    const qint64 shownAt = keyring->clock.elapsed();
    EXPECT_TRUE(shown);
    if (askedAt >= 0) {
        EXPECT_LT(shownAt - askedAt, 9000) << "the first window waited for the keyring";
    }
    EXPECT_EQ(app.state(), QProcess::Running);

    app.terminate();
    if (!app.waitForFinished(20000)) app.kill();
    app.waitForFinished(2000);
    service->quit();
    service->wait();
}

// An export killed half-way into a folder without unnamed files leaves its
// plaintext temporary; the program's next start removes it, before the vault
// is ever unlocked.
TEST(Launch, AKilledExportsPlaintextGoesAtTheNextStart) {
    using tessaron::vault::VaultFileSource;
    using tessaron::vault::VaultStore;
    tessaron::testing::VirtualDisplay *display = tessaron::testing::display();
    if (!display) GTEST_SKIP() << "Xvfb not available";
    QTemporaryDir home;
    const QProcessEnvironment env = tessaron::testing::userEnvironment(home.path(), display->name());
    FuseFolder destination(home.filePath(QStringLiteral("stick")));
    if (!destination.mounted()) GTEST_SKIP() << "no FUSE here (bindfs could not mount)";

    const QString vaultDir = home.filePath(QStringLiteral("data/Corvane/PrivateVault"));
    QDir().mkpath(QFileInfo(vaultDir).absolutePath());
    const QString password = QStringLiteral("Correct-Horse-7");
    const QString source = home.filePath(QStringLiteral("source.bin"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8 * VaultStore::fileChunkBytes, 'S'));
    }
    QUuid record;
    {
        VaultStore store(vaultDir);
        const QUuid s = store.create(password);
        record = store.addFile(VaultFileSource(source), QStringLiteral("secret"), QStringLiteral("bin"), s).id;
    }
    QFile::remove(source);

    // The export runs in a child killed once plaintext reached the folder.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        try {
            VaultStore store(vaultDir);
            const QUuid s = store.unlock(password);
            store.exportFile(record, destination.path() + QStringLiteral("/secret.bin"), false, s,
                             [&](qint64 done, qint64) {
                                 if (done < VaultStore::fileChunkBytes * 2) return;
                                 const char byte = 'W';
                                 (void)!::write(ends[1], &byte, 1);
                                 for (;;) ::pause();
                             });
        } catch (...) {
            // Only the parent's kill matters; a child that failed exits without writing.
        }
        ::_exit(1);
    }
    ::close(ends[1]);
    char byte = 0;
    const bool wrote = ::read(ends[0], &byte, 1) == 1;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ends[0]);
    ASSERT_TRUE(wrote) << "the export never wrote";
    auto leftovers = [&] {
        return QDir(destination.path())
            .entryList({QStringLiteral(".write-*")}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    ASSERT_EQ(leftovers().size(), 1) << "the folder took an unnamed file after all";
    // A file of the user's own beside it stays.
    {
        QFile mine(destination.path() + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }

    QProcess app;
    app.setProgram(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return leftovers().isEmpty(); }, 60000)) << leftovers().join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(destination.path() + QStringLiteral("/notes.txt")));
    EXPECT_FALSE(QFileInfo::exists(destination.path() + QStringLiteral("/secret.bin")));
    EXPECT_EQ(app.state(), QProcess::Running);
    app.terminate();
    if (!app.waitForFinished(20000)) app.kill();
    app.waitForFinished(2000);
    // The folder is no longer noted once it is clean.
    EXPECT_FALSE(QFileInfo::exists(vaultDir + QStringLiteral("/.export-folders")));
}

namespace {

// The shared libraries a process maps, by file name.
QStringList mappedLibraries(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList names;
    if (!maps.open(QIODevice::ReadOnly)) return names;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash < 0 || !line.contains(".so")) continue;
        const QString name = QString::fromUtf8(line.mid(slash + 1));
        if (!names.contains(name)) names << name;
    }
    return names;
}

// What the modules in lib/tessaron/ need: the dependencies the packaging
// tools read from them.
QStringList modulesNeed() {
    QStringList needed;
    const QDir modules(QStringLiteral(TESSARON_BUNDLE_DIR "/lib/tessaron"));
    for (const QString &module : modules.entryList({QStringLiteral("*.so")}, QDir::Files)) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), modules.filePath(module)});
        readelf.waitForFinished(20000);
        for (const QByteArray &line : readelf.readAllStandardOutput().split('\n')) {
            const qsizetype open = line.indexOf("Shared library: ["), close = line.lastIndexOf(']');
            if (open >= 0 && close > open) needed << QString::fromUtf8(line.mid(open + 17, close - open - 17));
        }
    }
    return needed;
}

} // namespace

// The first window comes without the libraries only later features use; they
// load with the feature, and the package still depends on them.
TEST(Launch, TheFirstWindowComesWithoutTheLibrariesOfLaterFeatures) {
    tessaron::testing::VirtualDisplay *display = tessaron::testing::display();
    if (!display) GTEST_SKIP() << "Xvfb not available";
    const char *const later[] = {
        "libQt6Qml.so",      "libQt6Pdf.so",    "libQt6PdfWidgets.so", "libQt6WebEngineCore.so",     "libavcodec.so",
        "libopencv_core.so", "libtesseract.so", "libQt6Multimedia.so", "libQt6MultimediaWidgets.so", "libpulse.so",
        "libpulse-simple.so"};
    const QStringList needed = modulesNeed();
    for (const char *library : later)
        EXPECT_TRUE(std::any_of(needed.begin(), needed.end(),
                                [&](const QString &n) { return n.startsWith(QLatin1String(library)); }))
            << "no module needs " << library;

    QTemporaryDir home;
    QProcess app;
    ASSERT_TRUE(showWorkspace(app, home.path(), display->name()));
    // Shown, and once more when what follows the first frame has run.
    for (int look = 0; look < 2; ++look) {
        if (look == 1) waitFor([] { return false; }, 3000);
        const QStringList mapped = mappedLibraries(app.processId());
        ASSERT_TRUE(mapped.contains(QStringLiteral("libtessaron-app.so"))) << "no maps read";
        for (const char *library : later)
            EXPECT_FALSE(std::any_of(mapped.begin(), mapped.end(),
                                     [&](const QString &m) { return m.startsWith(QLatin1String(library)); }))
                << library << " is mapped at launch";
    }
    EXPECT_EQ(app.state(), QProcess::Running);
    app.terminate();
    if (!app.waitForFinished(20000)) app.kill();
    app.waitForFinished(2000);
}

// The settings the launch writes (an older installation's language kept, and
// the mark that it was) wait for the first frame, then reach the file.
TEST(Launch, TheSettingsItWritesReachTheFileOnceTheFirstFrameIsOut) {
    tessaron::testing::VirtualDisplay *display = tessaron::testing::display();
    if (!display) GTEST_SKIP() << "Xvfb not available";
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("config/Tessaron/defaults.json"));
    auto stored = [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    QDir().mkpath(QFileInfo(path).path());
    QFile defaults(path);
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"corvane.welcomeShown":true,"tessaron.onboarding.version":1})");
    defaults.close();
    QProcess app;
    ASSERT_TRUE(showWorkspace(app, home.path(), display->name()));
    EXPECT_TRUE(waitFor(
        [&] { return stored().value(QStringLiteral("tessaron.interfaceLanguage.migrated.v1")).toBool(); }, 10000));
    const QJsonObject values = stored();
    EXPECT_EQ(values.value(QStringLiteral("tessaron.interfaceLanguage")).toString(), QStringLiteral("zh-Hans"));
    EXPECT_TRUE(values.value(QStringLiteral("corvane.welcomeShown")).toBool());
    EXPECT_EQ(app.state(), QProcess::Running);
    app.terminate();
    if (!app.waitForFinished(20000)) app.kill();
    app.waitForFinished(2000);
}
