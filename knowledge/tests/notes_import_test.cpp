#include "core/hashing.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_writer.h"
#include "notes_test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessaron;
using namespace tessaron::notes_test;

namespace {

QString importOutcome(const std::function<void()> &f) {
    try {
        return outcome(f);
    } catch (const NoteImportError &e) {
        return QStringLiteral("import:") + e.message();
    }
}

PreparedNoteImport sample(const QByteArray &source, QMap<QString, QByteArray> extra = {}) {
    QMap<QString, QByteArray> files{{".original.md", source}};
    files.insert(extra);
    const auto metadata =
        NoteImportMetadata::make("a.md", "md", core::sha256Hex(source), {"w"}, files.keys(), "pandoc", std::nullopt);
    return PreparedNoteImport::make("Title", "# Title\n\nbody", files, metadata);
}

} // namespace

TEST(NoteImport, ReadsAndDecodesSources) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doc.md");
    put(file, QByteArray(100, 'x'));
    EXPECT_EQ(NoteImportIO::read(file, 100).size(), 100);
    EXPECT_EQ(importOutcome([&] { NoteImportIO::read(file, 99); }), "import:tooLarge");
    ASSERT_EQ(::symlink(file.toUtf8().constData(), dir.filePath("link.md").toUtf8().constData()), 0);
    ASSERT_EQ(::mkfifo(dir.filePath("fifo").toUtf8().constData(), 0600), 0);
    for (const QString &bad : {dir.filePath("link.md"), dir.filePath("missing.md"), dir.path(), dir.filePath("fifo"),
                               QString("relative.md")})
        EXPECT_EQ(importOutcome([&] { NoteImportIO::read(bad, 1000); }), "import:unreadable") << qPrintable(bad);
    const std::atomic_bool cancelled{true};
    EXPECT_THROW(NoteImportIO::read(file, 100, &cancelled), OperationCancelled);

    EXPECT_EQ(NoteImportIO::decode("\xEF\xBB\xBF"
                                   "abc"),
              "abc");
    EXPECT_EQ(NoteImportIO::decode(QByteArray("\xFF\xFE"
                                              "a\0\x7F\x56",
                                              6)),
              QString::fromUtf8("a噿"));
    EXPECT_EQ(NoteImportIO::decode(QByteArray("\xFE\xFF\0a", 4)), "a");
    EXPECT_EQ(NoteImportIO::decode("a\r\nb"), "a\r\nb");
    for (const QByteArray &bad : {QByteArray(" \n\t\r\n"), QByteArray("a\0b", 3), QByteArray("\xC3\x28"), QByteArray(),
                                  QByteArray("\xFF\xFE"
                                             "a",
                                             3)})
        EXPECT_EQ(importOutcome([&] { NoteImportIO::decode(bad); }), "import:unreadable") << bad.toHex().constData();
    EXPECT_EQ(NoteImportIO::extensions().size(), 17);
}

TEST(NoteImport, IdentityAndMetadata) {
    const PreparedNoteImport abc = sample("abc");
    EXPECT_EQ(abc.id, QUuid::fromString(QStringLiteral("F733DB9C-1BF3-5A37-BAE5-F16C53AB003A")));
    PreparedNoteImport retitled = abc;
    retitled = PreparedNoteImport::make("Other", "other", abc.files, abc.metadata);
    EXPECT_EQ(retitled.id, abc.id);
    EXPECT_NE(sample("abc", {{"asset-x.png", "1"}}).id, abc.id);

    const NoteImportMetadata bare =
        NoteImportMetadata::make("a.pdf", "pdf", QString(64, u'0'), {}, std::nullopt, std::nullopt, std::nullopt);
    const QByteArray json = bare.encoded();
    EXPECT_FALSE(json.contains("files") || json.contains("engine") || json.contains("baseline")) << json.constData();
    const NoteImportMetadata back = NoteImportMetadata::decoded(json);
    EXPECT_EQ(back.version, 1);
    EXPECT_FALSE(back.files || back.engine || back.baselineMarkdownHash);
    EXPECT_LT(std::abs(back.importedAt.msecsTo(bare.importedAt)), 2);
    EXPECT_EQ(NoteImportMetadata::decoded(abc.metadata.encoded()).files, abc.metadata.files);
    EXPECT_EQ(NoteImportMetadata::decoded(R"({"version":1,"sourceName":"a","sourceFormat":"md","sourceHash":"h",
        "importedAt":0,"warnings":[],"files":null,"engine":null})")
                  .engine,
              std::nullopt);
}

