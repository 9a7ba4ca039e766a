#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_record.h"
#include "vault/store/vault_store.h"

#include "tests/support/test_disks.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessaron::vault;

namespace {

const QString kPassword = QStringLiteral("Correct-Horse-7");

// The content of item n: an image for even n, a file of up to 2.5 MiB for odd n.
QByteArray content(int n) {
    if (n % 2 == 0) return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray::number(n);
    const qint64 size = (qint64(n) * 7919) % (5 * 524288);
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) out[i] = char((i * 31 + n) & 0xff);
    return out;
}

void say(int fd, const QByteArray &line) {
    const QByteArray l = line + '\n';
    if (::write(fd, l.constData(), size_t(l.size())) != l.size()) ::_exit(3);
}

// One writer: unlocks, checks every item the earlier writers committed, then
// adds and removes items until it is killed.
[[noreturn]] void writer(const QString &dir, const QString &scratch, const QHash<QUuid, int> &committed, int next,
                         int out) {
    try {
        VaultStore store(dir);
        const QUuid s = store.unlock(kPassword);
        QHash<QUuid, VaultRecord> listed;
        for (const VaultRecord &r : store.list(s)) listed.insert(r.id, r);
        for (auto it = committed.cbegin(); it != committed.cend(); ++it) {
            const auto found = listed.constFind(it.key());
            if (found == listed.cend()) {
                say(out, "F missing " + QByteArray::number(it.value()));
                ::_exit(1);
            }
            const QByteArray expected = content(it.value());
            QByteArray got;
            if (found->isImage()) {
                got = store.image(it.key(), s);
            } else {
                for (qint64 o = 0; o < found->byteCount; o += VaultStore::fileChunkBytes)
                    got += store.fileBytes(it.key(), o, std::min(VaultStore::fileChunkBytes, found->byteCount - o), s);
            }
            if (got != expected) {
                say(out, "F content " + QByteArray::number(it.value()));
                ::_exit(1);
            }
        }
        say(out, "V");
        // Each item is removed once: a second removal of the same item fails by design.
        QList<QUuid> removable = committed.keys();
        qsizetype held = listed.size();
        for (int n = next;; ++n) {
            // A fast machine commits hundreds of items a round; past the vault's
            // record limit every add would fail, so such a writer removes as it adds.
            const bool nearlyFull = held >= vault_index::kMaximumRecords - 50;
            if ((n % 5 == 4 || nearlyFull) && !removable.isEmpty()) {
                const QUuid victim = removable.takeAt(n % removable.size());
                say(out, "D " + victim.toByteArray());
                store.remove(victim, s);
                --held;
            }
            const QByteArray bytes = content(n);
            VaultRecord r;
            if (n % 2 == 0) {
                r = store.add(bytes, QString::number(n), 1, 1, s);
            } else {
                const QString path = scratch + QStringLiteral("/source-%1").arg(n);
                QFile f(path);
                if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ::_exit(4);
                f.close();
                r = store.addFile(VaultFileSource(path), QString::number(n), QStringLiteral("bin"), s);
                QFile::remove(path);
            }
            ++held;
            removable.append(r.id);
            say(out, "C " + r.id.toByteArray() + ' ' + QByteArray::number(n));
        }
    } catch (const std::exception &e) {
        say(out, QByteArray("F ") + e.what());
        ::_exit(2);
    }
}

struct Vault {
    QString dir;
    QHash<QUuid, int> committed;
    int next = 0;
    pid_t child = -1;
    int pipe = -1;
    QByteArray buffer;
    bool verified = false;
    QByteArray failure;
};

// Reads what the writer reported; true once the pipe is closed.
bool drain(Vault &v) {
    char chunk[4096];
    const ssize_t n = ::read(v.pipe, chunk, sizeof chunk);
    if (n <= 0) return true;
    v.buffer.append(chunk, n);
    qsizetype end;
    while ((end = v.buffer.indexOf('\n')) >= 0) {
        const QByteArray line = v.buffer.left(end);
        v.buffer.remove(0, end + 1);
        if (line == "V") {
            v.verified = true;
        } else if (line.startsWith("C ")) {
            const QList<QByteArray> parts = line.split(' ');
            const int n = parts[2].toInt();
            v.committed.insert(QUuid::fromString(QLatin1String(parts[1])), n);
            v.next = std::max(v.next, n + 1);
        } else if (line.startsWith("D ")) {
            v.committed.remove(QUuid::fromString(QLatin1String(line.mid(2))));
        } else if (line.startsWith("F ")) {
            v.failure = line;
        }
    }
    return false;
}

} // namespace

