#include "settings/storage/storage_settings.h"

#include "core/continuation.h"
#include "core/error.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "platform/app_paths.h"
#include "tasks/task_log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace tessaron {

namespace {

constexpr int kMaxFiles = StorageBackup::defaultMaxFiles;
constexpr qint64 kMaxManifestBytes = StorageBackup::defaultMaxManifestBytes;

// Runs `task` on the main thread unless the model went away meanwhile.
void onMain(const QPointer<StorageSettings> &model, std::function<void(StorageSettings &)> task) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, task = std::move(task)] {
            if (model) task(*model);
        },
        Qt::QueuedConnection);
}

StorageSettingsServices withDefaults(StorageSettingsServices s) {
    if (!s.knowledgeLocation) s.knowledgeLocation = [] { return std::optional<QString>(); };
    if (!s.accessibleKnowledgeRoot)
        s.accessibleKnowledgeRoot = []() -> QString {
            throw WorkspaceError(WorkspaceError::missing, QStringLiteral("no knowledge folder is connected"));
        };
    if (!s.chooseFolder)
        s.chooseFolder = [](const QString &title) -> std::optional<QString> {
            const QString folder = QFileDialog::getExistingDirectory(nullptr, title, QDir::homePath());
            if (folder.isEmpty()) return std::nullopt;
            return folder;
        };
    if (!s.reveal)
        s.reveal = [](const QString &path) {
            // Linux file managers have no common "select this item"; show its folder.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        };
    if (!s.open) s.open = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    if (!s.clearWebCache)
        s.clearWebCache = [](std::function<void()> done) {
            const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
            const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
            QtConcurrent::run([data, cache] { StorageSettings::removeWebCaches(data, cache); }) |
                core::then(QCoreApplication::instance(), [done = std::move(done)] { done(); });
        };
    return s;
}

QString phaseText(int phase) {
    switch (phase) {
    case 0:
        return L10n::settings(SettingsUIKey::reliability_backupScanning);
    case 1:
        return L10n::settings(SettingsUIKey::reliability_backupCopying);
    default:
        return L10n::settings(SettingsUIKey::reliability_backupVerifying);
    }
}

} // namespace

StorageSettings::StorageSettings(QString dataFolder, ExperienceTasks &tasks, StorageSettingsServices services,
                                 QObject *parent)
    : QObject(parent), root_(std::move(dataFolder)), tasks_(tasks), services_(withDefaults(std::move(services))) {}

StorageSettings::~StorageSettings() {
    *alive_ = false;
    if (work_) work_->store(true);
}

QString StorageSettings::categoryName(const QString &id) {
    static const std::vector<std::pair<QString, std::function<QString()>>> names = {
        {QStringLiteral("library"), [] { return L10n::shell(ShellUIKey::page_library); }},
        {QStringLiteral("Knowledge"), [] { return L10n::shell(ShellUIKey::page_archived); }},
        {QStringLiteral("workspace"), [] { return L10n::shell(ShellUIKey::page_inbox); }},
        {QStringLiteral("chat"), [] { return L10n::shell(ShellUIKey::page_chat); }},
        {QStringLiteral("cards"), [] { return L10n::settings(SettingsUIKey::experience_cardDrafts); }},
        {QStringLiteral("recordings"), [] { return L10n::shell(ShellUIKey::page_videos); }},
        {QStringLiteral("video-stickers"), [] { return L10n::settings(SettingsUIKey::polish_stickers); }},
        {QStringLiteral("content-drafts"), [] { return L10n::settings(SettingsUIKey::polish_drafts); }},
        {QStringLiteral("image-projects"), [] { return L10n::settings(SettingsUIKey::polish_projects); }},
        {QStringLiteral("knowledge-trash"), [] { return L10n::settings(SettingsUIKey::polish_trash); }},
        {QStringLiteral("skills"), [] { return L10n::settings(SettingsUIKey::polish_skills); }},
        {QStringLiteral("external-knowledge"), [] { return L10n::settings(SettingsUIKey::polish_external); }},
    };
    for (const auto &[key, text] : names)
        if (key == id) return text();
    return L10n::settings(SettingsUIKey::polish_other);
}

QStringList StorageSettings::restoredKnowledgeFolders(const StorageBackup::Manifest &manifest, const QString &folder) {
    QStringList folders;
    for (const QString &name : {QStringLiteral("Knowledge"), QStringLiteral("external-knowledge")}) {
        const QString prefix = name + QLatin1Char('/');
        for (const StorageBackup::File &f : manifest.files)
            if (f.path.startsWith(prefix)) {
                folders.append(QDir(folder).filePath(name));
                break;
            }
    }
    return folders;
}

