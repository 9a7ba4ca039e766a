#pragma once

// The user's own video stickers: PNG files in "Tovik/VideoStickers" of the
// application data, named by the SHA-256 of their normalised pixels and a
// title, listed newest first (at most 64), imported and moved to the Trash.

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

class VideoStickerLibrary : public QObject {
    Q_OBJECT

  public:
    struct Asset {
        QString url; // the file
        QString title;
        QImage thumbnail; // at most 128 pixels on its long side
        QString id() const;
    };

    static QString defaultRoot();
    explicit VideoStickerLibrary(QString root = defaultRoot(), QObject *parent = nullptr);

    const std::vector<Asset> &assets() const { return assets_; }
    const QString &error() const { return error_; }
    const QString &root() const { return root_; }

    void reload();
    void remove(const QString &url);
    // The listed sticker of the same picture, or a new file; throws
    // RecordingError (invalid picture, the 64-sticker limit, a linked folder)
    // and file errors.
    QString importImage(const QImage &image, const QString &title);

    static std::optional<Asset> asset(const QString &path);
    static bool isNewer(const QDateTime &a, const QDateTime &b);
    static QString cleanedTitle(const QString &title);
    static QString identity(const QImage &normalised);

    // Moves a file to the Trash; throws.
    std::function<void(const QString &)> trash;

  signals:
    void changed();

  private:
    QString root_;
    std::vector<Asset> assets_;
    QString error_;
};

} // namespace tessaron
