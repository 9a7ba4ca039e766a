#include "knowledge/notes/vault_error.h"
#include "knowledge/notes/vault_writer.h"
#include "knowledge/tests/notes_test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace tessaron;
using tessaron::notes_test::get;
using tessaron::notes_test::put;

namespace {

const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "pixels";

QString outcome(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return QStringLiteral("vault:") + e.message();
    } catch (const NoteDocumentError &e) {
        return QStringLiteral("note:") + e.message();
    }
    return QStringLiteral("ok");
}

QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(NotesVaultWriter, SavesDocumentsOnceAndNeverOverwrites) {
    QTemporaryDir temp;
    const QString root = temp.path();
    const QUuid id = QUuid::fromString(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000abcd}"));
    const QUuid image = QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
    const VaultWriter writer;
    const VaultSaveResult first = writer.saveDocument(id, "# Doc\n", {{image, png}}, root);
    const QString folder = root + "/Tessaron/收件箱/摘录-0A1B2C3D-0000-4000-8000-00000000ABCD";
    EXPECT_EQ(first.noteURL, folder + "/笔记.md");
    EXPECT_FALSE(first.alreadyExists);
    EXPECT_EQ(entries(folder), (QStringList{"图片-11111111-2222-4333-8444-555555555555.png", "笔记.md"}));
    EXPECT_EQ(entries(root + "/Tessaron/收件箱"), QStringList{"摘录-0A1B2C3D-0000-4000-8000-00000000ABCD"});

    put(first.noteURL, "# Edited by the user\n");
    const VaultSaveResult again = writer.saveDocument(id, "# Doc\n", {{image, png}}, root);
    EXPECT_TRUE(again.alreadyExists);
    EXPECT_EQ(get(first.noteURL), "# Edited by the user\n");
    EXPECT_EQ(outcome([&] { writer.saveDocument(id, "# Doc\n", {{image, png + "x"}}, root); }), "vault:conflict");
    put(first.noteURL, "");
    EXPECT_EQ(outcome([&] { writer.saveDocument(id, "# Doc\n", {{image, png}}, root); }), "vault:conflict");

    // The legacy namespace is found and reported.
    const QUuid legacy = QUuid::createUuid();
    const QString legacyNote =
        root + "/Ravoth/收件箱/摘录-" + legacy.toString(QUuid::WithoutBraces).toUpper() + "/笔记.md";
    put(legacyNote, "# old");
    const VaultSaveResult old = writer.saveDocument(legacy, "# new", {}, root);
    EXPECT_TRUE(old.alreadyExists);
    EXPECT_EQ(old.noteURL, legacyNote);
}

