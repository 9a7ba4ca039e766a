#include "image/document/image_document_store.h"

#include "core/files.h"
#include "core/json_coding.h"
#include "core/serial_queue.h"
#include "image/document/image_project_coding.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "imaging/image_encoding.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tessaron {

namespace {

constexpr double kReferenceEpoch = 978307200.0; // 2001-01-01 in Unix seconds

// lstat: the entry itself; throws the file system's error.
struct stat entryStatus(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw core::FileError(errno, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return st;
}

bool exists(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

double nowReferenceSeconds() {
    return double(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()) / 1000.0 - kReferenceEpoch;
}

// The piece pictures in a project folder (named by a UUID, regular files), oldest first.
QStringList pictureFiles(const QString &folder) {
    QDir dir(folder);
    QStringList out;
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files | QDir::System, QDir::Time | QDir::Reversed);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !core::parseUuid(entry.completeBaseName())) continue;
        out << entry.absoluteFilePath();
    }
    return out;
}

QString pieceFile(const QString &folder, const QUuid &id) {
    return folder + QLatin1Char('/') + core::uuidString(id) + QStringLiteral(".png");
}

} // namespace

QDateTime ImageProjectSummary::updatedDate() const {
    return core::fromReferenceSeconds(updatedAt);
}

ImageDocumentStore::ImageDocumentStore(QString directory)
    : directory_(std::move(directory)), queue_(std::make_unique<core::SerialQueue>(QStringLiteral("image-projects"))) {}

ImageDocumentStore::~ImageDocumentStore() = default;

QString ImageDocumentStore::projectFolder(const QUuid &id) const {
    return directory_ + QLatin1Char('/') + core::uuidString(id);
}

QFuture<std::vector<ImageProjectSummary>> ImageDocumentStore::list() {
    return queue_->async([this] { return listNow(); });
}

QFuture<std::optional<ImageProjectSummary>> ImageDocumentStore::latestProject(const QUuid &libraryEntryID) {
    return queue_->async([this, libraryEntryID]() -> std::optional<ImageProjectSummary> {
        for (const ImageProjectSummary &s : listNow())
            if (!s.damaged && s.libraryEntryID && *s.libraryEntryID == libraryEntryID) return s;
        return std::nullopt;
    });
}

QFuture<LoadedImageProject> ImageDocumentStore::load(const QUuid &id) {
    return queue_->async([this, id] { return loadNow(id); });
}

QFuture<ImageDocument> ImageDocumentStore::save(const ImageDocument &document, const ImagePieceImages &images,
                                                std::optional<double> expectedUpdatedAt) {
    return queue_->async(
        [this, document, images, expectedUpdatedAt] { return saveNow(document, images, expectedUpdatedAt); });
}

QFuture<void> ImageDocumentStore::remove(const QUuid &id) {
    return queue_->async([this, id] { removeNow(id); });
}

QFuture<std::vector<std::pair<QImage, QString>>> ImageDocumentStore::recoverImages(const QUuid &id) {
    return queue_->async([this, id] { return recoverImagesNow(id); });
}

std::vector<std::pair<QImage, QString>> ImageDocumentStore::recoverImagesNow(const QUuid &id) const {
    const QString folder = projectFolder(id);
    if (S_ISLNK(entryStatus(folder).st_mode)) throw ImageEditingError(ImageEditingError::invalid);
    std::vector<std::pair<QImage, QString>> out;
    qint64 left = ImageLimits::documentPixels;
    for (const QString &path : pictureFiles(folder)) {
        if (int(out.size()) == ImageLimits::maxPieces) break;
        QImage image;
        try {
            image = loadImageFile(path, std::max<qint64>(left, 0));
        } catch (const std::exception &) {
            continue; // a damaged picture of a damaged project: the others still come back
        }
        left -= qint64(image.width()) * image.height();
        out.emplace_back(std::move(image), QFileInfo(path).fileName());
    }
    if (out.empty()) throw UnreadableImageError();
    return out;
}

