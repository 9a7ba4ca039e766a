#pragma once

#include "platform/media_playback.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace tessaron {

// Shows a file made from a recording: a GIF as an animated picture, anything
// else in a player with its controls (or, where the player cannot be loaded,
// the sentence saying why). Loading the file it already shows changes
// nothing; another file replaces the view and stops the old player.
class GeneratedRecordingPreview : public QWidget {
  public:
    explicit GeneratedRecordingPreview(QWidget *parent = nullptr);
    ~GeneratedRecordingPreview() override;

    void load(const QString &file);
    const QString &file() const { return url_; }
    platform::MediaPlayer *player() const { return player_.get(); }
    QWidget *content() const { return content_; }

  protected:
    // Sound stops when the preview is no longer shown (its window closed or
    // another view took its place).
    void hideEvent(QHideEvent *event) override;

  private:
    // A player of the video engine's own for a file without sound; none
    // when the file has sound or no picture.
    static QWidget *picturesWithoutSound(const QString &file);
    QString url_;
    std::unique_ptr<platform::MediaPlayer> player_;
    QWidget *content_ = nullptr;
};

} // namespace tessaron
