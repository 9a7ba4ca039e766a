#include "vault/media/vault_media_playback.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/media/vault_media_device.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMimeDatabase>

namespace tessaron::vault {

namespace {

QString mimeOf(const VaultRecord &record) {
    if (!record.file || record.file->fileExtension.isEmpty()) return {};
    return QMimeDatabase()
        .mimeTypeForFile(QStringLiteral("x.") + record.file->fileExtension, QMimeDatabase::MatchExtension)
        .name();
}

} // namespace

void VaultMediaPlayback::chooseBackend() {
    static const bool chosen = [] {
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        return true;
    }();
    Q_UNUSED(chosen);
}

VaultMediaPlayback::VaultMediaPlayback(const VaultRecord &record, std::shared_ptr<VaultStore> store, const QUuid &token,
                                       QObject *parent)
    : QObject(parent), record_(record) {
    chooseBackend();
    player_ = new QMediaPlayer(this);
    const bool sound = mimeOf(record_).startsWith(QLatin1String("audio/"));
    // Without an output device Qt's player stalls on an audio output, so a
    // video then plays silently and a sound cannot play at all.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        audio_ = new QAudioOutput(this);
        player_->setAudioOutput(audio_);
    } else if (sound) {
        error_ = L10n::vault(VaultUIKey::file_cannotPlay);
        return;
    }
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (!active_) return;
        const bool playing = state == QMediaPlayer::PlayingState;
        if (playing == playing_) return;
        playing_ = playing;
        emit changed();
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &) {
        if (active_ && error != QMediaPlayer::NoError) setError(L10n::vault(VaultUIKey::file_cannotPlay));
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (active_ && status == QMediaPlayer::InvalidMedia) setError(L10n::vault(VaultUIKey::file_cannotPlay));
    });
    device_ = new VaultMediaDevice(std::move(store), token, record_.id, record_.byteCount, this);
    player_->setSourceDevice(device_, mediaUrl(record_.id));
}

VaultMediaPlayback::~VaultMediaPlayback() {
    stop();
}

bool VaultMediaPlayback::isMedia(const VaultRecord &record) {
    const QString mime = mimeOf(record);
    return mime.startsWith(QLatin1String("video/")) || mime.startsWith(QLatin1String("audio/"));
}

QUrl VaultMediaPlayback::mediaUrl(const QUuid &record) {
    return QUrl(QStringLiteral("tovik-vault-media://local/") + record.toString(QUuid::WithoutBraces).toUpper());
}

void VaultMediaPlayback::setError(const QString &text) {
    if (error_ == text) return;
    error_ = text;
    if (player_) player_->pause();
    emit changed();
}

void VaultMediaPlayback::togglePlayback() {
    if (!active_ || !error_.isEmpty()) return;
    if (player_->playbackState() == QMediaPlayer::PlayingState)
        player_->pause();
    else
        player_->play();
}

void VaultMediaPlayback::stop() {
    if (!active_) return;
    active_ = false;
    // The player's reading thread is gone once its source is cleared; only
    // then is the device (and its decrypted chunk) released.
    player_->stop();
    player_->setSourceDevice(nullptr);
    if (device_) {
        device_->close();
        delete device_;
    }
    playing_ = false;
    error_.clear();
    emit changed();
}

} // namespace tessaron::vault
