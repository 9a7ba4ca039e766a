#include "core/hashing.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/markdown_file_export.h"
#include "knowledge/notes/note_markdown_export.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"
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

namespace {

const QByteArray pngBytes = QByteArray("\x89PNG\r\n\x1a\n", 8);

ContentAttachment attachment(qsizetype bytes = 16, const QString &title = "picture") {
    ContentAttachment a = ContentAttachment::make(title, ContentAttachment::Kind::image,
                                                  pngBytes + QByteArray(bytes - pngBytes.size(), 'p'));
    a.title = title; // make() would cut it
    return a;
}

QString ref(const ContentAttachment &a, bool lowerCase = false) {
    const QString id = a.id.toString(QUuid::WithoutBraces);
    return "![配图](tovik-asset:" + (lowerCase ? id.toLower() : id.toUpper()) + ")";
}

QString draftOutcome(const std::function<void()> &f) {
    try {
        f();
    } catch (const ContentDraftError &e) {
        return e.errorCase() == ContentDraftError::invalid ? "invalid" : "other";
    } catch (const OperationCancelled &) {
        return "cancelled";
    } catch (const Error &e) {
        return "error:" + e.message();
    }
    return "ok";
}

} // namespace

TEST(MarkdownFileExport, WritesTheDraftWithItsPictures) {
    QTemporaryDir dir;
    const QString out = dir.filePath("draft.md");
    const ContentAttachment used = attachment(), unused = attachment();
    ContentDraft draft;
    draft.title = "Trip";
    draft.body = "Intro " + ref(used) + "\n\nAgain " + ref(used, true) + " and ![w](https://x.example/a.png)\n";
    draft.attachments = QList<ContentAttachment>{used, unused};
    draft.sources = {ContentSource{QUuid::createUuid(), "Notes", "", "Inbox capture", "", {}, {}}};

    MarkdownFileExport::write(draft, true, QUrl::fromLocalFile(out));
    const QStringList folders = QDir(dir.path()).entryList({"assets-*"}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1);
    const QString file = used.id.toString(QUuid::WithoutBraces).toUpper() + ".png";
    EXPECT_EQ(QDir(dir.filePath(folders[0])).entryList(QDir::Files), QStringList{file});
    EXPECT_EQ(QFile(dir.filePath(folders[0])).permissions() & 0x0077, 0);
    EXPECT_EQ(get(dir.filePath(folders[0] + "/" + file)), used.png);
    const QString path = folders[0] + "/" + file;
    EXPECT_EQ(QString::fromUtf8(get(out)), "# Trip\n\nIntro ![配图](" + path + ")\n\nAgain ![配图](" + path +
                                               ") and ![w](https://x.example/a.png)\n\n\n## Sources\n"
                                               "- Notes \u2014 Inbox capture");

    // Without references only the Markdown is written; an unreferenced
    // picture is not even checked.
    draft.body = "plain";
    draft.attachments = QList<ContentAttachment>{attachment(16, QString(81, u't'))};
    MarkdownFileExport::write(draft, false, QUrl::fromLocalFile(out));
    EXPECT_EQ(get(out), "# Trip\n\nplain");
    EXPECT_EQ(QDir(dir.path()).entryList({"assets-*"}, QDir::Dirs).size(), 1);

    // With no path given, the picture travels inside the text.
    draft.attachments = QList<ContentAttachment>{used};
    draft.body = ref(used);
    EXPECT_EQ(ContentExport::markdown(draft, false),
              "# Trip\n\n![配图](data:image/png;base64," + QString::fromLatin1(used.png.toBase64()) + ")");
}

TEST(MarkdownFileExport, ChecksEverythingBeforeWriting) {
    QTemporaryDir dir;
    const QString out = dir.filePath("draft.md");
    put(out, "old");
    const ContentAttachment ok = attachment();
    ContentAttachment noSignature = attachment();
    noSignature.png[0] = 'x';
    ContentAttachment twin = attachment();
    twin.id = ok.id;
    QList<ContentAttachment> many, full;
    QString manyRefs, fullRefs;
    for (int i = 0; i < 65; ++i) {
        many.append(attachment());
        manyRefs += ref(many.last());
    }
    for (int i = 0; i < 16; ++i) {
        full.append(attachment(2'000'000));
        fullRefs += ref(full.last());
    }
    const ContentAttachment extra = attachment(8);
    const std::atomic_bool cancelled{true};

    struct Case {
        const char *name;
        QList<ContentAttachment> attachments;
        QString body;
        QUrl destination;
        const std::atomic_bool *cancel;
        const char *outcome;
    } cases[] = {
        {"title of 81", {attachment(16, QString(81, u't'))}, {}, {}, nullptr, "invalid"},
        {"title of 80", {attachment(16, QString(80, u't'))}, {}, {}, nullptr, "ok"},
        {"2,000,001 bytes", {attachment(2'000'001)}, {}, {}, nullptr, "invalid"},
        {"no PNG signature", {noSignature}, {}, {}, nullptr, "invalid"},
        {"same id twice, unreferenced", {ok, twin, attachment()}, "x", {}, nullptr, "invalid"},
        {"not a UUID", {ok}, "![](tovik-asset:nope)", {}, nullptr, "invalid"},
        {"unknown UUID", {ok}, ref(attachment()), {}, nullptr, "invalid"},
        {"web destination", {ok}, {}, QUrl("https://example.com/a.md"), nullptr, "invalid"},
        {"65 pictures", many, manyRefs, {}, nullptr, "invalid"},
        {"64 pictures", many.mid(0, 64), {}, {}, nullptr, "ok"},
        {"32,000,000 bytes", full, fullRefs, {}, nullptr, "ok"},
        {"32,000,008 bytes", full + QList<ContentAttachment>{extra}, fullRefs + ref(extra), {}, nullptr, "invalid"},
        {"cancelled", {ok}, {}, {}, &cancelled, "cancelled"},
    };
    for (const Case &c : cases) {
        ContentDraft draft;
        draft.title = "T";
        draft.attachments = c.attachments;
        draft.body = !c.body.isEmpty() ? c.body : [&] {
            QString body;
            for (const ContentAttachment &a : c.attachments) body += ref(a);
            return body;
        }();
        const QUrl destination = c.destination.isEmpty() ? QUrl::fromLocalFile(out) : c.destination;
        EXPECT_EQ(draftOutcome([&] { MarkdownFileExport::write(draft, false, destination, c.cancel); }), c.outcome)
            << c.name;
        const QStringList folders = QDir(dir.path()).entryList({"assets-*"}, QDir::Dirs);
        if (QString(c.outcome) == "ok") {
            EXPECT_EQ(folders.size(), c.attachments.isEmpty() ? 0 : 1) << c.name;
            for (const QString &folder : folders) QDir(dir.filePath(folder)).removeRecursively();
            put(out, "old");
        } else {
            EXPECT_TRUE(folders.isEmpty()) << c.name;
            EXPECT_EQ(get(out), "old") << c.name;
        }
    }

    // The Markdown cannot be written (a folder stands there): the pictures
    // written before go again.
    QDir().mkdir(dir.filePath("taken.md"));
    ContentDraft draft;
    draft.attachments = QList<ContentAttachment>{ok};
    draft.body = ref(ok);
    EXPECT_NE(
        draftOutcome([&] { MarkdownFileExport::write(draft, false, QUrl::fromLocalFile(dir.filePath("taken.md"))); }),
        "ok");
    EXPECT_TRUE(QDir(dir.path()).entryList({"assets-*"}, QDir::Dirs).isEmpty());
}
