#include "knowledge_pages/browser/knowledge_library_catalog.h"

#include "core/hashing.h"
#include "knowledge_pages/browser/knowledge_library_view.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

KnowledgeDraft note(const QString &title, KnowledgeDraft::State state, std::optional<QString> path, double date,
                    const QString &text = {}) {
    KnowledgeDraft d(QUuid::createUuid(), date, title, QString());
    d.state = state;
    d.notePath = path;
    d.text = text;
    return d;
}

LibraryDraftVersion version(const QString &title, double date, const QString &body = {}) {
    LibraryDraftVersion v;
    v.id = QUuid::createUuid();
    v.updatedAt = date;
    v.title = title;
    v.body = body;
    v.publishedMarkdown = QStringLiteral("# ") + title + QStringLiteral("\n\n") + body;
    return v;
}

QStringList ids(const QList<KnowledgeLibraryItem> &items) {
    QStringList out;
    for (const auto &i : items) out << i.id;
    return out;
}

TEST(KnowledgeLibraryCatalog, LinksWorksToTheirNotesOnce) {
    using S = KnowledgeDraft::State;
    const QString root = QStringLiteral("/k/Tessaron/收件箱/");
    // A published work, and an unpublished one whose older version has an excerpt folder.
    LibraryWork published{QUuid::createUuid(), {version("Published", 50)}};
    const KnowledgeDraft publishedNote = note("P note", S::archived, root + "a/笔记.md", 10);
    const KnowledgeDraft duplicatePath = note("P copy", S::archived, root + "a/笔记.md", 11);
    published.versions[0].publication = LibraryDraftPublication{"/k", *publishedNote.notePath, "x"};
    LibraryWork excerpted{QUuid::createUuid(), {version("Old", 5), version("New", 60)}};
    const KnowledgeDraft excerptNote =
        note("E note", S::archived, root + "摘录-" + canonicalString(excerpted.versions[0].id) + "/笔记.md", 70);
    // Not linked: a screenshot folder, another file name, no UUID, an inbox draft, a dangling publication.
    const KnowledgeDraft shot =
        note("shot", S::archived, root + "截图-" + canonicalString(excerpted.versions[0].id) + "/笔记.md", 1);
    const KnowledgeDraft otherName =
        note("other", S::archived, root + "摘录-" + canonicalString(excerpted.versions[0].id) + "/x.md", 2);
    const KnowledgeDraft noUuid = note("nouuid", S::archived, root + "摘录-nope/笔记.md", 3);
    const KnowledgeDraft inbox = note("inbox", S::inbox, *publishedNote.notePath, 99);
    const KnowledgeDraft noPath = note("nopath", S::archived, std::nullopt, 4);
    LibraryWork dangling{QUuid::createUuid(), {version("Dangling", 6)}};
    dangling.versions[0].publication = LibraryDraftPublication{"/k", root + "gone/笔记.md", "y"};

    const QList<KnowledgeDraft> notes{inbox, publishedNote, duplicatePath, excerptNote,
                                      shot,  otherName,     noUuid,        noPath};
    const KnowledgeLibraryCatalog catalog({published, excerpted, dangling}, notes);
    QHash<QString, KnowledgeLibraryItem> byID;
    for (const auto &item : catalog.articles) byID.insert(item.id, item);

    const QString pub = "work:" + canonicalString(published.id), exc = "work:" + canonicalString(excerpted.id),
                  dang = "work:" + canonicalString(dangling.id);
    ASSERT_TRUE(byID.contains(pub) && byID.contains(exc) && byID.contains(dang));
    EXPECT_EQ(byID[pub].note->id, publishedNote.id);
    EXPECT_EQ(byID[exc].note->id, excerptNote.id);
    EXPECT_FALSE(byID[dang].note.has_value());
    for (const auto &d : {duplicatePath, shot, otherName, noUuid, noPath})
        EXPECT_TRUE(byID.contains("note:" + canonicalString(d.id))) << d.title.toStdString();
    for (const auto &d : {publishedNote, excerptNote, inbox})
        EXPECT_FALSE(byID.contains("note:" + canonicalString(d.id))) << d.title.toStdString();
    EXPECT_EQ(catalog.articles.size(), 8);
    EXPECT_EQ(catalog.draftIndex.size(), 3);
    // Newest first; the excerpt note (modified at 70) dates its work after the published one.
    EXPECT_EQ(catalog.articles[0].id, exc);
    EXPECT_EQ(catalog.articles[1].id, pub);
    // Diverged: the recorded fingerprint differs; the excerpt note is compared with what its version publishes.
    EXPECT_TRUE(byID[pub].isDiverged());
    KnowledgeDraft same = excerptNote;
    same.noteFingerprint = core::sha256Hex(excerpted.versions[0].publishedMarkdown.toUtf8());
    KnowledgeLibraryItem item = byID[exc];
    item.note = same;
    EXPECT_FALSE(item.isDiverged());
    item.note->noteFingerprint.reset();
    EXPECT_TRUE(item.isDiverged());
}

