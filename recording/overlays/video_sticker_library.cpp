#include "recording/overlays/video_sticker_library.h"

#include "core/error.h"
#include "core/files.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "recording/overlays/overlay_composition.h"
#include "recording/project/recording_error.h"
#include "core/text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>

namespace tessaron {

namespace {

constexpr int listLimit = 64;
constexpr qint64 sizeLimit = 25000000;

} // namespace

QString VideoStickerLibrary::Asset::id() const {
    return QFileInfo(url).fileName();
}

QString VideoStickerLibrary::defaultRoot() {
    return platform::applicationSupportPath(QStringLiteral("Tovik/VideoStickers"));
}

VideoStickerLibrary::VideoStickerLibrary(QString root, QObject *parent) : QObject(parent), root_(std::move(root)) {
    trash = [](const QString &path) {
        QString ignored;
        if (!QFile::moveToTrash(path, &ignored)) throw posixError(EIO);
    };
    reload();
}

bool VideoStickerLibrary::isNewer(const QDateTime &a, const QDateTime &b) {
    // A date that cannot be read counts as the distant past.
    if (!a.isValid()) return false;
    if (!b.isValid()) return true;
    return a > b;
}

std::optional<VideoStickerLibrary::Asset> VideoStickerLibrary::asset(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink() || !info.isFile() || info.size() >= sizeLimit) return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > 128)
        reader.setScaledSize(size.scaled(128, 128, Qt::KeepAspectRatio));
    QImage thumbnail = reader.read();
    if (thumbnail.isNull()) return std::nullopt;
    QString title = info.completeBaseName();
    const qsizetype dashes = title.indexOf(QLatin1String("--"));
    if (dashes >= 0) title = title.mid(dashes + 2);
    return Asset{info.absoluteFilePath(), title, thumbnail};
}

void VideoStickerLibrary::reload() {
    const QFileInfo folder(root_);
    if (!folder.exists() && !folder.isSymLink()) {
        assets_.clear();
        emit changed();
        return;
    }
    const auto fail = [this](const QString &description) {
        error_ = L10n::video(VideoUIKey::sticker_loadError) + description;
        emit changed();
    };
    if (folder.isSymLink()) return fail(L10n::describe(RecordingError::invalidFile()));
    QDir dir(root_);
    if (!dir.isReadable()) return fail(L10n::describe(posixError(EACCES)));
    QFileInfoList entries;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (entry.suffix().toLower() == QLatin1String("png")) entries << entry;
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return isNewer(a.lastModified(), b.lastModified());
    });
    if (entries.size() > listLimit) entries.resize(listLimit);
    std::vector<Asset> found;
    for (const QFileInfo &entry : entries)
        if (auto a = asset(entry.absoluteFilePath())) found.push_back(std::move(*a));
    assets_ = std::move(found);
    error_.clear();
    emit changed();
}

void VideoStickerLibrary::remove(const QString &url) {
    const QString name = QFileInfo(url).fileName();
    if (std::none_of(assets_.begin(), assets_.end(), [&](const Asset &a) { return a.id() == name; })) return;
    if (QFileInfo(QFileInfo(url).absolutePath()).canonicalFilePath() != QFileInfo(root_).canonicalFilePath()) return;
    try {
        trash(url);
    } catch (const std::exception &error) {
        error_ = L10n::video(VideoUIKey::sticker_removeError) + L10n::describe(error);
        emit changed();
        return;
    }
    reload();
}

QString VideoStickerLibrary::cleanedTitle(const QString &title) {
    QString joined;
    for (const QChar c : title) {
        const auto category = c.category();
        const bool split = category == QChar::Other_Control || category == QChar::Other_Format ||
                           c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':');
        joined += split ? QChar(QLatin1Char(' ')) : c;
    }
    const QString cut = core::leadingGraphemes(joined, 48).trimmed();
    return cut.isEmpty() ? L10n::video(VideoUIKey::sticker_customName) : cut;
}

QString VideoStickerLibrary::identity(const QImage &normalised) {
    // RGBA, premultiplied, rows top down without padding.
    const QImage pixels = normalised.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull()) throw RecordingError::invalidFile();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QStringLiteral("%1x%2:").arg(pixels.width()).arg(pixels.height()).toUtf8());
    for (int y = 0; y < pixels.height(); ++y)
        hash.addData(
            QByteArrayView(reinterpret_cast<const char *>(pixels.constScanLine(y)), qsizetype(4) * pixels.width()));
    return QString::fromLatin1(hash.result().toHex());
}

QString VideoStickerLibrary::importImage(const QImage &image, const QString &title) {
    const auto [normalised, png] = encodeOverlayAsset(image);
    const QString id = identity(normalised);
    for (const Asset &a : assets_)
        if (a.id().startsWith(id + QLatin1String("--"))) return a.url;
    if (int(assets_.size()) >= listLimit) throw RecordingError::unavailable(L10n::video(VideoUIKey::sticker_limit));
    const QString name = id + QStringLiteral("--") + cleanedTitle(title) + QStringLiteral(".png");
    if (QFileInfo(root_).isSymLink()) throw RecordingError::invalidFile();
    core::ensurePrivateDirectory(root_);
    const QString path = QDir(root_).filePath(name);
    core::writeFileAtomically(path, png);
    reload();
    return path;
}

} // namespace tessaron
