#include "core/files.h"
#include "core/hashing.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tessaron::core;

namespace {

mode_t modeOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QStringList hiddenTemporaries(const QString &dir) {
    return QDir(dir).entryList({QStringLiteral(".tessaron-*")}, QDir::Hidden | QDir::Files);
}

} // namespace

TEST(AtomicWrite, ReplacesContentsPrivatelyAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    writeFileAtomically(path, "first");
    writeFileAtomically(path, "second");
    EXPECT_EQ(readFileLimited(path, 100), QByteArray("second"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_TRUE(hiddenTemporaries(dir.path()).isEmpty());

    writeFileAtomically(path, "shared", FileProtection::Shared);
    EXPECT_EQ(modeOf(path), 0644u);
}

TEST(AtomicWrite, FailureKeepsOldFileAndRemovesTemporary) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.txt"));
    writeFileAtomically(path, "old");
    // A folder in the way of the rename makes the last step fail.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QDir().mkpath(blocked + QStringLiteral("/child"));
    EXPECT_THROW(writeFileAtomically(blocked, "new"), FileError);
    EXPECT_TRUE(hiddenTemporaries(dir.path()).isEmpty());
    EXPECT_EQ(readFileLimited(path, 100), QByteArray("old"));

    // A missing folder fails before anything is written.
    EXPECT_THROW(writeFileAtomically(dir.filePath(QStringLiteral("missing/x")), "x"), FileError);
}

TEST(AtomicWrite, UnwritableFolderIsReportedAndOldFileSurvives) {
    // A read-only folder refuses the temporary: the error names the reason.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    writeFileAtomically(path, "old");
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::access(QFile::encodeName(dir.path()).constData(), W_OK) == 0) {
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        GTEST_SKIP() << "running with privileges that ignore folder modes";
    }
    EXPECT_THROW(writeFileAtomically(path, "new"), FileError);
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(readFileLimited(path, 100), QByteArray("old"));
}

TEST(PrivateDirectory, CreatesParentsTightensModeAndRefusesLinks) {
    QTemporaryDir dir;
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    ensurePrivateDirectory(nested);
    EXPECT_EQ(modeOf(nested), 0700u);

    const QString loose = dir.filePath(QStringLiteral("loose"));
    QDir().mkpath(loose);
    ::chmod(QFile::encodeName(loose).constData(), 0755);
    ensurePrivateDirectory(loose);
    EXPECT_EQ(modeOf(loose), 0700u);

    const QString link = dir.filePath(QStringLiteral("link"));
    QFile::link(nested, link);
    EXPECT_THROW(ensurePrivateDirectory(link), FileError);

    const QString file = dir.filePath(QStringLiteral("file"));
    writeFileAtomically(file, "x");
    EXPECT_THROW(ensurePrivateDirectory(file), FileError);
}

TEST(LimitedRead, RefusesLinksOversizeAndNonRegularFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    writeFileAtomically(path, QByteArray(100, 'x'));
    EXPECT_EQ(readFileLimited(path, 100).size(), 100);

    struct Case {
        QString path;
        qint64 limit;
        int code;
    };
    const QString link = dir.filePath(QStringLiteral("link"));
    QFile::link(path, link);
    const Case cases[] = {
        {path, 99, FileError::TooLarge},
        {link, 1000, FileError::SymbolicLink},
        {dir.path(), 1000, FileError::NotRegular},
        {dir.filePath(QStringLiteral("absent")), 1000, ENOENT},
    };
    for (const auto &c : cases) {
        try {
            readFileLimited(c.path, c.limit);
            ADD_FAILURE() << c.path.toStdString() << " was read";
        } catch (const FileError &e) {
            EXPECT_EQ(e.code(), c.code) << c.path.toStdString() << ": " << e.what();
        }
    }
    EXPECT_TRUE(isSymbolicLink(link));
    EXPECT_FALSE(isSymbolicLink(path));
}

TEST(RemoveTree, DoesNotFollowLinksOutOfTheTree) {
    QTemporaryDir outside;
    writeFileAtomically(outside.filePath(QStringLiteral("precious")), "keep");
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/sub"));
    QFile::link(outside.path(), tree + QStringLiteral("/sub/escape"));
    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(QFile::exists(tree));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("precious"))));
}

TEST(Hashing, NamesContentByLowerCaseSha256) {
    EXPECT_EQ(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_TRUE(isSha256Name(sha256Hex("")));
    EXPECT_FALSE(isSha256Name(sha256Hex("abc").toUpper()));
    EXPECT_FALSE(isSha256Name(QStringLiteral("../etc/passwd")));
}

TEST(TestEnvironment, HomeAndXdgPointIntoAFreshFolder) {
    EXPECT_FALSE(tessaron::testing::testHome().isEmpty());
    EXPECT_EQ(qEnvironmentVariable("HOME"), tessaron::testing::testHome());
    EXPECT_TRUE(qEnvironmentVariable("XDG_DATA_HOME").startsWith(tessaron::testing::testHome()));
}
