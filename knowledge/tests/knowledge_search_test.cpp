#include "knowledge/search/knowledge_search_index.h"
#include "localization/l10n.h"
#include "tests/support/wait.h"
#include "knowledge/search/text_folding.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>

using namespace tessaron;

namespace {

QUuid uuid(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

KnowledgeDraft draft(int n, const QString &title, const QString &text = {}, double at = 0) {
    KnowledgeDraft d(uuid(n), at ? at : 1000 + n, title, QString());
    d.text = text;
    return d;
}

QStringList titles(const QList<KnowledgeSearchIndex::Hit> &hits) {
    QStringList out;
    for (const auto &h : hits) out.append(h.draft.title);
    return out;
}

using Index = KnowledgeSearchIndex;

} // namespace

TEST(TextFolding, CaseDiacriticsAndWidthFoldAlike) {
    struct Case {
        QString text;
        QString folded;
    };
    const Case cases[] = {
        {QStringLiteral("Café"), QStringLiteral("cafe")},
        {QStringLiteral("CAFÉ"), QStringLiteral("cafe")},
        {QStringLiteral("Cafe\u0301"), QStringLiteral("cafe")},
        {QStringLiteral("\uFF23\uFF41\uFF46\uFF45"), QStringLiteral("cafe")}, // full-width
        {QStringLiteral("Straße"), QStringLiteral("strasse")},
        {QStringLiteral("数据库 SQL"), QStringLiteral("数据库 sql")},
        {QStringLiteral("ＳＱＬ　数据"), QStringLiteral("sql 数据")},
        {QStringLiteral("ｶﾀｶﾅ"), QStringLiteral("カタカナ")},
        {QStringLiteral("が"), QStringLiteral("か")},
        {QStringLiteral("Ñandú"), QStringLiteral("nandu")},
    };
    for (const auto &c : cases) EXPECT_EQ(foldForSearch(c.text), c.folded) << c.text.toStdString();
}

TEST(TextFolding, WordsFollowIcuBoundaries) {
    EXPECT_EQ(wordsOf(QStringLiteral("Hello, world! 3.5 cats")), (QStringList{"Hello", "world", "3.5", "cats"}));
    const QStringList chinese = wordsOf(QStringLiteral("我们需要学习数据库"));
    // Dictionary segmentation, as this ICU splits it.
    EXPECT_EQ(chinese, (QStringList{"我们", "需要", "学习", "数据", "库"}));
    EXPECT_EQ(chinese.join(QString()), QStringLiteral("我们需要学习数据库"));
}

TEST(KnowledgeSearch, QueryTermsIncludeExcludeAndPhrases) {
    struct Case {
        QString query;
        QStringList included;
    };
    const Case cases[] = {
        {QStringLiteral("-"), {"-"}},
        {QStringLiteral("a-b"), {"a-b"}},
        {QStringLiteral("-word keep"), {"keep"}},
        {QStringLiteral("-\"two words\" \"Exact Phrase\""), {"exact phrase"}},
        {QStringLiteral("Café CAFÉ"), {"cafe", "cafe"}},
        {QStringLiteral("\u0301 x"), {"x"}},
    };
    for (const auto &c : cases) EXPECT_EQ(Index::highlightedTerms(c.query), c.included) << c.query.toStdString();
}

TEST(KnowledgeSearch, RankingTable) {
    KnowledgeDraft cafe = draft(1, QStringLiteral("Café"), QStringLiteral("Notes about a café in Paris"));
    KnowledgeDraft menu = draft(2, QStringLiteral("Menu"), QStringLiteral("The CAFE serves coffee"));
    menu.project = QStringLiteral("Cafe");
    KnowledgeDraft chinese = draft(3, QStringLiteral("数据库索引"), QStringLiteral("数据库的索引结构 B-tree"));
    KnowledgeDraft wide = draft(4, QStringLiteral("ＳＱＬ 笔记"), QStringLiteral("ｓｅｌｅｃｔ from 数据库"));
    wide.textOnly = true;
    KnowledgeDraft other = draft(5, QStringLiteral("Unrelated"), QStringLiteral("nothing here"));
    const Index index({cafe, menu, chinese, wide, other}, false);

    struct Case {
        QString query;
        QStringList titles;
        QList<int> scores;
    };
    const Case cases[] = {
        // title 12 + exact title 12 + body 2 / project 7 + body 2
        {QStringLiteral("cafe"), {"Café", "Menu"}, {26, 9}},
        {QStringLiteral("CAFÉ cafe"), {"Café", "Menu"}, {52, 18}},
        {QStringLiteral("cafe -paris"), {"Menu"}, {9}},
        {QStringLiteral("cafe coffee"), {"Menu"}, {11}},
        {QStringLiteral("数据库"), {"数据库索引", "ＳＱＬ 笔记"}, {14, 2}},
        {QStringLiteral("sql"), {"ＳＱＬ 笔记"}, {12}},
        {QStringLiteral("SELECT"), {"ＳＱＬ 笔记"}, {2}},
        {QStringLiteral("\"b-tree\""), {"数据库索引"}, {2}},
        {QStringLiteral("absent cafe"), {}, {}},
    };
    for (const auto &c : cases) {
        const auto hits = index.search(c.query, std::nullopt, QString(), Index::Kind::all, Index::Order::relevance);
        EXPECT_EQ(titles(hits), c.titles) << c.query.toStdString();
        QList<int> scores;
        for (const auto &h : hits) scores.append(h.score);
        EXPECT_EQ(scores, c.scores) << c.query.toStdString();
    }

    // Empty query: every draft, newest first, score 0, no matched fields.
    const auto all = index.search(QString(), std::nullopt, QString(), Index::Kind::all, Index::Order::relevance);
    EXPECT_EQ(titles(all), (QStringList{"Unrelated", "ＳＱＬ 笔记", "数据库索引", "Menu", "Café"}));
    EXPECT_TRUE(all.first().matchedFields.isEmpty());
    EXPECT_EQ(titles(index.search(QString(), std::nullopt, QString(), Index::Kind::all, Index::Order::oldest)).first(),
              QStringLiteral("Café"));
    // Filters: kind, exact project, state; only exclusions.
    EXPECT_EQ(titles(index.search(QString(), std::nullopt, QString(), Index::Kind::text, Index::Order::newest)),
              QStringList{"ＳＱＬ 笔记"});
    EXPECT_EQ(index.search(QString(), std::nullopt, "cafe", Index::Kind::all, Index::Order::newest).size(), 0);
    EXPECT_EQ(index.search(QString(), std::nullopt, "Cafe", Index::Kind::all, Index::Order::newest).size(), 1);
    EXPECT_EQ(
        index.search(QString(), KnowledgeDraft::State::skipped, {}, Index::Kind::all, Index::Order::newest).size(), 0);
    EXPECT_EQ(index.search("-cafe -数据库", std::nullopt, {}, Index::Kind::all, Index::Order::newest).size(), 1);
    EXPECT_TRUE(
        index.search("cafe", std::nullopt, {}, Index::Kind::all, Index::Order::newest, [] { return true; }).isEmpty());
    // Matched fields in field order.
    const auto menuHit = index.search("cafe", std::nullopt, {}, Index::Kind::all, Index::Order::relevance)[1];
    EXPECT_EQ(menuHit.matchedFields.size(), 2);
}

TEST(KnowledgeSearch, Excerpts) {
    const QString longText = QStringLiteral("# Heading\nIntro **bold** `code` [[Link]] ") + QString(300, u'x') +
                             QStringLiteral(" needle ") + QString(300, u'y');
    struct Case {
        KnowledgeDraft draft;
        QStringList terms;
        QString excerpt;
    };
    KnowledgeDraft withSummary = draft(1, QStringLiteral("T"), longText);
    withSummary.confirmedSummary = QStringLiteral("Summary first");
    const Case cases[] = {
        {draft(1, QStringLiteral("T"), longText),
         {"needle"},
         QStringLiteral("\u2026needle ") + QString(163, u'y') + QStringLiteral("\u2026")},
        {draft(1, QStringLiteral("T"), QStringLiteral("short needle text")),
         {"needle"},
         QStringLiteral("short needle text")},
        {draft(1, QStringLiteral("T"), longText),
         {"absent"},
         QStringLiteral("Heading Intro bold code Link ") + QString(170 - 41, u'x')},
        {withSummary, {"needle"}, withSummary.text.isEmpty() ? QString() : QString()},
        {draft(1, QString(), QString()), {"x"}, QString()},
        {draft(1, QStringLiteral("T"), QStringLiteral("Un café très NOIR, s'il vous plaît")),
         {"noir"},
         QStringLiteral("\u2026café très NOIR, s'il vous plaît")},
        // Inside a word the excerpt begins at the word, never inside the one before.
        {draft(1, QStringLiteral("T"), QStringLiteral("AB quasarx Test quasarlumen")),
         {"quasarlumen"},
         QStringLiteral("\u2026Test quasarlumen")},
        {draft(1, QStringLiteral("T"),
               QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                              "e\u0301e\u0301e\u0301e\u0301cafe")),
         {"cafe"},
         QStringLiteral(
             "\u2026e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301cafe")},
    };
    for (const auto &c : cases) {
        if (!c.draft.confirmedSummary.isEmpty()) {
            // The summary is looked at first, even when only the text matches.
            EXPECT_TRUE(knowledgeExcerpt(c.draft, c.terms).contains(QStringLiteral("needle")));
            EXPECT_EQ(knowledgeExcerpt(c.draft, {"absent"}), QStringLiteral("Summary first"));
            continue;
        }
        EXPECT_EQ(knowledgeExcerpt(c.draft, c.terms), c.excerpt) << c.draft.text.left(30).toStdString();
    }
    // A search that leaves excerpts to the caller finds the same hits; the excerpt asked later is the same.
    const Index index(
        {draft(1, QStringLiteral("T"), longText), draft(2, QStringLiteral("U"), QStringLiteral("needle"))}, false);
    const auto full = index.search(QStringLiteral("needle"), std::nullopt, {}, Index::Kind::all, Index::Order::newest);
    const auto bare =
        index.search(QStringLiteral("needle"), std::nullopt, {}, Index::Kind::all, Index::Order::newest, {}, false);
    ASSERT_EQ(bare.size(), full.size());
    for (qsizetype i = 0; i < bare.size(); ++i) {
        EXPECT_EQ(bare[i].id(), full[i].id());
        EXPECT_TRUE(bare[i].excerpt.isEmpty());
        EXPECT_EQ(knowledgeExcerpt(bare[i].draft, Index::highlightedTerms(QStringLiteral("needle"))), full[i].excerpt);
    }
}

