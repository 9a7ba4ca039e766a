#include "library/pins/pin_window_stack.h"
#include "controls/save_file_panel.h"

#include "imaging/image_encoding.h"

#include "core/continuation.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/serial_queue.h"
#include "library/pins/pin_window.h"
#include "library/store/library_store.h"
#include "ocr/engines/ocr_work.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

// An image on the clipboard as PNG of its pixel size, encoded when a client
// first asks for it rather than while the copying window closes.
class PngMimeData : public QMimeData {
  public:
    explicit PngMimeData(QImage image) : image_(std::move(image)) { image_.setDevicePixelRatio(1); }
    QStringList formats() const override {
        return {QStringLiteral("image/png"), QStringLiteral("application/x-qt-image")};
    }

  protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override {
        if (mimeType == QLatin1String("application/x-qt-image")) return image_;
        if (mimeType != QLatin1String("image/png")) return QMimeData::retrieveData(mimeType, type);
        if (png_.isEmpty()) png_ = encodePNG(image_);
        return png_;
    }

  private:
    QImage image_;
    mutable QByteArray png_;
};

bool g_allHidden = false;
int g_savingCount = 0;

QString sizeTitle(const QImage &image) {
    return QStringLiteral("%1 \u00D7 %2").arg(image.width()).arg(image.height());
}

void record(const PinServices &services, const QString &kind, const QImage &image) {
    if (services && services->recordActivity) services->recordActivity(kind, sizeTitle(image));
}

core::SerialQueue &encoderQueue() {
    static auto *queue = new core::SerialQueue(QStringLiteral("tessaron.pin-snapshots"));
    return *queue;
}

// Closed pins end with the application, files included.
void dropAtQuit() {
    static bool connected = false;
    if (connected || !QCoreApplication::instance()) return;
    connected = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { PinWindowStack::dropClosedPins(); });
}

} // namespace

// --- Closed-pin snapshots ---

QString PinRecoverySnapshot::folder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString path = runtime + QStringLiteral("/tessaron-pins");
    core::ensurePrivateDirectory(path);
    return path;
}

void PinRecoverySnapshot::write(const QImage &image, const QString &path, const std::atomic<bool> &cancelled) {
    if (cancelled) throw CancellationError();
    const QByteArray bytes = encodeLibraryPNG(image);
    if (bytes.size() > PinWindowStack::kMaximumBytes)
        throw LibraryFileError(LibraryFileError::writeUnknown, QStringLiteral("snapshot too large"));
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw core::FileError(errno, QStringLiteral("cannot create %1").arg(path));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            throw core::FileError(error, QStringLiteral("cannot write %1").arg(path));
        }
        written += n;
    }
    ::close(fd);
    if (cancelled) {
        ::unlink(QFile::encodeName(path).constData());
        throw CancellationError();
    }
}

std::shared_ptr<PinRecoverySnapshot> PinRecoverySnapshot::create(const QImage &image, const QRect &frame,
                                                                 const QSizeF &baseSize, double scale) {
    std::shared_ptr<PinRecoverySnapshot> snapshot(new PinRecoverySnapshot());
    snapshot->frame = frame;
    snapshot->baseSize = baseSize;
    snapshot->scale = scale;
    snapshot->image = image;
    try {
        snapshot->file = folder() + QStringLiteral("/tessaron-pin-%1.png").arg(core::uuidString(QUuid::createUuid()));
    } catch (const std::exception &) {
        return snapshot; // no private folder: the image stays in memory
    }
    dropAtQuit();
    std::weak_ptr<PinRecoverySnapshot> weak = snapshot;
    auto cancelled = snapshot->cancelled_;
    const QString file = snapshot->file;
    QFuture<void> encoding = encoderQueue().async([image, file, cancelled] { write(image, file, *cancelled); });
    encoding | core::then(QCoreApplication::instance(), [weak, file, cancelled](QFuture<void> done) {
        bool ok = true;
        try {
            done.waitForFinished();
        } catch (...) {
            // A snapshot that could not be written is removed below; the pin itself is unharmed.
            ok = false;
        }
        std::shared_ptr<PinRecoverySnapshot> self = weak.lock();
        if (!ok || !self || *cancelled) {
            ::unlink(QFile::encodeName(file).constData());
            return;
        }
        self->image.reset();
        if (self->didStore) self->didStore();
    });
    return snapshot;
}

PinRecoverySnapshot::~PinRecoverySnapshot() {
    cancelled_->store(true);
    if (!file.isEmpty()) ::unlink(QFile::encodeName(file).constData());
}

