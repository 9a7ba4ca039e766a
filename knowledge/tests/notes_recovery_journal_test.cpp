#include "core/json_coding.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

struct JournalFixture {
    QTemporaryDir dir;
    QString url = dir.filePath("note.json");
    QString journal = url + ".edits";
    NoteRecoverySnapshot state(const QString &text, const QString &baseline = "base") const {
        return {"/notes/a.md", baseline, text};
    }
    QByteArray journalBytes() const {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QList<QJsonObject> records() const {
        QList<QJsonObject> out;
        for (const QByteArray &line : journalBytes().split('\n'))
            if (!line.isEmpty()) out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    void append(const QByteArray &bytes) const {
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }
};

} // namespace

TEST(NoteRecoveryJournal, EachChangeAppendsTheSmallestEditAndReplaysFromAFreshStore) {
    struct Case {
        QString from, to;
        qint64 offset, removed;
        QByteArray inserted;
    };
    const QList<Case> cases{
        {"xy", "xabcy", 1, 0, "abc"},   {"xy", "x", 1, 1, ""},        {"aaa", "aa", 2, 1, ""},
        {"名字", "名称字", 3, 0, "称"}, {"", "hello", 0, 0, "hello"},
    };
    for (const Case &c : cases) {
        JournalFixture f;
        NoteRecoveryStore store(f.url);
        EXPECT_FALSE(store.load());
        store.persist(f.state(c.from));
        EXPECT_TRUE(QFile::exists(f.url));
        EXPECT_TRUE(f.journalBytes().isEmpty()) << "the first state is the snapshot";
        store.persist(f.state(c.to));
        store.persist(f.state(c.to)); // the same state writes nothing
        const auto records = f.records();
        ASSERT_EQ(records.size(), 1) << c.to.toStdString();
        EXPECT_EQ(records[0]["offset"].toInteger(), c.offset) << c.to.toStdString();
        EXPECT_EQ(records[0]["removed"].toInteger(), c.removed);
        EXPECT_EQ(QByteArray::fromBase64(records[0]["inserted"].toString().toLatin1()), c.inserted);
        EXPECT_EQ(records[0]["before"].toString(), f.state(c.from).stateFingerprint());
        EXPECT_EQ(records[0]["after"].toString(), f.state(c.to).stateFingerprint());

        NoteRecoveryStore reopened(f.url);
        EXPECT_EQ(reopened.load(), f.state(c.to));
    }
}

TEST(NoteRecoveryJournal, ATornLastLineIsNotTrustedAndIsSetAsideByTheNextAppend) {
    JournalFixture f;
    {
        NoteRecoveryStore store(f.url);
        store.persist(f.state("one"));
        store.persist(f.state("one two"));
    }
    const QByteArray goodJournal = f.journalBytes();
    f.append("{\"before\":\"torn");
    NoteRecoveryStore store(f.url);
    EXPECT_EQ(store.load(), f.state("one two"));
    store.persist(f.state("one two three"));
    EXPECT_TRUE(f.journalBytes().startsWith(goodJournal));
    EXPECT_EQ(f.records().size(), 2);
    const QStringList aside = QDir(f.dir.path()).entryList({"note.json.interrupted-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile torn(f.dir.filePath(aside[0]));
    ASSERT_TRUE(torn.open(QIODevice::ReadOnly));
    EXPECT_EQ(torn.readAll(), "{\"before\":\"torn");
    EXPECT_EQ(NoteRecoveryStore(f.url).load(), f.state("one two three"));
}

TEST(NoteRecoveryJournal, UnreadableJournalsFailAndCanBeSetAside) {
    const QList<std::pair<const char *, QByteArray>> damages{
        {"chain",
         "{\"before\":\"x\",\"after\":\"y\",\"offset\":0,\"removed\":0,\"inserted\":\"\",\"baseline\":\"b\"}\n"},
        {"line", "not json\n"},
        {"offsets", ""}, // filled below
    };
    for (const auto &[name, bytes] : damages) {
        JournalFixture f;
        {
            NoteRecoveryStore store(f.url);
            store.persist(f.state("abc"));
        }
        if (QByteArray(name) == "offsets") {
            QJsonObject o{{"before", f.state("abc").stateFingerprint()},
                          {"after", "z"},
                          {"offset", 9},
                          {"removed", 0},
                          {"inserted", ""},
                          {"baseline", "base"}};
            f.append(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
        } else {
            f.append(bytes);
        }
        NoteRecoveryStore store(f.url);
        EXPECT_ANY_THROW(store.load()) << name;
        try {
            store.load();
        } catch (const ContentDraftError &e) {
            EXPECT_EQ(e.errorCase(), ContentDraftError::corrupt) << name;
        } catch (const core::JsonError &) {
            EXPECT_EQ(QByteArray(name), "line");
        }
        const QString folder = store.preserveUnreadableFiles();
        EXPECT_TRUE(QFile::exists(folder + "/note.json")) << name;
        EXPECT_TRUE(QFile::exists(folder + "/note.json.edits"));
        EXPECT_FALSE(QFile::exists(f.url));
        EXPECT_FALSE(NoteRecoveryStore(f.url).load());
    }
    // A journal without its snapshot is damaged too.
    JournalFixture f;
    f.append("");
    EXPECT_THROW(NoteRecoveryStore(f.url).load(), ContentDraftError);
}

TEST(NoteRecoveryJournal, CompactsAfter255EditsAndRefusesAJournalSomeoneElseGrew) {
    JournalFixture f;
    NoteRecoveryStore store(f.url);
    QString text;
    store.persist(f.state(text));
    for (int i = 0; i < 256; ++i) {
        text += QChar(u'a' + i % 26);
        store.persist(f.state(text));
    }
    EXPECT_TRUE(f.journalBytes().isEmpty());
    EXPECT_EQ(NoteRecoveryStore(f.url).load(), f.state(text));

    store.persist(f.state(text + "!"));
    f.append("{}\n");
    try {
        store.persist(f.state(text + "!?"));
        ADD_FAILURE() << "appended over a foreign write";
    } catch (const ContentDraftError &e) {
        EXPECT_EQ(e.errorCase(), ContentDraftError::conflict);
    }
    EXPECT_TRUE(f.journalBytes().endsWith("{}\n"));

    EXPECT_THROW(store.persist({"/notes/other.md", "base", "x"}), NoteDocumentError);
}

TEST(NoteRecoveryJournal, DiscardRemovesBothFilesAndSucceedsWhenNothingIsStored) {
    JournalFixture f;
    NoteRecoveryStore store(f.url);
    store.discard();
    store.persist(f.state("a"));
    store.persist(f.state("ab", "other baseline"));
    EXPECT_EQ(NoteRecoveryStore(f.url).load(), f.state("ab", "other baseline"));
    store.discard();
    EXPECT_FALSE(QFile::exists(f.url));
    EXPECT_FALSE(QFile::exists(f.journal));
    EXPECT_FALSE(store.load());
    EXPECT_THROW(NoteRecoveryStore("/nonexistent-folder/x.json").load(), VaultError);
}