// A line wrapped by hand between two Chinese characters is no break to
// the search: the word split there is found, ranked and quoted whole. Breaks
// that mean something (between Latin words, after a heading, a hard break,
// in code) still part the words on either side.
TEST(KnowledgeSearch, WordsWrappedBetweenChineseCharactersAreFoundWhole) {
    struct Case {
        const char *name;
        QString text;
        QString query;
        bool found;
        QString excerpt;
    };
    const Case cases[] = {
        {"wrapped", QStringLiteral("我们的数据\n库需要每周备份一次"), QStringLiteral("数据库"), true,
         QStringLiteral("我们的数据库需要每周备份一次")},
        {"CR LF and blanks", QStringLiteral("我们的数据 \r\n  库需要备份"), QStringLiteral("数据库"), true,
         QStringLiteral("我们的数据库需要备份")},
        {"fullwidth query", QStringLiteral("用ＳＱＬ查\n询数据"), QStringLiteral("sql查询"), true,
         QStringLiteral("用ＳＱＬ查询数据")},
        {"as a phrase", QStringLiteral("每周\n备份一次"), QStringLiteral("\"周备份\""), true,
         QStringLiteral("每周备份一次")},
        {"Latin words stay apart", QStringLiteral("the data\nbase"), QStringLiteral("database"), false, {}},
        {"Chinese then Latin", QStringLiteral("数据\nbase"), QStringLiteral("数据base"), false, {}},
        {"heading and text", QStringLiteral("# 数据\n库存"), QStringLiteral("数据库"), false, {}},
        {"hard break", QStringLiteral("数据  \n库"), QStringLiteral("数据库"), false, {}},
        {"code block", QStringLiteral("```\n数据\n库\n```"), QStringLiteral("数据库"), false, {}},
    };
    for (const Case &c : cases) {
        const Index index({draft(1, QStringLiteral("T"), c.text)}, true);
        const auto hits = index.search(c.query, std::nullopt, {}, Index::Kind::all, Index::Order::relevance);
        ASSERT_EQ(hits.size(), c.found ? 1 : 0) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(hits[0].score, 2) << c.name;
        EXPECT_EQ(hits[0].excerpt, c.excerpt) << c.name;
        EXPECT_EQ(knowledgeExcerpt(hits[0].draft, Index::highlightedTerms(c.query)), c.excerpt) << c.name;
    }
    // The words that relate items are those of the joined text.
    EXPECT_EQ(knowledgeWordsOf(draft(1, QStringLiteral("标题"), QStringLiteral("学\n习"))),
              (QSet<QString>{QStringLiteral("标题"), QStringLiteral("学习")}));
}

