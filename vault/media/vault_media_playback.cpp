#include "vault/media/vault_media_playback.h"

#include "localization/failure_sentence.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/media/vault_media_device.h"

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

VaultMediaPlayback::VaultMediaPlayback(const VaultRecord &record, std::shared_ptr<VaultStore> store, const QUuid &token,
                                       QObject *parent)
    : QObject(parent), record_(record) {
    std::optional<LibraryLoadFailure> failure;
    const platform::MediaPlayback *playback = platform::mediaPlayback(&failure);
    if (!playback) {
        error_ = LocalizedFailure::joined(L10n::vault(VaultUIKey::file_cannotPlay), L10n::libraryFailure(*failure));
        return;
    }
    player_ = playback->newPlayer();
    // Without an output device the player has no sound, so a video then
    // plays silently and a sound cannot play at all.
    if (!player_->hasSound() && mimeOf(record_).startsWith(QLatin1String("audio/"))) {
        error_ = L10n::vault(VaultUIKey::file_cannotPlay);
        return;
    }
    using State = platform::MediaPlayer::State;
    player_->stateChanged = [this](State state) {
        if (!active_) return;
        const bool playing = state == State::playing;
        if (playing == playing_) return;
        playing_ = playing;
        emit changed();
    };
    player_->errorOccurred = [this] {
        if (active_) setError(L10n::vault(VaultUIKey::file_cannotPlay));
    };
    player_->statusChanged = [this](platform::MediaPlayer::Status status) {
        if (active_ && status == platform::MediaPlayer::Status::invalid)
            setError(L10n::vault(VaultUIKey::file_cannotPlay));
    };
    // The preview shows the picture or the sound's symbol.
    player_->hasVideoChanged = [this] {
        if (active_) emit changed();
    };
    device_ = new VaultMediaDevice(std::move(store), token, record_.id, record_.byteCount, this);
    player_->setDevice(device_, mediaUrl(record_.id));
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
    if (!active_ || !error_.isEmpty() || !player_) return;
    if (player_->state() == platform::MediaPlayer::State::playing)
        player_->pause();
    else
        player_->play();
}

void VaultMediaPlayback::stop() {
    if (!active_) return;
    active_ = false;
    // The player's reading thread is gone once its source is cleared; only
    // then is the device (and its decrypted chunk) released.
    if (player_) {
        player_->stop();
        player_->setDevice(nullptr, {});
    }
    if (device_) {
        device_->close();
        delete device_;
    }
    playing_ = false;
    error_.clear();
    emit changed();
}

} // namespace tessaron::vault