TEST(KnowledgeLibraryCatalog, RanksByQueryFilterProjectAndOrder) {
    using S = KnowledgeDraft::State;
    KnowledgeDraft apple = note("apple pie", S::archived, "/k/a.md", 10, "a recipe with apple");
    apple.project = "Food";
    KnowledgeDraft banana = note("Banana 10", S::archived, "/k/b.md", 30, "yellow fruit");
    KnowledgeDraft banana2 = note("banana 9", S::archived, "/k/c.md", 20, "another fruit");
    LibraryWork draft{QUuid::createUuid(), {version("Orchard plan", 40, "apple trees and a plan")}};
    const QList<KnowledgeDraft> notes{apple, banana, banana2};
    const KnowledgeLibraryCatalog catalog({draft}, notes);
    const KnowledgeSearchIndex index(notes, false);
    const auto rank = [&](const QString &q, const QString &project, KnowledgeLibraryFilter f, bool newest) {
        return rankArticles(q, project, f, newest, index, catalog);
    };
    const QString w = "work:" + canonicalString(draft.id), a = "note:" + canonicalString(apple.id),
                  b = "note:" + canonicalString(banana.id), b2 = "note:" + canonicalString(banana2.id);
    using F = KnowledgeLibraryFilter;
    EXPECT_EQ(ids(rank({}, {}, F::all, true)), (QStringList{w, b, b2, a}));
    // Title order compares numbers by value and ignores case.
    EXPECT_EQ(ids(rank({}, {}, F::all, false)), (QStringList{a, b2, b, w}));
    EXPECT_EQ(ids(rank({}, {}, F::drafts, true)), QStringList{w});
    EXPECT_EQ(ids(rank({}, {}, F::archived, true)), (QStringList{b, b2, a}));
    // A project lists only notes of that project, never works.
    EXPECT_EQ(ids(rank({}, "Food", F::all, true)), QStringList{a});
    const auto apples = rank("apple", {}, F::all, true);
    ASSERT_EQ(apples.size(), 2);
    for (const auto &item : apples) {
        EXPECT_TRUE(item.excerpt.has_value());
        EXPECT_GT(item.score, 0);
        EXPECT_EQ(item.draftMatch, item.id == w);
    }
    EXPECT_EQ(rank("apple", {}, F::all, true).first().title().isEmpty(), false);
    EXPECT_TRUE(rank("nothing-like-this", {}, F::all, true).isEmpty());
    std::atomic_bool cancelled{true};
    EXPECT_TRUE(rankArticles({}, {}, F::all, true, index, catalog, &cancelled).isEmpty());
}

TEST(KnowledgeLibraryView, TakesDropsOfUpToTwentyLocalFiles) {
    QList<QUrl> twenty;
    for (int i = 0; i < 20; ++i) twenty << QUrl::fromLocalFile(QStringLiteral("/tmp/n%1.md").arg(i));
    EXPECT_EQ(KnowledgeLibraryView::droppedFiles(twenty).size(), 20);
    QList<QUrl> more = twenty;
    more << QUrl::fromLocalFile(QStringLiteral("/tmp/extra.md"));
    EXPECT_TRUE(KnowledgeLibraryView::droppedFiles(more).isEmpty());
    // Only file URLs are imported from a mixed drop; none at all refuses it.
    EXPECT_EQ(KnowledgeLibraryView::droppedFiles(
                  {QUrl(QStringLiteral("https://example.org/a.md")), QUrl::fromLocalFile(QStringLiteral("/tmp/a.md"))}),
              QStringList{QStringLiteral("/tmp/a.md")});
    EXPECT_TRUE(KnowledgeLibraryView::droppedFiles({QUrl(QStringLiteral("https://example.org/a.md"))}).isEmpty());
    EXPECT_TRUE(KnowledgeLibraryView::droppedFiles({}).isEmpty());
}

} // namespace
