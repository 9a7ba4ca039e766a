#pragma once

// The versions of one piece of writing, put back together from the flat
// list of stored drafts.

#include "knowledge/store/content_draft.h"

#include <QList>
#include <QUuid>

namespace tessaron {

struct ContentWork {
    QUuid id;
    QList<ContentDraft> versions; // oldest first, never empty

    const ContentDraft &latest() const { return versions.last(); }

    // Works newest first (by the latest edit of any version), keeping only
    // those with a version whose "title body" contains the trimmed query.
    static QList<ContentWork> grouped(const QList<ContentDraft> &drafts, const QString &query);
};

} // namespace tessaron
