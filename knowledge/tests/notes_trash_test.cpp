#include "core/exact_json.h"
#include "core/json_coding.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/store/knowledge_trash_store.h"
#include "knowledge/store/note_trash_receipt.h"
#include "notes_test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessaron;
using namespace tessaron::notes_test;

TEST(NoteTrashReceipt, JsonForms) {
    NoteTrashReceipt r{"/home/u/知识", "/home/u/知识/Tessaron/收件箱/摘录-A/笔记.md",
                       ".tovik-deleted-8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60", QString(64, u'a'), std::nullopt};
    const QByteArray bare = core::writeExactJson(r.toJson());
    EXPECT_EQ(bare, "{\"root\":\"file:\\/\\/\\/home\\/u\\/%E7%9F%A5%E8%AF%86\",\"original\":\"file:\\/\\/\\/home\\/u\\/"
                    "%E7%9F%A5%E8%AF%86\\/Tessaron\\/%E6%94%B6%E4%BB%B6%E7%AE%B1\\/%E6%91%98%E5%BD%95-A\\/"
                    "%E7%AC%94%E8%AE%B0.md\",\"hiddenName\":\".tovik-deleted-8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60\","
                    "\"fingerprint\":\"" +
                        QByteArray(64, 'a') + "\"}");
    EXPECT_EQ(NoteTrashReceipt::fromJson(QJsonDocument::fromJson(bare).object()), r);
    r.attachments = QList<NoteTrashAttachment>{};
    const NoteTrashReceipt empty =
        NoteTrashReceipt::fromJson(QJsonDocument::fromJson(core::writeExactJson(r.toJson())).object());
    ASSERT_TRUE(empty.attachments);
    EXPECT_TRUE(empty.attachments->isEmpty());
    r.attachments = QList<NoteTrashAttachment>{{"图片-1.png", "f"}};
    EXPECT_EQ(NoteTrashReceipt::fromJson(QJsonDocument::fromJson(core::writeExactJson(r.toJson())).object()), r);
    for (
        const char *bad :
        {R"({"original":"file:///a","hiddenName":"h","fingerprint":"f"})",
         R"({"root":"file:///r","original":"file:///a","hiddenName":"h","fingerprint":"f","attachments":[{"name":"n"}]})",
         R"({"root":"https://x/r","original":"file:///a","hiddenName":"h","fingerprint":"f"})"})
        EXPECT_THROW(NoteTrashReceipt::fromJson(QJsonDocument::fromJson(bad).object()), core::JsonError) << bad;
}

TEST(NoteFileStoreTrash, MovesAsideAndBack) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString folder = root + "/Tessaron/收件箱/摘录-A";
    const QString note = folder + "/笔记.md";
    put(note, "# Note");
    const NoteFileStore store(root);
    const QString hidden = ".tovik-deleted-8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60";
    const NoteTrashReceipt receipt{root, note, hidden, NoteDocument::hash("# Note"), std::nullopt};

    struct Refused {
        NoteTrashReceipt receipt;
        const char *outcome;
    } refused[] = {
        {{root + "/other", note, hidden, receipt.fingerprint, std::nullopt}, "vault:unsafePath"},
        {{root, note, ".tovik-deleted-x", receipt.fingerprint, std::nullopt}, "vault:unsafePath"},
        {{root, note, "../" + hidden, receipt.fingerprint, std::nullopt}, "vault:unsafePath"},
        {{root, note, hidden, QString(64, u'0'), std::nullopt}, "note:conflict"},
        {{root, "/etc/passwd", hidden, receipt.fingerprint, std::nullopt}, "note:outsideLibrary"},
    };
    for (const Refused &r : refused) EXPECT_EQ(outcome([&] { store.trash(r.receipt); }), r.outcome) << r.outcome;
    EXPECT_EQ(get(note), "# Note");

    store.trash(receipt);
    EXPECT_EQ(get(note), "<missing>");
    EXPECT_EQ(get(folder + "/" + hidden), "# Note");
    EXPECT_EQ(outcome([&] { store.trash(receipt); }), "vault:conflict"); // nothing left to move

    // A new note under the old name blocks the restore; the same bytes count as restored.
    put(note, "# Other");
    EXPECT_EQ(outcome([&] { store.restore(receipt); }), "note:conflict");
    put(note, "# Note");
    EXPECT_EQ(outcome([&] { store.restore(receipt); }), "ok");
    EXPECT_EQ(get(folder + "/" + hidden), "# Note"); // left where it was
    ASSERT_EQ(::unlink(note.toUtf8().constData()), 0);
    store.restore(receipt);
    EXPECT_EQ(get(note), "# Note");
    EXPECT_EQ(get(folder + "/" + hidden), "<missing>");

    // A link on the way is refused even when it points back into the root.
    ASSERT_EQ(::symlink(folder.toUtf8().constData(), (root + "/Tessaron/收件箱/摘录-L").toUtf8().constData()), 0);
    const NoteTrashReceipt viaLink{root, root + "/Tessaron/收件箱/摘录-L/笔记.md", hidden, receipt.fingerprint,
                                   std::nullopt};
    EXPECT_EQ(outcome([&] { store.trash(viaLink); }), "vault:unsafePath");
    EXPECT_EQ(get(note), "# Note");
}

namespace {

struct PurgeFixture {
    QTemporaryDir dir;
    QString root = dir.path();
    QString folder = root + "/Tessaron/收件箱/摘录-A";
    QString note = folder + "/笔记.md";
    QString hidden = ".tovik-deleted-8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60";
    QString kept = "图片-11111111-1111-1111-1111-111111111111.png";
    QString gone = "截图.png";

    // A note with two images, trashed with its inventory.
    NoteTrashReceipt trashed(const NoteFileStore &store) {
        put(folder + "/" + kept, "kept image");
        put(folder + "/" + gone, "gone image");
        put(folder + "/notes.txt", "not owned");
        put(note, ("# A\n![](" + kept + ")\n![x|300](%E6%88%AA%E5%9B%BE.png)\n![](notes.txt)\n").toUtf8());
        const NoteDocument doc = store.read(note);
        NoteTrashReceipt receipt{root, note, hidden, doc.fingerprint, store.trashAttachments(doc)};
        store.trash(receipt);
        return receipt;
    }
};

} // namespace

TEST(NoteFileStorePurge, DeletesOnlyUnreferencedUnchangedFiles) {
    PurgeFixture f;
    const NoteFileStore store(f.root);
    // Another note mentions one image in another case and percent-encoded.
    put(f.root + "/Elsewhere/other.md", QString("see " + f.kept.toUpper()).toUtf8());
    // The text an earlier save replaced, which must not outlive the note.
    put(f.folder + "/.tovik-previous-笔记.md", "# A secret draft\n");
    const NoteTrashReceipt receipt = f.trashed(store);
    EXPECT_EQ(get(f.folder + "/.tovik-previous-笔记.md"), "# A secret draft\n"); // a restore still finds it
    ASSERT_TRUE(receipt.attachments);
    ASSERT_EQ(receipt.attachments->size(), 2);
    EXPECT_EQ(receipt.attachments->at(1).name, f.gone); // sorted by name: 图 before 截
    EXPECT_EQ(store.referencedAttachmentNames(receipt), QSet<QString>{f.kept});

    store.checkPurge(receipt, false);
    store.purge(receipt);
    EXPECT_EQ(get(f.folder + "/" + f.kept), "kept image");
    EXPECT_EQ(get(f.folder + "/" + f.gone), "<missing>");
    EXPECT_EQ(get(f.folder + "/" + f.hidden), "<missing>");
    EXPECT_EQ(get(f.folder + "/notes.txt"), "not owned");
    EXPECT_EQ(get(f.folder + "/.tovik-previous-笔记.md"), "<missing>");
    EXPECT_EQ(outcome([&] { store.checkPurge(receipt, false); }), "note:conflict"); // already gone
    EXPECT_EQ(outcome([&] { store.purge(receipt); }), "ok");                        // resuming finds nothing to do
}

TEST(NoteFileStorePurge, StopsBeforeDeletingAnythingChanged) {
    struct Case {
        const char *name;
        std::function<void(PurgeFixture &, const NoteTrashReceipt &)> change;
        const char *outcome;
    } cases[] = {
        {"edited image", [](PurgeFixture &f, const NoteTrashReceipt &) { put(f.folder + "/" + f.gone, "edited"); },
         "note:conflict"},
        {"foreign staging file",
         [](PurgeFixture &f, const NoteTrashReceipt &) {
             put(f.folder + "/" + Directory::purgeStagingName(f.gone, QUuid::fromString(f.hidden.mid(15))), "other");
         },
         "note:conflict"},
        {"link below the root",
         [](PurgeFixture &f, const NoteTrashReceipt &) {
             EXPECT_EQ(::symlink("/etc", (f.root + "/Elsewhere").toUtf8().constData()), 0);
         },
         "note:outsideLibrary"},
        {"unknown character reference",
         [](PurgeFixture &f, const NoteTrashReceipt &) { put(f.root + "/x.md", "a &zwnj; b"); }, "keeps all"},
        {"foreign attachment name", nullptr, "note:outsideLibrary"},
    };
    for (const Case &c : cases) {
        PurgeFixture f;
        const NoteFileStore store(f.root);
        NoteTrashReceipt receipt = f.trashed(store);
        if (c.change)
            c.change(f, receipt);
        else
            receipt.attachments->append({"../escape.md", QString(64, u'0')});
        if (QByteArray(c.outcome) == "keeps all") {
            store.purge(receipt);
            EXPECT_EQ(get(f.folder + "/" + f.gone), "gone image") << c.name;
            EXPECT_EQ(get(f.folder + "/" + f.hidden), "<missing>") << c.name;
            continue;
        }
        EXPECT_EQ(outcome([&] { store.purge(receipt); }), c.outcome) << c.name;
        EXPECT_NE(get(f.folder + "/" + f.hidden), "<missing>") << c.name;
    }
}

TEST(NoteFileStorePurge, ResumesFromTheStagingName) {
    PurgeFixture f;
    const NoteFileStore store(f.root);
    const NoteTrashReceipt receipt = f.trashed(store);
    const QUuid token = QUuid::fromString(f.hidden.mid(15));
    // As if a purge died right after moving the image to its staging name.
    Directory(f.folder).renameExclusive(f.gone, Directory::purgeStagingName(f.gone, token));
    store.purge(receipt);
    EXPECT_EQ(QDir(f.folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{"notes.txt"}); // nothing mentions the images
    EXPECT_EQ(decodedReferenceText("a%2520b &#x56FE;&#29255; &lt;x&gt; \\_y\\a"),
              QString::fromUtf8("a b 图片 <x> _y\\a"));
}

namespace {

// Runs `steps` in a child process that is killed as soon as they are done,
// the way a crash or a forced quit ends the application between two steps.
void killedAfter(const std::function<void()> &steps) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            steps();
        } catch (...) {
            ::_exit(3);
        }
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
}

} // namespace