TEST(KnowledgeSearch, TermsAreFoundAtEveryOffset) {
    // Texts of every length around the scanner's block of units, each holding
    // the term at one offset or only a near miss there (the same first and
    // last letter, a different middle); a near miss may also come first.
    const QStringList terms = {"q", "qz", "qaz", "quartz", "quadrilateralsz", "x𝄞y"};
    for (const QString &term : terms) {
        QList<KnowledgeDraft> drafts;
        QSet<QUuid> expected;
        QHash<QUuid, QString> excerpts;
        int n = 0;
        for (qsizetype length = term.size(); length <= 40; ++length) {
            for (qsizetype at = 0; at + term.size() <= length; ++at) {
                const QString before(at, u'b'), after(length - at - term.size(), u'b');
                KnowledgeDraft hit = draft(++n, QStringLiteral("T"), before + term + after);
                expected.insert(hit.id);
                excerpts.insert(hit.id,
                                (at > 12 ? QStringLiteral("\u2026") + hit.text.mid(at - 12) : hit.text).left(171));
                drafts.append(hit);
                if (term.size() > 2) {
                    QString miss = term;
                    if (miss[miss.size() - 2].isSurrogate())
                        miss = term.first(1) + QString(term.size() - 2, u'b') + term.last(1);
                    else
                        miss[miss.size() - 2] = u'b';
                    drafts.append(draft(++n, QStringLiteral("T"), before + miss + after));
                    if (at + 2 * term.size() <= length) {
                        KnowledgeDraft late =
                            draft(++n, QStringLiteral("T"), before + miss + term + after.mid(term.size()));
                        expected.insert(late.id);
                        drafts.append(late);
                    }
                } else {
                    drafts.append(draft(++n, QStringLiteral("T"), before + QString(term.size(), u'z') + after));
                }
            }
        }
        const Index index(drafts, false);
        QSet<QUuid> found;
        for (const auto &hit : index.search(term, std::nullopt, {}, Index::Kind::all, Index::Order::newest)) {
            found.insert(hit.id());
            if (excerpts.contains(hit.id())) {
                EXPECT_EQ(hit.excerpt, excerpts.value(hit.id())) << hit.draft.text.toStdString();
            }
        }
        EXPECT_EQ(found, expected) << term.toStdString();
        // Excluding the term leaves exactly the others.
        const auto rest =
            index.search(QStringLiteral("-") + term, std::nullopt, {}, Index::Kind::all, Index::Order::newest);
        EXPECT_EQ(rest.size(), drafts.size() - expected.size()) << term.toStdString();
    }
}