QImage PinRecoverySnapshot::loadImage() const {
    if (image) return *image;
    try {
        QImage decoded;
        if (decoded.loadFromData(core::readFileLimited(file, PinWindowStack::kMaximumBytes), "png")) return decoded;
    } catch (const std::exception &) {
    }
    return {};
}

qint64 PinRecoverySnapshot::fileSize() const {
    struct stat st {};
    if (image || file.isEmpty() || ::lstat(QFile::encodeName(file).constData(), &st) != 0) return 0;
    return st.st_size;
}

// --- The registry ---

QList<QPointer<QWidget>> &PinWindowStack::windows() {
    static QList<QPointer<QWidget>> list;
    return list;
}

QList<PinWindow *> PinWindowStack::pins() {
    QList<PinWindow *> out;
    for (const QPointer<QWidget> &w : windows())
        if (auto *pin = qobject_cast<PinWindow *>(w.data())) out.append(pin);
    return out;
}

bool PinWindowStack::pinsHidden() {
    return g_allHidden;
}

int PinWindowStack::savesInProgress() {
    return g_savingCount;
}

std::deque<std::shared_ptr<PinRecoverySnapshot>> &PinWindowStack::closedPins() {
    static std::deque<std::shared_ptr<PinRecoverySnapshot>> list;
    return list;
}

void PinWindowStack::add(PinWindow *pin) {
    windows().append(pin);
    g_allHidden = false;
}

void PinWindowStack::forget(PinWindow *pin, const QImage &image, const QRect &frame) {
    windows().removeAll(QPointer<QWidget>(pin));
    auto snapshot = PinRecoverySnapshot::create(image, frame, pin->baseSize(), pin->scaleFactor());
    snapshot->didStore = [] { trimClosedPins(); };
    closedPins().push_back(snapshot);
    trimClosedPins();
}

void PinWindowStack::trimClosedPins() {
    auto &list = closedPins();
    for (;;) {
        if (list.empty()) return;
        if (int(list.size()) > kMaximumClosedPins) {
            list.pop_front();
            continue;
        }
        qint64 memory = 0, files = 0;
        for (const auto &s : list) {
            if (s->image) memory += qint64(s->image->bytesPerLine()) * s->image->height();
            files += s->fileSize();
        }
        if (memory > kMaximumBytes || files > kMaximumBytes) {
            list.pop_front();
            continue;
        }
        return;
    }
}

void PinWindowStack::dropClosedPins() {
    closedPins().clear();
}

void PinWindowStack::terminate() {
    for (PinWindow *pin : pins()) pin->endForTermination();
    windows().clear();
    dropClosedPins();
}

void PinWindowStack::sweepStaleSnapshots() {
    try {
        QDir dir(PinRecoverySnapshot::folder());
        const QStringList stale = dir.entryList({QStringLiteral("tessaron-pin-*.png")}, QDir::Files | QDir::System);
        QSet<QString> live;
        for (const auto &s : closedPins()) live.insert(QFileInfo(s->file).fileName());
        for (const QString &name : stale)
            if (!live.contains(name)) ::unlink(QFile::encodeName(dir.filePath(name)).constData());
    } catch (const std::exception &) {
    }
}

void PinWindowStack::pinLastCapture(const PinServices &services) {
    auto &list = closedPins();
    if (list.empty()) {
        FeedbackHUD::show(L10n::image(ImageUIKey::pin_none));
        return;
    }
    std::shared_ptr<PinRecoverySnapshot> snapshot = list.back();
    list.pop_back();
    const QImage image = snapshot->loadImage();
    if (image.isNull()) {
        FeedbackHUD::show(L10n::describe(LibraryFileError(LibraryFileError::writeUnknown, QStringLiteral("encode"))));
        return;
    }
    auto *pin = new PinWindow(image, snapshot->frame, services, snapshot->baseSize, snapshot->scale);
    pin->show();
    pin->raise();
}

void PinWindowStack::pasteAsPin(const PinServices &services) {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QImage image = clipboard ? clipboard->image() : QImage();
    if (image.isNull()) {
        pinLastCapture(services);
        return;
    }
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, image.width(), image.height());
    const double w = image.width(), h = image.height();
    const double factor = std::max(0.0, std::min({area.width() * 0.5 / w, area.height() * 0.5 / h, 1.0}));
    const QSize size(std::max(1, int(std::lround(w * factor))), std::max(1, int(std::lround(h * factor))));
    const QRect frame(
        QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2), size);
    auto *pin = new PinWindow(image, frame, services, QSizeF(size), 1.0);
    pin->show();
    pin->raise();
}

