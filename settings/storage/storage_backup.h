#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

// Backs the user's data folders up into a new self-describing folder (every
// regular file plus "manifest.json" with size and SHA-256 of each) and copies
// a backup back out into a new folder. Blocking, stateless, called from a
// worker thread. Neither direction writes into what it reads: each run makes
// one new folder and removes it again on any failure or cancellation.
namespace StorageBackup {

struct Root {
    QString name; // one safe path component, unique in a run
    QString url;  // the folder to read
    std::optional<QString> selectedLibrary;
    // The user's own folder (the knowledge folder): a symbolic link in it is
    // left out and reported instead of failing the whole backup.
    bool skipsLinks = false;
};

struct File {
    QString path; // root name, "/", path inside the root
    qint64 size = 0;
    QString sha256;
    bool operator==(const File &) const = default;
};

struct Manifest {
    int version = 1;
    QDateTime created;
    std::vector<File> files;
    std::optional<QStringList> excludedRoots;
};

struct RestoredCategory {
    QString id;
    qint64 files = 0;
    qint64 bytes = 0;
    bool operator==(const RestoredCategory &) const = default;
};

enum class Phase { scanning = 0, copying = 1, verifying = 2 };

class Failure : public Error, public LocalizedError {
  public:
    // nameClash: two names the destination folder holds as one (they differ
    // only in case); nameRefused: a name its file system cannot hold (FAT);
    // noFileEntries: its file system has no room for another file entry;
    // renameLoses: its driver loses a folder's contents when it is renamed.
    enum Case {
        unsafe,
        changed,
        invalid,
        limit,
        externalUnavailable,
        nameClash,
        nameRefused,
        noFileEntries,
        renameLoses
    };
    explicit Failure(Case c, const QString &detail = {});
    Case kind() const { return case_; }
    // An unsafe item inside a backup being restored: the backup is damaged.
    bool inBackup() const { return inBackup_; }
    static Failure damagedBackup(const QString &detail);
    // The names or folder a sentence names.
    static Failure naming(Case c, const QStringList &names);
    const QStringList &names() const { return names_; }
    std::optional<QString> errorDescription() const override;

  private:
    Case case_;
    bool inBackup_ = false;
    QStringList names_;
};

// Raised when the caller's cancellation check answers true.
class Cancelled : public Error {
  public:
    Cancelled() : Error(QStringLiteral("cancelled"), 0, QStringLiteral("cancelled")) {}
};

struct Handlers {
    std::function<void(Phase)> phase;
    std::function<void(double)> progress;
    std::function<bool()> isCancelled;
};

struct BackupResult {
    QString folder;
    // Links in the user's knowledge folder that were left out, as "root/path".
    QStringList skipped;
};

inline constexpr int defaultMaxFiles = 100000;
inline constexpr qint64 defaultMaxManifestBytes = 32000000;

// The folders a backup holds, in order; `dataFolder` is "Corvane" in the
// application-support folder.
std::vector<Root> roots(const QString &dataFolder, const std::optional<QString> &externalLibrary);

BackupResult backup(const std::vector<Root> &roots, const QString &destination, const QStringList &excludedRoots,
                    int maxFiles, qint64 maxManifestBytes, const Handlers &handlers = {});
// A restore writes into "Tessaron-Restore-Unfinished-<UUID>" and names it
// "Tessaron-Restored-<UUID>" only once every file is written and checked.
// With a `ledger` (a file of the caller's), the unfinished folder is noted
// there while it exists, so that a start after a killed restore removes it
// (removeUnfinishedRestores).
QString restore(const QString &backupFolder, const QString &destination, int maxFiles, qint64 maxManifestBytes,
                const Handlers &handlers = {}, const QString &ledger = {});
// Removes the unfinished restore folders the ledger names, except those of
// restores this process is running; keeps the entries it cannot settle.
void removeUnfinishedRestores(const QString &ledger);
inline const QString unfinishedRestorePrefix = QStringLiteral("Tessaron-Restore-Unfinished-");
inline const QString restoredPrefix = QStringLiteral("Tessaron-Restored-");
Manifest readManifest(const QString &backupFolder, int maxFiles, qint64 maxBytes);
// Every regular file of the root, sorted; `skipped` receives the links a
// link-skipping root left out.
QStringList listFiles(const Root &root, QStringList *skipped = nullptr);
QString canonicalPath(const QString &path);

// Helpers exposed for the settings model and tests.
bool isSafeRelativePath(const QString &path);
bool isInside(const QString &canonicalChild, const QString &canonicalParent); // equal or below
QByteArray encodeManifest(const Manifest &manifest, int maxFiles, qint64 maxBytes);
void validateManifest(const Manifest &manifest, int maxFiles);
std::vector<RestoredCategory> categories(const Manifest &manifest);

// Names file managers drop into any folder they show; a restore ignores them
// beside a backup's own files.
bool isFileManagerLitter(const QString &relativePath);

} // namespace StorageBackup

} // namespace tessaron