// Writers killed at random points, 200 times over two vaults: every vault
// still opens and holds every item a writer saw committed.
TEST(VaultCrash, KilledWritersLoseNothingCommitted) {
    QTemporaryDir tmp;
    Vault vaults[2];
    for (int i = 0; i < 2; ++i) {
        vaults[i].dir = tmp.filePath(QStringLiteral("vault%1").arg(i));
        VaultStore store(vaults[i].dir);
        store.create(kPassword);
        // Source files of each vault's writers apart: both count from the same numbers.
        QDir().mkpath(vaults[i].dir + QStringLiteral("-scratch"));
    }
    auto *random = QRandomGenerator::global();
    for (int round = 0; round < 100; ++round) {
        for (Vault &v : vaults) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            v.next += 1000; // numbers a killed writer may have used stay unused
            v.verified = false;
            v.child = ::fork();
            ASSERT_GE(v.child, 0);
            if (v.child == 0) {
                ::close(ends[0]);
                writer(v.dir, v.dir + QStringLiteral("-scratch"), v.committed, v.next, ends[1]);
            }
            ::close(ends[1]);
            v.pipe = ends[0];
        }
        // Each writer dies at a random moment after its check: 0 to 150 ms later.
        qint64 deadline[2] = {-1, -1};
        bool closed[2] = {false, false};
        QElapsedTimer clock;
        clock.start();
        while (!(closed[0] && closed[1])) {
            pollfd fds[2] = {{vaults[0].pipe, POLLIN, 0}, {vaults[1].pipe, POLLIN, 0}};
            ::poll(fds, 2, 5);
            for (int i = 0; i < 2; ++i) {
                Vault &v = vaults[i];
                if (closed[i]) continue;
                if (fds[i].revents) closed[i] = drain(v);
                if (v.verified && deadline[i] < 0) deadline[i] = clock.elapsed() + random->bounded(150);
                if (deadline[i] >= 0 && clock.elapsed() >= deadline[i]) ::kill(v.child, SIGKILL);
            }
        }
        for (Vault &v : vaults) {
            ::close(v.pipe);
            ::waitpid(v.child, nullptr, 0);
            ASSERT_TRUE(v.failure.isEmpty()) << "round " << round << ": " << v.failure.constData();
            ASSERT_TRUE(v.verified) << "round " << round;
        }
    }
    for (Vault &v : vaults) {
        VaultStore store(v.dir);
        const QUuid s = store.unlock(kPassword);
        int items = 0;
        for (const QString &name : QDir(v.dir).entryList(QDir::Files | QDir::Hidden))
            if (name.endsWith(QStringLiteral(".sealed"))) ++items;
        EXPECT_EQ(items, store.list(s).size());
        for (auto it = v.committed.cbegin(); it != v.committed.cend(); ++it) {
            const auto list = store.list(s);
            EXPECT_TRUE(
                std::any_of(list.cbegin(), list.cend(), [&](const VaultRecord &r) { return r.id == it.key(); }));
        }
        // How many writes commit before their kill depends on the machine's
        // speed (a loaded one commits only a few): some must, to have been lost.
        EXPECT_GT(v.committed.size(), 0);
    }
}