TEST(KnowledgeSearch, WordsAndWikiLinks) {
    KnowledgeDraft d =
        draft(1, QStringLiteral("The Database"), QStringLiteral("a x 42 database 我们 数据库 with CAFÉ"));
    const QSet<QString> words = knowledgeWordsOf(d);
    EXPECT_TRUE(words.contains("database"));
    EXPECT_TRUE(words.contains("数据"));
    EXPECT_TRUE(words.contains("cafe"));
    for (const char *absent : {"the", "with", "a", "x", "42", "我们"}) EXPECT_FALSE(words.contains(absent)) << absent;

    const QSet<QString> links = knowledgeWikiLinksOf(
        QStringLiteral("See [[Target Note|alias]] and [[Other#Part]] and [[ Spaced ]].\n\n`[[InCode]]`\n\n"
                       "```\n[[InBlock]]\n```\n"));
    EXPECT_EQ(links, (QSet<QString>{"target note", "other", "spaced"}));
    EXPECT_TRUE(knowledgeWikiLinksOf(QStringLiteral("no links")).isEmpty());
}

// An index updated from the previous one answers exactly as one built afresh:
// changed, added, removed and reordered items, and a change of the title
// counts that relations read.
TEST(KnowledgeSearch, UpdatedIndexAnswersAsARebuiltOne) {
    KnowledgeDraft a = draft(1, QStringLiteral("Alpha"), QStringLiteral("lantern harbour ledger [[Beta]]"));
    KnowledgeDraft b = draft(2, QStringLiteral("Beta"), QStringLiteral("orchard compass [[Alpha]]"));
    KnowledgeDraft c = draft(3, QStringLiteral("Gamma"), QStringLiteral("lantern quarry tide"));
    KnowledgeDraft d = draft(4, QStringLiteral("Delta"), QStringLiteral("granite ember"));
    const Index before({a, b, c, d}, true);

    KnowledgeDraft b2 = b;
    b2.text = QStringLiteral("saffron vellum lantern [[Gamma]]");
    b2.revision += 1;
    KnowledgeDraft d2 = d;
    d2.title = QStringLiteral("Gamma"); // only the title changed
    KnowledgeDraft e = draft(5, QStringLiteral("Epsilon"), QStringLiteral("lantern meridian"));
    const QList<KnowledgeDraft> after = {e, d2, b2, a};
    const Index updated(after, true, before);
    const Index rebuilt(after, true);
    ASSERT_EQ(updated.size(), rebuilt.size());
    EXPECT_EQ(updated.titleCounts(), rebuilt.titleCounts());

    const auto ids = [](const QList<Index::Hit> &hits) {
        QList<std::pair<QUuid, int>> out;
        for (const auto &h : hits) out.append({h.id(), h.score});
        return out;
    };
    for (const char *query : {"lantern", "orchard", "saffron", "gamma", "quarry", "-lantern", ""})
        for (Index::Order order : {Index::Order::relevance, Index::Order::newest})
            EXPECT_EQ(ids(updated.search(QString::fromUtf8(query), std::nullopt, {}, Index::Kind::all, order)),
                      ids(rebuilt.search(QString::fromUtf8(query), std::nullopt, {}, Index::Kind::all, order)))
                << query;
    for (const KnowledgeDraft &item : after) {
        QList<QUuid> fromUpdated, fromRebuilt;
        for (const auto &r : updated.related(item.id, 10)) fromUpdated.append(r.id());
        for (const auto &r : rebuilt.related(item.id, 10)) fromRebuilt.append(r.id());
        EXPECT_EQ(fromUpdated, fromRebuilt) << item.title.toStdString();
    }
    // An index without relations does not lend its entries to one with them.
    const Index plain({a, b}, false);
    const Index withRelations({a, b}, true, plain);
    EXPECT_FALSE(withRelations.related(a.id, 10).isEmpty());
}

