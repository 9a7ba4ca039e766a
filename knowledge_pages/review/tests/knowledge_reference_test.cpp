// References for AI questions: which items may be referenced, the labelled
// text block and its cut, the catalog's order and search, and where an item
// was reused.
#include "knowledge_pages/review/knowledge_reference.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "knowledge_pages/review/knowledge_storage_notice.h"

#include "core/hashing.h"
#include "core/json_coding.h"

#include "appearance/shared_view_styles.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <utility>

using namespace tessaron;

namespace {

KnowledgeDraft draft(const QString &title, const QString &text, ReferenceDate at = 1000,
                     KnowledgeDraft::State state = KnowledgeDraft::State::inbox) {
    KnowledgeDraft d(QUuid::createUuid(), at, title, QString());
    d.text = text;
    d.state = state;
    d.recognition = KnowledgeDraft::Recognition::ready;
    return d;
}

int errorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const KnowledgeReferenceError &e) {
        return e.kind();
    }
    return 0;
}

} // namespace

TEST(KnowledgeReferencePlan, RefusesWhatMayNotBeReferenced) {
    const KnowledgeDraft ok = draft("A", " x ");
    KnowledgeDraft pending = draft("P", "text"), skipped = draft("S", "text"), unreadable = draft("U", "text"),
                   blank = draft("B", " \n\t "), failed = draft("F", "text");
    pending.recognition = KnowledgeDraft::Recognition::pending;
    skipped.state = KnowledgeDraft::State::skipped;
    unreadable.noteReadError = QStringLiteral("gone");
    failed.recognition = KnowledgeDraft::Recognition::failed;
    KnowledgeDraft copy = ok;
    copy.title = QStringLiteral("other");
    const auto noText = KnowledgeReferenceError::noText;
    const QList<std::pair<QList<KnowledgeDraft>, int>> cases{
        {{}, noText},
        {{ok, draft("2", "t"), draft("3", "t"), draft("4", "t")}, noText},
        {{ok, draft("2", "t"), draft("3", "t")}, 0},
        {{ok, copy}, noText},
        {{pending}, noText},
        {{skipped}, noText},
        {{unreadable}, noText},
        {{blank}, noText},
        {{failed}, 0},
    };
    for (const auto &[drafts, expected] : cases)
        EXPECT_EQ(errorOf([&] { KnowledgeReferencePlan::make(drafts); }), expected) << drafts.size();
}

TEST(KnowledgeReferencePlan, TextBlockPartsAndTheCutAt8000Characters) {
    KnowledgeDraft d = draft("Title", " x ");
    const QString block = KnowledgeReferencePlan::referenceText(d);
    const QStringList parts = block.split(QStringLiteral("\n\n"));
    ASSERT_EQ(parts.size(), 4) << block.toStdString(); // material, collected, state, body
    EXPECT_EQ(parts[0], "Material: Title");
    EXPECT_EQ(parts[2], "In the inbox");
    EXPECT_EQ(parts[3], "Text:  x ");
    d.state = KnowledgeDraft::State::archived;
    d.noteFingerprint = QStringLiteral("f");
    d.recognition = KnowledgeDraft::Recognition::failed;
    d.source = QStringLiteral("web");
    EXPECT_EQ(KnowledgeReferencePlan::referenceText(d).split(QStringLiteral("\n\n")).size(), 6);

    const KnowledgeDraft probe = draft("T", "x");
    const int overhead = userCharacterCount(KnowledgeReferencePlan::referenceText(probe)) - 1;
    const KnowledgeDraft exact = draft("T", QString(8000 - overhead, u'é'));
    const auto whole = KnowledgeReferencePlan::make({exact});
    EXPECT_FALSE(whole.truncated);
    EXPECT_FALSE(whole.references[0].sourceTruncated);
    EXPECT_FALSE(whole.references[0].retainedText);

    const KnowledgeDraft over = draft("T", QString(8001 - overhead, u'é'));
    const auto cut = KnowledgeReferencePlan::make({over});
    EXPECT_TRUE(cut.truncated);
    const auto &context = cut.references[0];
    EXPECT_TRUE(context.sourceTruncated);
    EXPECT_EQ(userCharacterCount(context.text), 8000);
    const QString all = KnowledgeReferencePlan::referenceText(over);
    EXPECT_EQ(context.retainedText, all);
    EXPECT_EQ(context.retainedDigest, core::sha256Hex(all.toUtf8()));
    EXPECT_EQ(context.knowledgeID, over.id);
    EXPECT_FALSE(context.workID);
    EXPECT_NE(KnowledgeReferencePlan::make({over}).references[0].id, context.id);

    EXPECT_EQ(errorOf([] { KnowledgeReferencePlan::make({draft("T", QString(2'000'001, u'a'))}); }),
              KnowledgeReferenceError::tooLarge);
}