namespace {

// Runs `work` in a child killed as soon as its progress passes two pieces;
// whether it got that far. `work` is given the progress callback to use.
bool killedMidway(const std::function<void(const VaultProgress &)> &work,
                  const std::function<bool()> &readyToKill = {}) {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        try {
            work([&](qint64 done, qint64) {
                if (done < VaultStore::fileChunkBytes * 2) return;
                say(ends[1], "W");
                for (;;) ::pause();
            });
        } catch (...) {
            // The child only has to die before the parent's kill; how it failed is told by its exit status.
        }
        ::_exit(1);
    }
    ::close(ends[1]);
    char byte = 0;
    const bool wrote = ::read(ends[0], &byte, 1) == 1;
    // The writers of the child go on meanwhile; the caller may wait for what they wrote.
    if (wrote && readyToKill) {
        QElapsedTimer waited;
        waited.start();
        while (!readyToKill() && waited.elapsed() < 60000) ::usleep(20000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ends[0]);
    return wrote;
}

// Exports a file record in a child that is killed once the first piece of
// plaintext has been written; returns the names left in the export folder.
QStringList killedExport(const QString &dir, const QUuid &record, const QString &folder, bool unnamedFiles) {
    const bool wrote = killedMidway([&](const VaultProgress &progress) {
        VaultStore store(dir, {.unnamedFiles = unnamedFiles});
        const QUuid s = store.unlock(kPassword);
        store.exportFile(record, folder + QStringLiteral("/secret.bin"), false, s, progress);
    });
    if (!wrote) return {QStringLiteral("the export never wrote")};
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// An export killed half-way leaves no plaintext in the destination folder:
// none at all where the file system has unnamed files, and where it has not
// (the fallback), the temporary is swept at the next unlock.
TEST(VaultCrash, AKilledExportLeavesNoPlaintext) {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("PrivateVault"));
    const QString source = tmp.filePath(QStringLiteral("source"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(6 * VaultStore::fileChunkBytes, 'S'));
    }
    QUuid record;
    {
        VaultStore store(dir);
        const QUuid s = store.create(kPassword);
        record = store.addFile(VaultFileSource(source), QStringLiteral("secret"), QStringLiteral("bin"), s).id;
    }
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "named temporary");
        const QString folder = tmp.filePath(unnamed ? QStringLiteral("out-unnamed") : QStringLiteral("out-named"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QStringList left = killedExport(dir, record, folder, unnamed);
        if (unnamed) {
            EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
        } else {
            // The named temporary really was there, with plaintext in it,
            // and beside it the marker that tells this folder from any other.
            ASSERT_EQ(left.size(), 2) << left.join(u' ').toStdString();
            const QString temporary = left.filter(QStringLiteral(".write-")).value(0);
            ASSERT_FALSE(temporary.isEmpty());
            EXPECT_EQ(left.filter(QStringLiteral(".tessaron-export-")),
                      QStringList{QStringLiteral(".tessaron-export-") + temporary.mid(7)});
        }
        // A foreign file of the same pattern elsewhere and the user's own files stay.
        QFile(folder + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly);
        VaultStore store(dir, {.unnamedFiles = unnamed});
        const QUuid s = store.unlock(kPassword);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("keep.txt")});
        // And an export that runs to its end still works in both modes.
        store.exportFile(record, folder + QStringLiteral("/secret.bin"), false, s);
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/secret.bin")).size(), 6 * VaultStore::fileChunkBytes);
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/secret.bin")).permissions() & 0x0077, 0);
    }
}

namespace {

// A folder seen through FUSE (bindfs), where files cannot be made unnamed, as
// on the FUSE, network and FAT mounts users export to; it can be unmounted
// (leaving its empty mount point) and mounted again.
class FuseFolder {
  public:
    // The backing folder lies apart from the mount point's folder, as a
    // stick's contents do.
    explicit FuseFolder(const QString &root)
        : backing_(root + QStringLiteral("/disk/backing")), mount_(root + QStringLiteral("/media/mount")) {
        QDir().mkpath(backing_);
        QDir().mkpath(mount_);
    }
    ~FuseFolder() { unmount(); }
    bool mount() {
        QProcess bind;
        bind.start(QStringLiteral("bindfs"), {backing_, mount_});
        mounted_ = bind.waitForFinished(20000) && bind.exitStatus() == QProcess::NormalExit && bind.exitCode() == 0;
        return mounted_;
    }
    bool unmount() {
        if (!mounted_) return true;
        for (const char *tool : {"fusermount3", "fusermount"}) {
            QProcess unmount;
            unmount.start(QString::fromLatin1(tool), {QStringLiteral("-u"), mount_});
            if (unmount.waitForFinished(20000) && unmount.exitStatus() == QProcess::NormalExit &&
                unmount.exitCode() == 0) {
                mounted_ = false;
                return true;
            }
        }
        return false;
    }
    QString path() const { return mount_; }
    QString backing() const { return backing_; }

