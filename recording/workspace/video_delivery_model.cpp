#include "recording/workspace/video_delivery_model.h"

#include "core/continuation.h"
#include "core/leaf_pool.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/project/recording_error.h"
#include "recording/project/running_video_exports.h"
#include "core/text.h"
#include "controls/save_file_panel.h"
#include "platform/desktop_opener.h"
#include "platform/file_manager.h"
#include "platform/portal_open_uri.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tessaron {

namespace {

QMutex &leaseLock() {
    static QMutex lock;
    return lock;
}
QSet<QString> &leases() {
    static QSet<QString> set;
    return set;
}

QString standardized(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString video(VideoUIKey key) {
    return L10n::video(key);
}

// Copies a file to `destination` through a hidden temporary beside it, then
// renames it over the destination; the temporary never stays behind.
void saveVideoCopy(const QString &source, const QString &destination, const std::atomic<bool> &cancelled) {
    const QString temporary = QFileInfo(destination).absolutePath() + QStringLiteral("/.tessaron-copy-") +
                              core::uuidString(QUuid::createUuid()) + QStringLiteral(".mp4");
    const auto cleanup = [&] { QFile::remove(temporary); };
    if (cancelled.load()) throw RecordingCancelled();
    if (!QFile::copy(source, temporary)) {
        cleanup();
        throw posixError(EIO);
    }
    if (cancelled.load()) {
        cleanup();
        throw RecordingCancelled();
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0) {
        const int code = errno;
        cleanup();
        throw posixError(code);
    }
    cleanup();
}

bool isRawDelivery(const RecordingProject &project) {
    return !project.output && project.edit == RecordingEdit() && project.segments.size() == 1 &&
           project.segments.front().toLower().endsWith(QLatin1String(".mp4"));
}

bool isGif(const RecordingProject &project) {
    return project.output && project.output->format == RecordingOutputFormat::gif;
}

void openWithPortal(const QString &path, std::function<void(bool)> done) {
    // The desktop portal asks which application opens the file; without a
    // portal (or a session bus) the desktop's default opener takes it.
    platform::openFileThroughPortal(path, true, [path, done](bool opened) {
        if (opened)
            done(true);
        else
            platform::openWithDesktopOpener(path, done);
    });
}

// The file manager's own "show this file", else its folder in the default opener.
void revealWithFileManager(const QString &path, std::function<void(bool)> done) {
    const QString folder = QFileInfo(path).absolutePath();
    platform::showInFileManager(path, [folder, done](bool shown) {
        if (shown)
            done(true);
        else
            platform::openWithDesktopOpener(folder, done);
    });
}

// Where the save dialogs open: the Videos folder, made when missing (a
// dialog given a folder that does not exist opens in the working directory).
QString videosFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) folder = QDir::homePath();
    return folder;
}

} // namespace

QString videoDeliveryRoot() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base) || !QFileInfo(base).isDir())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) return {};
    const QString root = QDir::cleanPath(base) + QStringLiteral("/tessaron-video-deliveries");
    try {
        core::ensurePrivateDirectory(root);
    } catch (const core::FileError &) {
        return {};
    }
    return root;
}

void leaseDeliveryFolder(const QString &folder) {
    QMutexLocker lock(&leaseLock());
    leases().insert(standardized(folder));
}

void releaseDeliveryFolder(const QString &folder) {
    QMutexLocker lock(&leaseLock());
    leases().remove(standardized(folder));
}

bool isDeliveryFolderLeased(const QString &folder) {
    QMutexLocker lock(&leaseLock());
    return leases().contains(standardized(folder));
}

void sweepStaleDeliveryFolders(const QString &root, const QStringList &keeping, const QDateTime &now) {
    if (root.isEmpty()) return;
    const QDir dir(root);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!info.fileName().startsWith(QLatin1String("Tessaron-Video-")) || info.isSymLink()) continue;
        const QString folder = standardized(info.absoluteFilePath());
        QDateTime touched = info.lastModified();
        if (info.birthTime().isValid() && info.birthTime() > touched) touched = info.birthTime();
        if (touched.addDays(7) >= now) continue;
        bool kept = false;
        for (const QString &path : keeping)
            if (standardized(path).startsWith(folder + QLatin1Char('/'))) kept = true;
        if (kept) continue;
        QMutexLocker lock(&leaseLock());
        if (leases().contains(folder)) continue;
        core::removeTree(folder);
    }
}

void dropDeliveryFolder(const QString &folder) {
    releaseDeliveryFolder(folder);
    const QString prefix = standardized(folder) + QLatin1Char('/');
    // A file still on the clipboard may yet be pasted: it goes at quit.
    for (const QString &path : clipboardFilePaths())
        if (standardized(path).startsWith(prefix)) return;
    core::removeTree(folder);
}

