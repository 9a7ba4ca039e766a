#include "library/page/library_original_image.h"

#include "core/files.h"
#include "library/pins/pin_window.h"
#include "library/store/library_store.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "platform/file_manager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tessaron {

QImage loadOriginalImage(const LibraryEntry &entry, const QString &directory) {
    if (entry.file.isEmpty() || entry.file.contains(QLatin1Char('/'))) return {};
    QByteArray data;
    try {
        data = core::readFileLimited(directory + QLatin1Char('/') + entry.file, LibraryStore::kMaximumImageBytes);
    } catch (const std::exception &) {
        return {};
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

QImage loadOriginalImage(const LibraryEntry &entry) {
    return loadOriginalImage(entry, LibraryStore::libraryDirectory());
}

void withOriginalImage(const LibraryEntry &entry, std::function<void(const QImage &)> perform,
                       const QString &directory) {
    const QString folder = directory.isEmpty() ? LibraryStore::libraryDirectory() : directory;
    QThreadPool::globalInstance()->start([entry, folder, perform = std::move(perform)] {
        QImage image = loadOriginalImage(entry, folder);
        QMetaObject::invokeMethod(
            qApp,
            [image = std::move(image), perform] {
                if (image.isNull())
                    FeedbackHUD::show(L10n::image(ImageUIKey::error_readOriginal));
                else
                    perform(image);
            },
            Qt::QueuedConnection);
    });
}

QSize pinnedImageSize(const QSize &pixels, const QSize &visible) {
    if (pixels.width() < 1 || pixels.height() < 1) return {0, 0};
    double scale = std::min({1.0, 0.7 * visible.width() / pixels.width(), 0.7 * visible.height() / pixels.height()});
    scale = std::max(0.0, scale);
    return {int(std::lround(pixels.width() * scale)), int(std::lround(pixels.height() * scale))};
}

void pinLibraryImage(const QImage &image, const PinServices &services) {
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    const QSize size = pinnedImageSize(image.size(), visible.size());
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(visible.center());
    auto *pin = new PinWindow(image, frame, services, QSizeF(size), 1.0);
    pin->show();
    pin->raise();
    pin->activateWindow();
}

void revealInFileManager(const QString &path) {
    platform::showInFileManager(path, [path](bool shown) {
        if (!shown) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    });
}

} // namespace tessaron
