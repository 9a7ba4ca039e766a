#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <stop_token>

namespace tessaron::vault {

class VaultFileSource;

// A folder or file as the file system reported it at one moment.
struct VaultSourceIdentity {
    qint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    bool operator==(const VaultSourceIdentity &) const = default;
};

struct VaultImportItem {
    QUuid id; // the same file at the same place always gets the same id
    QStringList components;
    VaultSourceIdentity identity;
};

struct VaultImportIssue {
    QString path;
    QString reason;
};

struct VaultImportPlan {
    QString root;
    VaultSourceIdentity rootIdentity;
    QString name;
    QList<VaultImportItem> items;
    QList<VaultImportIssue> skipped;
};

// The folder source's own failures.
class VaultSourceError : public Error, public LocalizedError {
  public:
    enum Kind { changed = 1, unavailable, notLocal };
    explicit VaultSourceError(Kind kind) : Error(QStringLiteral("vault.source"), kind, name(kind)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    static QString name(Kind kind);
    QString userText() const;
    std::optional<QString> errorDescription() const override { return userText(); }

  private:
    Kind kind_;
};

// Walks a chosen folder without following a link at any level, staying on
// its volume, within fixed limits; reopens planned files and proves they are
// the ones scanned.
namespace VaultDirectorySource {

inline constexpr int kMaximumEntries = 10000;
inline constexpr qint64 kImageBytes = 33554432;

bool isPreviewImageExtension(const QString &lowerCaseExtension);
// `folderDepth`: vault folder levels still free below the destination.
VaultImportPlan makePlan(const QString &folder, int folderDepth, std::stop_token stop = {});
std::unique_ptr<VaultFileSource> openItem(const VaultImportItem &item, const VaultImportPlan &plan);
struct ImagePayload {
    QByteArray png;
    qint64 width = 0;
    qint64 height = 0;
};
ImagePayload imagePayload(const VaultImportItem &item, const VaultImportPlan &plan);
// Refuses network, FUSE and cloud-storage folders.
void requireLocal(const QString &path);

} // namespace VaultDirectorySource
} // namespace tessaron::vault
