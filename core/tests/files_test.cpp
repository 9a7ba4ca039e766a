#include "core/files.h"
#include "core/hashing.h"
#include "tests/support/test_environment.h"
#include "tests/support/unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A read-only folder refuses the temporary. File modes bind only an
    // unprivileged user, which is how this is seen (also when the tests run
    // as the super-user).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    writeFileAtomically(path, "old");
    if (::geteuid() == 0)
        for (const QString &owned : {dir.path(), path})
            (void)!::chown(QFile::encodeName(owned).constData(), tessaron::testing::unprivilegedUser(),
                           tessaron::testing::unprivilegedUser());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0500);
    const int outcome = tessaron::testing::runUnprivileged([&] {
        try {
            writeFileAtomically(path, "new");
            return false;
        } catch (const FileError &error) {
            if (error.code() != EACCES) return false;
        }
        return readFileLimited(path, 100) == "old" && hiddenTemporaries(dir.path()).isEmpty();
    });
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    if (outcome < 0) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(readFileLimited(path, 100), QByteArray("old"));
}

TEST(AtomicWrite, NamesUpToTheSystemLimitCanBeWritten) {
    QTemporaryDir dir;
    const QString names[] = {
        QString(80, QChar(0x7B14)) + QStringLiteral(".md"), // 243 bytes in UTF-8
        QString(252, QLatin1Char('a')) + QStringLiteral(".md"),
    };
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        ASSERT_NO_THROW(writeFileAtomically(path, "note")) << QFile::encodeName(name).size();
        EXPECT_EQ(readFileLimited(path, 100), QByteArray("note"));
    }
    EXPECT_TRUE(hiddenTemporaries(dir.path()).isEmpty());
}

TEST(AtomicWrite, FirstWriteIntoAFolderSweepsStaleTemporaries) {
    QTemporaryDir dir;
    struct Case {
        const char *name;
        bool old;
        bool folder;
        bool swept;
    };
    const Case cases[] = {
        {".tessaron-state.json-3k2j1", true, false, true}, // a killed writer's temporary
        {".tessaron-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true, false, true},
        {".tovik-edit-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true, false, true},
        {".tessaron-fresh", false, false, false}, // may be another writer's, still at work
        {".tovik-deleted-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true, false, false}, // a trashed note
        {".tovik-previous-note.md", true, false, false},
        {".tessaron-purge-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0-ab", true, false, false},
        {".tessaron-cards-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true, true, false},
        {"notes.md", true, false, false},
        {".hidden", true, false, false},
    };
    const struct timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    for (const auto &c : cases) {
        const QString path = dir.filePath(QLatin1String(c.name));
        if (c.folder)
            QDir().mkpath(path);
        else
            QFile(path).open(QIODevice::WriteOnly);
        if (c.old) ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    // A link that looks like a temporary goes nowhere near its target.
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("precious"));
    writeFileAtomically(target, "precious");
    const QString link = dir.filePath(QStringLiteral(".tovik-edit-link"));
    QFile::link(target, link);
    ::utimensat(AT_FDCWD, QFile::encodeName(link).constData(), times, AT_SYMLINK_NOFOLLOW);
    writeFileAtomically(dir.filePath(QStringLiteral("state.json")), "{}");
    for (const auto &c : cases) EXPECT_EQ(QFileInfo::exists(dir.filePath(QLatin1String(c.name))), !c.swept) << c.name;
    EXPECT_TRUE(isSymbolicLink(link));
    EXPECT_EQ(readFileLimited(target, 100), "precious");
}

TEST(HiddenNames, StayWithinTheNameLimitAndUnique) {
    const QString prefix = QStringLiteral(".tovik-previous-");
    const QString chinese80 = QString(80, QChar(0x7B14)) + QStringLiteral(".md"); // 243 bytes
    const struct {
        const char *name;
        QString file;
        bool kept; // the file name is in the hidden name as it is
    } cases[] = {
        {"short", QStringLiteral("note.md"), true},
        {"exactly at the limit", QString(255 - 16, QLatin1Char('a')), true},
        {"one byte over", QString(255 - 15, QLatin1Char('a')), false},
        {"80 Chinese characters", chinese80, false},
        {"255 bytes", QString(252, QLatin1Char('b')) + QStringLiteral(".md"), false},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        const QString hidden = hiddenNameFor(prefix, c.file);
        EXPECT_TRUE(hidden.startsWith(prefix)) << c.name;
        EXPECT_LE(QFile::encodeName(hidden).size(), 255) << c.name;
        EXPECT_EQ(hidden == prefix + c.file, c.kept) << c.name;
        // The system takes it.
        EXPECT_NO_THROW(writeFileAtomically(dir.filePath(hidden), "x")) << c.name;
    }
    // Long names that differ only at the end still differ.
    EXPECT_NE(hiddenNameFor(prefix, QString(250, QLatin1Char('c')) + QStringLiteral("1.md")),
              hiddenNameFor(prefix, QString(250, QLatin1Char('c')) + QStringLiteral("2.md")));
}

TEST(PrivateDirectory, CreatesParentsTightensModeAndRefusesLinks) {
    QTemporaryDir dir;
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    ensurePrivateDirectory(nested);
    EXPECT_EQ(modeOf(nested), 0700u);
    // The parents it made are private too (the data root was made 0755).
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a/b"))), 0700u);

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

TEST(RemoveTree, RemovesTreesOfAnyDepthWithoutFollowingLinks) {
    // Deeper than any fixed limit, with files and links on the way; a path
    // this long cannot even be named whole.
    QTemporaryDir dir, outside;
    const QString precious = outside.filePath(QStringLiteral("precious"));
    writeFileAtomically(precious, "precious");
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree));
    int fd = ::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int depth = 0; depth < 3000; ++depth) {
        if (depth % 100 == 0) {
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (file >= 0) ::close(file);
            (void)!::symlinkat(QFile::encodeName(outside.path()).constData(), fd, "escape");
            ASSERT_EQ(::mkdirat(fd, "side", 0700), 0);
        }
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << depth;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0) << depth;
    }
    ::close(fd);
    QStringList left;
    EXPECT_TRUE(removeTree(tree, &left));
    EXPECT_TRUE(left.isEmpty()) << left.size();
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readFileLimited(precious, 100), "precious");
}

