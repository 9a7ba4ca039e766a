#pragma once

#include "platform/media_playback.h"
#include "vault/store/vault_record.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>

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

    // A file record whose type is a movie or a sound.
    static bool isMedia(const VaultRecord &record);
    // "tovik-vault-media://local/" and the record id: a name for the player, never a place.
    static QUrl mediaUrl(const QUuid &record);

    // Null where the player could not be loaded (error() says why).
    platform::MediaPlayer *player() const { return player_.get(); }
    const VaultRecord &record() const { return record_; }
    const QString &error() const { return error_; }
    bool playing() const { return playing_; }
    bool active() const { return active_; }

    void togglePlayback();
    void stop();

  signals:
    // State, error or whether there is a picture.
    void changed();

  private:
    void setError(const QString &text);

    VaultRecord record_;
    std::unique_ptr<platform::MediaPlayer> player_;
    QPointer<VaultMediaDevice> device_;
    QString error_;
    bool playing_ = false;
    bool active_ = true;
};

} // namespace tessaron::vault