TEST(NotesVaultWriter, RefusesBadInputBeforeWritingAnything) {
    QTemporaryDir temp;
    const QString root = temp.path();
    const VaultWriter writer;
    QMap<QUuid, QByteArray> seventeen, jpeg, big;
    for (int i = 0; i < 17; ++i) seventeen.insert(QUuid::createUuid(), png);
    jpeg.insert(QUuid::createUuid(), "\xff\xd8\xff\xe0");
    for (int i = 0; i < 2; ++i) big.insert(QUuid::createUuid(), png + QByteArray(32'000'000, 0));
    struct Case {
        const char *what;
        std::function<void()> run;
        QString expected;
    } cases[] = {
        {"17 images", [&] { writer.saveDocument(QUuid::createUuid(), "x", seventeen, root); }, "vault:invalidImage"},
        {"jpeg", [&] { writer.saveDocument(QUuid::createUuid(), "x", jpeg, root); }, "vault:invalidImage"},
        {"image total", [&] { writer.saveDocument(QUuid::createUuid(), "x", big, root); }, "vault:invalidImage"},
        {"long text", [&] { writer.saveDocument(QUuid::createUuid(), QString(2'000'001, 'a'), {}, root); },
         "vault:invalidImage"},
        {"staged long text", [&] { writer.createNoteFolder({}, QByteArray(2'000'001, 'a'), "摘录-abc", root); },
         "note:tooLarge"},
        {"bad folder", [&] { writer.createNoteFolder({}, "x", "../摘录-abc", root); }, "vault:unsafePath"},
        {"bad file",
         [&] {
             writer.createNoteFolder({{"../x.png", png}}, "x", "摘录-abd", root);
         },
         "vault:unsafePath"},
    };
    for (const Case &c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.what;
    EXPECT_TRUE(entries(root + "/Tessaron/收件箱").isEmpty()); // no stage left behind

    // A link in place of the namespace or inbox is refused; nothing is written through it.
    QTemporaryDir outside;
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    QFile::link(outside.path(), root + "/Tessaron");
    EXPECT_EQ(outcome([&] { writer.saveDocument(QUuid::createUuid(), "x", {}, root); }), "vault:unsafePath");
    EXPECT_TRUE(entries(outside.path()).isEmpty());
    QFile::remove(root + "/Tessaron");
    QDir().mkpath(root + "/Tessaron");
    QFile::link(outside.path(), root + "/Tessaron/收件箱");
    EXPECT_EQ(outcome([&] { writer.saveDocument(QUuid::createUuid(), "x", {}, root); }), "vault:unsafePath");
    EXPECT_TRUE(entries(outside.path()).isEmpty());
}

TEST(NotesVaultWriter, RacingWritersPublishOneFolder) {
    QTemporaryDir temp;
    const QString root = temp.path();
    const QUuid id = QUuid::createUuid();
    std::atomic<int> created{0}, existed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            const VaultSaveResult r = VaultWriter().saveDocument(id, "# same\n", {}, root);
            ++(r.alreadyExists ? existed : created);
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(existed, 5);
    EXPECT_EQ(entries(root + "/Tessaron/收件箱").size(), 1); // every stage removed
}

TEST(NotesVaultWriter, CopiesCaptureNotesWithTheirImages) {
    QTemporaryDir temp;
    const QString other = temp.path() + "/other/Tessaron/收件箱/截图-abc";
    const QString root = temp.path() + "/mine";
    QDir().mkpath(root);
    const QString ref = "图片-11111111-2222-4333-8444-555555555555.png";
    put(other + "/笔记.md", ("# c\n![](截图.png)\n![](截图-2.png)\n![](" + ref + ")\n![](截图-2.png)\n").toUtf8());
    put(other + "/截图.png", png);
    put(other + "/截图-2.png", png + "2");
    put(other + "/" + ref, png + "r");
    put(other + "/unrelated.txt", "no");
    const VaultSaveResult r = VaultWriter().importExisting(other + "/笔记.md", root);
    const QString copied = root + "/Tessaron/收件箱/截图-abc";
    EXPECT_EQ(r.noteURL, copied + "/笔记.md");
    EXPECT_EQ(entries(copied), (QStringList{ref, "截图-2.png", "截图.png", "笔记.md"}));
    EXPECT_EQ(get(copied + "/截图-2.png"), png + "2");

    // A missing referenced image fails the copy and leaves no folder.
    const QString broken = temp.path() + "/other/Tessaron/收件箱/摘录-def";
    put(broken + "/笔记.md", "![](截图-3.png)");
    EXPECT_EQ(outcome([&] { VaultWriter().importExisting(broken + "/笔记.md", root); }), "vault:conflict");
    EXPECT_FALSE(QFile::exists(root + "/Tessaron/收件箱/摘录-def"));
    // More referenced images than a document may hold are refused.
    QString many;
    for (int i = 1; i <= 17; ++i) {
        const QString name = QStringLiteral("图片-%1.png").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        put(broken + "/" + name, png);
        many += "![](" + name + ")\n";
    }
    put(broken + "/笔记.md", many.toUtf8());
    EXPECT_EQ(outcome([&] { VaultWriter().importExisting(broken + "/笔记.md", root); }), "vault:invalidImage");
    EXPECT_EQ(outcome([&] { VaultWriter().importExisting(temp.path() + "/other/x.md", root); }), "vault:unsafePath");
}

namespace {

// Every folder and file under the knowledge folder, hidden ones included.
QStringList everything(const QString &root) {
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) names.append(QDir(root).relativeFilePath(it.next()));
    names.sort();
    return names;
}

} // namespace

TEST(NotesVaultWriter, CancelledSaveLeavesNothing) {
    QTemporaryDir dir;
    const QMap<QUuid, QByteArray> images = [] {
        QMap<QUuid, QByteArray> map;
        for (int i = 0; i < 16; ++i) map.insert(QUuid::createUuid(), png + QByteArray(2'000'000, char('a' + i)));
        return map;
    }();
    const QStringList emptyInbox{"Tessaron", "Tessaron/收件箱"};

    // Cancelled before the call: nothing is written.
    std::atomic_bool cancelled = true;
    EXPECT_THROW(VaultWriter().saveDocument(QUuid::createUuid(), "text", images, dir.path(), &cancelled),
                 OperationCancelled);
    EXPECT_EQ(everything(dir.path()), emptyInbox);

    // Cancelled while the images are being written: the stage goes away.
    // The flag is raised once the stage holds a file; if a save wins that
    // race it must be complete, so try again with a new id.
    bool cancelledMidway = false;
    for (int attempt = 0; attempt < 20 && !cancelledMidway; ++attempt) {
        cancelled = false;
        std::atomic_bool done = false;
        std::thread watcher([&] {
            while (!done) {
                for (const QString &name : everything(dir.path()))
                    if (name.contains(".tovik-stage-") && name.endsWith(".png")) cancelled = true;
                if (cancelled) return;
                std::this_thread::yield();
            }
        });
        const QUuid id = QUuid::createUuid();
        try {
            VaultWriter().saveDocument(id, "text", images, dir.path(), &cancelled);
        } catch (const OperationCancelled &) {
            cancelledMidway = true;
        }
        done = true;
        watcher.join();
        if (!cancelledMidway) {
            const QString folder = "/Tessaron/收件箱/摘录-" + id.toString(QUuid::WithoutBraces).toUpper();
            ASSERT_TRUE(QFile::exists(dir.path() + folder + "/笔记.md"));
        }
    }
    ASSERT_TRUE(cancelledMidway);
    for (const QString &name : everything(dir.path())) EXPECT_FALSE(name.contains(".tovik-stage-")) << qPrintable(name);
}