TEST(KnowledgeSearch, RelatedItems) {
    KnowledgeDraft source = draft(1, QStringLiteral("Alpha"), QStringLiteral("Links to [[Beta]] here"));
    source.project = QStringLiteral("Projét");
    KnowledgeDraft beta = draft(2, QStringLiteral("Beta"), QStringLiteral("Back to [[alpha]]"));
    KnowledgeDraft dupA = draft(3, QStringLiteral("D1"), QStringLiteral("  the same long text of twenty+ chars "));
    KnowledgeDraft dupB = draft(4, QStringLiteral("D2"), QStringLiteral("the same long text of twenty+ chars\n"));
    KnowledgeDraft sameProject = draft(5, QStringLiteral("P"), QString());
    sameProject.project = QStringLiteral("PROJET");
    KnowledgeDraft skipped = draft(6, QStringLiteral("S"), QStringLiteral("[[Alpha]]"));
    skipped.state = KnowledgeDraft::State::skipped;
    KnowledgeDraft shared =
        draft(7, QStringLiteral("Words"),
              QStringLiteral("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima"));
    KnowledgeDraft sharedToo =
        draft(8, QStringLiteral("More"),
              QStringLiteral("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima"));
    KnowledgeDraft twin1 = draft(9, QStringLiteral("Twin"), QStringLiteral("[[Shared]]"));
    KnowledgeDraft twin2 = draft(10, QStringLiteral("Shared"), QString());
    KnowledgeDraft twin3 = draft(11, QStringLiteral("Shared"), QString());
    const Index index({source, beta, dupA, dupB, sameProject, skipped, shared, sharedToo, twin1, twin2, twin3}, true);

    const auto fromSource = index.related(source.id, 10);
    ASSERT_EQ(fromSource.size(), 2);
    EXPECT_EQ(fromSource[0].draft.id, beta.id);
    // Linked both ways, one reference; "alpha" and "beta" are shared words too.
    EXPECT_EQ(fromSource[0].kinds,
              (QList<Index::RelationKind>{Index::RelationKind::reference, Index::RelationKind::keyword}));
    EXPECT_EQ(fromSource[1].kinds, QList<Index::RelationKind>{Index::RelationKind::project});
    EXPECT_TRUE(fromSource[1].reasons[0].endsWith(QStringLiteral("PROJET")));

    const auto fromDup = index.related(dupA.id, 10);
    ASSERT_EQ(fromDup.size(), 1);
    EXPECT_EQ(fromDup[0].kinds.first(), Index::RelationKind::duplicate);

    const auto fromWords = index.related(shared.id, 10);
    ASSERT_FALSE(fromWords.isEmpty());
    EXPECT_EQ(fromWords[0].draft.id, sharedToo.id);
    EXPECT_EQ(fromWords[0].kinds.last(), Index::RelationKind::keyword);
    // The words are listed as the interface language lists them.
    const QString separator =
        L10n::languageID().startsWith(QLatin1String("zh")) ? QStringLiteral("、") : QStringLiteral(", ");
    EXPECT_TRUE(fromWords[0].reasons.last().endsWith(
        QStringList{QStringLiteral("charlie"), QStringLiteral("foxtrot"), QStringLiteral("juliet")}.join(separator)))
        << fromWords[0].reasons.last().toStdString();

    EXPECT_TRUE(index.related(twin1.id, 10).isEmpty());    // a title two items share is no reference
    EXPECT_FALSE(index.related(skipped.id, 10).isEmpty()); // a skipped source still has relations
    EXPECT_TRUE(index.related(source.id, 0).isEmpty());
    EXPECT_TRUE(index.related(uuid(99), 5).isEmpty());

    const Index none = index.restricted({});
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.titleCounts().value(QStringLiteral("shared")), 2);
}

