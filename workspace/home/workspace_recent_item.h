#pragma once

// One row of the home page's recent list: a library picture (carrying the note
// saved from it), a knowledge note or a capture card; how the list is merged
// from the workspace snapshot and the home assets, and how it is filtered.

#include "workspace/home/workspace_home_types.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace tessaron {

struct WorkspaceSnapshot;

struct WorkspaceRecentItem {
    enum class Kind { all, picture, note, card };

    struct PictureContent {
        HomePicture picture;
        std::optional<KnowledgeDraft> draft;
    };
    using Content = std::variant<PictureContent, KnowledgeDraft, HomeCard>;

    QString id;
    Kind kind = Kind::note;
    QString title;
    ReferenceDate date = 0;
    QString searchText;
    Content content;

    WorkspaceRecentItem(const HomePicture &picture, const QHash<QUuid, KnowledgeDraft> &draftsByID);
    explicit WorkspaceRecentItem(const KnowledgeDraft &note);
    explicit WorkspaceRecentItem(const HomeCard &card);

    // The draft behind the row: a note's own, or the one saved from a picture.
    const KnowledgeDraft *linkedDraft() const;

    static QSet<QUuid> hiddenNoteIDs(const WorkspaceSnapshot &snapshot);
    static std::vector<WorkspaceRecentItem> recentItems(const WorkspaceSnapshot &snapshot,
                                                        const std::vector<HomePicture> &pictures,
                                                        const std::vector<HomeCard> &cards,
                                                        const QSet<QUuid> &blockedNoteIDs, int limit);
    static std::vector<WorkspaceRecentItem> filter(const std::vector<WorkspaceRecentItem> &items, const QString &query,
                                                   Kind kind);
    // Later note date first, then the smaller id text.
    static bool isMoreRecent(const KnowledgeDraft &a, const KnowledgeDraft &b);
    // Later date first, then the smaller id.
    static bool recencyOrder(const WorkspaceRecentItem &a, const WorkspaceRecentItem &b);
};

QString rawValue(WorkspaceRecentItem::Kind kind);

// Case- and accent-insensitive containment of every white-space separated token.
bool containsAllTokens(const QString &text, const QStringList &tokens);
QStringList searchTokens(const QString &query);

} // namespace tessaron
