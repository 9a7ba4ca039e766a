#include "core/files.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/tests/notes_test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace tessaron;
using namespace tessaron::notes_test;

namespace {} // namespace

TEST(NotesDocument, BodyAndTitle) {
    struct Case {
        const char *markdown;
        const char *url;
        const char *body;
        const char *title;
    } cases[] = {
        {"---\ntitle: x\n---\n\n# Heading\nbody\n", "/k/n.md", "# Heading\nbody", "Heading"},
        {"---\r\ntitle: x\r\n---\r\n# H\r\n", "/k/n.md", "# H", "H"},
        {"---\n---\nmore", "/k/n.md", "---\n---\nmore", "n"},
        {"\n\ntext\n\n", "/k/idea.md", "\n\ntext\n\n", "idea"},
        {"#NoHeading\n", "/k/笔记.md", "#NoHeading\n", "笔记"},
        {"---\nunclosed\n# T\n", "/k/a.b.md", "---\nunclosed\n# T\n", "T"},
        {"intro\n#  spaced\n", "/k/x", "intro\n#  spaced\n", " spaced"},
    };
    for (const Case &c : cases) {
        NoteDocument d{QString::fromUtf8(c.url), QString::fromUtf8(c.markdown), {}, {}};
        EXPECT_EQ(d.body(), QString::fromUtf8(c.body)) << c.markdown;
        EXPECT_EQ(d.title(), QString::fromUtf8(c.title)) << c.markdown;
    }
    EXPECT_EQ(NoteDocument::stableID("/a/b/../c.md"), NoteDocument::stableID("/a/c.md"));
    EXPECT_NE(NoteDocument::stableID("/a/d.md"), NoteDocument::stableID("/a/c.md"));
    const QUuid id = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
    const NoteDocument u = NoteDocument::unwritten(id, "/k", "# t\n");
    EXPECT_EQ(u.url, QStringLiteral("/k/Tessaron/收件箱/摘录-0A1B2C3D-0000-4000-8000-00000000ABCD/笔记.md"));
    EXPECT_EQ(u.fingerprint, NoteDocument::hash("# t\n"));
}

TEST(NotesFileStore, ReadsAndSavesInsideTheRootOnly) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    const QString note = root + "/Tessaron/收件箱/截图-1/笔记.md";
    put(note, "# One\n");
    put(temp.path() + "/outside/笔记.md", "outside");
    QFile::link(root + "/Tessaron", root + "/Alias"); // points back into the root
    QFile::link(temp.path() + "/outside", root + "/Out");
    put(root + "/big.md", QByteArray(2'000'001, 'a'));
    put(root + "/bad.md", "\xff\xfe");
    put(root + "/nul.md", QByteArray("a\0b", 3));
    NoteFileStore store(root);

    struct Case {
        QString url;
        QString expected;
    } reads[] = {
        {root + "/Alias/收件箱/截图-1/笔记.md", "vault:unsafePath"},
        {root + "/Out/笔记.md", "vault:unsafePath"},
        {root + "/../outside/笔记.md", "note:outsideLibrary"},
        {root, "note:outsideLibrary"},
        {root + "/big.md", "note:unavailable"},
        {root + "/missing.md", "note:unavailable"},
        {root + "/bad.md", "note:invalidText"},
        {root + "/nul.md", "note:invalidText"},
        {temp.path() + "/nothing/x.md", "note:outsideLibrary"},
    };
    for (const Case &c : reads) EXPECT_EQ(outcome([&] { store.read(c.url); }), c.expected) << c.url.toStdString();
    EXPECT_EQ(outcome([&] { NoteFileStore(temp.path() + "/Out").read(temp.path() + "/Out/笔记.md"); }),
              "vault:unavailable");

    const NoteDocument d = store.read(note);
    EXPECT_EQ(d.markdown, "# One\n");
    EXPECT_EQ(d.fingerprint, NoteDocument::hash("# One\n"));
    EXPECT_TRUE(d.modifiedAt.isValid());

    EXPECT_EQ(outcome([&] { store.save(QString(2'000'001, 'a'), d); }), "note:tooLarge");
    EXPECT_EQ(outcome([&] { store.save(QString("a") + QChar(0), d); }), "note:invalidText");
    const NoteDocument saved = store.save("# Two\n", d);
    EXPECT_EQ(saved.fingerprint, NoteDocument::hash("# Two\n"));
    EXPECT_EQ(get(root + "/Tessaron/收件箱/截图-1/.tovik-previous-笔记.md"), "# One\n");
    // Another program changed the file since: its text stays.
    put(note, "# Theirs\n");
    EXPECT_EQ(outcome([&] { store.save("# Mine\n", saved); }), "note:conflict");
    EXPECT_EQ(get(note), "# Theirs\n");
    NoteDocument viaLink = store.read(note);
    viaLink.url = root + "/Alias/收件箱/截图-1/笔记.md";
    EXPECT_EQ(outcome([&] { store.save("# Link\n", viaLink); }), "vault:unsafePath");
    EXPECT_EQ(get(temp.path() + "/outside/笔记.md"), "outside");
}