TEST(NoteImport, SavesReadsBackAndInstallsAssets) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const QByteArray png("\x89PNG\r\n\x1a\nimage");
    const QString assetName = "asset-" + core::sha256Hex(png) + ".png";
    const PreparedNoteImport note = sample("# Source", {{assetName, png}});
    const VaultSaveResult first = VaultWriter().saveImported(note, root);
    EXPECT_FALSE(first.alreadyExists);
    const QString folder = root + "/Tessaron/收件箱/import-" + note.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(first.noteURL, folder + "/笔记.md");
    EXPECT_EQ(get(folder + "/.original.md"), "# Source");
    EXPECT_EQ(get(folder + "/" + assetName), png);
    EXPECT_EQ(get(first.noteURL), "# Title\n\nbody");
    // Importing the same document again finds the note, even renamed.
    PreparedNoteImport again = note;
    again.title = "Renamed";
    EXPECT_TRUE(VaultWriter().saveImported(again, root).alreadyExists);

    const NoteFileStore store(root);
    auto source = store.importedSource(first.noteURL);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->second, "# Source");
    EXPECT_EQ(source->first.sourceName, "a.md");
    put(folder + "/.original.md", "# Changed");
    EXPECT_EQ(importOutcome([&] { store.importedSource(first.noteURL); }), "note:conflict");
    for (const char *meta :
         {R"({"version":2,"sourceName":"a","sourceFormat":"md","sourceHash":"h","importedAt":0,"warnings":[]})",
          R"({"version":1,"sourceName":"a","sourceFormat":"txt","sourceHash":"h","importedAt":0,"warnings":[]})"}) {
        put(folder + "/.note-import.json", meta);
        EXPECT_EQ(importOutcome([&] { store.importedSource(first.noteURL); }), "import:unsupported") << meta;
    }
    put(root + "/Tessaron/收件箱/摘录-X/笔记.md", "plain");
    EXPECT_FALSE(store.importedSource(root + "/Tessaron/收件箱/摘录-X/笔记.md"));
    EXPECT_EQ(importOutcome([&] { store.importedSource("/etc/passwd"); }), "note:outsideLibrary");

    const QByteArray other("\x89PNG\r\n\x1a\nother");
    const QString otherName = "asset-" + core::sha256Hex(other) + ".png";
    store.installImportedAssets({{"notes.txt", "ignored"}, {otherName, other}}, first.noteURL);
    store.installImportedAssets({{otherName, other}}, first.noteURL); // idempotent
    EXPECT_EQ(get(folder + "/" + otherName), other);
    EXPECT_EQ(get(folder + "/notes.txt"), "<missing>");
    EXPECT_EQ(importOutcome([&] {
                  store.installImportedAssets({{otherName, png}}, first.noteURL);
              }),
              "vault:unsafePath");
    put(folder + "/asset-" + core::sha256Hex("late") + ".bin", "tampered");
    EXPECT_EQ(importOutcome([&] {
                  store.installImportedAssets({{"asset-" + core::sha256Hex("late") + ".bin", "late"}}, first.noteURL);
              }),
              "note:conflict");
}

TEST(NoteImport, WriterLimits) {
    QTemporaryDir dir;
    auto assets = [](int count) {
        QMap<QString, QByteArray> files;
        for (int i = 0; i < count; ++i) {
            const QByteArray bytes = QByteArray::number(i);
            files.insert("asset-" + core::sha256Hex(bytes) + ".bin", bytes);
        }
        return files;
    };
    EXPECT_EQ(importOutcome([&] { VaultWriter().saveImported(sample("a", assets(127)), dir.path()); }), "ok");
    EXPECT_EQ(importOutcome([&] { VaultWriter().saveImported(sample("b", assets(128)), dir.path()); }),
              "import:tooLarge");
    EXPECT_EQ(importOutcome([&] {
                  VaultWriter().saveImported(sample("c", {{"notes.txt", "x"}}), dir.path());
              }),
              "vault:unsafePath");
    EXPECT_EQ(importOutcome([&] {
                  VaultWriter().saveImported(sample("d", {{"../x.png", "x"}}), dir.path());
              }),
              "vault:unsafePath");
    PreparedNoteImport big = sample("e");
    big.markdown = QString(2'000'001, u'x');
    EXPECT_EQ(importOutcome([&] { VaultWriter().saveImported(big, dir.path()); }), "import:tooLarge");
    // Nothing but the first import was published, and no stage is left.
    EXPECT_EQ(
        QDir(dir.path() + "/Tessaron/收件箱").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
        1);
}
