// The home page's recent list from fixtures: merging pictures with their
// notes, what is left out, ordering, filtering and the session's selection.
#include "workspace/home/workspace_recent_item.h"
#include "core/json_coding.h"
#include "workspace/home/workspace_recent_session.h"

#include "knowledge/store/workspace_snapshot.h"

#include <gtest/gtest.h>

using namespace tessaron;
using Kind = WorkspaceRecentItem::Kind;

namespace {

QUuid uuid(int n) {
    return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

KnowledgeDraft draft(int n, ReferenceDate captured, const QString &title, const QString &text = {}) {
    KnowledgeDraft d(uuid(n), captured, title, QStringLiteral("src"));
    d.text = text;
    return d;
}

HomePicture picture(int n, ReferenceDate created, std::optional<int> note = std::nullopt, const QString &ocr = {}) {
    HomePicture p;
    p.entry.id = uuid(n);
    p.entry.createdAt = core::fromReferenceSeconds(created);
    p.entry.title = QStringLiteral("Picture %1").arg(n);
    p.entry.ocr = ocr;
    if (note) p.entry.knowledgeID = uuid(*note);
    return p;
}

QStringList ids(const std::vector<WorkspaceRecentItem> &items) {
    QStringList out;
    for (const WorkspaceRecentItem &item : items) out.append(item.id);
    return out;
}

QString pid(int n) {
    return QStringLiteral("picture:") + canonicalString(uuid(n));
}
QString nid(int n) {
    return QStringLiteral("note:") + canonicalString(uuid(n));
}
QString cid(int n) {
    return QStringLiteral("card:") + canonicalString(uuid(n));
}

TEST(RecentItems, MergesPicturesWithTheirNotesAndLeavesOutHiddenMaterial) {
    WorkspaceSnapshot snapshot;
    KnowledgeDraft linked = draft(1, 100, QStringLiteral("Invoice note"), QStringLiteral("total 42 café"));
    linked.project = QStringLiteral("Taxes");
    linked.noteModifiedAt = 500; // edited after the capture: the row takes the later date
    KnowledgeDraft skipped = draft(2, 300, QStringLiteral("Skipped"));
    skipped.state = KnowledgeDraft::State::skipped;
    KnowledgeDraft hiddenPath = draft(3, 310, QStringLiteral("Hidden"));
    hiddenPath.notePath = QStringLiteral("/k/notes/./a//hidden.md");
    KnowledgeDraft trashed = draft(4, 320, QStringLiteral("Trashed"));
    KnowledgeDraft vaultBound = draft(5, 330, QStringLiteral("Vault bound"));
    KnowledgeDraft unreadable = draft(6, 200, QStringLiteral("Unreadable"), QStringLiteral("secret words"));
    unreadable.noteReadError = QStringLiteral("cannot read");
    unreadable.project = QStringLiteral("Alpha");
    snapshot.drafts = {linked, skipped, hiddenPath, trashed, vaultBound, unreadable};
    snapshot.hiddenNotePaths = QStringList{QStringLiteral("/k/notes/a/hidden.md")};
    snapshot.deletedCaptures = QList<DeletedCapture>{DeletedCapture{trashed, 0, std::nullopt, false}};

    HomePicture deleted = picture(13, 900);
    deleted.entry.deletedAt = core::fromReferenceSeconds(901);
    HomePicture inVault = picture(14, 900);
    inVault.entry.vaultTransferID = uuid(99);
    const std::vector<HomePicture> pictures = {picture(11, 150, 1), picture(12, 400, 2), deleted, inVault,
                                               picture(15, 250, 5), picture(16, 50, 3)};
    HomeCard card{uuid(21), QStringLiteral("Card"), 500, {}, std::nullopt};

    const auto items = WorkspaceRecentItem::recentItems(snapshot, pictures, {card}, {uuid(5)}, 24);
    // At the same date a card precedes a picture ("card:" < "picture:").
    EXPECT_EQ(ids(items), (QStringList{cid(21), pid(11), nid(6)}));
    const WorkspaceRecentItem &row = items[1];
    EXPECT_EQ(row.date, 500);
    ASSERT_NE(row.linkedDraft(), nullptr);
    EXPECT_EQ(row.linkedDraft()->id, uuid(1));
    EXPECT_EQ(WorkspaceRecentItem::hiddenNoteIDs(snapshot), (QSet<QUuid>{uuid(2), uuid(3), uuid(4)}));

    // The picture row finds its note's words; an unreadable note only by title and project.
    const struct {
        const char *query;
        Kind kind;
        QStringList expected;
    } cases[] = {
        {"CAFE 42", Kind::all, {pid(11)}},
        {"taxes", Kind::picture, {pid(11)}},
        {"  \t ", Kind::all, {cid(21), pid(11), nid(6)}},
        {"secret", Kind::all, {}},
        {"alpha unreadable", Kind::note, {nid(6)}},
        {"", Kind::note, {nid(1), nid(6)}},
        {"", Kind::card, {cid(21)}},
        {"invoice", Kind::card, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids(WorkspaceRecentItem::filter(items, QString::fromUtf8(c.query), c.kind)), c.expected) << c.query;
}

TEST(RecentItems, LimitsPicturesAndNotesAndLetsAnUnshownPicturesNoteStandAlone) {
    WorkspaceSnapshot snapshot;
    std::vector<HomePicture> pictures;
    for (int i = 0; i < 30; ++i) pictures.push_back(picture(100 + i, 1000 + i));
    pictures.push_back(picture(200, 10, 7)); // the oldest picture, beyond the limit
    snapshot.drafts = {draft(7, 5, QStringLiteral("Old note"))};
    // Two pictures at the same moment: the smaller id first.
    pictures.push_back(picture(301, 2000));
    pictures.push_back(picture(300, 2000));

    const auto items = WorkspaceRecentItem::recentItems(snapshot, pictures, {}, {}, 24);
    ASSERT_EQ(items.size(), 25u);
    EXPECT_EQ(items[0].id, pid(300));
    EXPECT_EQ(items[1].id, pid(301));
    EXPECT_EQ(items.back().id, nid(7));
    EXPECT_TRUE(WorkspaceRecentItem::recentItems(snapshot, pictures, {}, {}, 0).empty());

    // Two pictures of one note give one note row under the note filter.
    snapshot.drafts = {draft(8, 5, QStringLiteral("Shared"))};
    const auto pair = WorkspaceRecentItem::recentItems(snapshot, {picture(1, 10, 8), picture(2, 20, 8)}, {}, {}, 24);
    EXPECT_EQ(ids(pair), (QStringList{pid(2), pid(1)}));
    EXPECT_EQ(ids(WorkspaceRecentItem::filter(pair, {}, Kind::note)), QStringList{nid(8)});
}

TEST(RecentSession, KeepsAVisibleSelectionAndOtherwiseMovesToTheFirstRow) {
    WorkspaceSnapshot snapshot;
    snapshot.drafts = {draft(1, 10, QStringLiteral("a")), draft(2, 20, QStringLiteral("b"))};
    const auto items = WorkspaceRecentItem::recentItems(snapshot, {}, {}, {}, 24);
    WorkspaceRecentSession session;
    session.reconcile({});
    EXPECT_FALSE(session.selectedID());
    EXPECT_FALSE(session.scrollID());

    session.setSelectedID(nid(1));
    session.setCompactPreview(true);
    session.setScrollID(QStringLiteral("note:gone"));
    session.reconcile(items);
    EXPECT_EQ(session.selectedID(), nid(1));
    EXPECT_TRUE(session.compactPreview());
    EXPECT_EQ(session.scrollID(), nid(1));

    session.reconcile(WorkspaceRecentItem::filter(items, QStringLiteral("b"), Kind::all));
    EXPECT_EQ(session.selectedID(), nid(2));
    EXPECT_FALSE(session.compactPreview());
    EXPECT_EQ(session.scrollID(), nid(2));
}

} // namespace
