#pragma once

// The pictures and cards the home page shows, as plain values that cross
// from the background loader to the page.

#include "knowledge/store/knowledge_draft.h"
#include "library/store/library_entry.h"

#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

// One version of a file, as lstat reports it; a symbolic link has none.
struct HomeFileStamp {
    qint32 device = 0;
    quint64 inode = 0;
    qint64 bytes = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanos = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanos = 0;

    static std::optional<HomeFileStamp> of(const QString &path);
    friend bool operator==(const HomeFileStamp &, const HomeFileStamp &) = default;
};

struct HomePicture {
    LibraryEntry entry;
    QImage thumbnail; // null when it could not be read
    QUuid id() const { return entry.id; }
};

struct HomeCard {
    QUuid id;
    QString title;
    ReferenceDate date = 0;
    QImage thumbnail; // the first page, null when it could not be made
    std::optional<HomeFileStamp> fileStamp;
};

} // namespace tessaron