std::vector<ImageProjectSummary> ImageDocumentStore::listNow() const {
    std::vector<ImageProjectSummary> out;
    if (!exists(directory_)) return out;
    QDir dir(directory_);
    if (!dir.isReadable())
        throw core::FileError(EACCES, QStringLiteral("%1: the folder cannot be listed").arg(directory_));
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const auto id = core::parseUuid(name);
        if (!id) continue;
        const QString folder = directory_ + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
        const QString file = folder + QStringLiteral("/project.json");
        try {
            const ImageDocument d = readImageDocument(file);
            if (d.id != *id) continue;
            out.push_back({d.id, d.title, d.updatedAt, d.libraryEntryID, qint64(d.pieces.size())});
        } catch (const std::exception &) {
            // A damaged document beside its pictures is listed, so they are not lost
            // from sight; empty, foreign or half-written folders are left out.
            struct stat doc {};
            if (::lstat(QFile::encodeName(file).constData(), &doc) != 0 || !S_ISREG(doc.st_mode)) continue;
            const qint64 pictures = qint64(pictureFiles(folder).size());
            if (pictures == 0) continue;
            ImageProjectSummary damaged;
            damaged.id = *id;
            damaged.updatedAt = double(doc.st_mtime) - kReferenceEpoch;
            damaged.pieceCount = pictures;
            damaged.damaged = true;
            out.push_back(damaged);
        }
    }
    std::sort(out.begin(), out.end(), [](const ImageProjectSummary &a, const ImageProjectSummary &b) {
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return core::uuidString(a.id) < core::uuidString(b.id);
    });
    return out;
}

LoadedImageProject ImageDocumentStore::loadNow(const QUuid &id) const {
    const QString folder = projectFolder(id);
    if (S_ISLNK(entryStatus(folder).st_mode)) throw ImageEditingError(ImageEditingError::invalid);
    LoadedImageProject loaded{readImageDocument(folder + QStringLiteral("/project.json")), {}};
    if (loaded.document.id != id) throw ImageEditingError(ImageEditingError::invalid);
    qint64 total = 0;
    for (const ImagePiece &piece : loaded.document.pieces) {
        QImage image = loadImageFile(pieceFile(folder, piece.id), ImageLimits::documentPixels);
        total += qint64(image.width()) * image.height();
        if (total > ImageLimits::documentPixels) throw ImageEditingError(ImageEditingError::limit);
        loaded.images.insert(piece.id, std::move(image));
    }
    return loaded;
}

ImageDocument ImageDocumentStore::saveNow(const ImageDocument &document, const ImagePieceImages &images,
                                          std::optional<double> expectedUpdatedAt) const {
    if (!document.isValid()) throw ImageEditingError(ImageEditingError::invalid);
    qint64 total = 0;
    for (const ImagePiece &piece : document.pieces) {
        const auto it = images.constFind(piece.id);
        if (it == images.constEnd() || it->isNull()) throw ImageEditingError(ImageEditingError::missing);
        total += qint64(it->width()) * it->height();
    }
    if (total > ImageLimits::documentPixels) throw ImageEditingError(ImageEditingError::limit);

    const QString folder = projectFolder(document.id);
    if (core::isSymbolicLink(folder)) throw ImageEditingError(ImageEditingError::invalid);
    core::ensurePrivateDirectory(directory_);
    core::ensurePrivateDirectory(folder);
    if (S_ISLNK(entryStatus(folder).st_mode)) throw ImageEditingError(ImageEditingError::invalid);

    // Refuses to overwrite a copy saved elsewhere since this one was read.
    const QString file = folder + QStringLiteral("/project.json");
    if (exists(file)) {
        ImageDocument stored;
        try {
            stored = readImageDocument(file);
        } catch (const std::exception &) {
            throw DamagedProjectError(); // never overwritten: it may be all that is left of it
        }
        if (!expectedUpdatedAt || stored.updatedAt != *expectedUpdatedAt)
            throw ImageEditingError(ImageEditingError::newer);
    } else if (expectedUpdatedAt) {
        throw ImageEditingError(ImageEditingError::newer); // deleted elsewhere: not silently recreated
    }

    for (const ImagePiece &piece : document.pieces) {
        const QString path = pieceFile(folder, piece.id);
        if (exists(path)) continue; // written once per piece
        const QByteArray png = encodePNG(images.value(piece.id));
        if (png.isEmpty()) throw core::FileError(EIO, QStringLiteral("%1: the image cannot be encoded").arg(path));
        core::writeFileAtomically(path, png, core::FileProtection::Private);
    }

    ImageDocument saved = document;
    saved.updatedAt = nowReferenceSeconds();
    if (expectedUpdatedAt && saved.updatedAt <= *expectedUpdatedAt) saved.updatedAt = *expectedUpdatedAt + 0.001;
    const QByteArray data = ImageProjectCoding::encode(saved);
    if (data.size() > maxDocumentBytes) throw ImageEditingError(ImageEditingError::limit);
    core::writeFileAtomically(file, data, core::FileProtection::Private);
    return saved;
}