  private:
    QString backing_, mount_;
    bool mounted_ = false;
};

// Files under `folder` that hold any of the exported plaintext.
QStringList holdingPlaintext(const QString &folder, char byte) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        while (!f.atEnd()) {
            if (f.read(VaultStore::fileChunkBytes).contains(QByteArray(64, byte))) {
                found << f.fileName();
                break;
            }
        }
    }
    return found;
}

constexpr const char *kSweepDirectory = "TESSARON_VAULT_SWEEP_AT_START";

// What the program's start does with the vault folder, in a process of its
// own started now (so every left-over is older than it, as at a real start).
bool startSweeps(const QString &dir) {
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSweepDirectory), dir);
    start.setProcessEnvironment(environment);
    start.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=VaultCrashStart.*")});
    return start.waitForFinished(120000) && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0;
}

} // namespace

TEST(VaultCrashStart, SweepsAsTheProgramsStartDoes) {
    if (!qEnvironmentVariableIsSet(kSweepDirectory)) GTEST_SKIP() << "runs as a start of the FUSE test below";
    VaultStore::sweepLeftoversAtLaunch(qEnvironmentVariable(kSweepDirectory));
}

// An export killed half-way into a FUSE folder leaves its plaintext
// temporary. A start while the folder is unmounted finds only the empty
// mount point there, which cannot show the left-over gone: the folder stays
// noted (and named to the user) through that start and an unlock, and the
// first start once it is mounted again removes the plaintext.
TEST(VaultCrash, AKilledExportToAMountThatIsGoneAtTheNextStartIsSweptOnceItIsBack) {
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) GTEST_SKIP() << "no /dev/fuse here: FUSE cannot be used";
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("PrivateVault"));
    const QString source = tmp.filePath(QStringLiteral("source"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(6 * VaultStore::fileChunkBytes, 'S'));
    }
    QUuid record;
    {
        VaultStore store(dir);
        const QUuid s = store.create(kPassword);
        record = store.addFile(VaultFileSource(source), QStringLiteral("secret"), QStringLiteral("bin"), s).id;
    }
    QFile::remove(source);
    FuseFolder stick(tmp.filePath(QStringLiteral("stick")));
    ASSERT_TRUE(stick.mount()) << "bindfs could not mount (./dev deps installs it)";

    // The real export, with the store's own choice of unnamed files.
    const bool wrote = killedMidway(
        [&](const VaultProgress &progress) {
            VaultStore store(dir);
            const QUuid s = store.unlock(kPassword);
            store.exportFile(record, stick.path() + QStringLiteral("/secret.bin"), false, s, progress);
        },
        [&] { return !holdingPlaintext(stick.backing(), 'S').isEmpty(); });
    ASSERT_TRUE(wrote) << "the export never wrote";
    ASSERT_EQ(holdingPlaintext(stick.backing(), 'S').size(), 1)
        << "the folder took an unnamed file after all: "
        << QDir(stick.backing()).entryList(QDir::AllEntries | QDir::Hidden).join(u' ').toStdString();

    ASSERT_TRUE(stick.unmount());
    ASSERT_TRUE(QDir(stick.path()).isEmpty());
    ASSERT_TRUE(startSweeps(dir)); // a start with the folder unmounted
    {
        VaultStore store(dir);
        const auto leftovers = store.lockedState().exportLeftovers;
        ASSERT_EQ(leftovers.size(), 1) << "the locked page names it";
        EXPECT_EQ(leftovers[0].folder, stick.path());
        EXPECT_EQ(leftovers[0].reason, VaultStore::ExportLeftover::Reason::away);
        EXPECT_TRUE(leftovers[0].file.startsWith(QStringLiteral(".write-")));
        const QUuid s = store.unlock(kPassword); // and an unlock
        EXPECT_EQ(store.exportLeftovers(s), leftovers);
    }
    EXPECT_EQ(holdingPlaintext(stick.backing(), 'S').size(), 1);

    ASSERT_TRUE(stick.mount());
    ASSERT_TRUE(startSweeps(dir)); // a start with the folder back
    EXPECT_TRUE(holdingPlaintext(stick.backing(), 'S').isEmpty())
        << holdingPlaintext(stick.backing(), 'S').join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/.export-folders")));
    VaultStore store(dir);
    EXPECT_TRUE(store.lockedState().exportLeftovers.isEmpty());
}