TEST(RemoveTree, RestoresRightsOfLockedFoldersAndNamesWhatStays) {
    // File modes bind only an unprivileged user, which is how this is seen.
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/locked/inner"));
    writeFileAtomically(tree + QStringLiteral("/locked/inner/f"), "x");
    writeFileAtomically(tree + QStringLiteral("/unreadable"), "x");
    const bool super = ::geteuid() == 0;
    if (super) {
        // A folder of another user inside the tree cannot be emptied.
        QDir().mkpath(tree + QStringLiteral("/foreign"));
        writeFileAtomically(tree + QStringLiteral("/foreign/kept"), "x");
        for (const char *sub :
             {"", "/tree", "/tree/locked", "/tree/locked/inner", "/tree/locked/inner/f", "/tree/unreadable"})
            (void)!::chown(QFile::encodeName(dir.path() + QLatin1String(sub)).constData(),
                           tessaron::testing::unprivilegedUser(), tessaron::testing::unprivilegedUser());
    }
    ::chmod(QFile::encodeName(tree + QStringLiteral("/locked/inner")).constData(), 0);
    ::chmod(QFile::encodeName(tree + QStringLiteral("/locked")).constData(), 0500);
    ::chmod(QFile::encodeName(tree + QStringLiteral("/unreadable")).constData(), 0);

    const int outcome = tessaron::testing::runUnprivileged([&] {
        QStringList left;
        const bool removed = removeTree(tree, &left);
        if (!super) return removed && left.isEmpty() && !QFileInfo::exists(tree);
        // Only the foreign folder stays, and it is named.
        return !removed && left == QStringList{tree + QStringLiteral("/foreign/kept")} &&
               !QFileInfo::exists(tree + QStringLiteral("/locked")) &&
               !QFileInfo::exists(tree + QStringLiteral("/unreadable"));
    });
    if (outcome < 0) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(outcome, 1);
    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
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

TEST(TestEnvironment, HomeOfAProcessEndingThroughExitIsRemoved) {
    // Run by the test below in a copy of this program: report the home and
    // end without any clean-up of its own.
    if (qEnvironmentVariableIsSet("TESSARON_TEST_END_AT_ONCE")) {
        std::printf("home=%s\n", QFile::encodeName(tessaron::testing::testHome()).constData());
        std::fflush(stdout);
        ::_exit(0);
    }
}

TEST(TestEnvironment, NoHomeRemainsAfterATestProcessEnds) {
    // The pipe to `cat` ends when the last holder of the copy's output is gone.
    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARON_TEST_END_AT_ONCE"), QStringLiteral("1"));
    copy.setProcessEnvironment(env);
    copy.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" --gtest_filter=$1 | cat"),
                                           QCoreApplication::applicationFilePath(),
                                           QStringLiteral("TestEnvironment.HomeOfAProcessEndingThroughExitIsRemoved")});
    ASSERT_TRUE(copy.waitForFinished(120000));
    const QByteArray output = copy.readAllStandardOutput();
    const qsizetype at = output.indexOf("home=");
    ASSERT_GE(at, 0) << output.constData();
    const QString home = QFile::decodeName(output.mid(at + 5, output.indexOf('\n', at) - at - 5));
    ASSERT_TRUE(home.contains(QStringLiteral("tessaron-test-"))) << home.toStdString();
    EXPECT_NE(home, tessaron::testing::testHome());
    EXPECT_FALSE(QFileInfo::exists(home)) << home.toStdString();
}
