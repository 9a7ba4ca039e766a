#include "core/hashing.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/tests/notes_test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <functional>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace tessaron;
using namespace tessaron::notes_test;

namespace {

QStringList hiddenNames(const QString &dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct Fixture {
    QTemporaryDir temp;
    QString root = temp.path() + "/root";
    QString outside = temp.path() + "/outside";
    Fixture() {
        QDir().mkpath(root + "/sub");
        QDir().mkpath(outside);
        put(outside + "/secret.md", "outside");
        put(root + "/note.md", "# note\n");
        put(root + "/empty.md", "");
        QFile::link(outside + "/secret.md", root + "/link.md");
        QFile::link(outside, root + "/linkdir");
    }
};

} // namespace

TEST(NotesDirectory, RefusesLinksEverywhere) {
    Fixture f;
    EXPECT_EQ(outcome([&] { Directory d(f.root + "/linkdir"); }), "vault:unavailable");
    EXPECT_EQ(outcome([&] { Directory d(QStringLiteral("relative/path")); }), "vault:unavailable");
    EXPECT_EQ(outcome([&] { Directory d(f.root + "/missing"); }), "vault:unavailable");

    Directory dir(f.root);
    EXPECT_TRUE(dir.exists("link.md")); // a link counts as present
    EXPECT_TRUE(dir.exists("note.md"));
    EXPECT_FALSE(dir.exists("missing.md"));

    struct Case {
        const char *what;
        std::function<void()> run;
        QString expected;
    } cases[] = {
        {"read link", [&] { dir.read("link.md", 100); }, "vault:conflict"},
        {"read folder", [&] { dir.read("sub", 100); }, "vault:conflict"},
        {"read missing", [&] { dir.read("missing.md", 100); }, "vault:conflict"},
        {"subfolder link", [&] { dir.subdirectory("linkdir", false); }, "vault:unsafePath"},
        {"subfolder link create", [&] { dir.subdirectory("linkdir", true); }, "vault:unsafePath"},
        {"subfolder missing", [&] { dir.subdirectory("nothing", false); }, "vault:unsafePath"},
        {"subfolder file", [&] { dir.subdirectory("note.md", true); }, "vault:unsafePath"},
        {"write over link", [&] { dir.writeNew("x", "link.md"); }, QStringLiteral("io:%1").arg(EEXIST)},
        {"write dotdot", [&] { dir.writeNew("x", "../escape.md"); }, "vault:unsafePath"},
        {"remove via path", [&] { dir.remove("linkdir/secret.md"); }, "vault:unsafePath"},
        {"move to slash", [&] { dir.move("note.md", "sub/x.md", core::sha256Hex("# note\n")); }, "vault:unsafePath"},
        {"move to dotdot", [&] { dir.move("note.md", "..", core::sha256Hex("# note\n")); }, "vault:unsafePath"},
        {"move link", [&] { dir.move("link.md", "moved.md", core::sha256Hex("outside")); }, "vault:conflict"},
        {"replace link", [&] { dir.replace("link.md", "new", core::sha256Hex("outside")); }, "vault:conflict"},
    };
    for (const Case &c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.what;

    EXPECT_EQ(get(f.outside + "/secret.md"), "outside");
    EXPECT_EQ(QDir(f.outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"secret.md"});
    EXPECT_EQ(get(f.root + "/note.md"), "# note\n");
    EXPECT_FALSE(QFile::exists(f.temp.path() + "/escape.md"));
    // Opening an existing folder with create works and is a real folder.
    EXPECT_EQ(outcome([&] { dir.subdirectory("sub", true).writeNew("s", "in-sub"); }), "ok");
    EXPECT_EQ(get(f.root + "/sub/in-sub"), "s");
}

TEST(NotesDirectory, ReadsWithinLimitsAndChecksNoteFiles) {
    Fixture f;
    Directory dir(f.root);
    EXPECT_EQ(dir.read("note.md", 7), "# note\n");
    EXPECT_EQ(outcome([&] { dir.read("note.md", 6); }), "vault:conflict");
    EXPECT_EQ(dir.read("empty.md", 0), QByteArray());
    const QByteArray big(200'000, 'x'); // several buffer fills
    put(f.root + "/big", big);
    EXPECT_EQ(dir.read("big", big.size()), big);

    Directory sub = dir.subdirectory("sub", false);
    EXPECT_EQ(outcome([&] { sub.requireNoteFile(); }), "vault:conflict");
    put(f.root + "/sub/笔记.md", "");
    EXPECT_EQ(outcome([&] { sub.requireNoteFile(); }), "vault:conflict");
    QFile::remove(f.root + "/sub/笔记.md");
    QFile::link(f.root + "/note.md", f.root + "/sub/笔记.md");
    EXPECT_EQ(outcome([&] { sub.requireNoteFile(); }), "vault:conflict");
    QFile::remove(f.root + "/sub/笔记.md");
    put(f.root + "/sub/笔记.md", "x");
    EXPECT_EQ(outcome([&] { sub.requireNoteFile(); }), "ok");
}

TEST(NotesDirectory, CreatesExclusivelyAndPrivately) {
    Fixture f;
    Directory dir(f.root);
    EXPECT_EQ(outcome([&] { dir.writeNew("new", "note.md"); }), QStringLiteral("io:%1").arg(EEXIST));
    EXPECT_EQ(get(f.root + "/note.md"), "# note\n");
    dir.writeNew("fresh", "fresh.md");
    EXPECT_EQ(get(f.root + "/fresh.md"), "fresh");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.root + "/fresh.md").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    dir.writeAtomically("a", "atomic.md", false);
    EXPECT_EQ(outcome([&] { dir.writeAtomically("b", "atomic.md", false); }), QStringLiteral("io:%1").arg(EEXIST));
    EXPECT_EQ(get(f.root + "/atomic.md"), "a");
    dir.writeAtomically("c", "atomic.md", true);
    EXPECT_EQ(get(f.root + "/atomic.md"), "c");
    // Replacing a link swaps the link itself, never writing through it.
    dir.writeAtomically("d", "link.md", true);
    EXPECT_EQ(get(f.outside + "/secret.md"), "outside");
    for (const QString &name : hiddenNames(f.root))
        EXPECT_FALSE(name.startsWith(".tessaron-pending-")) << name.toStdString();

    dir.remove("fresh.md");
    EXPECT_FALSE(QFile::exists(f.root + "/fresh.md"));
    EXPECT_EQ(outcome([&] { dir.remove("fresh.md"); }), QStringLiteral("io:%1").arg(ENOENT));
}

TEST(NotesDirectory, ReplaceKeepsPreviousAndRefusesStaleFingerprints) {
    Fixture f;
    Directory dir(f.root);
    const QString v1 = core::sha256Hex("# note\n");
    dir.replace("note.md", "# v2\n", v1);
    EXPECT_EQ(get(f.root + "/note.md"), "# v2\n");
    EXPECT_EQ(get(f.root + "/.tovik-previous-note.md"), "# note\n");

    // Stale fingerprint: nothing changes, the earlier previous version stays.
    EXPECT_EQ(outcome([&] { dir.replace("note.md", "# v3\n", v1); }), "note:conflict");
    EXPECT_EQ(get(f.root + "/note.md"), "# v2\n");
    EXPECT_EQ(get(f.root + "/.tovik-previous-note.md"), "# note\n");
    // A missing note is a conflict too, and leaves nothing behind.
    EXPECT_EQ(outcome([&] { dir.replace("gone.md", "x", v1); }), "vault:conflict");
    for (const QString &name : hiddenNames(f.root))
        EXPECT_FALSE(name.startsWith(".tovik-edit-") || name.startsWith(".tovik-backup-")) << name.toStdString();
    EXPECT_FALSE(QFile::exists(f.root + "/gone.md"));
}

TEST(NotesDirectory, MoveNeverOverwrites) {
    Fixture f;
    Directory dir(f.root);
    const QString fp = core::sha256Hex("# note\n");
    put(f.root + "/taken.md", "taken");
    EXPECT_EQ(outcome([&] { dir.move("note.md", "taken.md", fp); }), QStringLiteral("io:%1").arg(EEXIST));
    EXPECT_EQ(outcome([&] { dir.move("note.md", "other.md", core::sha256Hex("stale")); }), "note:conflict");
    EXPECT_EQ(get(f.root + "/taken.md"), "taken");
    EXPECT_EQ(get(f.root + "/note.md"), "# note\n");

    dir.move("note.md", ".tovik-deleted-x.md", fp);
    EXPECT_FALSE(QFile::exists(f.root + "/note.md"));
    dir.move(".tovik-deleted-x.md", "note.md", fp);
    EXPECT_EQ(get(f.root + "/note.md"), "# note\n");

    // Across folders: the exclusive rename refuses an existing target.
    Directory sub = dir.subdirectory("sub", false);
    put(f.root + "/sub/note.md", "other");
    EXPECT_EQ(outcome([&] { dir.renameExclusive("note.md", sub, "note.md"); }), QStringLiteral("io:%1").arg(EEXIST));
    dir.renameExclusive("note.md", sub, "moved.md");
    EXPECT_EQ(get(f.root + "/sub/moved.md"), "# note\n");
}

TEST(NotesDirectory, RacingExclusiveCreatesHaveOneWinner) {
    Fixture f;
    Directory dir(f.root);
    int wins = 0;
    std::vector<std::thread> threads;
    std::atomic<int> winners{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            try {
                dir.writeAtomically(QByteArray::number(i), "race.md", false);
                ++winners;
            } catch (const VaultError &) {
            }
        });
    for (auto &t : threads) t.join();
    wins = winners;
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(get(f.root + "/race.md").size(), 1);
}

TEST(NotesDirectory, KilledWriterLeavesOldOrNewNote) {
    Fixture f;
    const QByteArray a(300'000, 'a'), b(200'000, 'b');
    put(f.root + "/note.md", a);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Alternate the note's text forever; tell the parent once it is busy.
        Directory dir(f.root);
        for (int i = 0;; ++i) {
            try {
                const bool isA = i % 2 == 0;
                dir.replace("note.md", isA ? b : a, core::sha256Hex(isA ? a : b));
            } catch (...) {
                ::_exit(1);
            }
            if (i == 20 && ::write(ready[1], "x", 1) != 1) ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const QByteArray now = get(f.root + "/note.md");
    EXPECT_TRUE(now == a || now == b) << now.size();
    const QByteArray previous = get(f.root + "/.tovik-previous-note.md");
    EXPECT_TRUE(previous == a || previous == b) << previous.size();
}

TEST(NotesErrors, OnlyIoCarriesAnErrorNumber) {
    EXPECT_EQ(VaultError(VaultError::conflict, 5).errorNumber(), 0);
    EXPECT_EQ(VaultError::fromErrno(EACCES).errorNumber(), EACCES);
}