void removeDeliveryFolders(const QString &root) {
    if (root.isEmpty()) return;
    for (const QFileInfo &info : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!info.fileName().startsWith(QLatin1String("Tessaron-Video-")) || info.isSymLink()) continue;
        releaseDeliveryFolder(info.absoluteFilePath());
        core::removeTree(info.absoluteFilePath());
    }
}

void removeDeliveryFoldersAtQuit(const QString &root) {
    static QSet<QString> watched;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || root.isEmpty() || watched.contains(root)) return;
    watched.insert(root);
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [root] { removeDeliveryFolders(root); });
}

QStringList clipboardFilePaths() {
    QStringList paths;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return paths;
    if (const QMimeData *data = QGuiApplication::clipboard()->mimeData())
        for (const QUrl &url : data->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

QMimeData *fileMimeData(const QString &path) {
    auto *data = new QMimeData();
    const QUrl url = QUrl::fromLocalFile(path);
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    return data;
}

VideoDeliveryModel::Services VideoDeliveryModel::defaultServices() {
    Services s;
    s.render = [](const RecordingProject &project, const RecordingStore &store, const std::atomic<bool> *cancelled) {
        return renderedRecordingFile(project, store, cancelled);
    };
    s.chooseSaveDestination = [](const QString &name, bool gif, std::function<void(std::optional<QString>)> chosen) {
        platform::SaveFileQuestion question;
        question.title = video(VideoUIKey::delivery_saveAs);
        question.folder = videosFolder();
        question.name = name;
        question.filterName = gif ? QStringLiteral("GIF") : QStringLiteral("MP4");
        question.patterns = {gif ? QStringLiteral("*.gif") : QStringLiteral("*.mp4")};
        askWhereToSave(question, [chosen](const QString &path) {
            chosen(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        });
    };
    s.openWith = openWithPortal;
    s.reveal = revealWithFileManager;
    s.setClipboard = [](QMimeData *data) { QGuiApplication::clipboard()->setMimeData(data); };
    s.root = videoDeliveryRoot;
    return s;
}

VideoDeliveryModel::VideoDeliveryModel(Services services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {}

VideoDeliveryModel::~VideoDeliveryModel() {
    if (task_) task_->store(true);
    if (leasedDirectory_) dropDeliveryFolder(*leasedDirectory_);
}

void VideoDeliveryModel::setError(const QString &text) {
    error_ = text;
    emit changed();
}

QString VideoDeliveryModel::deliveryFileName(const RecordingProject &project) {
    QString cleaned;
    for (const QChar c : project.title) {
        const auto category = c.category();
        const bool control = category == QChar::Other_Control || category == QChar::Other_Format;
        cleaned += (control || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
                       ? QChar(QLatin1Char('-'))
                       : c;
    }
    // Cut by user-perceived characters, never inside one.
    QStringList graphemes = core::graphemes(core::leadingGraphemes(cleaned, 80));
    const QString extension = isGif(project) ? QStringLiteral(".gif") : QStringLiteral(".mp4");
    QString name = graphemes.join(QString());
    // File names hold at most 255 bytes.
    while (!graphemes.isEmpty() && (name + extension).toUtf8().size() > 255) {
        graphemes.removeLast();
        name = graphemes.join(QString());
    }
    if (name.isEmpty()) name = video(VideoUIKey::delivery_filename);
    return name + extension;
}

void VideoDeliveryModel::prepare(const RecordingProject &project, const RecordingStore &store) {
    if (snapshot_ && *snapshot_ == project && sourceRoot_ == store.root()) {
        if (preparing_) return;
        if (file_ && QFileInfo::exists(*file_)) return;
    }
    if (leasedDirectory_) dropDeliveryFolder(*leasedDirectory_);
    leasedDirectory_.reset();
    const QString root = services_.root ? services_.root() : QString();
    removeDeliveryFoldersAtQuit(root);
    const QStringList keeping = clipboardFilePaths();
    (void)QtConcurrent::run(
        [root, keeping] { sweepStaleDeliveryFolders(root, keeping, QDateTime::currentDateTimeUtc()); });
    cancelPreparation();
    snapshot_ = project;
    sourceRoot_ = store.root();
    file_.reset();
    error_.clear();
    preparing_ = true;
    const QUuid generation = generation_;
    beginVideoExportActivity(project.id);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    task_ = cancel;
    emit changed();

    struct Outcome {
        QString folder, file, error;
        bool cancelled = false;
    };
    auto render = services_.render;
    QFuture<Outcome> future = QtConcurrent::run([project, store, root, render, cancel]() -> Outcome {
        const core::PoolWait lent; // a render runs for minutes
        Outcome out;
        if (root.isEmpty()) {
            out.error = L10n::describe(RecordingError::invalidFile());
            return out;
        }
        out.folder = root + QStringLiteral("/Tessaron-Video-") + core::uuidString(QUuid::createUuid());
        leaseDeliveryFolder(out.folder);
        try {
            core::ensurePrivateDirectory(out.folder);
            const QString target = out.folder + QLatin1Char('/') + deliveryFileName(project);
            QString source;
            if (isRawDelivery(project)) {
                source = store.media(project.id, project.segments.front());
                if (!QFileInfo(source).isFile() || QFileInfo(source).size() <= 0) throw RecordingError::noVideo();
            } else {
                source = render(project, store, cancel.get());
            }
            if (cancel->load()) throw RecordingCancelled();
            // A copy, never a second name: what another application does to
            // it must not reach the store.
            if (!QFile::copy(source, target)) throw posixError(EIO);
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (cancel->load()) throw RecordingCancelled();
            out.file = target;
        } catch (const RecordingCancelled &) {
            out.cancelled = true;
        } catch (const std::exception &error) {
            out.error = L10n::describe(error);
        }
        if (out.file.isEmpty()) {
            releaseDeliveryFolder(out.folder);
            core::removeTree(out.folder);
        }
        return out;
    });
    QPointer<VideoDeliveryModel> self(this);
    const QUuid id = project.id;
    core::then(future, qApp, [self, generation, id](Outcome out) {
        endVideoExportActivity(id);
        if (!self || self->generation_ != generation) {
            // Outdated: the folder goes at once.
            if (!out.file.isEmpty()) {
                releaseDeliveryFolder(out.folder);
                core::removeTree(out.folder);
            }
            return;
        }
        self->preparing_ = false;
        self->task_.reset();
        if (!out.file.isEmpty()) {
            self->leasedDirectory_ = out.folder;
            self->file_ = out.file;
        } else if (!out.cancelled) {
            self->error_ = video(VideoUIKey::delivery_prepareError) + out.error;
        }
        emit self->changed();
    });
}

void VideoDeliveryModel::cancelPreparation() {
    generation_ = QUuid::createUuid();
    if (task_) task_->store(true);
    task_.reset();
    preparing_ = false;
    emit changed();
}

void VideoDeliveryModel::copyFile() {
    if (!file_) return;
    if (!services_.setClipboard) {
        setError(video(VideoUIKey::delivery_copyError));
        return;
    }
    services_.setClipboard(fileMimeData(*file_));
    setError(video(VideoUIKey::delivery_copied));
}

void VideoDeliveryModel::openWith() {
    if (!file_ || !services_.openWith) return;
    QPointer<VideoDeliveryModel> self(this);
    services_.openWith(*file_, [self](bool asked) {
        if (self && !asked) self->setError(video(VideoUIKey::delivery_openError));
    });
}

void VideoDeliveryModel::reveal() {
    if (!file_ || !services_.reveal) return;
    QPointer<VideoDeliveryModel> self(this);
    services_.reveal(*file_, [self](bool shown) {
        if (self && !shown) self->setError(video(VideoUIKey::delivery_revealError));
    });
}

void VideoDeliveryModel::saveAs() {
    if (!file_ || saving_ || choosing_ || !services_.chooseSaveDestination) return;
    const bool gif = QFileInfo(*file_).suffix() == QLatin1String("gif");
    choosing_ = true;
    QPointer<VideoDeliveryModel> self(this);
    const QUuid generation = generation_;
    services_.chooseSaveDestination(QFileInfo(*file_).fileName(), gif,
                                    [self, generation](std::optional<QString> chosen) {
                                        if (!self) return;
                                        self->choosing_ = false;
                                        // Another recording was prepared meanwhile: its file is not the one asked
                                        // about.
                                        if (self->generation_ != generation || !chosen || chosen->isEmpty()) return;
                                        self->saveCopy(*chosen);
                                    });
}

void VideoDeliveryModel::saveCopy(const QString &chosen) {
    if (!file_ || saving_) return;
    const QString destination = QFileInfo(chosen).absoluteFilePath();
    if (sourceRoot_) {
        const QString root = QFileInfo(*sourceRoot_).canonicalFilePath();
        const QString parent = QFileInfo(QFileInfo(destination).absolutePath()).canonicalFilePath();
        const QString resolved = (parent.isEmpty() ? QFileInfo(destination).absolutePath() : parent) +
                                 QLatin1Char('/') + QFileInfo(destination).fileName();
        if (!root.isEmpty() && resolved.startsWith(root + QLatin1Char('/'))) {
            setError(video(VideoUIKey::delivery_locationError));
            return;
        }
    }
    const QUuid generation = generation_;
    saving_ = true;
    emit changed();
    const QString source = *file_;
    QFuture<QString> future = QtConcurrent::run([source, destination]() -> QString {
        try {
            std::atomic<bool> never{false};
            saveVideoCopy(source, destination, never);
            return {};
        } catch (const std::exception &error) {
            return L10n::describe(error);
        }
    });
    // The save holds the model until it ends.
    core::then(future, this, [this, generation](QString failure) {
        saving_ = false;
        if (generation_ == generation)
            error_ = failure.isEmpty() ? video(VideoUIKey::delivery_saved) : video(VideoUIKey::error_save) + failure;
        emit changed();
    });
}

} // namespace tessaron