TEST(KnowledgeReferencePlan, IsCurrentOnlyWhileTheDraftsAreUnchanged) {
    const KnowledgeDraft a = draft("A", "text"), b = draft("B", "more");
    const auto plan = KnowledgeReferencePlan::make({a, b});
    WorkspaceSnapshot snapshot;
    EXPECT_FALSE(plan.isCurrent(snapshot));
    snapshot.drafts = {b, a};
    EXPECT_TRUE(plan.isCurrent(snapshot));
    KnowledgeDraft changed = a;
    changed.revision += 1;
    snapshot.drafts = {b, changed};
    EXPECT_FALSE(plan.isCurrent(snapshot));
    snapshot.drafts = {b};
    EXPECT_FALSE(plan.isCurrent(snapshot));
}

TEST(KnowledgeReferenceCatalog, ListsEligibleMaterialNewestFirstAndSearchesIt) {
    const KnowledgeDraft archived = draft("Filed note", "apples and pears", 300, KnowledgeDraft::State::archived);
    const KnowledgeDraft inbox = draft("Inbox item", "apples only", 200);
    KnowledgeDraft skipped = draft("Skipped", "apples", 500);
    skipped.state = KnowledgeDraft::State::skipped;
    KnowledgeReferenceWork published{
        QUuid::createUuid(), QUuid::createUuid(), "Article", "apples essay", 400, archived.id, false};
    KnowledgeReferenceWork alone{QUuid::createUuid(), std::nullopt, "Draft", "pears", 200, std::nullopt, true};
    KnowledgeReferenceWork blank{QUuid::createUuid(), std::nullopt, "Blank", "  ", 900, std::nullopt, true};

    const KnowledgeReferenceCatalog catalog({archived, inbox, skipped}, {published, alone, blank});
    QStringList ids;
    for (const auto &source : catalog.sources()) ids << source.id();
    // The published work is represented by its unchanged note; equal dates: notes first.
    const QString inboxID = "note:" + core::uuidString(inbox.id), aloneID = "work:" + core::uuidString(alone.versionID);
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[0], "note:" + core::uuidString(archived.id));
    EXPECT_EQ(QStringList(ids.mid(1)), (QStringList{std::min(inboxID, aloneID), std::max(inboxID, aloneID)}));
    EXPECT_EQ(catalog.sources()[0].kindLabel(), QStringLiteral("Note"));

    published.differsFromNote = true;
    const KnowledgeReferenceCatalog both({archived, inbox}, {published});
    EXPECT_EQ(both.sources().size(), 3);
    EXPECT_EQ(both.sources()[0].id(), "work:" + core::uuidString(*published.workID));
    EXPECT_EQ(both.sources()[0].chatContext().workID, published.workID);
    EXPECT_FALSE(both.sources()[0].chatContext().knowledgeID);

    QStringList titles;
    for (const auto &hit : catalog.search(QStringLiteral("apples"))) titles << hit.source.title();
    EXPECT_TRUE(titles.contains("Filed note") && titles.contains("Inbox item")) << titles.join(",").toStdString();
    EXPECT_FALSE(titles.contains("Skipped"));
    EXPECT_TRUE(KnowledgeReferenceCatalog().search(QStringLiteral("apples")).isEmpty());
}

TEST(KnowledgeReuse, ConversationsByTurnsNewestFirstAndWorksBySource) {
    const QUuid item = QUuid::createUuid();
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const QList<KnowledgeReferenceHooks::Conversation> conversations{
        {QUuid::createUuid(), "older", t.addSecs(-10), {item}},
        {QUuid::createUuid(), "unrelated", t, {QUuid::createUuid()}},
        {QUuid::createUuid(), "tie-first", t, {item}},
        {QUuid::createUuid(), "tie-second", t, {item, QUuid::createUuid()}},
    };
    QStringList titles;
    for (const auto &c : KnowledgeReuseView::reusingConversations(conversations, item)) titles << c.title;
    EXPECT_EQ(titles, (QStringList{"tie-first", "tie-second", "older"}));
    const QList<KnowledgeReferenceHooks::Work> works{{QUuid::createUuid(), "a", {item}},
                                                     {QUuid::createUuid(), "b", {}}};
    ASSERT_EQ(KnowledgeReuseView::reusingWorks(works, item).size(), 1);
    EXPECT_EQ(KnowledgeReuseView::reusingWorks(works, item)[0].title, "a");
}

