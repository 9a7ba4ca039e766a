#pragma once

// A finished recording handed to other applications as one ordinary file: a
// copy of its raw segment or of its rendered output, in a delivery folder of
// ours ("Tessaron-Video-" + UUID, 0700) inside a private 0700 folder under
// the runtime folder, never a file of the recording store itself.

#include "recording/project/recording_project.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace tessaron {

// The private folder that holds the delivery folders: in $XDG_RUNTIME_DIR,
// else in the cache folder; empty when it cannot be made private.
QString videoDeliveryRoot();
// Leases keep a folder from the sweep while a model holds it.
void leaseDeliveryFolder(const QString &folder);
void releaseDeliveryFolder(const QString &folder);
bool isDeliveryFolderLeased(const QString &folder);
// Deletes the delivery folders in `root` that nothing touched for seven days,
// unless leased or holding one of `keeping` (files still on the clipboard).
void sweepStaleDeliveryFolders(const QString &root, const QStringList &keeping, const QDateTime &now);
// The file URLs the clipboard holds now.
QStringList clipboardFilePaths();
// A delivery folder no window shows any more: removed now, unless a file of
// it is on the clipboard (then at quit).
void dropDeliveryFolder(const QString &folder);
// Every delivery folder under `root`, now or when the application quits.
void removeDeliveryFolders(const QString &root);
void removeDeliveryFoldersAtQuit(const QString &root);
// The clipboard contents for a copied file: the URI list and the GNOME
// file managers' copied-files target.
QMimeData *fileMimeData(const QString &path);

class VideoDeliveryModel : public QObject {
    Q_OBJECT

  public:
    struct Services {
        // The file of a project in its output format (any thread; throws).
        std::function<QString(const RecordingProject &, const RecordingStore &, const std::atomic<bool> *)> render;
        // Asks where to save a copy; `chosen` runs once on the main thread,
        // with nothing when the user cancelled.
        std::function<void(const QString &proposedName, bool gif, std::function<void(std::optional<QString>)> chosen)>
            chooseSaveDestination;
        // Each calls back with false when nothing could be asked to do it.
        std::function<void(const QString &, std::function<void(bool)>)> openWith;
        std::function<void(const QString &, std::function<void(bool)>)> reveal;
        std::function<void(QMimeData *)> setClipboard;
        std::function<QString()> root;
    };
    static Services defaultServices();

    explicit VideoDeliveryModel(Services services = defaultServices(), QObject *parent = nullptr);
    ~VideoDeliveryModel() override;

    const std::optional<QString> &file() const { return file_; }
    bool preparing() const { return preparing_; }
    bool saving() const { return saving_; }
    const QString &error() const { return error_; }
    const std::optional<RecordingProject> &snapshot() const { return snapshot_; }
    const std::optional<QString> &leasedDirectory() const { return leasedDirectory_; }

    // Keeps a running or finished preparation of an equal project whose file
    // still exists; otherwise prepares a new file in a new folder.
    void prepare(const RecordingProject &project, const RecordingStore &store);
    void cancelPreparation();
    void copyFile();
    void saveAs();
    void openWith();
    void reveal();

    // The delivered file's name: the title with control characters, slashes,
    // backslashes and colons as hyphens, at most 80 characters and, with the
    // extension, at most 255 bytes.
    static QString deliveryFileName(const RecordingProject &project);

  signals:
    void changed();

  private:
    void saveCopy(const QString &chosen);
    void setError(const QString &text);
    Services services_;
    std::optional<QString> file_;
    bool preparing_ = false;
    bool saving_ = false;
    bool choosing_ = false; // the user is being asked where to save
    QString error_;
    std::optional<QString> leasedDirectory_;
    std::optional<RecordingProject> snapshot_;
    std::optional<QString> sourceRoot_;
    std::shared_ptr<std::atomic<bool>> task_;
    QUuid generation_ = QUuid::createUuid();
};

} // namespace tessaron
