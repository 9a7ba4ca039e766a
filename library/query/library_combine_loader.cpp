#include "library/query/library_combine_loader.h"

#include "core/files.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_work.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <mutex>

namespace tessaron {

std::optional<QString> LibraryCombineError::errorDescription() const {
    return kind() == limit ? L10n::image(ImageUIKey::error_limit) : L10n::image(ImageUIKey::error_invalid);
}

namespace {

bool sideInRange(int side) {
    return side >= 4 && side <= 48000;
}

} // namespace

QImage loadLibraryImageFile(const QString &path, qint64 maxPixels) {
    QByteArray data;
    try {
        data = core::readFileLimited(path, 300000000);
    } catch (const core::FileError &error) {
        if (error.code() < 0) throw LibraryCombineError(LibraryCombineError::limit);
        throw;
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || !sideInRange(size.width()) || !sideInRange(size.height()) ||
        qint64(size.width()) * size.height() > maxPixels)
        throw LibraryCombineError(LibraryCombineError::limit);
    const QImage image = reader.read();
    if (image.isNull()) throw LibraryCombineError(LibraryCombineError::invalid);
    return image;
}

LibraryCombineLoader::Loaded LibraryCombineLoader::images(const QStringList &paths,
                                                          const std::function<void(int)> &progress,
                                                          const std::function<bool()> &cancelled) {
    std::lock_guard guard(one_);
    const auto check = [&] {
        if (cancelled && cancelled()) throw CancellationError();
    };
    if (paths.size() < 2 || paths.size() > 16) throw LibraryCombineError(LibraryCombineError::limit);
    qint64 budget = kPixelBudget;
    for (const QString &path : paths) {
        check();
        if (QFileInfo(path).isSymLink()) throw LibraryCombineError(LibraryCombineError::limit);
        QImageReader reader(path);
        const QSize size = reader.size();
        if (!size.isValid() || !sideInRange(size.width()) || !sideInRange(size.height()))
            throw LibraryCombineError(LibraryCombineError::limit);
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > budget) throw LibraryCombineError(LibraryCombineError::limit);
        budget -= pixels;
    }
    Loaded loaded;
    qint64 total = 0;
    for (const QString &path : paths) {
        check();
        QImage image = loadLibraryImageFile(path, kPixelBudget);
        total += qint64(image.width()) * image.height();
        if (total > kPixelBudget) throw LibraryCombineError(LibraryCombineError::limit);
        loaded.emplace_back(std::move(image), QFileInfo(path).fileName());
        if (progress) progress(int(loaded.size()));
    }
    check();
    return loaded;
}

} // namespace tessaron