std::vector<StorageBackup::Root> StorageSettings::currentRoots(const std::optional<QString> &library) const {
    return StorageBackup::roots(root_, library);
}

bool StorageSettings::activeWork() const {
    return services_.hasActiveWork && services_.hasActiveWork();
}

void StorageSettings::refreshUsage(std::function<void()> done) {
    const QUuid scan = QUuid::createUuid();
    scanID_ = scan;
    const auto roots = currentRoots(services_.knowledgeLocation());
    QPointer<StorageSettings> self(this);
    QThreadPool::globalInstance()->start([self, roots, scan, done = std::move(done)] {
        std::vector<Usage> usage;
        bool failed = false;
        for (const StorageBackup::Root &root : roots) {
            try {
                qint64 total = 0;
                for (const QString &file : StorageBackup::listFiles(root)) {
                    struct stat st {};
                    if (::lstat(QFile::encodeName(file).constData(), &st) != 0) throw Error("file", errno, file);
                    total += st.st_size;
                }
                if (total > 0) usage.push_back(Usage{root.name, total});
            } catch (const std::exception &) {
                failed = true;
            }
        }
        onMain(self, [usage = std::move(usage), failed, scan, done](StorageSettings &model) {
            if (model.scanID_ == scan) {
                model.usage_ = usage;
                model.scanWarning_ = failed ? L10n::settings(SettingsUIKey::experience_storageScanFailed) : QString();
                emit model.changed();
            }
            if (done) done();
        });
    });
}

void StorageSettings::backup(bool localOnly, const std::optional<QString> &again) {
    if (busy_) return;
    // A backup under running work could copy it half-written.
    if (activeWork()) {
        message_ = L10n::settings(SettingsUIKey::experience_backupBusy);
        emit changed();
        return;
    }
    std::optional<QString> knowledge;
    if (!localOnly) {
        try {
            knowledge = services_.accessibleKnowledgeRoot();
        } catch (const std::exception &) {
            backupNeedsLocalChoice_ = true;
            message_ = L10n::settings(SettingsUIKey::reliability_backupLocalNotice);
            emit changed();
            return;
        }
    }
    const std::optional<QString> destination =
        again ? again : services_.chooseFolder(L10n::settings(SettingsUIKey::experience_backupDestination));
    if (!destination) return;
    backupNeedsLocalChoice_ = false;
    const auto roots = currentRoots(knowledge);
    const QStringList excluded = localOnly ? QStringList{QStringLiteral("external-knowledge")} : QStringList{};
    const QString target = *destination;
    startJob(
        false,
        [roots, excluded, target](const StorageBackup::Handlers &handlers) {
            const StorageBackup::BackupResult made =
                StorageBackup::backup(roots, target, excluded, kMaxFiles, kMaxManifestBytes, handlers);
            return Outcome{made.folder, StorageBackup::readManifest(made.folder, kMaxFiles, kMaxManifestBytes),
                           made.skipped};
        },
        {}, target, backupResume(target, localOnly));
}

QJsonObject StorageSettings::backupResume(const QString &destination, bool localOnly) {
    QJsonObject resume;
    resume.insert(QStringLiteral("operation"), QStringLiteral("backup"));
    resume.insert(QStringLiteral("destination"), destination);
    resume.insert(QStringLiteral("localOnly"), localOnly);
    return resume;
}

bool StorageSettings::resume(const QJsonObject &resume) {
    if (resume.value(QStringLiteral("operation")).toString() != QLatin1String("backup")) return false;
    const QString destination = resume.value(QStringLiteral("destination")).toString();
    if (destination.isEmpty()) return false;
    backup(resume.value(QStringLiteral("localOnly")).toBool(), destination);
    return true;
}

void StorageSettings::restore() {
    if (busy_) return;
    // Running work is no reason to wait: a restore only makes a new folder
    // beside the live data and never writes into it.
    const auto source = services_.chooseFolder(L10n::settings(SettingsUIKey::experience_chooseBackup));
    if (!source) return;
    const auto destination = services_.chooseFolder(L10n::settings(SettingsUIKey::experience_restoreDestination));
    if (!destination) return;
    const QString target = StorageBackup::canonicalPath(*destination);
    bool unsafe = StorageBackup::isInside(target, StorageBackup::canonicalPath(root_));
    for (const StorageBackup::Root &r : currentRoots(services_.knowledgeLocation()))
        unsafe = unsafe || StorageBackup::isInside(target, StorageBackup::canonicalPath(r.url));
    if (unsafe) {
        message_ = L10n::settings(SettingsUIKey::experience_restoreUnsafe);
        emit changed();
        return;
    }
    const QString from = *source, into = *destination, ledger = restoreLedger(root_);
    startJob(true,
             [from, into, ledger](const StorageBackup::Handlers &handlers) {
                 StorageBackup::Manifest manifest = StorageBackup::readManifest(from, kMaxFiles, kMaxManifestBytes);
                 const QString folder =
                     StorageBackup::restore(from, into, kMaxFiles, kMaxManifestBytes, handlers, ledger);
                 return Outcome{folder, std::move(manifest), {}};
             },
             {});
}