TEST(NotesFileStore, Attachments) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    const QString folder = root + "/Tessaron/收件箱/截图-1";
    const QString note = folder + "/笔记.md";
    put(note, "# n\n");
    put(folder + "/图片-1.png", "beside");
    put(folder + "/a b.png", "spaced");
    put(root + "/shared/pic.png", "in root");
    put(temp.path() + "/secret.png", "secret");
    QFile::link(temp.path() + "/secret.png", folder + "/link.png");
    NoteFileStore store(root);

    struct Case {
        QString reference;
        QString expected; // bytes, or an outcome
    } cases[] = {
        {"图片-1.png", "beside"},
        {"a%20b.png", "spaced"},
        {"a%2.png", "vault:conflict"}, // invalid escape: used as written, missing
        {"shared/pic.png", "in root"},
        {"../../../shared/pic.png", "in root"},
        {"../../../../secret.png", "note:outsideLibrary"},
        {"/etc/passwd", "note:outsideLibrary"},
        {"%2Fetc%2Fpasswd", "note:outsideLibrary"},
        {"file:x.png", "note:outsideLibrary"},
        {"a\\b.png", "note:outsideLibrary"},
        {"", "note:outsideLibrary"},
        {"link.png", "vault:conflict"},
    };
    for (const Case &c : cases) {
        QByteArray bytes;
        const QString result = outcome([&] { bytes = store.attachment(c.reference, note); });
        EXPECT_EQ(result == "ok" ? QString::fromUtf8(bytes) : result, c.expected) << c.reference.toStdString();
    }

    EXPECT_EQ(outcome([&] { store.addAttachment("x", "photo.png", note); }), "vault:unsafePath");
    EXPECT_EQ(outcome([&] { store.addAttachment("x", "图片-../x.png", note); }), "vault:unsafePath");
    EXPECT_EQ(outcome([&] { store.addAttachment(QByteArray(20'000'001, 0), "图片-2.png", note); }), "vault:unsafePath");
    EXPECT_EQ(outcome([&] { store.addAttachment("new", "图片-1.png", note); }), QStringLiteral("io:%1").arg(EEXIST));
    store.addAttachment("two", "图片-2.png", note);
    EXPECT_EQ(store.attachment(folder + "/图片-2.png"), "two");
    EXPECT_EQ(get(folder + "/图片-1.png"), "beside");
}

TEST(NotesFileStore, NotesNamedUpToTheSystemLimitCanBeSaved) {
    // The hidden previous version adds its prefix to the note's name; past
    // the limit it carries a hash of the name instead.
    QTemporaryDir temp;
    const QString root = temp.path();
    const NoteFileStore store(root);
    const QString names[] = {
        QString(80, QChar(0x7B14)) + ".md", // an 80-character Chinese title: 243 bytes
        QString(252, 'a') + ".md",          // 255 bytes
        QString(255 - 3 - 16, 'b') + ".md", // previous name exactly at the limit
    };
    for (const QString &name : names) {
        SCOPED_TRACE(QFile::encodeName(name).size());
        put(root + "/" + name, "# One\n");
        NoteDocument d = store.read(root + "/" + name);
        ASSERT_NO_THROW(d = store.save("# Two\n", d));
        ASSERT_NO_THROW(d = store.save("# Three\n", d));
        EXPECT_EQ(get(root + "/" + name), "# Three\n");
        EXPECT_EQ(get(root + "/" + core::hiddenNameFor(".tovik-previous-", name)), "# Two\n");
    }
    // Only the three notes and their previous versions are there.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

// Saving rewrites the file through a fresh private temporary: the note must
// keep the permissions the user gave it, and the saved copy stays private.
TEST(NotesFileStore, SavingKeepsTheModeTheNoteHad) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/k";
    NoteFileStore store(root);
    for (const QFile::Permissions mode :
         {QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
          QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup),
          QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner)}) {
        const QString note = root + QStringLiteral("/note-%1.md").arg(int(mode));
        put(note, "# One\n");
        ASSERT_TRUE(QFile::setPermissions(note, mode));
        store.save("# Two\n", store.read(note));
        EXPECT_EQ(get(note), QByteArray("# Two\n"));
        EXPECT_EQ(QFile::permissions(note) & 0x7077, mode & 0x7077) << int(mode);
        EXPECT_EQ(QFile::permissions(root + "/" + core::hiddenNameFor(".tovik-previous-", note.section('/', -1))) &
                      0x7077,
                  QFile::ReadOwner | QFile::WriteOwner);
    }
}