// An addition killed half-way (an import of a large file) leaves its sealed
// temporary in the vault folder; the next launch removes it before any
// unlock, and nothing else: not what only looks like ours, not what another
// holder of the vault may be writing.
TEST(VaultCrash, AKilledImportsTemporaryGoesAtTheNextLaunch) {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("PrivateVault"));
    const QString source = tmp.filePath(QStringLiteral("source"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(6 * VaultStore::fileChunkBytes, 'S'));
    }
    {
        VaultStore store(dir);
        store.create(kPassword);
    }
    ASSERT_TRUE(killedMidway([&](const VaultProgress &progress) {
        VaultStore store(dir);
        const QUuid s = store.unlock(kPassword);
        store.addFile(VaultFileSource(source), QStringLiteral("big"), QStringLiteral("bin"), s, {}, {}, progress);
    }));
    auto temporaries = [&] {
        return QDir(dir).entryList({QStringLiteral(".write-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    const QStringList left = temporaries();
    ASSERT_EQ(left.size(), 1);
    EXPECT_GT(QFileInfo(dir + u'/' + left[0]).size(), 0);

    // Names that only look like ours stay: other case, other shape, a folder,
    // a link (whose target outside stays too).
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    QFile(outside).open(QIODevice::WriteOnly);
    QFile(dir + QStringLiteral("/.write-") + uuid.toLower()).open(QIODevice::WriteOnly);
    QFile(dir + QStringLiteral("/.write-notes")).open(QIODevice::WriteOnly);
    QDir().mkdir(dir + QStringLiteral("/.write-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QFile::link(outside, dir + QStringLiteral("/.write-") + uuid);
    const QStringList foreign = [&] {
        QStringList all = temporaries();
        all.removeAll(left[0]);
        return all;
    }();
    ASSERT_EQ(foreign.size(), 4);

    // While another holder has the vault folder, the launch leaves it alone.
    {
        const VaultFiles holder(dir, false);
        VaultStore::sweepLeftoversAtLaunch(dir);
        EXPECT_EQ(temporaries().size(), foreign.size() + 1);
    }
    VaultStore::sweepLeftoversAtLaunch(dir);
    EXPECT_EQ(temporaries(), foreign);
    EXPECT_TRUE(QFileInfo::exists(outside));
    VaultStore store(dir);
    EXPECT_TRUE(store.list(store.unlock(kPassword)).isEmpty());
}

namespace {

using tessaron::test::TestDisk;

// A vault holding one file of plaintext 'S' bytes, for the disk tests below.
struct ExportedSecret {
    QString dir;
    QUuid record;
};

ExportedSecret vaultWithSecret(const QTemporaryDir &tmp) {
    const QString dir = tmp.filePath(QStringLiteral("PrivateVault"));
    const QString source = tmp.filePath(QStringLiteral("source"));
    {
        QFile f(source);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(6 * VaultStore::fileChunkBytes, 'S'));
    }
    VaultStore store(dir);
    const QUuid s = store.create(kPassword);
    const QUuid record = store.addFile(VaultFileSource(source), QStringLiteral("secret"), QStringLiteral("bin"), s).id;
    QFile::remove(source);
    return {dir, record};
}

// Kills an export into `folder` once plaintext reached it; the left-over's name.
QString killExportInto(const ExportedSecret &vault, const QString &folder) {
    const bool wrote = killedMidway(
        [&](const VaultProgress &progress) {
            VaultStore store(vault.dir);
            const QUuid s = store.unlock(kPassword);
            store.exportFile(vault.record, folder + QStringLiteral("/secret.bin"), false, s, progress);
        },
        [&] { return !holdingPlaintext(folder, 'S').isEmpty(); });
    if (!wrote) return {};
    const QStringList left = QDir(folder).entryList({QStringLiteral(".write-*")}, QDir::Files | QDir::Hidden);
    return left.size() == 1 ? left[0] : QString();
}

QStringList hiddenEntries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What a start and the locked page say and do about noted left-overs.
QList<VaultStore::ExportLeftover> afterAStart(const QString &dir) {
    EXPECT_TRUE(startSweeps(dir));
    VaultStore store(dir);
    return store.lockedState().exportLeftovers;
}

enum class Scene { anotherStickThere, anotherOwner, aheadOfTheClock, renamed, movedAway, anotherDeviceName, readOnly };

const char *sceneName(Scene scene) {
    switch (scene) {
    case Scene::anotherStickThere:
        return "another stick at the same mount point";
    case Scene::anotherOwner:
        return "files shown as another user's";
    case Scene::aheadOfTheClock:
        return "a left-over dated ahead of the clock";
    case Scene::renamed:
        return "the folder renamed";
    case Scene::movedAway:
        return "the folder moved to another folder";
    case Scene::anotherDeviceName:
        return "the same stick under another device name";
    case Scene::readOnly:
        return "the stick back read-only";
    }
    return "";
}

} // namespace

// An export killed half-way onto a disk without unnamed files leaves its
// plaintext temporary beside a marker. A start removes it only from the
// folder holding that marker, wherever and however that folder is mounted
// again; until then every start and the locked page name the folder and the
// file, with the real reason, and the removed plaintext is not left readable
// in the disk's free blocks.
TEST(VaultCrash, AKilledExportsLeftOverIsKnownByItsFolderOnEveryDisk) {
    using Kind = TestDisk::Kind;
    const struct Row {
        Scene scene;
        Kind kind;
    } rows[] = {
        {Scene::anotherStickThere, Kind::fat},
        {Scene::anotherStickThere, Kind::exfat},
        {Scene::anotherStickThere, Kind::bindfs},
        {Scene::anotherOwner, Kind::otherOwner},
        {Scene::aheadOfTheClock, Kind::bindfs},
        {Scene::aheadOfTheClock, Kind::fat},
        {Scene::renamed, Kind::exfat},
        {Scene::renamed, Kind::bindfs},
        {Scene::movedAway, Kind::bindfs},
        {Scene::anotherDeviceName, Kind::exfat},
        {Scene::anotherDeviceName, Kind::fat},
        {Scene::readOnly, Kind::bindfs},
        {Scene::readOnly, Kind::fat},
    };
    for (const Row &row : rows)
        if (const QString lacking = TestDisk::missing(row.kind); !lacking.isEmpty())
            GTEST_SKIP() << "this machine lacks " << lacking.toStdString() << " (./dev deps installs it)";
    if (!tessaron::test::insidePrivateMounts()) {
        EXPECT_TRUE(tessaron::test::runInPrivateMounts());
        return;
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(sceneName(row.scene)) + " on " + TestDisk::name(row.kind));
        QTemporaryDir tmp;
        const ExportedSecret vault = vaultWithSecret(tmp);
        TestDisk stick(row.kind, tmp.filePath(QStringLiteral("stick-a")), 40);
        const QString mount = tmp.filePath(QStringLiteral("media/STICK"));
        ASSERT_TRUE(stick.mount(mount)) << stick.lastOutput().toStdString();
        const QString folder = mount + QStringLiteral("/Exports");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile(folder + QStringLiteral("/mine.txt")).open(QIODevice::WriteOnly);
        const QString leftover = killExportInto(vault, folder);
        ASSERT_FALSE(leftover.isEmpty()) << hiddenEntries(folder).join(u' ').toStdString();
        ASSERT_EQ(hiddenEntries(folder).size(), 3) << "the file, the left-over and its marker";

        QString cleanFolder = folder;
        switch (row.scene) {
        case Scene::anotherStickThere: {
            ASSERT_TRUE(stick.unmount());
            const auto whileAway = afterAStart(vault.dir);
            ASSERT_EQ(whileAway.size(), 1);
            EXPECT_EQ(whileAway[0].folder, folder);
            EXPECT_EQ(whileAway[0].file, leftover);
            EXPECT_EQ(whileAway[0].reason, VaultStore::ExportLeftover::Reason::away);
            TestDisk other(row.kind, tmp.filePath(QStringLiteral("stick-b")), 40);
            ASSERT_TRUE(other.mount(mount)) << other.lastOutput().toStdString();
            ASSERT_TRUE(QDir().mkpath(folder));
            const auto whileOther = afterAStart(vault.dir);
            EXPECT_EQ(whileOther, whileAway) << "another stick there says nothing of the left-over";
            {
                VaultStore store(vault.dir);
                EXPECT_EQ(store.exportLeftovers(store.unlock(kPassword)), whileAway);
            }
            ASSERT_TRUE(other.unmount());
            ASSERT_TRUE(stick.mount(mount)) << stick.lastOutput().toStdString();
            break;
        }
        case Scene::anotherOwner:
            for (const QString &name : hiddenEntries(folder))
                ASSERT_NE(QFileInfo(folder + u'/' + name).ownerId(), ::getuid()) << "the disk shows its own owner";
            break;
        case Scene::aheadOfTheClock: {
            const struct timespec ahead[2] = {{::time(nullptr) + 600, 0}, {::time(nullptr) + 600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + u'/' + leftover).constData(), ahead, 0), 0);
            break;
        }
        case Scene::renamed:
            cleanFolder = mount + QStringLiteral("/Exports (old)");
            ASSERT_TRUE(QDir().rename(folder, cleanFolder));
            break;
        case Scene::movedAway: {
            ASSERT_TRUE(QDir().mkpath(mount + QStringLiteral("/Archive")));
            const QString moved = mount + QStringLiteral("/Archive/Exports");
            ASSERT_TRUE(QDir().rename(folder, moved));
            const auto noted = afterAStart(vault.dir);
            ASSERT_EQ(noted.size(), 1) << "a folder that cannot be found stays noted where it was";
            EXPECT_EQ(noted[0].folder, folder);
            EXPECT_EQ(noted[0].file, leftover);
            ASSERT_TRUE(QDir().rename(moved, folder)); // the user follows the sentence back
            break;
        }
        case Scene::anotherDeviceName:
            ASSERT_TRUE(stick.unmount());
            ASSERT_TRUE(stick.mount(mount, true)) << stick.lastOutput().toStdString();
            break;
        case Scene::readOnly: {
            ASSERT_TRUE(stick.unmount());
            ASSERT_TRUE(stick.mount(mount, false, true)) << stick.lastOutput().toStdString();
            {
                // A new export there says the disk is read-only, not that it is gone.
                VaultStore store(vault.dir);
                const QUuid s = store.unlock(kPassword);
                try {
                    store.exportFile(vault.record, folder + QStringLiteral("/again.bin"), false, s);
                    ADD_FAILURE() << "exported onto a read-only disk";
                } catch (const VaultExportError &e) {
                    EXPECT_EQ(e.errorDescription(),
                              tessaron::L10n::vault(tessaron::VaultUIKey::export_destinationReadOnly, {folder}));
                }
            }
            const auto noted = afterAStart(vault.dir);
            ASSERT_EQ(noted.size(), 1);
            EXPECT_EQ(noted[0].folder, folder);
            EXPECT_EQ(noted[0].reason, VaultStore::ExportLeftover::Reason::readOnly)
                << "a read-only folder is no unreachable one";
            ASSERT_TRUE(stick.unmount());
            ASSERT_TRUE(stick.mount(mount)) << stick.lastOutput().toStdString();
            break;
        }
        }

        EXPECT_TRUE(afterAStart(vault.dir).isEmpty()) << "a start with the folder back";
        EXPECT_EQ(hiddenEntries(cleanFolder), QStringList{QStringLiteral("mine.txt")})
            << "the left-over and its marker are gone, the user's file stays";
        EXPECT_TRUE(holdingPlaintext(mount, 'S').isEmpty());
        EXPECT_FALSE(QFileInfo::exists(vault.dir + QStringLiteral("/.export-folders")));
        ASSERT_TRUE(stick.unmount());
        const QByteArray raw = stick.rawBytes();
        if (!raw.isEmpty()) {
            EXPECT_FALSE(raw.contains(QByteArray(64, 'S'))) << "plaintext readable in freed blocks";
        }
        // An unlock after that finds nothing to say either.
        VaultStore store(vault.dir);
        EXPECT_TRUE(store.exportLeftovers(store.unlock(kPassword)).isEmpty());
    }
}

// An export stopped half-way onto a FAT or exFAT stick removes its
// temporary at once, and its bytes with it: nothing readable stays in the
// stick's free blocks, and nothing is left noted.
TEST(VaultCrash, AStoppedExportLeavesNoPlaintextInTheFreeBlocks) {
    using Kind = TestDisk::Kind;
    for (const Kind kind : {Kind::fat, Kind::exfat})
        if (const QString lacking = TestDisk::missing(kind); !lacking.isEmpty())
            GTEST_SKIP() << "this machine lacks " << lacking.toStdString() << " (./dev deps installs it)";
    if (!tessaron::test::insidePrivateMounts()) {
        EXPECT_TRUE(tessaron::test::runInPrivateMounts());
        return;
    }
    for (const Kind kind : {Kind::fat, Kind::exfat}) {
        SCOPED_TRACE(TestDisk::name(kind));
        QTemporaryDir tmp;
        const ExportedSecret vault = vaultWithSecret(tmp);
        TestDisk stick(kind, tmp.filePath(QStringLiteral("stick")), 40);
        const QString mount = tmp.filePath(QStringLiteral("media/STICK"));
        ASSERT_TRUE(stick.mount(mount)) << stick.lastOutput().toStdString();
        {
            VaultStore store(vault.dir);
            const QUuid s = store.unlock(kPassword);
            std::stop_source stop;
            EXPECT_ANY_THROW(store.exportFile(
                vault.record, mount + QStringLiteral("/secret.bin"), false, s,
                [&](qint64 done, qint64) {
                    if (done >= 3 * VaultStore::fileChunkBytes) stop.request_stop();
                },
                stop.get_token()));
            EXPECT_TRUE(hiddenEntries(mount).isEmpty()) << hiddenEntries(mount).join(u' ').toStdString();
            EXPECT_TRUE(store.exportLeftovers(s).isEmpty());
        }
        EXPECT_FALSE(QFileInfo::exists(vault.dir + QStringLiteral("/.export-folders")));
        ASSERT_TRUE(stick.unmount());
        EXPECT_FALSE(stick.rawBytes().contains(QByteArray(64, 'S'))) << "plaintext readable in freed blocks";
    }
}

// A left-over's bytes are overwritten before it goes, but never through a
// second name: a hard link put in its place keeps the other file whole.
TEST(VaultCrash, ALeftOverReplacedByAHardLinkIsRemovedWithoutTouchingItsTarget) {
    QTemporaryDir tmp;
    const ExportedSecret vault = vaultWithSecret(tmp);
    const QString folder = tmp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList left = killedExport(vault.dir, vault.record, folder, false);
    const QString temporary = left.filter(QStringLiteral(".write-")).value(0);
    ASSERT_FALSE(temporary.isEmpty()) << left.join(u' ').toStdString();
    const QString precious = tmp.filePath(QStringLiteral("precious.txt"));
    {
        QFile f(precious);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own words");
    }
    ASSERT_TRUE(QFile::remove(folder + u'/' + temporary));
    ASSERT_EQ(::link(QFile::encodeName(precious).constData(), QFile::encodeName(folder + u'/' + temporary).constData()),
              0);
    VaultStore store(vault.dir);
    EXPECT_TRUE(store.exportLeftovers(store.unlock(kPassword)).isEmpty());
    EXPECT_TRUE(hiddenEntries(folder).isEmpty()) << hiddenEntries(folder).join(u' ').toStdString();
    QFile f(precious);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the user's own words"));
}