void StorageSettings::startJob(bool isRestore, Work work, std::function<void()> cleanup, const QString &subject,
                               const QJsonObject &resume) {
    backupNeedsLocalChoice_ = false;
    busy_ = true;
    progress_ = 0;
    message_ = L10n::settings(SettingsUIKey::experience_running);
    result_.reset();
    phaseMessage_ = L10n::settings(SettingsUIKey::reliability_backupScanning);
    summary_.clear();
    restoredNotes_.clear();
    restoredCategories_.clear();
    restored_ = false;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    work_ = cancelled;

    ExperienceTasks::Entry entry;
    entry.id = QUuid::createUuid();
    entry.kind = QStringLiteral("storage");
    entry.date = QDateTime::currentDateTimeUtc();
    entry.phase = ExperienceTasks::Phase::preparing;
    if (!subject.isEmpty()) entry.subject = subject;
    if (!resume.isEmpty()) entry.resume = resume;
    tasks_.insert(entry);
    tasks_.cancellations.insert(entry.id, [cancelled] { cancelled->store(true); });
    tasks_.openers.remove(entry.id);
    tasks_.save();
    emit changed();

    QPointer<StorageSettings> self(this);
    const QUuid id = entry.id;
    QThreadPool::globalInstance()->start(
        [self, cancelled, isRestore, id, work = std::move(work), cleanup = std::move(cleanup)] {
            StorageBackup::Handlers handlers;
            // Reports are coalesced to whole thousandths so a large copy does not flood the main thread.
            auto lastReported = std::make_shared<int>(-1);
            handlers.progress = [self, lastReported](double value) {
                const int step = int(value * 1000);
                if (step == *lastReported) return;
                *lastReported = step;
                onMain(self, [value](StorageSettings &m) {
                    m.progress_ = std::max(m.progress_, value);
                    emit m.changed();
                });
            };
            handlers.phase = [self](StorageBackup::Phase phase) {
                onMain(self, [phase](StorageSettings &m) {
                    m.phaseMessage_ = phaseText(int(phase));
                    emit m.changed();
                });
            };
            handlers.isCancelled = [cancelled] { return cancelled->load(); };
            std::optional<Outcome> outcome;
            std::exception_ptr error;
            try {
                outcome = work(handlers);
            } catch (...) {
                error = std::current_exception();
            }
            if (cleanup) cleanup();
            onMain(self, [isRestore, id, outcome = std::move(outcome), error](StorageSettings &m) {
                m.complete(isRestore, id, outcome, error);
            });
        });
}

