#include "core/hashing.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/note_markdown_export.h"
#include "knowledge/notes/vault_error.h"
#include "notes_test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::notes_test;

namespace {

struct ExportFixture {
    QTemporaryDir dir;
    QString root = dir.filePath("vault");
    QString noteFolder = root + "/Tessaron/收件箱/摘录-A";
    QString note = noteFolder + "/笔记.md";
    QString out = dir.filePath("out");
    ExportFixture() {
        put(noteFolder + "/a.png", "AAA");
        put(noteFolder + "/same.PNG", "AAA");
        put(noteFolder + "/noext", "BBB");
        put(root + "/shared/long.abcdefghijklmn", "CCC");
        QDir().mkpath(out);
    }
    QStringList assetFolders() const { return QDir(out).entryList({"assets-*"}, QDir::Dirs); }
};

QString exportOutcome(const std::function<void()> &f) {
    try {
        return outcome(f);
    } catch (const NoteImportError &e) {
        return "import:" + e.message();
    } catch (const OperationCancelled &) {
        return "cancelled";
    }
}

} // namespace

TEST(NoteMarkdownExport, CopiesLocalImagesAndRewritesLinks) {
    ExportFixture f;
    const QString markdown = "# N\n![a](a.png \"T\") ![b](same.PNG) ![[a.png|300]] ![c](noext)\n"
                             "![d](shared/long.abcdefghijklmn) ![w](https://x.example/i.png) "
                             "![s](tovik-asset:8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60) ![p](//cdn/x.png)\n";
    NoteMarkdownExport::write(markdown, f.note, f.root, f.out + "/export.md");
    ASSERT_EQ(f.assetFolders().size(), 1);
    const QString assets = f.assetFolders().first();
    const QString a = core::sha256Hex("AAA");
    QStringList expected{a + ".png", core::sha256Hex("BBB") + ".", core::sha256Hex("CCC") + ".abcdefghij"};
    expected.sort();
    EXPECT_EQ(QDir(f.out + "/" + assets).entryList(QDir::Files, QDir::Name), expected);
    const QString written = QString::fromUtf8(get(f.out + "/export.md"));
    EXPECT_EQ(written, "# N\n![a](" + assets + "/" + a + ".png \"T\") ![b](" + assets + "/" + a + ".png) ![](" +
                           assets + "/" + a + ".png) ![c](" + assets + "/" + core::sha256Hex("BBB") + ".)\n![d](" +
                           assets + "/" + core::sha256Hex("CCC") +
                           ".abcdefghij) ![w](https://x.example/i.png) "
                           "![s](tovik-asset:8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60) ![p](//cdn/x.png)\n");

    // Without local images only the Markdown is written, unchanged.
    NoteMarkdownExport::write("![w](https://x.example/i.png)", f.note, f.root, f.out + "/plain.md");
    EXPECT_EQ(get(f.out + "/plain.md"), "![w](https://x.example/i.png)");
    EXPECT_EQ(f.assetFolders().size(), 1);
}

TEST(NoteMarkdownExport, FailuresLeaveNothingNew) {
    ExportFixture f;
    QString many;
    for (int i = 0; i < 129; ++i) {
        put(f.noteFolder + QString("/m%1.png").arg(i), QByteArray::number(i));
        many += QString("![](m%1.png)\n").arg(i);
    }
    const std::atomic_bool cancelled{true};
    struct Case {
        QString markdown;
        const std::atomic_bool *cancel;
        const char *outcome;
    } cases[] = {
        {many, nullptr, "import:tooLarge"},
        {"![](a.png) ![](missing.png)", nullptr, "vault:conflict"},
        {"![](/etc/passwd)", nullptr, "note:outsideLibrary"},
        {"![](a.png)", &cancelled, "cancelled"},
        {QString(2'000'001, u'x'), nullptr, "note:tooLarge"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            exportOutcome([&] { NoteMarkdownExport::write(c.markdown, f.note, f.root, f.out + "/x.md", c.cancel); }),
            c.outcome);
        EXPECT_TRUE(f.assetFolders().isEmpty()) << c.outcome;
        EXPECT_EQ(get(f.out + "/x.md"), "<missing>") << c.outcome;
    }
    EXPECT_EQ(
        exportOutcome([&] { NoteMarkdownExport::write(QString(2'000'000, u'x'), f.note, f.root, f.out + "/x.md"); }),
        "ok");
}
