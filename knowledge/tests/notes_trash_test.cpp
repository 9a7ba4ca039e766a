#include "core/exact_json.h"
#include "core/json_coding.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/store/note_trash_receipt.h"
#include "notes_test_files.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