void PinWindowStack::setAllHidden(bool hidden) {
    g_allHidden = hidden;
    for (PinWindow *pin : pins()) {
        if (hidden) {
            pin->hide();
        } else {
            pin->show();
            pin->raise();
        }
    }
}

void PinWindowStack::restorePins(const PinServices &services) {
    // The pins closed in this run come back first, oldest first, where they were.
    std::deque<std::shared_ptr<PinRecoverySnapshot>> closed;
    closed.swap(closedPins());
    for (const std::shared_ptr<PinRecoverySnapshot> &snapshot : closed) {
        const QImage image = snapshot->loadImage();
        if (image.isNull()) continue;
        new PinWindow(image, snapshot->frame, services, snapshot->baseSize, snapshot->scale);
    }
    for (PinWindow *pin : pins()) pin->restoreInteraction();
    g_allHidden = false;
    for (PinWindow *pin : pins()) {
        pin->show();
        pin->raise();
    }
    FeedbackHUD::show(L10n::image(ImageUIKey::pin_interactionRestored));
}

void PinWindowStack::copyImage(const QImage &image, const PinServices &services) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || image.isNull()) {
        FeedbackHUD::show(L10n::image(ImageUIKey::pin_copyFailed));
        return;
    }
    clipboard->setMimeData(new PngMimeData(image), QClipboard::Clipboard);
    FeedbackHUD::showSuccess(L10n::feedback(FeedbackUIKey::feedback_copied));
    record(services, QStringLiteral("copied"), image);
}

// --- Saving ---

QString imageSaveFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir().mkpath(pictures)) return pictures;
    return QDir::homePath();
}

void presentImageSavePanel(const QImage &image, const PinServices &services, QWidget *window,
                           std::function<void()> completion) {
    // The save queue comes with the services: without them there is nowhere to write.
    if (!services) return;
    if (window) {
        window->raise();
        window->activateWindow();
    }
    platform::SaveFileQuestion question;
    question.title = L10n::image(ImageUIKey::library_saveAs);
    question.folder = imageSaveFolder();
    question.name =
        QStringLiteral("tessaron-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    question.filterName = QStringLiteral("PNG");
    question.patterns = {QStringLiteral("*.png")};
    askWhereToSave(question, [image, services, completion](const QString &path) {
        PinWindowStack::completeSave(path, {}, image, services, completion);
    });
}

void PinWindowStack::completeSave(const QString &path, const OutcomeHandler &outcome, const QImage &image,
                                  const PinServices &services, std::function<void()> completion) {
    if (path.isEmpty() || !services) {
        if (outcome) outcome(SaveOutcome::cancelled, nullptr);
        return;
    }
    ++g_savingCount;
    FeedbackHUD::show(L10n::image(ImageUIKey::pin_saving));
    services->saves.save(
        path, [image] { return encodeLibraryPNG(image); },
        [path, outcome, image, services, completion](std::exception_ptr error) {
            core::runOnMainThread([path, outcome, image, services, completion, error] {
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception &e) {
                        if (outcome) outcome(SaveOutcome::failed, &e);
                        presentErrorAlert(L10n::image(ImageUIKey::pin_saveFailed), e);
                    } catch (...) {
                        // Not a standard exception: nothing to describe; the saved count still goes down.
                    }
                } else {
                    record(services, QStringLiteral("exported"), image);
                    FeedbackHUD::show(L10n::image(ImageUIKey::pin_saved, {QFileInfo(path).fileName()}));
                    if (outcome) outcome(SaveOutcome::saved, nullptr);
                    if (completion) completion();
                }
                --g_savingCount;
            });
        });
}

ImageSaveQueue::ImageSaveQueue() : queue_(std::make_unique<core::SerialQueue>(QStringLiteral("tessaron.image-save"))) {}

ImageSaveQueue::~ImageSaveQueue() = default;

void ImageSaveQueue::save(const QString &path, std::function<QByteArray()> encode,
                          std::function<void(std::exception_ptr)> completion) {
    queue_->async([path, encode = std::move(encode), completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            core::writeFileAtomically(path, encode(), core::FileProtection::Shared);
        } catch (...) {
            error = std::current_exception();
        }
        completion(error);
    });
}

void ImageSaveQueue::waitForIdle() {
    queue_->waitForIdle();
}

} // namespace tessaron
