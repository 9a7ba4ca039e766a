#include "vault/media/vault_media_preview.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "platform/media_playback.h"
#include "vault/media/vault_media_playback.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace tessaron::vault {

namespace {
enum Page { playerPage, errorPage };
}

VaultMediaPreview::VaultMediaPreview(QWidget *parent) : QWidget(parent) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    auto *player = new QWidget(stack_);
    auto *column = new QVBoxLayout(player);
    column_ = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    sound_ = new QLabel(player);
    sound_->setAlignment(Qt::AlignCenter);
    sound_->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(64, 64));
    toggle_ = new QPushButton(player);
    toggle_->setObjectName(QStringLiteral("vault.video.play"));
    connect(toggle_, &QPushButton::clicked, this, [this] {
        if (playback_) playback_->togglePlayback();
    });
    column->addWidget(sound_, 1);
    column->addWidget(toggle_, 0, Qt::AlignHCenter);
    stack_->addWidget(player);

    auto *notice = new QWidget(stack_);
    auto *noticeColumn = new QVBoxLayout(notice);
    noticeColumn->setSpacing(14);
    noticeColumn->addStretch(1);
    errorIcon_ = new QLabel(notice);
    errorIcon_->setAlignment(Qt::AlignCenter);
    errorIcon_->setPixmap(
        QIcon::fromTheme(QStringLiteral("video-x-generic"), style()->standardIcon(QStyle::SP_FileIcon)).pixmap(48, 48));
    error_ = new QLabel(notice);
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    QFont small = error_->font();
    small.setPointSize(10);
    error_->setFont(small);
    error_->setForegroundRole(QPalette::PlaceholderText);
    noticeColumn->addWidget(errorIcon_);
    noticeColumn->addWidget(error_);
    noticeColumn->addStretch(1);
    stack_->addWidget(notice);
    refresh();
}

VaultMediaPlayback *VaultMediaPreview::playback() const {
    return playback_;
}

void VaultMediaPreview::setPlayback(VaultMediaPlayback *playback) {
    if (playback == playback_) return;
    disconnect(changed_);
    playback_ = playback;
    if (playback_) {
        changed_ = connect(playback_, &VaultMediaPlayback::changed, this, &VaultMediaPreview::refresh);
        if (playback_->player()) {
            if (!surface_) {
                // The playback made its player: the module is loaded.
                surface_ = platform::mediaPlayback()->newVideoWidget(stack_->widget(playerPage));
                surface_->setMinimumSize(200, 120);
                surface_->hide();
                column_->insertWidget(0, surface_, 1);
            }
            playback_->player()->setVideoOutput(surface_);
        }
    }
    refresh();
}

void VaultMediaPreview::refresh() {
    if (!playback_ || !playback_->active()) {
        stack_->setCurrentIndex(playerPage);
        toggle_->setEnabled(false);
        if (surface_) surface_->hide();
        sound_->show();
        return;
    }
    if (!playback_->error().isEmpty()) {
        error_->setText(playback_->error());
        stack_->setCurrentIndex(errorPage);
        return;
    }
    stack_->setCurrentIndex(playerPage);
    const bool video = playback_->player() && playback_->player()->hasVideo() && surface_;
    if (surface_) surface_->setVisible(video);
    sound_->setVisible(!video);
    toggle_->setEnabled(true);
    const bool playing = playback_->playing();
    toggle_->setText(L10n::vault(playing ? VaultUIKey::media_pause : VaultUIKey::media_play));
    toggle_->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

} // namespace tessaron::vault