// Each section reads the table it was made with: two sections over different
// tables keep their own counts and openers, a change told by the table's
// notifier is shown, and a table without the chat or the studio lists nothing.
TEST(KnowledgeReuse, ASectionReadsAndOpensThroughTheTableItWasGiven) {
    const QUuid item = QUuid::createUuid();
    const QUuid conversation = QUuid::createUuid(), work = QUuid::createUuid();
    QList<KnowledgeReferenceHooks::Conversation> stored{
        {conversation, "Asked about it", QDateTime::currentDateTimeUtc(), {item}}};
    KnowledgeReferenceNotifier notifier;
    QList<QUuid> openedConversations, openedWorks;
    int reloads = 0;
    KnowledgeReferenceHooks full;
    full.notifier = &notifier;
    full.conversations = [&] { return stored; };
    full.works = [&] { return QList<KnowledgeReferenceHooks::Work>{{work, "Written from it", {item}}}; };
    full.openConversation = [&](const QUuid &id) { openedConversations << id; };
    full.openWork = [&](const QUuid &id) { openedWorks << id; };
    full.reloadWorks = [&] { ++reloads; };
    KnowledgeReferenceHooks chatOnly;
    chatOnly.conversations = full.conversations;

    KnowledgeReuseView withBoth(item, full), withChat(item, chatOnly), withNothing(item, {});
    EXPECT_EQ(std::pair(withBoth.conversationCount(), withBoth.workCount()), std::pair(1, 1));
    EXPECT_EQ(std::pair(withChat.conversationCount(), withChat.workCount()), std::pair(1, 0));
    EXPECT_EQ(std::pair(withNothing.conversationCount(), withNothing.workCount()), std::pair(0, 0));

    auto entry = [](KnowledgeReuseView &view, const QString &title) -> QPushButton * {
        for (QPushButton *button : view.findChildren<QPushButton *>())
            if (button->toolTip() == title) return button;
        return nullptr;
    };
    ASSERT_NE(entry(withBoth, "Asked about it"), nullptr);
    ASSERT_NE(entry(withBoth, "Written from it"), nullptr);
    entry(withBoth, "Asked about it")->click();
    entry(withBoth, "Written from it")->click();
    EXPECT_EQ(openedConversations, QList<QUuid>{conversation});
    EXPECT_EQ(openedWorks, QList<QUuid>{work});
    // The chat-only table has no opener: its entry does nothing.
    ASSERT_NE(entry(withChat, "Asked about it"), nullptr);
    entry(withChat, "Asked about it")->click();
    EXPECT_EQ(openedConversations.size(), 1);

    // Shown once, the studio's works are loaded again once.
    withBoth.show();
    withBoth.hide();
    withBoth.show();
    EXPECT_EQ(reloads, 1);

    // Only the section on the notifying table hears of a new conversation.
    stored << KnowledgeReferenceHooks::Conversation{
        QUuid::createUuid(), "Asked again", QDateTime::currentDateTimeUtc(), {item}};
    emit notifier.changed();
    EXPECT_EQ(withBoth.conversationCount(), 2);
    EXPECT_EQ(withChat.conversationCount(), 1);
}

TEST(KnowledgeStorageNotice, CountsEveryIssueListsFiftyAndShowsTheFile) {
    QWidget host;
    auto *notice = new KnowledgeStorageNotice(&host);
    host.resize(520, 300);
    host.show();
    notice->setIssues({});
    EXPECT_FALSE(notice->isVisible()) << "no issues, no notice";
    QList<KnowledgeStorageIssue> issues;
    for (int i = 0; i < 70; ++i) issues << KnowledgeStorageIssue{QStringLiteral("/tmp/notes/n%1.json").arg(i), "bad"};
    notice->setIssues(issues);
    ASSERT_TRUE(notice->disclosure());
    EXPECT_TRUE(notice->disclosure()->isVisible());
    EXPECT_FALSE(notice->disclosure()->isExpanded());
    EXPECT_TRUE(notice->disclosure()->row()->text().contains("70"));
    QStringList revealed;
    KnowledgeStorageNotice::reveal() = [&](const QString &path) { revealed << path; };
    const auto buttons = notice->findChildren<QPushButton *>();
    QList<QPushButton *> show;
    for (QPushButton *b : buttons)
        if (b != notice->disclosure()->row()) show << b;
    ASSERT_EQ(show.size(), KnowledgeStorageNotice::listedLimit);
    show.first()->click();
    EXPECT_EQ(revealed, QStringList{"/tmp/notes/n0.json"});
    notice->disclosure()->setExpanded(true);
    notice->resize(520, 260);
    host.grab().save(QDir::currentPath() + "/storage-notice.png");
}