void StorageSettings::complete(bool isRestore, const QUuid &entry, std::optional<Outcome> outcome,
                               std::exception_ptr error) {
    if (outcome) {
        result_ = outcome->url;
        restored_ = isRestore;
        message_ = isRestore ? L10n::settings(SettingsUIKey::polish_restoreComplete)
                             : L10n::settings(SettingsUIKey::experience_backupComplete);
        qint64 bytes = 0;
        for (const StorageBackup::File &f : outcome->manifest.files) bytes += f.size;
        summary_ = L10n::settings(
            SettingsUIKey::polish_backupSummary,
            {L10n::interfaceFormatted(outcome->manifest.created, DateStyle::shortStyle, DateStyle::shortStyle),
             QString::number(outcome->manifest.files.size()), L10n::bytes(bytes)});
        if (outcome->manifest.excludedRoots && !outcome->manifest.excludedRoots->isEmpty())
            summary_ += QLatin1Char('\n') + L10n::settings(SettingsUIKey::reliability_backupExcluded);
        if (!outcome->skipped.isEmpty())
            summary_ += QLatin1Char('\n') + L10n::settings(SettingsUIKey::reliability_backupLinksLeftOut) +
                        QLatin1Char(' ') + outcome->skipped.join(QStringLiteral(", "));
        if (isRestore) {
            restoredCategories_ = StorageBackup::categories(outcome->manifest);
            restoredNotes_ = restoredKnowledgeFolders(outcome->manifest, outcome->url);
        }
        tasks_.finish(entry);
    } else {
        bool cancelled = false;
        QString description;
        try {
            std::rethrow_exception(error);
        } catch (const StorageBackup::Failure &f) {
            backupNeedsLocalChoice_ = f.kind() == StorageBackup::Failure::externalUnavailable;
            // The shared text speaks of a backup; a restore refused for its
            // destination says so itself, a damaged backup through its failure.
            description = isRestore && f.kind() == StorageBackup::Failure::unsafe && !f.inBackup()
                              ? L10n::settings(SettingsUIKey::experience_restoreUnsafe)
                              : L10n::describe(f);
            tasks_.finish(entry, &f);
        } catch (const std::exception &e) {
            backupNeedsLocalChoice_ = false;
            cancelled = ExperienceTasks::isCancellation(e);
            description = L10n::describe(e);
            tasks_.finish(entry, &e);
        } catch (...) {
            backupNeedsLocalChoice_ = false;
            const Error unknown(QStringLiteral("storage"), 0, QStringLiteral("unknown failure"));
            description = L10n::describe(unknown);
            tasks_.finish(entry, &unknown);
        }
        message_ = cancelled ? L10n::capture(CaptureUIKey::ocr_cancelled) : description;
    }
    work_.reset();
    busy_ = false;
    emit changed();
    refreshUsage();
}

QString StorageSettings::restoreLedger(const QString &dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral(".unfinished-restores"));
}

void StorageSettings::cancel() {
    if (work_) work_->store(true);
}

void StorageSettings::connectRestored(const QString &folder) {
    if (!restoredNotes_.contains(folder) || busy_) return;
    if (activeWork()) {
        message_ = L10n::settings(SettingsUIKey::experience_backupBusy);
        emit changed();
        return;
    }
    if (!services_.connectKnowledgeFolder) return;
    try {
        services_.connectKnowledgeFolder(folder);
    } catch (const std::exception &e) {
        message_ = L10n::describe(e);
        emit changed();
        return;
    }
    message_ = L10n::settings(SettingsUIKey::polish_connected);
    emit changed();
    if (services_.refreshKnowledgeWorkspace) services_.refreshKnowledgeWorkspace();
}

void StorageSettings::clearWebCache() {
    if (busy_) return;
    busy_ = true;
    emit changed();
    QPointer<StorageSettings> self(this);
    services_.clearWebCache([self] {
        if (!self) return;
        self->busy_ = false;
        self->message_ = L10n::settings(SettingsUIKey::experience_cacheCleared);
        emit self->changed();
    });
}

namespace {
// A link is removed as itself; a folder with everything in it.
void removeEntry(const QString &path) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}
} // namespace

void StorageSettings::removeWebCaches(const QString &dataRoot, const QString &cacheRoot) {
    if (!cacheRoot.isEmpty()) {
        const QString engine = cacheRoot + QStringLiteral("/QtWebEngine");
        if (QFileInfo(engine).exists() || QFileInfo(engine).isSymLink()) removeEntry(engine);
    }
    if (dataRoot.isEmpty()) return;
    const QString engine = dataRoot + QStringLiteral("/QtWebEngine");
    const QFileInfo engineInfo(engine);
    if (!engineInfo.isDir() || engineInfo.isSymLink()) return;
    static const QStringList caches = {QStringLiteral("Cache"),         QStringLiteral("Code Cache"),
                                       QStringLiteral("GPUCache"),      QStringLiteral("DawnCache"),
                                       QStringLiteral("GrShaderCache"), QStringLiteral("ShaderCache")};
    const QDir profiles(engine);
    for (const QFileInfo &profile : profiles.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (profile.isSymLink()) continue;
        for (const QString &name : caches) {
            const QString path = profile.filePath() + u'/' + name;
            const QFileInfo info(path);
            if (info.exists() || info.isSymLink()) removeEntry(path);
        }
    }
}

void StorageSettings::chooseKnowledgeFolder() {
    if (services_.chooseKnowledgeFolder) services_.chooseKnowledgeFolder();
}

void StorageSettings::showVault() {
    if (services_.showVault) services_.showVault();
}

void StorageSettings::revealInFinder(const QString &path) {
    services_.reveal(path);
}

void StorageSettings::openRestoredFolder(const QString &id, const QString &in) {
    services_.open(QDir(in).filePath(id));
}

} // namespace tessaron