TEST(KnowledgeSearch, LargeIndexAnswersAsItsItemsOneByOne) {
    // Enough items that the scan and the excerpts are split over threads.
    QList<KnowledgeDraft> drafts;
    const QStringList words = {QStringLiteral("lantern"), QStringLiteral("harbour"), QStringLiteral("数据库"),
                               QStringLiteral("Émile"), QStringLiteral("quarry")};
    for (int n = 0; n < 2600; ++n) {
        QString text;
        for (int w = 0; w < 5; ++w)
            if ((n >> w) & 1) text += words[w] + QLatin1Char(' ');
        // Equal dates in runs of seven, so ties fall to the identifier.
        drafts.append(draft(n, QStringLiteral("Item %1").arg(n % 97), text + QStringLiteral("tail"), 1000 + n / 7));
    }
    const Index index(drafts, false);
    for (const char *query : {"lantern", "emile -quarry", "数据", "item 5", "e"}) {
        QList<std::tuple<double, int, QString, Index::Hit>> expected;
        for (const KnowledgeDraft &d : drafts)
            for (const auto &hit :
                 Index({d}, false)
                     .search(QString::fromUtf8(query), std::nullopt, {}, Index::Kind::all, Index::Order::relevance))
                expected.append({d.capturedAt, hit.score, d.id.toString(), hit});
        std::stable_sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) {
            if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
            if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
            return std::get<2>(a) < std::get<2>(b);
        });
        const auto hits =
            index.search(QString::fromUtf8(query), std::nullopt, {}, Index::Kind::all, Index::Order::relevance);
        ASSERT_EQ(hits.size(), expected.size()) << query;
        for (qsizetype i = 0; i < hits.size(); ++i) {
            const Index::Hit &want = std::get<3>(expected[i]);
            ASSERT_EQ(hits[i].id(), want.id()) << query << " at " << i;
            EXPECT_EQ(hits[i].score, want.score);
            EXPECT_EQ(hits[i].excerpt, want.excerpt);
            EXPECT_EQ(hits[i].matchedFields, want.matchedFields);
        }
    }
    // A search cancelled part way gives nothing rather than part of the answer.
    std::atomic_int asked = 0;
    EXPECT_TRUE(index
                    .search(QStringLiteral("lantern"), std::nullopt, {}, Index::Kind::all, Index::Order::relevance,
                            [&] { return ++asked > 100; })
                    .isEmpty());
}

