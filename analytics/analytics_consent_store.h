#pragma once

// The consent record and the deletion receipts: two small private files
// beside the analytics state file that outlive it.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

class AnalyticsConsentStore {
  public:
    static constexpr qint64 maximumReadBytes = 4096;
    static constexpr int currentVersion = 4;

    struct Record {
        qint64 version = currentVersion;
        bool enabled = false;
        std::optional<QUuid> installation;
    };

    explicit AnalyticsConsentStore(QString file) : file(std::move(file)) {}

    // Throws core::FileError; earlier steps are not undone.
    void save(bool enabled, const std::optional<QUuid> &installation) const;
    // Every problem (absent, oversized, symbolic link, malformed, old grant) reads as nothing.
    std::optional<Record> load() const;
    // Removes the record; refuses anything that is not a plain regular file.
    void revoke() const;

    QString file;
};

class AnalyticsDeletionReceipts {
  public:
    static constexpr qint64 maximumBytes = 1000000;
    static constexpr double maximumAgeSeconds = 34560000; // 400 days

    struct Receipt {
        QUuid installation;
        QDateTime created;
    };

    explicit AnalyticsDeletionReceipts(QString file) : file(std::move(file)) {}

    QList<Receipt> load(const QDateTime &now) const;
    // Throws core::FileError; an encoding above the limit is refused with ENOSPC.
    void save(const QList<Receipt> &receipts) const;

    QString file;
};

} // namespace tessaron
