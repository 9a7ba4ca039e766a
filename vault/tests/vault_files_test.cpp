#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaron::vault;

namespace {

VaultError::Kind kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.kind();
    }
    return VaultError::Kind(0);
}

QByteArray path(const QString &p) {
    return QFile::encodeName(p);
}

void writeFile(const QString &p, const QByteArray &data) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(VaultFiles, DirectoryHandleIsPrivateAndExclusive) {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("a/b/PrivateVault"));
    {
        VaultFiles files(dir, true);
        struct stat st {};
        ASSERT_EQ(::stat(path(dir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(path(tmp.filePath(QStringLiteral("a"))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // A second handle on a held directory is refused at once.
        EXPECT_EQ(kindOf([&] { VaultFiles again(dir, false); }), VaultError::io);
    }
    EXPECT_NO_THROW(VaultFiles again(dir, false));
    EXPECT_EQ(kindOf([&] { VaultFiles missing(tmp.filePath(QStringLiteral("none")), false); }), VaultError::io);
    ASSERT_EQ(::symlink(path(dir).constData(), path(tmp.filePath(QStringLiteral("link"))).constData()), 0);
    EXPECT_EQ(kindOf([&] { VaultFiles link(tmp.filePath(QStringLiteral("link")), false); }), VaultError::io);
}

TEST(VaultFiles, AtomicWritesAndGuardedReads) {
    QTemporaryDir tmp;
    VaultFiles files(tmp.path(), false);
    files.write(QStringLiteral("vault.state"), "first", false);
    EXPECT_EQ(kindOf([&] { files.write(QStringLiteral("vault.state"), "second", false); }), VaultError::exists);
    EXPECT_EQ(files.read(QStringLiteral("vault.state"), 100), "first");
    files.write(QStringLiteral("vault.state"), "second", true);
    EXPECT_EQ(files.read(QStringLiteral("vault.state"), 100), "second");
    EXPECT_EQ(entries(tmp.path()), QStringList{QStringLiteral("vault.state")}); // no ".write-" left
    struct stat st {};
    ASSERT_EQ(::stat(path(tmp.filePath(QStringLiteral("vault.state"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);

    writeFile(tmp.filePath(QStringLiteral("linked")), "x");
    ASSERT_EQ(::link(path(tmp.filePath(QStringLiteral("linked"))).constData(),
                     path(tmp.filePath(QStringLiteral("second-link"))).constData()),
              0);
    ASSERT_EQ(::symlink("vault.state", path(tmp.filePath(QStringLiteral("symlink"))).constData()), 0);
    ASSERT_EQ(::mkdir(path(tmp.filePath(QStringLiteral("dir"))).constData(), 0700), 0);
    struct Case {
        const char *what;
        std::function<void()> call;
        VaultError::Kind kind;
    } cases[] = {
        {"empty name", [&] { files.read(QString(), 10); }, VaultError::invalid},
        {"dot dot", [&] { files.write(QStringLiteral(".."), "x", true); }, VaultError::invalid},
        {"slash", [&] { files.read(QStringLiteral("a/b"), 10); }, VaultError::invalid},
        {"missing", [&] { files.read(QStringLiteral("none"), 10); }, VaultError::missing},
        {"symbolic link", [&] { files.read(QStringLiteral("symlink"), 10); }, VaultError::invalid},
        {"second hard link", [&] { files.read(QStringLiteral("linked"), 10); }, VaultError::invalid},
        {"directory", [&] { files.read(QStringLiteral("dir"), 10); }, VaultError::invalid},
        {"over the limit", [&] { files.read(QStringLiteral("vault.state"), 5); }, VaultError::invalid},
        {"other size", [&] { ::close(files.open(QStringLiteral("vault.state"), 7)); }, VaultError::invalid},
    };
    for (const Case &c : cases) EXPECT_EQ(kindOf(c.call), c.kind) << c.what;
    const int fd = files.open(QStringLiteral("vault.state"), 6);
    EXPECT_EQ(readFully(fd, 2, 4), "cond");
    EXPECT_EQ(kindOf([&] { readFully(fd, 3, 4); }), VaultError::io); // ends early
    ::close(fd);
}

TEST(VaultFiles, StreamWriterCommitsAtomicallyOrLeavesNoTrace) {
    QTemporaryDir tmp;
    VaultFiles files(tmp.path(), false);
    {
        VaultStreamWriter writer(files.fd());
        writeFully(QByteArray("partial"), writer.descriptor());
        EXPECT_TRUE(writer.temporary().startsWith(QStringLiteral(".write-")));
        EXPECT_EQ(writer.temporary().size(), 7 + 36);
    }
    EXPECT_TRUE(entries(tmp.path()).isEmpty());
    {
        VaultStreamWriter writer(files.fd());
        writeFully(QByteArray("chunked"), writer.descriptor());
        EXPECT_EQ(kindOf([&] { writer.commit(QStringLiteral("a/b"), false); }), VaultError::io);
        writer.commit(QStringLiteral("item.sealed"), false);
    }
    {
        VaultStreamWriter writer(files.fd());
        writeFully(QByteArray("other"), writer.descriptor());
        EXPECT_EQ(kindOf([&] { writer.commit(QStringLiteral("item.sealed"), false); }), VaultError::exists);
    }
    EXPECT_EQ(entries(tmp.path()), QStringList{QStringLiteral("item.sealed")});
    EXPECT_EQ(files.read(QStringLiteral("item.sealed"), 100), "chunked");
}

TEST(VaultFiles, SourcesAreBoundedAndDetectChange) {
    QTemporaryDir tmp;
    const QString empty = tmp.filePath(QStringLiteral("empty")), data = tmp.filePath(QStringLiteral("data"));
    writeFile(empty, {});
    writeFile(data, QByteArray(2 * 1048576, 'd'));
    {
        VaultFileSource source(empty);
        EXPECT_EQ(source.byteCount(), 0);
        EXPECT_EQ(source.read(0, 0), QByteArray());
        EXPECT_EQ(kindOf([&] { source.read(0, 1); }), VaultError::invalid);
    }
    {
        VaultFileSource source(data);
        EXPECT_EQ(source.read(source.byteCount(), 0), QByteArray());
        EXPECT_EQ(source.read(1048576, 1048576), QByteArray(1048576, 'd'));
        EXPECT_EQ(kindOf([&] { source.read(0, 1048577); }), VaultError::invalid);
        EXPECT_EQ(kindOf([&] { source.read(-1, 1); }), VaultError::invalid);
        // Touched, same size and content: refused.
        const struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(data).constData(), times, 0), 0);
        EXPECT_EQ(kindOf([&] { source.validate(); }), VaultError::invalid);
        EXPECT_EQ(kindOf([&] { source.read(0, 1); }), VaultError::invalid);
    }

    // A sparse file at exactly the limit is accepted, one byte more is not.
    const QString big = tmp.filePath(QStringLiteral("big"));
    writeFile(big, {});
    ASSERT_EQ(::truncate(path(big).constData(), VaultFileSource::kMaximumBytes), 0);
    {
        VaultFileSource source(big);
        EXPECT_EQ(source.byteCount(), VaultFileSource::kMaximumBytes);
        EXPECT_EQ(source.read(VaultFileSource::kMaximumBytes - 3, 3), QByteArray(3, '\0'));
    }
    ASSERT_EQ(::truncate(path(big).constData(), VaultFileSource::kMaximumBytes + 1), 0);

    const QString cloud = tmp.filePath(QStringLiteral("home/Library/Mobile Documents"));
    ASSERT_TRUE(QDir().mkpath(cloud));
    writeFile(cloud + QStringLiteral("/doc"), "x");
    ASSERT_EQ(::symlink(path(cloud).constData(), path(tmp.filePath(QStringLiteral("innocent"))).constData()), 0);
    ASSERT_EQ(::symlink(path(data).constData(), path(tmp.filePath(QStringLiteral("alias"))).constData()), 0);
    ASSERT_EQ(::mkfifo(path(tmp.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    struct Case {
        const char *what;
        QString path;
        VaultError::Kind kind;
    } cases[] = {
        {"relative", QStringLiteral("data"), VaultError::invalid},
        {"over 8 GiB", big, VaultError::limit},
        {"directory", tmp.path(), VaultError::limit},
        {"fifo", tmp.filePath(QStringLiteral("fifo")), VaultError::limit},
        {"cloud folder", cloud + QStringLiteral("/doc"), VaultError::invalid},
        {"linked into a cloud folder", tmp.filePath(QStringLiteral("innocent/doc")), VaultError::invalid},
        {"symbolic link", tmp.filePath(QStringLiteral("alias")), VaultError::io},
        {"missing", tmp.filePath(QStringLiteral("none")), VaultError::io},
    };
    for (const Case &c : cases) EXPECT_EQ(kindOf([&] { VaultFileSource s(c.path); }), c.kind) << c.what;

    // Wrapping a descriptor takes a duplicate; the caller's stays open.
    const int fd = ::open(path(data).constData(), O_RDONLY | O_CLOEXEC);
    { VaultFileSource source(fd); }
    EXPECT_EQ(::fcntl(fd, F_GETFD) >= 0, true);
    ::close(fd);
}
