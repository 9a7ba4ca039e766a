#include "knowledge_pages/note_folder_search.h"

#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaron {
namespace {

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// The bound keeps a broken test from hanging; nothing is timed.
bool finished(NoteFolderSearch &search) {
    return QTest::qWaitFor([&] { return !search.running(); }, 120'000);
}

QStringList paths(const QList<KnowledgeSearchIndex::Hit> &hits) {
    QStringList out;
    for (const KnowledgeSearchIndex::Hit &hit : hits) out << hit.draft.notePath.value_or(QStringLiteral("?"));
    return out;
}

// Every kind of note the folder can hold is read and searched by the index's
// rules (folded, every word needed); what the scan never lists (hidden names,
// links, notes over the size bound) stays out, and an unreadable note is
// passed over.
TEST(NoteFolderSearch, FindsWhatTheIndexWouldFindInEveryNoteItLeftOut) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/Knowledge";
    struct Note {
        const char *path;
        QByteArray text;
    };
    const Note notes[] = {
        {"latin.md", "# Harbour\n\nLanterns by the harbour wall.\n"},
        {"deep/er/chinese.md", "# 港口\n\n港口的灯笼在夜里很亮。\n"},
        {"emoji.md", "# Family\n\nThe trip 👨‍👩‍👧‍👦 to the harbour 👍🏽.\n"},
        {"mixed.md", "# مرحبا\n\nشالوم שלום and the harbour.\n"},
        {"accents.md", "# CAFÉ\n\nA café by the ﾊｰﾊﾞｰ harbour.\n"},
        {"LOUD.MD", "# Loud\n\nHARBOUR in capitals.\n"},
        {"long.markdown", "# Long\n\n" + QByteArray(100'000, 'x') + " harbour\n"},
        {".hidden/secret.md", "# Hidden\n\nharbour\n"},
        {".dotted.md", "# Dotted\n\nharbour\n"},
        {"notes.txt", "harbour\n"},
        {"latin1.md", "# Caf\xe9 harbour\n"},
        {"indexed.md", "# Indexed\n\nharbour\n"},
    };
    for (const Note &note : notes) put(root + '/' + note.path, note.text);
    put(root + "/huge.md", "# Huge harbour\n" + QByteArray(NoteFileStore::markdownLimit, 'y'));
    ASSERT_TRUE(QFile::link(root + "/latin.md", root + "/linked.md"));
    QDir().mkpath(temp.path() + "/elsewhere");
    put(temp.path() + "/elsewhere/outside.md", "# Outside\n\nharbour\n");
    ASSERT_TRUE(QFile::link(temp.path() + "/elsewhere", root + "/linked folder"));

    const struct {
        const char *query;
        QStringList found;
    } cases[] = {
        {"harbour", {"LOUD.MD", "accents.md", "emoji.md", "latin.md", "long.markdown", "mixed.md"}},
        {"港口", {"deep/er/chinese.md"}},
        {"灯笼", {"deep/er/chinese.md"}},
        {"cafe", {"accents.md"}},
        {"ハーバー", {"accents.md"}},
        {"👍🏽", {"emoji.md"}},
        {"שלום harbour", {"mixed.md"}},
        {"harbour -lanterns -capitals", {"accents.md", "emoji.md", "long.markdown", "mixed.md"}},
        {"\"harbour wall\"", {"latin.md"}},
        {"nowhere", {}},
    };
    NoteFolderSearch search;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        search.start(root, QString::fromUtf8(c.query), {QDir::cleanPath(root) + "/indexed.md"});
        ASSERT_TRUE(finished(search));
        EXPECT_FALSE(search.stopped());
        QStringList expected;
        for (const QString &path : c.found) expected << QDir::cleanPath(root) + '/' + path;
        QStringList found = paths(search.hits());
        found.sort();
        expected.sort();
        EXPECT_EQ(found, expected);
        // Every note the scan would list, less the indexed one, was read.
        EXPECT_EQ(search.total(), 8);
        EXPECT_EQ(search.searched(), search.total());
        for (const KnowledgeSearchIndex::Hit &hit : search.hits()) {
            EXPECT_EQ(hit.draft.id, NoteDocument::stableID(*hit.draft.notePath)) << "the id the scan gives it";
            EXPECT_FALSE(hit.excerpt.isEmpty());
        }
    }
}

// Hits come best first, as the index orders them: a match in the title
// before one in the text only.
TEST(NoteFolderSearch, HitsComeInTheIndexOrder) {
    QTemporaryDir temp;
    put(temp.path() + "/a.md", "# Notes\n\nSomething about tides.\n");
    put(temp.path() + "/b.md", "# Tides\n\nThe tides today.\n");
    NoteFolderSearch search;
    search.start(temp.path(), QStringLiteral("tides"), {});
    ASSERT_TRUE(finished(search));
    ASSERT_EQ(search.hits().size(), 2);
    EXPECT_TRUE(search.hits()[0].draft.notePath->endsWith("/b.md"));
    EXPECT_GT(search.hits()[0].score, search.hits()[1].score);
}

// Stop keeps what was found so far and says it stopped; new words start
// afresh; an empty query finds nothing and reads nothing.
TEST(NoteFolderSearch, StopKeepsWhatWasFoundAndEmptyWordsReadNothing) {
    QTemporaryDir temp;
    for (int i = 0; i < 3000; ++i)
        put(temp.path() + QStringLiteral("/n%1.md").arg(i, 4, 10, QLatin1Char('0')),
            QStringLiteral("# N%1\n\nkelp forest\n").arg(i, 4, 10, QLatin1Char('0')).toUtf8());
    NoteFolderSearch search;
    int changes = 0;
    QObject::connect(&search, &NoteFolderSearch::changed, [&] { ++changes; });
    search.start(temp.path(), QStringLiteral("kelp"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.searched() > 0 || !search.running(); }, 120'000));
    search.stop();
    EXPECT_FALSE(search.running());
    // Either it ended before the Stop arrived, or it stopped with part of the folder read.
    if (search.stopped()) {
        EXPECT_GE(search.hits().size(), 1);
        EXPECT_EQ(search.hits().size(), search.searched());
    } else {
        EXPECT_EQ(search.hits().size(), 3000);
    }
    const qsizetype kept = search.hits().size();
    QTest::qWait(300);
    EXPECT_EQ(search.hits().size(), kept) << "nothing arrives after Stop";
    EXPECT_GT(changes, 0);

    search.start(temp.path(), QStringLiteral("n0042"), {});
    ASSERT_TRUE(finished(search));
    EXPECT_FALSE(search.stopped());
    EXPECT_EQ(paths(search.hits()), QStringList{QDir::cleanPath(temp.path()) + "/n0042.md"});

    search.start(temp.path(), QStringLiteral("   "), {});
    EXPECT_FALSE(search.running());
    EXPECT_TRUE(search.hits().isEmpty());
    EXPECT_EQ(search.total(), 0);
}

// A folder that is gone finds nothing and ends.
TEST(NoteFolderSearch, AFolderThatIsGoneFindsNothing) {
    QTemporaryDir temp;
    NoteFolderSearch search;
    search.start(temp.path() + "/missing", QStringLiteral("anything"), {});
    ASSERT_TRUE(finished(search));
    EXPECT_TRUE(search.hits().isEmpty());
    EXPECT_EQ(search.total(), 0);
}

} // namespace
} // namespace tessaron