// Indexes built and searched as jobs of the global pool while every thread of
// that pool is such a job (two threads on a two-core machine): their pieces
// must not queue behind the jobs that wait for them.
TEST(KnowledgeSearch, JobsOfAFullPoolBuildAndSearchTheirIndexes) {
    QList<KnowledgeDraft> drafts;
    for (int n = 0; n < 3000; ++n)
        drafts.append(draft(n, QStringLiteral("Note %1").arg(n), QStringLiteral("harbour lantern %1").arg(n)));
    QThreadPool &pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(2);
    QList<QFuture<qsizetype>> jobs;
    for (int i = 0; i < 2; ++i)
        jobs << QtConcurrent::run([&drafts] {
            // Every piece that splits: a whole build, a rebuild of many changed
            // items, a broad search with excerpts and the related notes.
            const Index first(drafts, true);
            QList<KnowledgeDraft> changed = drafts;
            for (qsizetype n = 0; n < changed.size(); n += 2) changed[n].text += QStringLiteral(" beacon");
            const Index index(changed, true, first);
            if (index.related(changed[0].id, 4).isEmpty()) return qsizetype(0);
            return index.search(QStringLiteral("lantern"), std::nullopt, {}, Index::Kind::all, Index::Order::relevance)
                .size();
        });
    const bool done = tessaron::testing::waitUntil(
        [&] {
            return std::all_of(jobs.begin(), jobs.end(), [](const QFuture<qsizetype> &f) { return f.isFinished(); });
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(done) << "the jobs wait for pieces that never run";
    for (QFuture<qsizetype> &job : jobs) EXPECT_GT(job.result(), 0);
    pool.setMaxThreadCount(threads);
}