// Deleting is prepare -> move aside, restoring is move back -> finish. A kill
// between the steps must leave nothing that can be neither restored nor
// purged: reconciling drops entries whose note is in place and keeps those
// whose note was moved, which then purge.
TEST(KnowledgeTrashStoreKills, ReconcilesEntriesLeftBetweenTwoSteps) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/notes";
    const KnowledgeTrashStore trash(dir.path() + "/trash");
    const NoteFileStore notes(root);
    struct Case {
        const char *name;
        std::function<void(const NoteDocument &)> steps;
        bool dropped;
        bool noteInPlace;
    } cases[] = {
        {"killed after prepare", [&](const NoteDocument &d) { trash.prepare("t", d, root, std::nullopt); }, true, true},
        {"killed after the move aside",
         [&](const NoteDocument &d) { notes.trash(*trash.prepare("t", d, root, std::nullopt).note); }, false, false},
        {"killed after the move back",
         [&](const NoteDocument &d) {
             const KnowledgeTrashEntry entry = trash.prepare("t", d, root, std::nullopt);
             notes.trash(*entry.note);
             notes.restore(*entry.note);
         },
         true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString note = root + QStringLiteral("/case-%1/笔记.md").arg(++n);
        put(note, QByteArray("# Case ") + c.name);
        const NoteDocument document = notes.read(note);
        killedAfter([&] { c.steps(document); });
        ASSERT_EQ(trash.list().size(), 1) << c.name;
        const QUuid id = trash.list().first().id;

        const KnowledgeTrashReconciliation settled = trash.reconcile(root);
        EXPECT_EQ(settled.dropped.size(), c.dropped ? 1 : 0) << c.name;
        EXPECT_EQ(settled.moved.size(), c.dropped ? 0 : 1) << c.name;
        EXPECT_EQ(get(note), c.noteInPlace ? QByteArray("# Case ") + c.name : QByteArray("<missing>")) << c.name;
        EXPECT_EQ(trash.list().size(), c.dropped ? 0 : 1) << c.name;
        // What stays can be emptied; reconciling again changes nothing.
        EXPECT_TRUE(trash.reconcile(root).dropped.isEmpty()) << c.name;
        trash.deletePermanently(id, root);
        EXPECT_TRUE(trash.list().isEmpty()) << c.name;
        EXPECT_EQ(get(note), c.noteInPlace ? QByteArray("# Case ") + c.name : QByteArray("<missing>")) << c.name;
        EXPECT_EQ(QDir(note.section('/', 0, -2)).entryList(QDir::Files | QDir::Hidden).size(), c.noteInPlace ? 1 : 0)
            << c.name;
    }
}