void ImageDocumentStore::removeNow(const QUuid &id) const {
    const QString folder = projectFolder(id);
    entryStatus(folder);
    QFile trashed(folder);
    if (!trashed.moveToTrash()) throw core::FileError(EIO, QStringLiteral("%1: %2").arg(folder, trashed.errorString()));
}

ImageDocument readImageDocument(const QString &path) {
    const struct stat st = entryStatus(path);
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode) || st.st_size > ImageDocumentStore::maxDocumentBytes)
        throw ImageEditingError(ImageEditingError::invalid);
    const QByteArray data = core::readFileLimited(path, ImageDocumentStore::maxDocumentBytes);
    ImageDocument document = ImageProjectCoding::decode(data);
    if (!document.isValid()) throw ImageEditingError(ImageEditingError::invalid);
    return document;
}

DamagedProjectError::DamagedProjectError() : Error(QStringLiteral("image-project"), 1, QStringLiteral("damaged")) {}

std::optional<QString> DamagedProjectError::errorDescription() const {
    return L10n::image(ImageUIKey::error_damagedProject);
}

UnreadableImageError::UnreadableImageError() : Error(QStringLiteral("image-file"), 1, QStringLiteral("unreadable")) {}

std::optional<QString> UnreadableImageError::errorDescription() const {
    return L10n::feedback(FeedbackUIKey::system_corrupt);
}

QImage loadImageFile(const QString &path, qint64 maxPixels) {
    const struct stat st = entryStatus(path);
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode))
        throw core::FileError(core::FileError::NotRegular, QStringLiteral("not a regular file"));
    if (st.st_size > ImageDocumentStore::maxImageFileBytes) throw ImageEditingError(ImageEditingError::limit);
    QByteArray bytes;
    try {
        bytes = core::readFileLimited(path, ImageDocumentStore::maxImageFileBytes);
    } catch (const core::FileError &error) {
        if (error.code() == core::FileError::TooLarge) throw ImageEditingError(ImageEditingError::limit);
        throw;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Not a picture at all, whatever its name says.
    if (!reader.canRead()) throw UnreadableImageError();
    const QSize size = reader.size();
    if (!size.isValid()) throw UnreadableImageError();
    const qint64 w = size.width(), h = size.height();
    if (w < 4 || h < 4 || w > ImageLimits::maxSide || h > ImageLimits::maxSide || maxPixels < 0 || w > maxPixels / h)
        throw ImageEditingError(ImageEditingError::limit);
    QImage image = reader.read();
    // A picture cut short decodes to nothing, or reports its error beside a partial image.
    if (image.isNull() || reader.error() != QImageReader::UnknownError) throw UnreadableImageError();
    return image;
}

} // namespace tessaron
