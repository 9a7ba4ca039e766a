#pragma once

#include "vault/store/vault_record.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace tessaron::vault {

class VaultMediaDevice;
class VaultStore;

// One video or sound of the vault played in memory: the player reads the
// record through a decrypting device, one chunk at a time, and nothing is
// ever written to disk. Playback starts only from togglePlayback(); stop()
// ends it for good (the session stops it on a lock or a new selection).
class VaultMediaPlayback : public QObject {
    Q_OBJECT

  public:
    VaultMediaPlayback(const VaultRecord &record, std::shared_ptr<VaultStore> store, const QUuid &token,
                       QObject *parent = nullptr);
    ~VaultMediaPlayback() override;

    // Qt picks GStreamer by default, whose device source and demuxers need
    // plugin packages that are often missing (the player then never loads);
    // the FFmpeg backend ships with Qt Multimedia and reads a device through
    // FFmpeg's own demuxers. Must run before the first player or video widget
    // exists, as Qt chooses once per process; a user's own choice stays.
    static void chooseBackend();

    // A file record whose type is a movie or a sound.
    static bool isMedia(const VaultRecord &record);
    // "tovik-vault-media://local/" and the record id: a name for the player, never a place.
    static QUrl mediaUrl(const QUuid &record);

    QMediaPlayer *player() const { return player_; }
    const VaultRecord &record() const { return record_; }
    const QString &error() const { return error_; }
    bool playing() const { return playing_; }
    bool active() const { return active_; }

    void togglePlayback();
    void stop();

  signals:
    void changed();

  private:
    void setError(const QString &text);

    VaultRecord record_;
    QMediaPlayer *player_ = nullptr;
    QAudioOutput *audio_ = nullptr;
    QPointer<VaultMediaDevice> device_;
    QString error_;
    bool playing_ = false;
    bool active_ = true;
};

} // namespace tessaron::vault