// Entries that reconciling cannot judge stay: those of another root, and a
// note that is hidden while a new note took its name.
TEST(KnowledgeTrashStoreKills, LeavesEntriesItCannotJudge) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/notes";
    const KnowledgeTrashStore trash(dir.path() + "/trash");
    const NoteFileStore notes(root);
    put(root + "/a/笔记.md", "# A");
    put(root + "/b/笔记.md", "# B");
    trash.prepare("never moved", notes.read(root + "/a/笔记.md"), root, std::nullopt);
    const KnowledgeTrashEntry both = trash.prepare("both", notes.read(root + "/b/笔记.md"), root, std::nullopt);
    notes.trash(*both.note);
    put(root + "/b/笔记.md", "# New B");
    EXPECT_TRUE(trash.reconcile(dir.path() + "/elsewhere").dropped.isEmpty());
    const KnowledgeTrashReconciliation settled = trash.reconcile(root);
    ASSERT_EQ(settled.dropped.size(), 1);
    EXPECT_EQ(settled.dropped.first().title, QStringLiteral("never moved"));
    EXPECT_TRUE(settled.moved.isEmpty());
    ASSERT_EQ(trash.list().size(), 1);
    EXPECT_EQ(trash.list().first().id, both.id);
}

TEST(KnowledgeTrashStoreKills, ListingSweepsWhatKilledWritersLeftAnHourAgo) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/trash";
    ASSERT_TRUE(QDir().mkpath(folder + "/images"));
    struct Case {
        const char *name;
        qint64 ageSeconds;
        bool stays;
    } cases[] = {
        {".tessaron-pending-old", 2 * 3600, false}, {"images/.tessaron-pending-old", 2 * 3600, false},
        {".tessaron-pending-fresh", 60, true},      {".tovik-deleted-kept", 2 * 3600, true},
        {"kept.json.txt", 2 * 3600, true},
    };
    for (const Case &c : cases) {
        const QString path = folder + "/" + c.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-c.ageSeconds);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
        file.close();
    }
    KnowledgeTrashStore(folder).scan();
    for (const Case &c : cases) EXPECT_EQ(QFile::exists(folder + "/" + c.name), c.stays) << c.name;
}
